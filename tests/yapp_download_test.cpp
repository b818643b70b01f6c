// SPDX-License-Identifier: GPL-3.0-or-later
// YAPPD through the test platform: the program types nothing itself, a
// scripted TNC and remote sender answer its bytes, the virtual clock runs
// every wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "core/error_handler.h"
#include "core/flow_control.h"
#include "core/windows.h"
#include "program/main_loop.h"
#include "support/kestav_fixture.h"
#include "support/yapp_sender_peer.h"
#include "yapp/packets.h"

namespace kestav::testing {
namespace {

using namespace std::string_literals;
using sim::SimPlatform;
using sim::YappSenderPeer;
namespace y = kestav::yapp;

const std::string kRequest = "SEND NOTE.TXT";
const std::string kExit =
    "\x03\x03\x03"
    "conv\r"s;

std::string setup_bytes(const std::string& request) {
  return request +
         "\r\x03"
         "streamev off\r8 on\rUSERS 1\rTRANS\r";
}

std::string file_data(size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string d(n, '\0');
  for (char& c : d) c = static_cast<char>(gen() & 0xff);
  return d;
}

std::string hd(const std::string& name, int64_t length) {
  return *y::packet_hd(name, length);
}

class YappDownloadTest : public KestavTest {
 protected:
  void SetUp() override { ready(); }

  // Types the command and the request; runs the main loop until the
  // program waits with nothing left to happen. True when it got there.
  bool run_download(const std::string& request = kRequest) {
    w.type("YAPPD\r" + request + "\r");
    return !step([&] { main_loop(app); });
  }
  // Text of the panel (TNC window) row r from column c.
  std::string at(int r, int c, size_t n) const { return tnc_row(r).substr(static_cast<size_t>(c - 1), n); }
  uint8_t attr(int r, int c) { return scr().at(r + 3, c).attr; }
  // CTRL-B the next time the program has nothing to wait for; the label it
  // was waiting at goes to *label.
  void stop_when_idle(int* label) {
    w.script([this, label](SimPlatform& p) {
      if (label) *label = app.label;
      p.key("\x02");
    });
  }
  Nanos sent_time(const std::string& bytes) const {
    for (const auto& c : w.sent_log)
      if (c.bytes.find(bytes) != std::string::npos) return c.at;
    return -1;
  }
};

// The 300-byte NOTE.TXT step by step, with the panel looked at after each
// packet.
TEST_F(YappDownloadTest, NoteTxtStepByStepWithThePanel) {
  const std::string data = file_data(300);
  const ScreenImage before = scr().image();
  w.script([&](SimPlatform& p) {
    EXPECT_EQ(w.sent, setup_bytes(kRequest));
    EXPECT_TRUE(app.label == 620 || app.label == 625) << app.label;
    EXPECT_EQ(at(3, 12, 52), "\xc9" + std::string(50, '\xcd') + "\xbb");
    EXPECT_EQ(at(4, 12, 1), "\xba");
    EXPECT_EQ(at(4, 63, 1), "\xba");
    EXPECT_EQ(at(5, 12, 52), "\xcc" + std::string(50, '\xcd') + "\xb9");
    for (int r = 6; r <= 13; ++r) EXPECT_EQ(at(r, 63, 1), "\xba") << r;
    EXPECT_EQ(at(14, 12, 52), "\xc8" + std::string(50, '\xcd') + "\xbc");
    EXPECT_EQ(attr(3, 12), 0x1F);
    EXPECT_EQ(at(4, 31, 12), "YAPP Receive");
    EXPECT_EQ(attr(4, 31), 0x1D);
    EXPECT_EQ(at(13, 16, 42), "CTRL-B will EXIT Yapp Download at any time");
    EXPECT_EQ(attr(13, 16), 0x13);
    EXPECT_EQ(at(6, 23, 27), "Waiting for Yapp Hand shake");
    EXPECT_EQ(attr(6, 23), 0x16);
    EXPECT_EQ(tnc_row(15), std::string(80, ' '));
    EXPECT_EQ(scr().fg(), 6);
    p.tnc_sends("\x05\x01");
  });
  w.script([&](SimPlatform& p) {
    EXPECT_EQ(w.sent.substr(setup_bytes(kRequest).size()), "\x06\x01");
    EXPECT_EQ(at(6, 13, 50), std::string(17, ' ') + "HANDSHAKE DONE" + std::string(19, ' '));
    EXPECT_EQ(attr(6, 30), 0x16);
    p.tnc_sends(hd("NOTE.TXT", 300));
  });
  w.script([&](SimPlatform& p) {
    EXPECT_EQ(w.sent.substr(setup_bytes(kRequest).size()), "\x06\x01\x06\x02");
    EXPECT_EQ(at(6, 13, 50), " File Name Found :- NOTE.TXT" + std::string(22, ' '));
    EXPECT_EQ(attr(6, 14), 0x1E);
    EXPECT_EQ(at(7, 14, 30), "The File Length is :-  300    ");
    EXPECT_EQ(at(8, 14, 42), "The number of blocks will be :-  2  Blocks");
    EXPECT_EQ(attr(8, 14), 0x1E);
    p.tnc_sends_at(p.t + SimPlatform::sec(2), y::packet_dt(data.substr(0, 256)));
  });
  w.script([&](SimPlatform& p) {
    EXPECT_EQ(at(9, 14, 40), "Bytes received :-  256 " + std::string(17, ' '));
    EXPECT_EQ(attr(9, 14), 0x17);
    EXPECT_EQ(at(10, 14, 20), "Block Number :-  1  ");
    EXPECT_EQ(at(11, 13, 24), " Bytes/Second :-  128   ");  // 256 bytes in 2 s
    // 44 bytes left at 128 bytes a second.
    EXPECT_EQ(at(12, 14, 31), "Completion :-   0.0 minutes.   ");
    p.tnc_sends_at(p.t + SimPlatform::sec(2), y::packet_dt(data.substr(256)));
  });
  w.script([&](SimPlatform& p) {
    EXPECT_EQ(at(9, 14, 24), "Bytes received :-  300  ");
    EXPECT_EQ(at(10, 14, 20), "Block Number :-  2  ");
    EXPECT_EQ(at(11, 13, 24), " Bytes/Second :-  75    ");  // 300 bytes in 4 s
    EXPECT_EQ(app.label, 775);
    EXPECT_EQ(w.sent.find("\x06\x03"), std::string::npos);
    p.tnc_sends(y::packet_ef());
  });
  w.script([&](SimPlatform& p) {
    EXPECT_EQ(w.sent.substr(setup_bytes(kRequest).size()), "\x06\x01\x06\x02\x06\x03");
    EXPECT_EQ(app.label, 776);
    p.tnc_sends(y::packet_et());
  });
  ASSERT_TRUE(run_download());
  EXPECT_EQ(w.actions.size(), 0u);
  EXPECT_EQ(w.sent, setup_bytes(kRequest) + "\x06\x01\x06\x02\x06\x03\x06\x04" + kExit);
  EXPECT_EQ(read_file("NOTE.TXT"), data);
  EXPECT_FALSE(exists("TEMPYAPP.YAP"));

  // Three 3s after the quiet wait, "conv" 2 s later.
  const Nanos breaks = sent_time("\x03\x03\x03");
  const Nanos conv = sent_time("conv");
  EXPECT_NEAR(static_cast<double>(conv - breaks), 2e9, 0.06e9);

  // The screen as before, with the exit notice at the top of the TNC window.
  Screen expected;
  expected.set_image(before);
  for (int r = 1; r <= 25; ++r)
    if (r != 4) {
      EXPECT_EQ(row(r), expected.row_text(r)) << r;
    }
  EXPECT_EQ(tnc_row(1).substr(0, 37), " Attempting to exit Transparent mode ");
}

TEST_F(YappDownloadTest, FilesOfEverySizeArriveByteForByte) {
  struct Case {
    size_t size;
    size_t piece;  // 0: the data at once
    Nanos gap;
  };
  const Case cases[] = {
      {0, 0, 0},
      {1, 0, 0},
      {100, 0, 0},
      {255, 0, 0},
      {256, 0, 0},
      {257, 0, 0},
      {257, 1, SimPlatform::sec(0.01)},
      {512, 0, 0},
      {512, 300, SimPlatform::sec(1)},
      {300 * 1024 + 17, 0, 0},
      {200 * 1024, 999, SimPlatform::sec(0.05)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " in pieces of " + std::to_string(c.piece));
    std::filesystem::remove(dir / "NOTE.TXT");
    w.sent.clear();
    YappSenderPeer::Options o;
    o.data = file_data(c.size, static_cast<unsigned>(c.size));
    o.piece = c.piece;
    o.piece_gap = c.gap;
    YappSenderPeer peer(w, o);
    ASSERT_TRUE(run_download());
    EXPECT_EQ(peer.rr, 1);
    EXPECT_EQ(peer.rf, 1);
    EXPECT_EQ(peer.af, 1);
    EXPECT_EQ(peer.at, 1);
    EXPECT_TRUE(peer.back_in_converse);
    EXPECT_EQ(w.sent, setup_bytes(kRequest) + "\x06\x01\x06\x02\x06\x03\x06\x04" + kExit);
    EXPECT_TRUE(read_file("NOTE.TXT") == o.data);
    EXPECT_FALSE(exists("TEMPYAPP.YAP"));
  }
}

TEST_F(YappDownloadTest, NoiseWhereABlockShouldStartIsDropped) {
  YappSenderPeer::Options o;
  o.data = file_data(700);
  o.noise_before_block = "\x00\x05\x01junk\x03\x01\x04\x01\x06\xff"s;
  YappSenderPeer peer(w, o);
  ASSERT_TRUE(run_download());
  EXPECT_EQ(read_file("NOTE.TXT"), o.data);
  EXPECT_EQ(peer.at, 1);
}

// CTRL-B at every waiting step: the sender goes silent after so many bytes
// of NOTE.TXT (300 bytes: SI 2, HD 15, DT 258 + 46, EF 2, ET 2). Only a file
// whose EF came takes the announced name; one stopped short of it keeps its
// bytes as NOTE.TXT.part, and the screen says how many of how many came.
TEST_F(YappDownloadTest, CtrlBEndsTheTransferAtEveryStep) {
  struct Case {
    const char* step;
    size_t silent_after;
    std::vector<int> labels;  // where the program was waiting
    std::string answers;      // packets it had sent
    const char* kept_as;
    size_t data_kept;
    std::string notice;  // below the exit notice
  };
  const std::string part = "NOTE.TXT.part";
  const Case cases[] = {
      {"first byte", 0, {620, 625}, "", "TEMPYAPP.YAP", 0, ""},
      {"handshake", 1, {715}, "", "TEMPYAPP.YAP", 0, ""},
      {"waiting for HD", 2, {720, 722}, "\x06\x01", "TEMPYAPP.YAP", 0, ""},
      {"length byte", 3, {730}, "\x06\x01", "TEMPYAPP.YAP", 0, ""},
      {"header text", 9, {740}, "\x06\x01", "TEMPYAPP.YAP", 0, ""},
      {"first STX", 17, {757}, "\x06\x01\x06\x02", "TEMPYAPP.YAP", 0, "Download stopped: 0 of 300 bytes"},
      {"inside a block",
       17 + 100,
       {757},
       "\x06\x01\x06\x02",
       "NOTE.TXT.part",
       98,
       "Download stopped: 98 of 300 bytes, kept as NOTE.TXT.part"},
      {"second block",
       17 + 258 + 10,
       {757},
       "\x06\x01\x06\x02",
       "NOTE.TXT.part",
       264,
       "Download stopped: 264 of 300 bytes, kept as NOTE.TXT.part"},
      {"EF",
       17 + 304,
       {775},
       "\x06\x01\x06\x02",
       "NOTE.TXT.part",
       300,
       "Download stopped: 300 of 300 bytes, kept as NOTE.TXT.part"},
      {"ETX without 1",
       17 + 305,
       {775},
       "\x06\x01\x06\x02",
       "NOTE.TXT.part",
       300,
       "Download stopped: 300 of 300 bytes, kept as NOTE.TXT.part"},
      {"ET", 17 + 306, {776}, "\x06\x01\x06\x02\x06\x03", "NOTE.TXT", 300, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    for (const char* name : {"NOTE.TXT", "NOTE.TXT.part", "TEMPYAPP.YAP"})
      std::filesystem::remove(dir / name);
    w.sent.clear();
    select_tnc_window(app);
    scr().clear();  // no notice of the case before
    save_tnc_cursor(app);
    YappSenderPeer::Options o;
    o.data = file_data(300);
    o.silent_after = c.silent_after;
    YappSenderPeer peer(w, o);
    int label = 0;
    stop_when_idle(&label);
    ASSERT_TRUE(run_download());
    EXPECT_NE(std::find(c.labels.begin(), c.labels.end(), label), c.labels.end()) << label;
    EXPECT_EQ(w.sent, setup_bytes(kRequest) + c.answers + kExit);
    EXPECT_TRUE(peer.back_in_converse);
    const std::string kept = read_file(c.kept_as);
    for (const char* name : {"NOTE.TXT", "NOTE.TXT.part", "TEMPYAPP.YAP"})
      EXPECT_EQ(exists(name), std::string(name) == c.kept_as) << name;
    EXPECT_TRUE(kept == o.data.substr(0, c.data_kept)) << kept.size();
    EXPECT_FALSE(app.flow.stop_requested);
    EXPECT_EQ(tnc_row(1).substr(0, 37), " Attempting to exit Transparent mode ");
    if (c.notice.empty()) {
      EXPECT_EQ(tnc_row(2).find("Download stopped"), std::string::npos) << tnc_row(2);
    } else {
      EXPECT_EQ(tnc_row(2).substr(0, c.notice.size() + 1), c.notice + " ");
    }
  }
}

// A sender with more than it announced (a shorter length, or one that is
// no number and so 0): every DT that comes while EF is awaited is a block
// like the others, its data written and counted, never searched for EF or
// ET; the file is complete at EF, and the screen says that its size is not
// the announced one.
TEST_F(YappDownloadTest, BlocksBeyondTheAnnouncedLengthAreKeptAndTheSizeShown) {
  struct Case {
    const char* what;
    std::string length_text;
    int announced;
  };
  const Case cases[] = {{"shorter", "100", 100}, {"no number", "many", 0}, {"one block", "256", 256}};
  std::string data = file_data(700);
  data.replace(300, 4, "\x03\x01\x04\x01");  // EF and ET inside a block, as data
  data.replace(520, 2, "\x03\x01");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir / "NOTE.TXT");
    select_tnc_window(app);
    scr().clear();
    save_tnc_cursor(app);
    w.sent.clear();
    YappSenderPeer::Options o;
    o.data = data;
    o.header_text = "NOTE.TXT"s + '\0' + c.length_text + '\0';
    YappSenderPeer peer(w, o);
    ASSERT_TRUE(run_download());
    EXPECT_TRUE(read_file("NOTE.TXT") == data) << read_file("NOTE.TXT").size();
    EXPECT_EQ(peer.af, 1);
    EXPECT_EQ(peer.at, 1);
    const std::string notice = "NOTE.TXT: 700 bytes received, " + std::to_string(c.announced) + " announced ";
    EXPECT_EQ(tnc_row(2).substr(0, notice.size()), notice);
  }
}

// An earlier download's data left in TEMPYAPP.YAP (no name came, or the
// port went away) is moved to a free name before the next download empties
// it; the screen says where.
TEST_F(YappDownloadTest, EarlierDataInTheTemporaryFileIsKeptUnderAFreeName) {
  write_file("TEMPYAPP.YAP", "earlier data");
  write_file("TEMPYAPP-1.YAP", "even earlier");
  YappSenderPeer::Options o;
  o.data = file_data(300);
  YappSenderPeer peer(w, o);
  ASSERT_TRUE(run_download());
  EXPECT_EQ(read_file("NOTE.TXT"), o.data);
  EXPECT_EQ(read_file("TEMPYAPP-2.YAP"), "earlier data");
  EXPECT_EQ(read_file("TEMPYAPP-1.YAP"), "even earlier");
  EXPECT_FALSE(exists("TEMPYAPP.YAP"));
  EXPECT_EQ(tnc_row(2).substr(0, 44), "TEMPYAPP.YAP from before kept as TEMPYAPP-2.YAP"s.substr(0, 44));
  // An empty one is only emptied again.
  write_file("TEMPYAPP.YAP", "");
  std::filesystem::remove(dir / "NOTE.TXT");
  YappSenderPeer again(w, o);
  ASSERT_TRUE(run_download());
  EXPECT_FALSE(exists("TEMPYAPP-3.YAP"));
}

// The port is looked at and waited on at 620 while nothing has come yet, so
// a port that goes away then is reported there.
TEST_F(YappDownloadTest, PortGoneBeforeTheFirstByteIsReportedAt620) {
  w.script([](SimPlatform& p) {
    p.unplug_at(p.t + SimPlatform::sec(1));
    p.key_at(p.t + SimPlatform::sec(3), "x");  // ends the program after the report
  });
  EXPECT_THROW(run_download(), ExitWithStatus);
  bool reported = false;
  for (int r = 1; r <= 18; ++r)
    reported = reported || tnc_row(r).find(" ERROR CODE  57  AT LINE  620 ") != std::string::npos;
  EXPECT_TRUE(reported);
}

TEST_F(YappDownloadTest, OtherKeysAndFunctionKeysAreDroppedMeanwhile) {
  bool macro_ran = false;
  svc.loop.bind_fkey(0, [&] { macro_ran = true; });
  YappSenderPeer::Options o;
  o.data = file_data(1000);
  o.piece = 100;
  o.piece_gap = SimPlatform::sec(0.5);
  YappSenderPeer peer(w, o);
  for (double s : {0.5, 2.0, 4.0, 6.0}) {
    w.key_at(SimPlatform::sec(s), "x");
    w.key_at(SimPlatform::sec(s + 0.1), key::ext(key::fkey_scan(0)));
  }
  ASSERT_TRUE(run_download());
  EXPECT_EQ(read_file("NOTE.TXT"), o.data);
  EXPECT_EQ(peer.at, 1);
  EXPECT_FALSE(macro_ran);
  EXPECT_FALSE(svc.loop.key_waiting());
}

// The announced name reduced to its last part in a safe form: the file lands
// in this directory under that name (the code page's letters in UTF-8), and
// the panel shows the name as announced.
TEST_F(YappDownloadTest, ReceivedNameIsStoredHereInASafeFormAndShown) {
  std::filesystem::create_directories(dir / "sub");
  struct Case {
    std::string announced;
    std::string lands_as;  // empty: stays TEMPYAPP.YAP
  };
  const Case cases[] = {
      {"C:\\DIR\\NOTE.TXT", "NOTE.TXT"},
      {"../../x", "x"},
      {"sub/inner", "inner"},
      {"/tmp/abs.txt", "abs.txt"},
      {"..", ""},
      {".", ""},
      {"C:\\DIR\\", ""},
      {"", ""},
      {".profile", "_profile"},
      {"C:\\HOME\\.bashrc", "_bashrc"},
      {"\x1b[2J\x1b]0;x\x07", "_[2J_]0;x_"},
      {"R\x90SUM\x90.TXT", "R\u00c9SUM\u00c9.TXT"},
      {"M\x81LLER.\x8e", "M\u00fcLLER.\u00c4"},
  };
  // The folder holds what the download stores and nothing else.
  std::filesystem::remove(dir / "KESTAV.INI");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced);
    std::filesystem::remove(dir / "TEMPYAPP.YAP");
    if (!c.lands_as.empty()) std::filesystem::remove(dir / c.lands_as);
    w.sent.clear();
    YappSenderPeer::Options o;
    o.name = c.announced;
    o.data = file_data(40);
    YappSenderPeer peer(w, o);
    // The panel as it stands when RF goes out, after the name was shown.
    std::string name_row;
    const auto peer_rule = w.on_write;
    w.on_write = [&](SimPlatform& p, const std::string& chunk) {
      if (chunk == "\x02" && w.sent.size() >= 2 && w.sent[w.sent.size() - 2] == y::kAck)
        name_row = tnc_row(6);
      peer_rule(p, chunk);
    };
    ASSERT_TRUE(run_download());
    EXPECT_EQ(peer.at, 1);
    const std::string stored = c.lands_as.empty() ? "TEMPYAPP.YAP" : c.lands_as;
    EXPECT_EQ(read_file(stored), o.data);
    EXPECT_EQ(Files::list(), std::vector<std::string>{stored});
    // The panel shows the name as announced, each byte its glyph.
    EXPECT_EQ(name_row.substr(13, 19 + c.announced.size() + 1), "File Name Found :- " + c.announced + " ");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "sub"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "sub"));
    std::filesystem::remove(dir / stored);
  }
}

TEST_F(YappDownloadTest, TakenNameAsksForAnotherAndNeverReplaces) {
  write_file("NOTE.TXT", "old contents");
  YappSenderPeer::Options o;
  o.data = file_data(300);
  YappSenderPeer peer(w, o);
  std::vector<std::string> prompts;
  auto answer = [&](const std::string& typed) {
    w.script([&, typed](SimPlatform& p) {
      prompts.push_back(row(24));
      p.type(typed + "\r");
    });
  };
  answer("NOTE.TXT");         // taken again: asked once more
  answer("C:\\IN\\NEW.TXT");  // only its last part counts
  ASSERT_TRUE(run_download());
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_NE(prompts[0].find("Enter a different file name? "), std::string::npos) << prompts[0];
  EXPECT_EQ(read_file("NOTE.TXT"), "old contents");
  EXPECT_EQ(read_file("NEW.TXT"), o.data);
  EXPECT_FALSE(exists("TEMPYAPP.YAP"));
  EXPECT_TRUE(peer.back_in_converse);
  EXPECT_EQ(w.sent.substr(w.sent.size() - kExit.size()), kExit);
}

// An answer that names no file in this directory is asked again, like a
// taken name: the data never stays behind in TEMPYAPP.YAP.
TEST_F(YappDownloadTest, AnswerThatNamesNoFileIsAskedAgain) {
  std::filesystem::create_directories(dir / "sub");
  write_file("NOTE.TXT", "old contents");
  for (const std::string unusable : {"", "   ", "\"\"", ".", "..", "sub/", "C:\\DIR\\"}) {
    SCOPED_TRACE("answer '" + unusable + "'");
    std::filesystem::remove(dir / "NEW.TXT");
    YappSenderPeer::Options o;
    o.data = file_data(50);
    YappSenderPeer peer(w, o);
    std::vector<std::string> prompts;
    for (const std::string& typed : {unusable, std::string("NEW.TXT")}) {
      w.script([&, typed](SimPlatform& p) {
        prompts.push_back(row(24));
        p.type(typed + "\r");
      });
    }
    ASSERT_TRUE(run_download());
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_NE(prompts[1].find("Enter a different file name? "), std::string::npos) << prompts[1];
    EXPECT_EQ(read_file("NEW.TXT"), o.data);
    EXPECT_FALSE(exists("TEMPYAPP.YAP"));
    EXPECT_EQ(read_file("NOTE.TXT"), "old contents");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "sub"));
    EXPECT_TRUE(peer.back_in_converse);
  }
}

TEST_F(YappDownloadTest, TemporaryNameAnnouncedCountsAsTaken) {
  for (const std::string announced : {"TEMPYAPP.YAP", "tempyapp.yap", "C:\\Tempyapp.Yap"}) {
    SCOPED_TRACE(announced);
    std::filesystem::remove(dir / "KEEP.TXT");
    YappSenderPeer::Options o;
    o.name = announced;
    o.data = file_data(30);
    YappSenderPeer peer(w, o);
    w.script([&](SimPlatform& p) {
      EXPECT_NE(row(24).find("Enter a different file name? "), std::string::npos) << row(24);
      p.type("KEEP.TXT\r");
    });
    ASSERT_TRUE(run_download());
    EXPECT_EQ(read_file("KEEP.TXT"), o.data);
    EXPECT_EQ(Files::list("TEMPYAPP.YAP").size(), 0u);
  }
}

TEST_F(YappDownloadTest, SecondDownloadForgetsTheFirstName) {
  YappSenderPeer::Options first;
  first.data = file_data(300);
  {
    YappSenderPeer peer(w, first);
    ASSERT_TRUE(run_download());
    EXPECT_EQ(read_file("NOTE.TXT"), first.data);
  }
  {
    YappSenderPeer::Options o;
    o.name = "B.TXT";
    o.data = file_data(20, 3);
    YappSenderPeer peer(w, o);
    ASSERT_TRUE(run_download());
    EXPECT_EQ(read_file("B.TXT"), o.data);
  }
  {
    YappSenderPeer::Options o;
    o.silent_after = 2;  // RR, then nothing
    YappSenderPeer peer(w, o);
    stop_when_idle(nullptr);
    ASSERT_TRUE(run_download());
    EXPECT_TRUE(exists("TEMPYAPP.YAP"));
    EXPECT_EQ(read_file("TEMPYAPP.YAP"), "");
    EXPECT_EQ(read_file("B.TXT"), file_data(20, 3));
    EXPECT_EQ(read_file("NOTE.TXT"), first.data);
  }
}

TEST_F(YappDownloadTest, HandshakeVariants) {
  const std::string data = "hello";
  const std::string rest = hd("H.TXT", 5) + y::packet_dt(data) + y::packet_ef();
  struct Case {
    const char* what;
    std::string before_header;
    std::string answers;  // what the program sends before RF
  };
  const Case cases[] = {
      {"bytes between ENQ and 1", "\x05xyz\x02\x01"s, "\x06\x01"},
      {"1 before ENQ is nothing", "\x01\x01\x05\x01"s, "\x06\x01"},
      {"SI repeated after RR", "\x05\x01\x05\x01"s, "\x06\x01\x06\x01"},
      {"other byte after RR restarts", "\x05\x01Q\x05\x01"s, "\x06\x01\x06\x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir / "H.TXT");
    w.sent.clear();
    w.on_write = nullptr;
    // Each byte a moment apart, so every one is looked at on its own.
    Nanos t0 = w.t + SimPlatform::sec(1);
    for (char ch : c.before_header) w.tnc_sends_at(t0 += SimPlatform::sec(0.1), std::string(1, ch));
    w.tnc_sends_at(t0 + SimPlatform::sec(1), rest);
    w.tnc_sends_at(t0 + SimPlatform::sec(2), y::packet_et());
    ASSERT_TRUE(run_download());
    EXPECT_EQ(w.sent, setup_bytes(kRequest) + c.answers + "\x06\x02\x06\x03\x06\x04" + kExit);
    EXPECT_EQ(read_file("H.TXT"), data);
  }
}

TEST_F(YappDownloadTest, RrWaitsForTheOneAfterEnq) {
  w.script([&](SimPlatform& p) { p.tnc_sends("\x05"); });
  w.script([&](SimPlatform& p) {
    EXPECT_EQ(w.sent, setup_bytes(kRequest));
    EXPECT_EQ(app.label, 715);
    p.tnc_sends("\x07\x01");
  });
  w.script([&](SimPlatform& p) {
    EXPECT_EQ(w.sent, setup_bytes(kRequest) + "\x06\x01");
    p.key("\x02");
  });
  ASSERT_TRUE(run_download());
}

TEST_F(YappDownloadTest, EmptyRequestSendsNothingAndOpensNothing) {
  const ScreenImage before = scr().image();
  ASSERT_TRUE(run_download(""));
  EXPECT_EQ(w.sent, "");
  EXPECT_FALSE(exists("TEMPYAPP.YAP"));
  Screen expected;
  expected.set_image(before);
  for (int r = 1; r <= 25; ++r)
    if (r != 24) {
      EXPECT_EQ(row(r), expected.row_text(r)) << r;
    }
}

TEST_F(YappDownloadTest, HeaderWithoutTextTakesNoByteOfTheData) {
  // L = 0 with the first DT right behind it: the DT stays whole.
  w.script([&](SimPlatform& p) { p.tnc_sends("\x05\x01"); });
  w.script([&](SimPlatform& p) { p.tnc_sends("\x01\x00"s + y::packet_dt("hello") + y::packet_ef()); });
  w.script([&](SimPlatform& p) {
    EXPECT_EQ(at(7, 14, 24), "The File Length is :-  0");
    p.tnc_sends(y::packet_et());
  });
  ASSERT_TRUE(run_download());
  EXPECT_EQ(read_file("TEMPYAPP.YAP"), "hello");
  EXPECT_EQ(w.sent, setup_bytes(kRequest) + "\x06\x01\x06\x02\x06\x03\x06\x04" + kExit);
}

TEST_F(YappDownloadTest, HeaderReadingsOnThePanel) {
  struct Case {
    std::string header_text;
    std::string name_row, length_row, blocks_row;
    std::string lands_as;
    std::string data;
  };
  const Case cases[] = {
      // No NUL: all of it is the name, the length 0; EF after the first DT.
      {"ODD", "File Name Found :- ODD", "The File Length is :-  0 ",
       "The number of blocks will be :-  0  Blocks", "ODD", "0123456789"},
      {"BIG\0"
       "99999999999999\0"s,
       "File Name Found :- BIG", "The File Length is :-  2147483647 ",
       "The number of blocks will be :-  8388608  Blocks", "BIG", ""},
      {"LEAD\0 1234\0"s, "File Name Found :- LEAD", "The File Length is :-  1234 ",
       "The number of blocks will be :-  5  Blocks", "LEAD", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name_row);
    w.sent.clear();
    YappSenderPeer::Options o;
    o.header_text = c.header_text;
    o.data = c.data;
    YappSenderPeer peer(w, o);
    if (c.data.empty()) {
      w.script([&](SimPlatform& p) {
        EXPECT_EQ(at(6, 14, c.name_row.size()), c.name_row);
        EXPECT_EQ(at(7, 14, c.length_row.size()), c.length_row);
        EXPECT_EQ(at(8, 14, c.blocks_row.size()), c.blocks_row);
        p.key("\x02");
      });
    }
    ASSERT_TRUE(run_download());
    EXPECT_EQ(read_file(c.lands_as), c.data);
    EXPECT_EQ(peer.at, c.data.empty() ? 0 : 1);
  }
}

TEST_F(YappDownloadTest, RateWithinTheFirstSecondShowsTheBytesSoFar) {
  const std::string data = file_data(600);
  w.script([&](SimPlatform& p) { p.tnc_sends("\x05\x01"); });
  // Header and two blocks at the same instant: no whole second has passed.
  w.script([&](SimPlatform& p) {
    p.tnc_sends(hd("R.TXT", 600) + y::packet_dt(data.substr(0, 256)) + y::packet_dt(data.substr(256, 256)));
  });
  w.script([&](SimPlatform& p) {
    EXPECT_EQ(at(10, 14, 19), "Block Number :-  2 ");
    EXPECT_EQ(at(11, 13, 23), " Bytes/Second :-  512  ");
    EXPECT_EQ(at(12, 14, 28), "Completion :-   0.0 minutes.");
    p.tnc_sends_at(p.t + SimPlatform::sec(1),
                   y::packet_dt(data.substr(512)) + y::packet_ef() + y::packet_et());
  });
  ASSERT_TRUE(run_download());
  EXPECT_EQ(read_file("R.TXT"), data);
}

TEST_F(YappDownloadTest, ByteCounterRowAfterBatchesAcrossDigitBoundaries) {
  const std::string data = file_data(1100);
  const std::string stream = YappSenderPeer::data_stream(data);  // four full DT, then 76 bytes
  // Cut points in the stream and the byte count each one leaves.
  struct Cut {
    size_t stream_end;
    int count;
  };
  const Cut cuts[] = {{2 + 5, 5}, {2 + 150, 150}, {3 * 258 + 2 + 242, 1010}, {stream.size(), 1100}};
  w.script([&](SimPlatform& p) { p.tnc_sends("\x05\x01"); });
  w.script([&](SimPlatform& p) { p.tnc_sends(hd("C.TXT", 1100) + stream.substr(0, cuts[0].stream_end)); });
  for (size_t i = 0; i < std::size(cuts); ++i) {
    w.script([&, i](SimPlatform& p) {
      const std::string text = "Bytes received :-  " + std::to_string(cuts[i].count) + " ";
      EXPECT_EQ(at(9, 13, 42), " " + text + std::string(40 - text.size(), ' ') + " ") << cuts[i].count;
      EXPECT_EQ(attr(9, 14 + static_cast<int>(text.size())), 0x17);
      if (i + 1 < std::size(cuts))
        p.tnc_sends(stream.substr(cuts[i].stream_end, cuts[i + 1].stream_end - cuts[i].stream_end));
      else
        p.tnc_sends(y::packet_ef());
    });
  }
  w.script([&](SimPlatform& p) { p.tnc_sends(y::packet_et()); });
  ASSERT_TRUE(run_download());
  EXPECT_EQ(w.actions.size(), 0u);
  EXPECT_EQ(read_file("C.TXT"), data);
}

TEST_F(YappDownloadTest, TransferAcrossMidnight) {
  w.start_time = LocalTime{1995, 3, 14, 23, 59, 57, 0};
  YappSenderPeer::Options o;
  o.data = file_data(2048);
  o.piece = 258;
  o.piece_gap = SimPlatform::sec(1);
  o.silent_after = 2 + 16 + 8 * 258;  // SI, HD, all data; no EF yet
  YappSenderPeer peer(w, o);
  w.script([&](SimPlatform& p) {
    EXPECT_EQ(svc.clock.time().substr(0, 6), "00:00:");
    // 2048 bytes, the last block 9 s after RF: 2 s before the first DT,
    // 7 s between the eight.
    EXPECT_EQ(at(11, 13, 24), " Bytes/Second :-  227   ");
    p.tnc_sends(y::packet_ef());
  });
  w.script([&](SimPlatform& p) { p.tnc_sends(y::packet_et()); });
  ASSERT_TRUE(run_download());
  EXPECT_EQ(read_file("NOTE.TXT"), o.data);
  EXPECT_TRUE(peer.back_in_converse);
}

TEST_F(YappDownloadTest, QuietWaitLeavesOneByteForTheMainLoop) {
  YappSenderPeer::Options o;
  o.data = file_data(10);
  YappSenderPeer peer(w, o);
  Nanos c_at = 0;
  // After AT: two bytes in the 1.5-s pause, a third one later.
  const auto peer_rule = w.on_write;
  w.on_write = [&](SimPlatform& p, const std::string& chunk) {
    peer_rule(p, chunk);
    if (peer.at == 1 && c_at == 0) {
      p.tnc_sends_at(p.t + SimPlatform::sec(0.5), "ab");
      c_at = p.t + SimPlatform::sec(2);
      p.tnc_sends_at(c_at, "c");
    }
  };
  ASSERT_TRUE(run_download());
  ASSERT_GT(c_at, 0);
  const Nanos breaks = sent_time("\x03\x03\x03");
  EXPECT_GT(breaks - c_at, SimPlatform::sec(2));
  EXPECT_LT(breaks - c_at, SimPlatform::sec(2.1));
  EXPECT_EQ(app.session.receive_buffer.text().back(), 'c');
  EXPECT_EQ(app.session.receive_buffer.text().find('b'), std::string::npos);
  EXPECT_EQ(read_file("NOTE.TXT"), o.data);
}

}  // namespace
}  // namespace kestav::testing
