// SPDX-License-Identifier: GPL-3.0-or-later
// tncsim's mailbox as a client of the real Dire Wolf (instance B): a caller
// on instance A connects to it over the relayed audio, reads its greeting
// and help, leaves a line in received.txt and is signed off.
#include <gtest/gtest.h>

#include <string>

#include "direwolf/agw_client.h"
#include "direwolf/direwolf_rig.h"
#include "e2e/tncsim_process.h"
#include "kit/temp_dir.h"

namespace kestav::dwtest {
namespace {

using namespace std::chrono_literals;
namespace agw = tnc::agw;

// The station's text to the caller until `until` has come (or 30 s passed).
std::string text_until(AgwClient& c, const std::string& until) {
  std::string got;
  while (got.find(until) == std::string::npos) {
    const auto f = c.wait_for([](const agw::Frame& x) { return x.kind == 'D' || x.kind == 'd'; }, 30s);
    if (!f || f->kind == 'd') break;
    EXPECT_EQ(f->call_from, "MBOX");
    got += f->data;
  }
  return got;
}

TEST(TncsimOnDireWolf, ServesItsMailboxToAStationThatConnects) {
  DirewolfRig& rig = Rig::get();
  kit::TempDir dir("kestav-agw-station-");
  dir.write("NOTES.TXT", "seventy-three\r\n");
  e2e::TncSim station(dir.file("station.log"), {"--agw", "127.0.0.1:" + std::to_string(rig.b().port), "--dir",
                                                dir.path().string(), "--call", "MBOX"});
  EXPECT_EQ(station.device(), "MBOX registered at 127.0.0.1:" + std::to_string(rig.b().port));

  AgwClient caller(rig.a().port);
  ASSERT_TRUE(caller.register_call("N0AAA"));
  caller.send(agw::connect(0, "N0AAA", "MBOX"));
  const auto up = caller.wait_for('C', 30s);
  ASSERT_TRUE(up) << rig.log('A');
  EXPECT_EQ(text_until(caller, "MBOX>\r"),
            "Hello N0AAA, this is MBOX, the tncsim mailbox.\rType H for help.\rMBOX>\r");

  caller.send(agw::data(0, "N0AAA", "MBOX", "L\r"));
  const std::string list = text_until(caller, "MBOX>\r");
  EXPECT_NE(list.find("NOTES.TXT"), std::string::npos) << list;

  caller.send(agw::data(0, "N0AAA", "MBOX", "a line for the mailbox\r"));
  const std::string answer = text_until(caller, "MBOX>\r");
  EXPECT_EQ(answer, "Unknown command: a line for the mailbox. Type H for help.\rMBOX>\r");
  EXPECT_EQ(dir.read("received.txt"), "L\na line for the mailbox\n");

  caller.send(agw::data(0, "N0AAA", "MBOX", "B\r"));
  EXPECT_EQ(text_until(caller, "Bye.\r"), "73 de MBOX. Bye.\r");
  const auto down = caller.wait_for('d', 30s);
  ASSERT_TRUE(down) << station.log_text();
  EXPECT_EQ(down->call_from, "MBOX");
  const std::string notes = station.notes();
  EXPECT_NE(notes.find("connected from N0AAA"), std::string::npos) << notes;
  EXPECT_NE(notes.find("disconnect by the station"), std::string::npos) << notes;
  EXPECT_EQ(station.stream("T>S"), "L\ra line for the mailbox\rB\r");
}

}  // namespace
}  // namespace kestav::dwtest
