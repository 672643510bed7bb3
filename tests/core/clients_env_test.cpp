// Client and build operations over a bare record store, with no application around them: what
// they reach is what ClientsEnv names.
#include <gtest/gtest.h>

#include "core/clients/clients.h"
#include "core/errors.h"
#include "core/lifecycle/events.h"
#include "platform/clock.h"
#include "secret/box.h"
#include "store/db.h"
#include "testing/temp_dir.h"

namespace olvenk::core {
namespace {

// Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. A
// collection that fails to open marks the test failed under its name and comes back null.
template <class T>
std::unique_ptr<store::Collection<T>> table(store::DB& db, const char* name) {
  auto c = store::Collection<T>::New(db, name);
  EXPECT_TRUE(c) << name;
  return c ? std::move(*c) : nullptr;
}

// Member order matters here: the directory exists before the database opens in it, the collections
// are destroyed before the database they were opened on, and env comes last because it is built
// from the members above it.
struct BareStore {
  testing::TempDir dir;
  std::unique_ptr<store::DB> db = *store::DB::Open(dir / "db");
  std::unique_ptr<store::Collection<model::Client>> clients = table<model::Client>(*db, "clients");
  std::unique_ptr<store::Collection<model::Build>> builds = table<model::Build>(*db, "builds");
  std::unique_ptr<store::Collection<model::Prestage>> prestages = table<model::Prestage>(*db, "prestages");
  std::unique_ptr<store::Collection<model::Deployment>> deployments = table<model::Deployment>(*db, "deployments");
  std::unique_ptr<store::Collection<model::App>> apps = table<model::App>(*db, "apps");
  std::unique_ptr<store::Collection<model::Image>> images = table<model::Image>(*db, "images");
  std::unique_ptr<store::Collection<model::AuditEntry>> audit = table<model::AuditEntry>(*db, "audit");
  secret::Box box = secret::Box::WithKey({});
  platform::ManualClock clock{Time::FromUnix(1'700'000'000)};
  Hub events{clock};
  ClientsEnv env{*clients, *builds, *prestages, *deployments, *apps, *images, *audit, box, events, clock};
};

TEST(ClientsEnv, OperationsRunOverABareStore) {
  BareStore s;
  ClientSave in;
  in.client.Name = "  Contoso  ";
  in.client.JoinType = "workgroup";
  in.client.LocalAdminPassword = "P@ss";
  // An empty ID asks for a new client. The ID it was given is read back from the returned record.
  auto c = SaveClient(s.env, "", in, "tech");
  ASSERT_TRUE(c) << c.error().Message();
  auto stored = s.clients->Get(c->Record.ID);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Name, "Contoso");
  EXPECT_TRUE(stored->LocalAdminPassword.starts_with("enc:v1:")) << "the secret is sealed at rest";
  EXPECT_TRUE(c->LocalAdminPasswordSet);

  model::Build b;
  b.Name = "Office";
  b.ClientID = c->Record.ID;
  auto saved = SaveBuild(s.env, "", b, "tech");
  ASSERT_TRUE(saved) << saved.error().Message();

  // A machine imaging for the client keeps it; once that is over, it goes with its build.
  model::Deployment d;
  // The deployment goes straight into the store, past the operations that write audit entries. Its
  // ClientID alone ties it to the client, and its running status is what blocks the delete.
  d.ClientID = c->Record.ID;
  d.Status = model::DeploymentStatus::kRunning;
  ASSERT_TRUE(s.deployments->Put(d));
  auto refused = DeleteClient(s.env, c->Record.ID, "tech");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(kInUse));
  ASSERT_TRUE(s.deployments->Update(d.ID, [](model::Deployment& x) -> Status {
    x.Status = model::DeploymentStatus::kDone;
    return {};
  }));
  ASSERT_TRUE(DeleteClient(s.env, c->Record.ID, "tech"));
  EXPECT_EQ(s.clients->Count(), 0u);
  EXPECT_EQ(s.builds->Count(), 0u);
  // The refused delete leaves no entry, so three calls that succeeded make three entries.
  EXPECT_EQ(s.audit->Count(), 3u) << "create client, create build, delete client";
}

}  // namespace
}  // namespace olvenk::core
