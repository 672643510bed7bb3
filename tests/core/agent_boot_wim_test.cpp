/*
 * Runs imports of a small Windows ISO through the application's own job runner and checks the
 * second boot.wim, the one that carries the agent, its launch list and its configuration. Lab
 * supplies a fake agent, a fixed server address and helpers that read the written copy back. The
 * tests go from a fresh import, through changes that make the recorded copy out of date, to a
 * server opened with no agent at all. A queued job is run by handing its ID to runJob, which lets
 * a test look at the queue before the copy is written.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "core/boot/agent_boot_wim.h"
#include "core/app.h"
#include "core/images/images.h"
#include "model/agent_protocol.h"
#include "model/json.h"
#include "platform/process.h"
#include "iso/media.h"
#include "testing/app_fixture.h"
#include "testing/wim_peer.h"

using namespace olvenk;
using olvenk::testing::AppFixture;
using olvenk::testing::ReadText;
using olvenk::testing::TempDir;
using olvenk::testing::WimDir;
using olvenk::testing::WimExtract;
using olvenk::testing::WimInfo;
namespace fs = std::filesystem;

namespace {

const std::string& media() { return olvenk::testing::SmallMediaDir(); }

// Takes the digest from the sha256sum program, so the hash in the record is compared with an
// independent result. The output starts with 64 hex digits followed by the file name, hence the
// cut.
std::string sha256sum(const std::string& path) {
  auto r = platform::RunProcess({"sha256sum", path});
  EXPECT_TRUE(r && r->exitCode == 0);
  return r ? r->out.substr(0, 64) : "";
}

struct Lab : AppFixture {
  std::string agent = std::string("MZ") + std::string(300000, 'a');
  // A view of agent's storage, not a copy. Appending to agent can move that storage, so a new span
  // has to be taken afterwards, which open() does.
  std::span<const std::uint8_t> agentBytes() const {
    return {reinterpret_cast<const std::uint8_t*>(agent.data()), agent.size()};
  }
  Status open(bool withAgent = true) {
    core::OpenOptions o;
    if (withAgent) o.agentFiles = {{"olvenk-agent.exe", agentBytes()}};
    auto st = AppFixture::open(o);
    if (st) app->UpdateSettings([](model::Settings& s) { s.ServerIP = "10.9.8.7"; });
    return st;
  }
  // Imports the media's Windows ISO and returns the ready image.
  model::Image import() {
    fs::copy_file(media() + "/windows.iso", boot.ContentDir + "/isos/win.iso");
    auto iso = core::registerISO(*app, "win.iso", 1);
    auto image = core::ImportWindowsISO(*app, iso->ID, "Win 11");
    // ImportWindowsISO only queues the work. The job has finished when runJob returns, and the
    // image is then read again because the one returned earlier predates the job.
    app->JobsRunner().runJob(app->Jobs->First([](const model::Job& j) { return j.Type == "iso-import"; })->ID);
    auto ready = *app->Images->Get(image->ID);
    EXPECT_EQ(model::Text(ready.Status), "ready") << ready.Error;
    return ready;
  }
  std::string folder(const model::Image& im) const { return boot.ContentDir + "/images/" + im.Dir; }
  std::vector<model::Job> copyJobs() {
    return app->Jobs->Find([](const model::Job& j) { return j.Type == "agent-boot-wim"; });
  }
  // The olvenk.json inside the image's copy.
  model::AgentConfig carriedConfig(const model::Image& im) {
    TempDir out;
    // Needs an image with a recorded copy, as AgentBootWIM is dereferenced. Naming a single file
    // puts it directly into the output folder, without its Windows/System32 path.
    WimExtract(folder(im) + "/sources/boot-olvenk.wim", static_cast<int>(im.AgentBootWIM->ImageIndex), out.path(),
               {"/Windows/System32/olvenk.json"});
    model::AgentConfig c;
    EXPECT_TRUE(model::FromJSON(ReadText(out / "olvenk.json"), c));
    return c;
  }
};

}  // namespace

TEST(AgentBootWIM, ImportWritesACopyThatStartsTheAgentWithoutAToken) {
  Lab f;
  ASSERT_TRUE(f.open());
  auto im = f.import();
  ASSERT_TRUE(im.AgentBootWIM);
  const std::string original = f.folder(im) + "/sources/boot.wim", copy = f.folder(im) + "/sources/boot-olvenk.wim";
  EXPECT_EQ(im.AgentBootWIM->File, "sources/boot-olvenk.wim");
  EXPECT_EQ(im.AgentBootWIM->SHA256, sha256sum(copy));
  EXPECT_EQ(im.AgentBootWIM->Size, static_cast<std::int64_t>(fs::file_size(copy)));
  EXPECT_EQ(im.AgentBootWIM->ImageIndex, 1);  // the media's only image, marked bootable
  EXPECT_EQ(im.AgentBootWIM->Carries, core::AgentBootWIMCarries(*f.app));
  // The extracted boot.wim (the wimboot path's) is the ISO's own.
  EXPECT_EQ(ReadText(original), ReadText(media() + "/tree/sources/boot.wim"));

  // Read back by wimlib: the three files with their bytes, the rest as it was.
  auto before = WimInfo(original), after = WimInfo(copy);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1]["Name"], before[1]["Name"]);
  // Three and not five: the added files count, the two folders inserted into the listing below do
  // not.
  EXPECT_EQ(std::stoi(after[1]["File Count"]), std::stoi(before[1]["File Count"]) + 3);
  auto listing = WimDir(original, 1);
  for (const char* p : {"/Windows", "/Windows/System32", "/Windows/System32/winpeshl.ini",
                        "/Windows/System32/olvenk-agent.exe", "/Windows/System32/olvenk.json"}) {
    listing.insert(p);
  }
  EXPECT_EQ(WimDir(copy, 1), listing);
  TempDir out;
  WimExtract(copy, 1, out.path());
  // Windows PE starts these programs in the order listed and waits for one to end before the next,
  // so wpeinit has the network up before the agent needs the server.
  EXPECT_EQ(ReadText(out / "Windows/System32/winpeshl.ini"),
            "[LaunchApps]\r\n%SYSTEMROOT%\\System32\\wpeinit.exe\r\n%SYSTEMROOT%\\System32\\olvenk-agent.exe\r\n");
  EXPECT_EQ(ReadText(out / "Windows/System32/olvenk-agent.exe"), f.agent);
  EXPECT_EQ(ReadText(out / "readme.txt"), "readme");
  model::AgentConfig cfg;
  ASSERT_TRUE(model::FromJSON(ReadText(out / "Windows/System32/olvenk.json"), cfg));
  // Comparing the whole struct makes a value in either of the other two fields fail the test,
  // which is how the missing token is checked.
  EXPECT_EQ(cfg, (model::AgentConfig{"http://10.9.8.7:18080", "", ""}));
  // The recorded copy is current, so its path comes back at once and, as the next check shows, no
  // job is queued.
  EXPECT_EQ(*core::AgentBootWIMPath(*f.app, im), copy);
  EXPECT_TRUE(f.copyJobs().empty());
}

TEST(AgentBootWIM, ACopyThatNoLongerCarriesWhatItMustIsWrittenAgainAtFirstUse) {
  Lab f;
  ASSERT_TRUE(f.open());
  const std::string id = f.import().ID;
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string server;
    // When false, the hash is simply not compared with the old one.
    bool newBytes;  // the copy differs from the one before
  };
  const Case cases[] = {
      {"imported before the copy was made",
       [&] {
         (void)f.app->Images->Update(id, [](model::Image& x) -> Status {
           // Clears the record but leaves the file on disk, so an existing file alone must not
           // count as a valid copy.
           x.AgentBootWIM.reset();
           return {};
         });
       },
       "http://10.9.8.7:18080", false},
      {"the server's address changed",
       [&] { f.app->UpdateSettings([](model::Settings& s) { s.ServerIP = "10.1.1.1"; }); }, "http://10.1.1.1:18080",
       true},
      {"another agent program",
       [&] {
         f.agent += "v2";
         ASSERT_TRUE(f.open());
         f.app->UpdateSettings([](model::Settings& s) { s.ServerIP = "10.1.1.1"; });
       },
       "http://10.1.1.1:18080", true},
      {"the file was removed", [&] { fs::remove(f.boot.ContentDir + "/images/" + id + "/sources/boot-olvenk.wim"); },
       "http://10.1.1.1:18080", false},
  };
  for (const auto& c : cases) {
    // Read before the change, because the first case removes the record that holds it.
    const std::string oldSHA = f.app->Images->Get(id)->AgentBootWIM ? f.app->Images->Get(id)->AgentBootWIM->SHA256 : "";
    c.change();
    auto im = *f.app->Images->Get(id);
    auto path = core::AgentBootWIMPath(*f.app, im);
    ASSERT_FALSE(path) << c.name;
    EXPECT_EQ(path.error().Message(), "the copy of boot.wim with the OLVENK agent for image " + id +
                                          " is being written; network boot the machine again in a minute");
    (void)core::AgentBootWIMPath(*f.app, im);  // asked again while it is queued
    auto jobs = f.copyJobs();
    // Two requests were made, yet one job is waiting. The job is deleted after it has run, so the
    // next case starts counting from zero.
    ASSERT_EQ(jobs.size(), 1u) << c.name;
    EXPECT_EQ(jobs[0].Ref, id);
    f.app->JobsRunner().runJob(jobs[0].ID);
    EXPECT_EQ(model::Text(f.app->Jobs->Get(jobs[0].ID)->Status), "done")
        << c.name << ": " << f.app->Jobs->Get(jobs[0].ID)->Message;
    (void)f.app->Jobs->Delete(jobs[0].ID);

    // The job has stored a new record, so the image read before it ran is out of date.
    im = *f.app->Images->Get(id);
    ASSERT_TRUE(im.AgentBootWIM) << c.name;
    EXPECT_EQ(im.AgentBootWIM->SHA256, sha256sum(f.folder(im) + "/sources/boot-olvenk.wim")) << c.name;
    if (c.newBytes) {
      EXPECT_NE(im.AgentBootWIM->SHA256, oldSHA) << c.name;
    }
    EXPECT_EQ(f.carriedConfig(im).Server, c.server) << c.name;
    EXPECT_TRUE(core::AgentBootWIMPath(*f.app, im)) << c.name;
  }
}

TEST(AgentBootWIM, AServerWithoutTheAgentImportsWithoutACopy) {
  Lab f;
  ASSERT_TRUE(f.open(false));
  auto im = f.import();
  EXPECT_FALSE(im.AgentBootWIM);
  EXPECT_FALSE(fs::exists(f.folder(im) + "/sources/boot-olvenk.wim"));
  auto path = core::AgentBootWIMPath(*f.app, im);
  ASSERT_FALSE(path);
  // Unlike a copy that is still being written, this cannot be cured by waiting, so the message
  // does not ask for a retry and no job is queued.
  EXPECT_EQ(path.error().Message(), "this server was built without the Windows agents");
  EXPECT_TRUE(f.copyJobs().empty());
}
