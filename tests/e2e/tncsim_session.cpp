// SPDX-License-Identifier: GPL-3.0-or-later
#include "e2e/tncsim_session.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <sstream>

namespace kestav::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char above 127 can be.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string kestav_ini(std::string_view body, std::string_view line) {
  return "COM1\r\n" + std::string(line) + "CS0\r\nTINY2\r\n" + std::string(body);
}

// pc_ and station_ are built from root_.path(), so root_ must stay declared before them in the
// class.
TncsimSession::TncsimSession(const std::string& name) : root_("kestav-" + name + "-") {
  fs::create_directories(pc_);
  fs::create_directories(station_);
}

TncsimSession::~TncsimSession() {
  term_.reset();
  tnc_.reset();
  if (::testing::Test::HasFailure()) {
    root_.keep();
    std::cerr << "kept for a look: " << root_.path() << "\n";
  }
}

std::string TncsimSession::port_for(const std::string& tnc_device) {
  return tnc_device;
}

// The order matters: the files are there before either program starts, and tncsim runs before
// kestav because only its constructor learns the device name that goes into KESTAV_COM1.
void TncsimSession::start(const StartWith& s) {
  write(pc_ / "KESTAV.INI", kestav_ini(s.body, s.line));
  write(pc_ / "KESTAV.END", s.end);
  std::vector<std::string> args{"--dir", station_.string()};
  args.insert(args.end(), s.tncsim.begin(), s.tncsim.end());
  tnc_ = std::make_unique<TncSim>((root_.path() / "tnc.log").string(), args);
  term_ = std::make_unique<Terminal>(
      SpawnOptions{KESTAV_BIN}.with_env("KESTAV_COM1", port_for(tnc_->device())).in_dir(pc_.string()));
  // A failed ASSERT leaves this function only; the caller goes on with whatever follows its call.
  ASSERT_TRUE(term_->wait_for_text("KESTAV for 8086's")) << term_->screen_text();
}

void TncsimSession::start_connected(std::string body, std::vector<std::string> more) {
  std::vector<std::string> opts{"--connected", "--baud", "19200"};
  opts.insert(opts.end(), more.begin(), more.end());
  start({std::move(body), opts});
  ASSERT_TRUE(wait_for_stream("K>T", " \r\r"s)) << log();
}

std::string TncsimSession::log() const {
  // Before start() there is no tncsim, and the log is then empty.
  return tnc_ ? tnc_->log_text() : std::string();
}

void TncsimSession::write(const fs::path& p, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the next step runs. Binary mode keeps CR LF as given.
  std::ofstream(p, std::ios::binary) << bytes;
}

bool TncsimSession::wait_for_stream(std::string_view dir, const std::string& bytes, milliseconds timeout) {
  // Searches the whole log each time, so bytes logged before the call satisfy it too. Waiting
  // through the Terminal keeps kestav's output drained meanwhile.
  return t().wait_for([&] { return tnc_->stream(dir).find(bytes) != std::string::npos; }, timeout);
}

bool TncsimSession::wait_for_text(std::string_view text, milliseconds timeout) {
  return t().wait_for_text(text, timeout);
}

void TncsimSession::answer_prompt(std::string_view prompt, std::string_view reply) {
  // Only row 24 counts: the same words further up the screen, from an earlier prompt perhaps,
  // don't release the answer too soon.
  ASSERT_TRUE(t().wait_for([&] { return t().row_text(24).find(prompt) != std::string::npos; }))
      << "no prompt \"" << prompt << "\":\n"
      << t().screen_text();
  t().send(std::string(reply) + "\r");
}

std::optional<fs::path> TncsimSession::find_file(const fs::path& dir, const std::string& name) {
  // With the error code given, a folder that can't be opened makes an empty loop and so nullopt,
  // not an exception; a waiting predicate can simply try again.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (upper(e.path().filename().string()) == upper(name)) return e.path();
  return std::nullopt;
}

bool TncsimSession::wait_for_file(const fs::path& dir, const std::string& name, const std::string& bytes,
                                  milliseconds timeout) {
  return t().wait_for(
      [&] {
        const auto p = find_file(dir, name);
        // The comparison is for the whole content, so a file that is still being written doesn't
        // match yet and the wait goes on.
        return p && read_file(*p) == bytes;
      },
      timeout);
}

TncsimSession::PostText TncsimSession::post_text(size_t size) {
  PostText p;
  // Whole lines are added until the CR LF form is long enough, so the text usually runs over. For
  // 600, nine lines of 54 bytes and three of 55 give 651 bytes; `lines` is 12 shorter, one CR for
  // each line.
  for (int i = 1; p.file.size() < size; ++i) {
    const std::string line = "Line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog.";
    p.file += line + "\r\n";
    p.lines += line + "\n";
  }
  return p;
}

void TncsimSession::post(const std::string& name, const std::string& file) {
  write(pc_ / name, file);
  t().send("POST\r");
  answer_prompt("File Name to Send :- ", name);
}

bool TncsimSession::wait_for_xoff_then_xon() {
  return t().wait_for([&] {
    const std::string flow = tnc_->stream("T>K");
    const size_t xoff = flow.find('\x13');
    // The search for XON begins at the first XOFF, so an XON sent before it doesn't count.
    return xoff != std::string::npos && flow.find('\x11', xoff) != std::string::npos;
  });
}

void TncsimSession::post_to_a_tnc_on_a_slow_line(size_t in_between) {
  StartWith s{"ECHO OFF\r\nc mbox\r\n", {"--line", "1200", "--baud", "600", "--buffer", "60"}};
  s.line = "1200\r\nN\r\n8\r\n1\r\n";
  start(s);
  ASSERT_TRUE(wait_for_text("MBOX>", milliseconds(30000))) << t().screen_text();
  const PostText text = post_text(600);
  post("POST.TXT", text.file);
  // 600 bytes: 5 s on the line, 10 s on the radio.
  ASSERT_TRUE(wait_for_text("END OFF FILE", milliseconds(60000))) << t().screen_text();
  // Needs a wait of its own: kestav can be done with the file while the TNC still has part of it
  // to send over the slower radio.
  ASSERT_TRUE(
      t().wait_for([&] { return read_file(station_ / "received.txt") == text.lines; }, milliseconds(60000)))
      << log();
  // The TNC notes at each XON how many bytes came after its XOFF.
  std::vector<size_t> after;
  // The predicate runs many times, so the list is cleared and rebuilt from the log at each pass.
  // As a note comes only with the XON, equal counts mean that each XOFF so far has been followed
  // by its XON.
  ASSERT_TRUE(t().wait_for([&] {
    const std::string flow = tnc_->stream("T>K");
    const auto xoffs = static_cast<size_t>(std::count(flow.begin(), flow.end(), '\x13'));
    after.clear();
    std::istringstream notes(tnc_->notes());
    for (std::string line; std::getline(notes, line);)
      if (const size_t at = line.find(" bytes came after XOFF"); at != std::string::npos) {
        // Walks back over the digits before the match. In "x 12 bytes came after XOFF" the match
        // is at 4 and the last non-digit at 1, so the number is read from 2. If the digits begin
        // the line, npos + 1 wraps to 0, which is right as well.
        const size_t from = line.find_last_not_of("0123456789", at - 1) + 1;
        after.push_back(std::stoul(line.substr(from, at - from)));
      }
    return xoffs > 0 && after.size() == xoffs;
  })) << log();
  EXPECT_GE(after.size(), 2u) << "the TNC's buffer filled only once";
  // EXPECT and not ASSERT, so that every pause over the limit is reported, not just the first.
  for (const size_t n : after) EXPECT_LE(n, 16u + in_between) << log();
}

void TncsimSession::exit_and_see_the_station_sign_off() {
  t().send("EXIT\r");
  const auto status = t().wait_exit();
  ASSERT_TRUE(status);
  // The exit code means something only after WIFEXITED, hence the order of the two tests.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe_status(*status);
  // The screen belongs to the Terminal and not to the program, so it can still be read after the
  // exit.
  EXPECT_TRUE(t().contains("Thank you for using KESTAV.")) << t().screen_text();
  // tncsim runs on after kestav has ended, and the sign-off may reach its log later than the exit,
  // so this waits instead of checking once.
  ASSERT_TRUE(t().wait_for([&] {
    return tnc_->notes().find("disconnect by the station") != std::string::npos;
  })) << log();
}

}  // namespace kestav::e2e
