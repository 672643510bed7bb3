/*
 * Checks prestages, their import from CSV, batches and the quoting of CSV fields. Lab supplies the
 * client and build that a valid prestage refers to, and pre() fills in an unsaved one for them.
 * Most tests create or import entries and then look into the store, because an entry for a serial
 * that is already there replaces the unused one.
 */
#include <gtest/gtest.h>

#include "base/csv.h"
#include "core/app.h"
#include "core/deployments/prestage.h"
#include "testing/app_fixture.h"

using namespace olvenk;
using olvenk::testing::AppFixture;

namespace {
struct Lab : AppFixture {
  model::Client client;
  model::Build build;
  Lab() {
    EXPECT_TRUE(open());
    client.Name = "Acme";
    EXPECT_TRUE(app->Clients->Put(client));
    build.Name = "Std";
    EXPECT_TRUE(app->Builds->Put(build));
  }
  model::Prestage pre(std::string serial, std::string mac = "") {
    model::Prestage p;
    p.Serial = std::move(serial);
    p.MAC = std::move(mac);
    p.ClientID = client.ID;
    p.BuildID = build.ID;
    return p;
  }
};
}  // namespace

TEST(Prestage, ValidationAndReplacement) {
  Lab lab;
  // A serial of "0" counts as none, and without a MAC nothing is left to know the machine by.
  EXPECT_EQ(core::CreatePrestage(*lab.app, lab.pre("0")).error().Message(), "Enter a serial number or MAC address");
  // A typed MAC that is not one is named, even beside a serial.
  EXPECT_EQ(core::CreatePrestage(*lab.app, lab.pre("SN9", "not-a-mac")).error().Message(),
            R"("not-a-mac" is not a valid MAC address. Write it as six pairs of hex digits, like 00:1a:2b:3c:4d:5e.)");
  auto noClient = lab.pre("SN1");
  // An ID that belongs to no stored client is refused.
  noClient.ClientID = "x";
  EXPECT_EQ(core::CreatePrestage(*lab.app, noClient).error().Message(), "Pick a client");
  auto a = core::CreatePrestage(*lab.app, lab.pre("SN1"));
  ASSERT_TRUE(a);
  // Serials match without regard to case, so sn1 takes the place of SN1 and the first record's ID
  // is gone.
  auto b = core::CreatePrestage(*lab.app, lab.pre("sn1"));
  ASSERT_TRUE(b);
  EXPECT_FALSE(lab.app->Prestages->Get(a->ID));  // replaced
  (void)lab.app->Prestages->Update(b->ID, [](model::Prestage& p) -> Status {
    p.Used = true;
    return {};
  });
  auto c = core::CreatePrestage(*lab.app, lab.pre("SN1"));
  ASSERT_TRUE(c);
  EXPECT_TRUE(lab.app->Prestages->Get(b->ID));  // a used one stays
  auto named = lab.pre("", "00-1A-2B-3C-4D-5E");
  // The name is cleaned, not refused: the blanks and the exclamation mark go and the letters
  // become capitals. The MAC likewise changes from dashes and capitals to colons and lower case.
  named.ComputerName = "reception pc 01!";
  auto n = core::CreatePrestage(*lab.app, named);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->MAC, "00:1a:2b:3c:4d:5e");
  EXPECT_EQ(n->ComputerName, "RECEPTIONPC01");
}

TEST(Prestage, CsvImportReportsBadLinesAndGoesOn) {
  Lab lab;
  StringReader csv(
      "serial,name\r\n"
      "SN100,Desk-1\r\n"
      "  N/A ,Desk-2\r\n"
      "\"00-1A-2B-3C-4D-5E\",\"Front, desk\"\r\n"
      ",\r\n"
      "SN\"bad,x\n"
      "SN200\n");
  auto r = core::ImportPrestageCSV(*lab.app, csv, lab.client.ID, lab.build.ID, "batch1");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Imported, 3);
  ASSERT_EQ(r->Errors.size(), 2u);
  EXPECT_EQ(r->Errors[0], "line 3: Enter a serial number or MAC address");
  EXPECT_TRUE(r->Errors[1].starts_with("line 6: ")) << r->Errors[1];
  auto mac = lab.app->Prestages->First([](const model::Prestage& p) { return !p.MAC.empty(); });
  ASSERT_TRUE(mac);
  EXPECT_EQ(mac->MAC, "00:1a:2b:3c:4d:5e");
  EXPECT_TRUE(mac->Serial.empty());
  EXPECT_EQ(mac->BatchID, "batch1");
}

TEST(Prestage, CsvImportSaysWhichLinesChangedAPrestage) {
  Lab lab;
  model::Build other;
  other.Name = "Lab";
  EXPECT_TRUE(lab.app->Builds->Put(other));
  auto first = lab.pre("SN1");
  first.ComputerName = "DESK-1";
  ASSERT_TRUE(core::CreatePrestage(*lab.app, first));
  ASSERT_TRUE(core::CreatePrestage(*lab.app, lab.pre("SN2")));
  ASSERT_TRUE(core::CreatePrestage(*lab.app, lab.pre("SN3")));
  // SN1 gets another name, SN2 the same assignment again, SN3 another build, SN4 is new.
  StringReader csv("serial,name\nSN1,DESK-9\nsn2\nSN3\nSN4\n");
  auto r = core::ImportPrestageCSV(*lab.app, csv, lab.client.ID, lab.build.ID, "");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Imported, 4);
  EXPECT_EQ(r->Replaced, std::vector<std::string>{"line 2: SN1 changed from Acme Std as DESK-1 to Acme Std as DESK-9"});
  StringReader again("SN3\n");
  r = core::ImportPrestageCSV(*lab.app, again, lab.client.ID, other.ID, "");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Replaced, std::vector<std::string>{"line 1: SN3 changed from Acme Std to Acme Lab"});
  EXPECT_EQ(lab.app->Prestages->Count(), 4u);
}

TEST(Batches, CreateStopDelete) {
  // Declared before the lab and so destroyed after the app, which is given its address.
  platform::ManualClock clock(Time::FromCivil(2026, 3, 5, 9, 7, 0, 0, 0));
  Lab lab;
  // Lab's constructor opened the app without this clock, so it is closed and opened again; the
  // client and build stored before are used afterwards.
  lab.app.reset();
  ASSERT_TRUE(lab.open({&clock}));
  model::Batch b;
  b.ClientID = lab.client.ID;
  b.BuildID = lab.build.ID;
  // The two values just outside the allowed range of 1 to 1000.
  for (int bad : {0, 1001}) {
    b.Count = bad;
    EXPECT_EQ(core::CreateBatch(*lab.app, b).error().Message(), "Enter how many machines are in the batch (1 to 1000)");
  }
  b.Mode = "list";
  // In list mode a count of 0 is accepted, the same value that was refused above.
  b.Count = 0;
  auto list = core::CreateBatch(*lab.app, b);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Name, "Std batch Mar 5 09:07");
  EXPECT_TRUE(list->Active);
  auto p = lab.pre("L1");
  p.BatchID = list->ID;
  ASSERT_TRUE(core::CreatePrestage(*lab.app, p));
  EXPECT_NE(model::ArrayToJSON(core::BatchViews(*lab.app)).find("\"machines\":[],\"waiting\":1"), std::string::npos);
  auto stopped = core::StopBatch(*lab.app, list->ID);
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->Active);
  // Stopping the batch also removes its prestage that no machine has used.
  EXPECT_EQ(lab.app->Prestages->Count(), 0u);
  ASSERT_TRUE(core::DeleteBatch(*lab.app, list->ID));
  EXPECT_TRUE(core::DeleteBatch(*lab.app, list->ID).error().Is(store::kNotFound));
}

TEST(Csv, FieldQuoting) {
  EXPECT_EQ(CsvField("plain"), "plain");
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  // Inner quotes are doubled, while the line break stays as it is inside the outer ones.
  EXPECT_EQ(CsvField("say \"hi\"\nbye"), "\"say \"\"hi\"\"\nbye\"");
  EXPECT_EQ(CsvField(" lead"), "\" lead\"");
}
