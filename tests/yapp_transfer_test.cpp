// YAPPU on one station and YAPPD on the other, two copies of the program
// joined through simulated TNCs in transparent mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "core/app.h"
#include "core/flow_control.h"
#include "core/windows.h"
#include "platform/services.h"
#include "program/main_loop.h"
#include "program/screen_frame.h"
#include "support/kestav_fixture.h"
#include "support/yapp_link.h"
#include "yapp/packets.h"

namespace kestav::testing {
namespace {

// One copy of the program on its station, between lines, as the main loop
// leaves it.
struct Station {
  Station(LinkedStation& p, const std::string& start_dir) : svc(p), app(svc) {
    put_between_lines(app, start_dir, "KPC4");
  }
  void run() { main_loop(app); }
  Services svc;
  App app;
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

  YappLink link;
  Station sender(link.station(0), dir.string());
  Station receiver(link.station(1), dir.string());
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
  EXPECT_TRUE(link.air[0] == yapp::packet_si() + *yapp::packet_hd("out/DATA.BIN", static_cast<int64_t>(n)) +
                                 stream + yapp::packet_ef() + yapp::packet_et() + "\r")
      << "sender's air differs";
  EXPECT_EQ(link.air[1],
            "send it\r" + yapp::packet_rr() + yapp::packet_rf() + yapp::packet_af() + yapp::packet_at());
  EXPECT_FALSE(sender.svc.files.is_open(5));
  EXPECT_FALSE(sender.svc.receive_event_on());
}

INSTANTIATE_TEST_SUITE_P(Sizes, YappTransferTest, ::testing::Values(0, 1, 256, 257, 5000, 70001),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace kestav::testing
