// SPDX-License-Identifier: GPL-3.0-or-later
// YAPPU on one station and YAPPD on the other, two copies of the program
// joined through simulated TNCs in transparent mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "core/app.h"
#include "platform/services.h"
#include "program/main_loop.h"
#include "support/kestav_fixture.h"
#include "support/yapp_link.h"
#include "yapp/packets.h"

namespace kestav::testing {
namespace {

// One copy of the program on its station: its start-up, then the main loop.
// What it put on the air during the start-up (the wake-up of its TNC) is
// counted, so that the test can look at the rest.
struct Station {
  Station(YappLink& l, int s) : link(l), side(s), svc(l.station(s)), app(svc) {}
  void run() {
    start_between_lines(app);
    started_at = link.air[static_cast<size_t>(side)].size();
    main_loop(app);
  }
  std::string air_after_start_up() const { return link.air[static_cast<size_t>(side)].substr(started_at); }
  YappLink& link;
  int side;
  Services svc;
  App app;
  size_t started_at = 0;
};

std::string file_bytes(size_t n) {
  std::mt19937 gen(static_cast<unsigned>(n) + 11);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  // Runs of byte 3 inside the data must not take a TNC out of transparent mode.
  if (n > 600) s.replace(300, 3, "\x03\x03\x03");
  return s;
}

class YappTransferTest : public KestavTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(YappTransferTest, DownloadReceivesExactlyWhatUploadSent) {
  const size_t n = GetParam();
  const std::string data = file_bytes(n);
  std::filesystem::create_directories(dir / "out");
  write_file("out/DATA.BIN", data);

  write_start_config("KPC4");
  YappLink link;
  Station sender(link, 0);
  Station receiver(link, 1);
  link.station(0).type_at(0, "YAPPU\rout/DATA.BIN\r");
  link.station(1).type_at(0, "YAPPD\rsend it\r");
  ASSERT_TRUE(link.run([&] { sender.run(); }, [&] { receiver.run(); })) << "a program never waited";

  // The receiver keeps only the last part of the name, here.
  ASSERT_TRUE(exists("DATA.BIN"));
  EXPECT_TRUE(read_file("DATA.BIN") == data) << "data differ";
  EXPECT_FALSE(exists("TEMPYAPP.YAP"));

  // On the air: the request, then the packets of each side; both TNCs back
  // in converse mode, where the sender's closing CR goes out as text.
  std::string stream;
  for (size_t at = 0; at < n; at += 256) stream += yapp::packet_dt(data.substr(at, 256));
  EXPECT_TRUE(sender.air_after_start_up() == yapp::packet_si() +
                                                 *yapp::packet_hd("out/DATA.BIN", static_cast<int64_t>(n)) +
                                                 stream + yapp::packet_ef() + yapp::packet_et() + "\r")
      << "sender's air differs";
  EXPECT_EQ(receiver.air_after_start_up(),
            "send it\r" + yapp::packet_rr() + yapp::packet_rf() + yapp::packet_af() + yapp::packet_at());
  EXPECT_FALSE(sender.svc.files.is_open(5));
  EXPECT_FALSE(sender.svc.loop.receive_event_on());
}

INSTANTIATE_TEST_SUITE_P(Sizes, YappTransferTest, ::testing::Values(0, 1, 256, 257, 5000, 70001),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace kestav::testing
