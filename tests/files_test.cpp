// SPDX-License-Identifier: GPL-3.0-or-later
// Disk channels: text input rules, output line ends and flushing, binary
// positions, letter-case fallback, rename without replacing, listings.
// Every test runs in a fresh temporary directory.

#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "kit/pipe_rescue.h"
#include "kit/temp_dir.h"
#include "platform/kerror.h"

namespace kestav {
namespace {

namespace fs = std::filesystem;
using Mode = Files::Mode;

// The code of the KError that f throws, 0 when it returns.
int code_of(const std::function<void()>& f) {
  try {
    // Only a KError turns into a number. Another exception type passes through and fails the
    // calling test, so 0 means f returned normally.
    f();
  } catch (const KError& e) {
    return e.code;
  }
  return 0;
}

// The member order at the end matters: the temporary directory must exist before in_dir_ enters
// it, and files comes last so that it is destroyed first, while its relative names still mean that
// directory.
class FilesTest : public ::testing::Test {
 protected:
  // Closing here, and not only in the destructor, lets a failed last write surface: close_all()
  // throws a KError, which the test framework reports, while the destructor of Files keeps such an
  // error to itself.
  void TearDown() override { files.close_all(); }

  // The stream closes when put returns, so the bytes are there for whoever opens the file next.
  // ASSERT_TRUE needs a function returning void, and on failure it leaves only put; the test
  // itself goes on.
  static void put(const std::string& name, std::string_view bytes) {
    // Binary mode keeps CR, LF and CTRL-Z bytes exactly as the test spells them.
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << name;
  }
  // A file that cannot be opened reads as an empty string, the same as an empty file, so tests
  // that care about existence check it with fs::exists or entries().
  static std::string slurp(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Every entry of the directory as it is on disk, directories with a slash.
  static std::vector<std::string> entries(const std::string& dir = ".") {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
      out.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
    // The directory gives its entries in no fixed order. Sorting is by byte value, so upper case
    // comes before lower case: "B.TXT" stands before "a.txt" in the expected lists.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Creates files (with their own name as content) and, for names ending
  // in a slash, directories.
  static void make(const std::vector<std::string>& names) {
    for (const std::string& n : names) {
      // A directory has to be listed before the files in it, as in "sub/", "sub/File.Dat". Having
      // the name as content lets a test tell later which file it got, even after a rename.
      if (!n.empty() && n.back() == '/')
        fs::create_directories(n);
      else
        put(n, n);
    }
  }

  kit::TempDir dir_{"kestav_files_"};
  kit::CurrentDir in_dir_{dir_.path()};
  Files files;
};

// ---- channels and their errors

TEST_F(FilesTest, ChannelErrors) {
  put("in.txt", "abc\r\n");
  fs::create_directory("adir");
  struct Case {
    const char* what;
    std::function<void()> act;
    int code;
  };
  // Channel numbers 0 and 256 lie just outside the accepted range. A missing directory counts as
  // "file not found" for input but as "path not found" for output.
  const Case cases[] = {
      {"empty name", [&] { files.open(3, "", Mode::Output); }, err::kBadFileName},
      {"input missing", [&] { files.open(3, "nope.txt", Mode::Input); }, err::kFileNotFound},
      {"binary read missing", [&] { files.open(3, "nope.bin", Mode::BinaryRead); }, err::kFileNotFound},
      {"input in a missing directory", [&] { files.open(3, "nodir/x.txt", Mode::Input); },
       err::kFileNotFound},
      {"output in a missing directory", [&] { files.open(3, "nodir/x.txt", Mode::Output); },
       err::kPathNotFound},
      {"input of a directory", [&] { files.open(3, "adir", Mode::Input); }, err::kBadFileName},
      {"output onto a directory", [&] { files.open(3, "adir", Mode::Output); }, err::kBadFileName},
      {"channel 0", [&] { files.open(0, "in.txt", Mode::Input); }, err::kBadFileNumber},
      {"channel 256", [&] { files.open(256, "in.txt", Mode::Input); }, err::kBadFileNumber},
      {"read_line not open", [&] { files.read_line(7); }, err::kBadFileNumber},
      {"read_item not open", [&] { files.read_item(7); }, err::kBadFileNumber},
      {"eof not open", [&] { files.eof(7); }, err::kBadFileNumber},
      {"write not open", [&] { files.write(7, "x"); }, err::kBadFileNumber},
      {"write_line not open", [&] { files.write_line(7, "x"); }, err::kBadFileNumber},
      {"length not open", [&] { files.length(7); }, err::kBadFileNumber},
      {"seek not open", [&] { files.seek(7, 1); }, err::kBadFileNumber},
      {"position not open", [&] { files.position(7); }, err::kBadFileNumber},
      {"read_bytes not open", [&] { files.read_bytes(7, 1); }, err::kBadFileNumber},
  };
  // All cases share one Files object. The failed opens must leave channel 3 free, or the next case
  // would report a channel in use and not its own error.
  for (const Case& c : cases) {
    EXPECT_EQ(code_of(c.act), c.code) << c.what;
    EXPECT_FALSE(files.is_open(3)) << c.what;
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"adir/", "in.txt"})) << "a failed open created nothing";
  // Closing a channel that is not open is no error, unlike the other calls on channel 7 above.
  EXPECT_NO_THROW(files.close(7));
}

// The words of a failure: the file with its folder, the reason the system
// gave, and the usual fix where there is one.
TEST_F(FilesTest, ErrorsNameTheFileWithItsFolderAndTheSystemsReason) {
  // The tests open relative names, but the messages must show the absolute one. A leading "./"
  // disappears from it: "./KESTAV.END" is reported as here + "/KESTAV.END".
  const std::string here = fs::current_path().string();
  put("in.txt", "abc\r\n");
  put("KESTAV.INI", "COM1\r\n9600\r\n");
  fs::create_directory("adir");
  struct Case {
    const char* what;
    std::function<void()> act;
    int code;
    std::string failed;
    std::string reason;
    std::string fix_starts;  // "" for no fix
  };
  // The expected reason is taken from strerror and not spelled out, because its wording belongs to
  // the C library.
  const std::string enoent = std::strerror(ENOENT);
  // The missing KESTAV.INI is looked for in adir because the current directory already has one.
  // The extra advice depends on the file's name: POST.TXT, missing in the same way, gets none.
  const Case cases[] = {
      {"missing KESTAV.INI", [&] { files.open(2, "adir/KESTAV.INI", Mode::Input); }, err::kFileNotFound,
       "cannot open " + here + "/adir/KESTAV.INI", enoent, "kestav reads KESTAV.INI from the folder"},
      {"missing KESTAV.END, named with ./", [&] { files.open(2, "./KESTAV.END", Mode::Input); },
       err::kFileNotFound, "cannot open " + here + "/KESTAV.END", enoent,
       "EXIT sends the lines of KESTAV.END"},
      {"absolute name", [&] { files.open(3, "/nonexistent-kestav-dir/POST.TXT", Mode::BinaryRead); },
       err::kFileNotFound, "cannot open /nonexistent-kestav-dir/POST.TXT", enoent, ""},
      {"output in a missing folder", [&] { files.open(3, "nodir/x.txt", Mode::Output); }, err::kPathNotFound,
       "cannot open " + here + "/nodir/x.txt for writing", enoent,
       "The folder " + here + "/nodir does not exist"},
      {"a file where a folder should be", [&] { files.open(3, "in.txt/x.txt", Mode::Input); },
       err::kPathNotFound, "cannot open " + here + "/in.txt/x.txt", std::strerror(ENOTDIR),
       "A part of " + here + "/in.txt is not a folder"},
      {"a folder", [&] { files.open(3, "adir", Mode::Input); }, err::kBadFileName,
       "cannot open " + here + "/adir", std::strerror(EISDIR), "That is a folder"},
      {"KESTAV.INI too short",
       [&] {
         // Opened in lower case, yet the message names KESTAV.INI, so the error carries the name
         // found on disk and not the one asked for.
         files.open(2, "kestav.ini", Mode::Input);
         // The file holds two items, COM1 and 9600, so the third read is the one that throws.
         for (int i = 0; i < 3; ++i) files.read_item(2);
       },
       err::kInputPastEnd, "cannot read " + here + "/KESTAV.INI", "the file ends before that",
       "The first seven lines of KESTAV.INI"},
      {"delete a missing file", [] { Files::remove("gone.txt"); }, err::kFileNotFound,
       "cannot delete " + here + "/gone.txt", enoent, ""},
      {"rename onto a taken name", [] { Files::rename("in.txt", "KESTAV.INI"); }, err::kFileAlreadyExists,
       "cannot rename " + here + "/in.txt to " + here + "/KESTAV.INI", "that name is taken", ""},
      {"rename onto a name taken in other letters", [] { Files::rename("in.txt", "Kestav.Ini"); },
       err::kFileAlreadyExists, "cannot rename " + here + "/in.txt to " + here + "/Kestav.Ini",
       "KESTAV.INI is there already", ""},
      {"rename into a missing folder", [] { Files::rename("in.txt", "nodir/in.txt"); }, err::kPathNotFound,
       "cannot rename " + here + "/in.txt to " + here + "/nodir/in.txt", enoent,
       "The folder " + here + "/nodir does not exist"},
      {"change to a missing folder", [] { Files::change_directory("nodir"); }, err::kPathNotFound,
       "cannot change to the folder " + here + "/nodir", enoent,
       "The folder " + here + "/nodir does not exist"},
      {"a channel that is not open", [&] { files.read_line(6); }, err::kBadFileNumber,
       "channel 6 is not open", "", ""},
      {"text from a binary channel",
       [&] {
         // The open succeeds and only the text read is refused, so the error is about the mode and
         // not about the file.
         files.open(5, "in.txt", Mode::BinaryRead);
         files.read_line(5);
       },
       err::kBadFileMode, "cannot read text from " + here + "/in.txt", "it is not open for reading text", ""},
  };
  for (const Case& c : cases) {
    // Cases that fail after a successful open, such as the short KESTAV.INI on channel 2, leave
    // that channel open. Closing everything first gives each case free channels.
    files.close_all();
    try {
      c.act();
      ADD_FAILURE() << c.what << ": no error";
    } catch (const KError& e) {
      EXPECT_EQ(e.code, c.code) << c.what;
      EXPECT_EQ(e.failed, c.failed) << c.what;
      EXPECT_EQ(e.reason, c.reason) << c.what;
      // The advice is compared by its beginning only, so its later wording may change. Where no
      // advice is expected, the text must be empty, which a comparison of beginnings could not
      // show, since every string starts with "".
      if (c.fix_starts.empty())
        EXPECT_EQ(e.fix, "") << c.what;
      else
        EXPECT_EQ(e.fix.substr(0, c.fix_starts.size()), c.fix_starts) << c.what << ": " << e.fix;
    }
  }
}

TEST_F(FilesTest, DiskFullNamesTheDevicesReason) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  files.open(2, "/dev/full", Mode::Output);
  // One short line stays in the buffer, so the device refuses it only when close() writes it out.
  // That is why the error is expected there and not here.
  files.write_line(2, "x");
  try {
    files.close(2);
    FAIL() << "no error";
  } catch (const KError& e) {
    EXPECT_EQ(e.code, err::kDiskFull);
    EXPECT_EQ(e.failed, "cannot write /dev/full");
    EXPECT_EQ(e.reason, std::strerror(ENOSPC));
    // The folder named in the advice is the one that holds the file, /dev for /dev/full.
    EXPECT_EQ(e.fix, "Make room on that disk (df -h /dev shows how full it is)");
  }
}

// A named pipe opens for reading without waiting for a writer; what is
// there but no regular file is named in words.
TEST_F(FilesTest, ANamedPipeOpensAtOnceAndWhatIsNoFileIsNamed) {
  ASSERT_EQ(::mkfifo("PIPE", 0600), 0);
  {
    // A plain blocking open of a pipe for reading waits until some writer opens it. The rescue
    // keeps a regression from hanging the test run; came() must still be false after both opens.
    kit::PipeWriterRescue rescue("PIPE", std::chrono::seconds(5));
    for (const Mode m : {Mode::BinaryRead, Mode::Input}) {
      files.open(3, "PIPE", m);
      files.close(3);
    }
    EXPECT_FALSE(rescue.came()) << "the open waited for a writer";
  }
  make({"TEXT.TXT", "FOLDER/"});
  // Links are followed: NULL counts as a device and LINK as the regular file behind it.
  fs::create_symlink("/dev/null", "NULL");
  fs::create_symlink("TEXT.TXT", "LINK");
  // An empty answer means a regular file or nothing there at all, so MISSING gives "" as well. The
  // name "pipe" finds PIPE, so the letter-case fallback applies here too.
  const struct {
    const char* name;
    const char* what;
  } cases[] = {{"TEXT.TXT", ""},       {"text.txt", ""},         {"LINK", ""},        {"MISSING", ""},
               {"FOLDER", "a folder"}, {"pipe", "a named pipe"}, {"NULL", "a device"}};
  for (const auto& c : cases) EXPECT_EQ(Files::not_a_file(c.name), c.what) << c.name;
}

TEST_F(FilesTest, ChannelInUseKeepsTheFirstFile) {
  put("in.txt", "first\r\n");
  files.open(2, "in.txt", Mode::Input);
  // The channel is checked before the name is touched: other.txt is not created, and the empty
  // name on the next line still gives "already open" and not "bad file name".
  EXPECT_EQ(code_of([&] { files.open(2, "other.txt", Mode::Output); }), err::kFileAlreadyOpen);
  EXPECT_EQ(code_of([&] { files.open(2, "", Mode::Output); }), err::kFileAlreadyOpen);
  EXPECT_FALSE(fs::exists("other.txt"));
  // The refused opens must not have disturbed the first file's reading position either.
  EXPECT_EQ(files.read_line(2), "first");
  files.close(2);
  EXPECT_FALSE(files.is_open(2));
  files.open(2, "other.txt", Mode::Output);  // the number is free again
  EXPECT_TRUE(files.is_open(2));
}

TEST_F(FilesTest, OperationsTheModeDoesNotAllow) {
  put("in.txt", "abc\r\n");
  files.open(2, "in.txt", Mode::Input);
  files.open(3, "out.txt", Mode::Output);
  // The same file may be open on two channels at once, here for text on 2 and for bytes on 4.
  files.open(4, "in.txt", Mode::BinaryRead);
  EXPECT_EQ(code_of([&] { files.write(2, "x"); }), err::kBadFileMode);
  EXPECT_EQ(code_of([&] { files.read_bytes(2, 1); }), err::kBadFileMode);
  EXPECT_EQ(code_of([&] { files.read_line(3); }), err::kBadFileMode);
  EXPECT_EQ(code_of([&] { files.read_item(3); }), err::kBadFileMode);
  EXPECT_EQ(code_of([&] { files.eof(3); }), err::kBadFileMode);
  EXPECT_EQ(code_of([&] { files.read_line(4); }), err::kBadFileMode);
  EXPECT_EQ(code_of([&] { files.write_line(4, "x"); }), err::kBadFileMode);
  // Positions count from 1, so 0 is an illegal argument. It gets its own code, not the one for a
  // wrong mode, since seeking is allowed on this channel.
  EXPECT_EQ(code_of([&] { files.seek(4, 0); }), err::kIllegalFunctionCall);
  files.close_all();
  EXPECT_EQ(slurp("in.txt"), "abc\r\n");
}

// ---- text input

// Reads every line while eof() says there is more, then expects 62.
std::vector<std::string> all_lines(Files& files, int ch) {
  // The limit of 1000 lines ends the loop if eof() should never turn true, so that a broken reader
  // fails the comparison and does not hang.
  std::vector<std::string> lines;
  while (!files.eof(ch) && lines.size() < 1000) lines.push_back(files.read_line(ch));
  EXPECT_EQ(code_of([&] { files.read_line(ch); }), err::kInputPastEnd);
  // The failed read must leave the channel at its end.
  EXPECT_TRUE(files.eof(ch));
  return lines;
}

TEST_F(FilesTest, ReadLine) {
  // The CR is byte 16384 and its LF the first byte of the next window. A reader that forgets the
  // CR when it refills would take that LF for a second line end and return an extra empty line.
  const std::string a16k(16383, 'a');  // CR as the last byte of the first read window
  // With windows of 16384 bytes, 50000 bytes need four of them, so the line has to be put together
  // over several refills.
  const std::string long_line(50000, 'L');
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // A line ends at CR LF, at CR alone or at LF alone. So "a\n\rb" has two ends, giving "a", "" and
  // "b", while "a\r\n\nb" loses one LF to the CR and the other ends an empty line. The case with a
  // NUL passes its length, 6, because a plain literal would stop at the NUL.
  const Case cases[] = {
      {"CR LF line ends", "one\r\ntwo\r\n", {"one", "two"}},
      {"CR alone", "one\rtwo\r", {"one", "two"}},
      {"last line without a line end", "one\r\ntwo", {"one", "two"}},
      {"empty lines", "\r\n\r\nx\r\n", {"", "", "x"}},
      {"LF alone", "one\ntwo\n", {"one", "two"}},
      {"LF and CR LF mixed", "a\nb\r\nc\n", {"a", "b", "c"}},
      {"only one LF belongs to the line end", "a\r\n\nb\r\n", {"a", "", "b"}},
      {"LF before CR: two line ends", "a\n\rb", {"a", "", "b"}},
      {"empty LF lines", "\n\nx\n", {"", "", "x"}},
      {"byte-order mark skipped", "\xef\xbb\xbfone\r\ntwo\r\n", {"one", "two"}},
      {"byte-order mark alone", "\xef\xbb\xbf", {}},
      {"byte-order mark inside the file kept", "a\n\xef\xbb\xbf\n", {"a", "\xef\xbb\xbf"}},
      {"the start of a mark is text", "\xef\xbbx\n", {"\xef\xbbx"}},
      {"commas, quotes and blanks kept", "  x, \"y\" ,z  \r\n", {"  x, \"y\" ,z  "}},
      {"CTRL-Z ends the line and the file", "one\r\ntw\x1ao\r\nthree\r\n", {"one", "tw"}},
      {"CTRL-Z at the start of a line", "one\r\n\x1a\r\nmore", {"one"}},
      {"CR then CTRL-Z", "a\r\x1a", {"a"}},
      {"empty file", "", {}},
      {"only CTRL-Z", "\x1a", {}},
      {"NUL and 8-bit bytes", std::string("\xb3\0\xcdz\r\n", 6), {std::string("\xb3\0\xcdz", 4)}},
      {"CR LF split across read windows", a16k + "\r\nb\r\n", {a16k, "b"}},
      {"line longer than a read window", long_line + "\r\nend", {long_line, "end"}},
  };
  for (const Case& c : cases) {
    put("t.txt", c.bytes);
    files.open(2, "t.txt", Mode::Input);
    EXPECT_EQ(all_lines(files, 2), c.lines) << c.what;
    files.close(2);
  }
}

TEST_F(FilesTest, SeekAfterCtrlZReadsAgain) {
  // The literal is split because a hex escape takes every hex digit that follows: "\x1acd" would
  // be read as one number and not as CTRL-Z, c, d.
  put("t.txt",
      "ab\x1a"
      "cd\r\n");
  files.open(2, "t.txt", Mode::Input);
  EXPECT_EQ(files.read_line(2), "ab");
  EXPECT_TRUE(files.eof(2));
  // CTRL-Z is byte 3 and counts as consumed, so the position is 4, the byte after it.
  EXPECT_EQ(files.position(2), 4);
  // Seeking clears the end that CTRL-Z had set. CTRL-Z marks the end only for reading on: from
  // position 4 the bytes behind it can be read as text.
  files.seek(2, 1);
  EXPECT_FALSE(files.eof(2));
  EXPECT_EQ(files.read_line(2), "ab");
  files.seek(2, 4);
  EXPECT_EQ(files.read_line(2), "cd");
}

// Reads items until 62.
std::vector<std::string> all_items(Files& files, int ch) {
  std::vector<std::string> items;
  for (;;) {
    try {
      items.push_back(files.read_item(ch));
    } catch (const KError& e) {
      EXPECT_EQ(e.code, err::kInputPastEnd);
      return items;
    }
    // Stops a reader that never reports the end; the oversized result then fails the comparison.
    if (items.size() > 1000) return items;
  }
}

TEST_F(FilesTest, ReadItem) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> items;
  };
  // An item ends at a comma, a line end, CTRL-Z or the end of the file. "x,\r\ny" gives "x", then
  // an empty item between comma and line end, then "y". Inside quotes commas and CR are kept but
  // LF is dropped, so "A\r\nB" in quotes becomes "A\rB". After a closing quote everything up to
  // the next comma or line end is thrown away.
  const Case cases[] = {
      {"lower case value", "com3\r\n", {"com3"}},
      {"leading blanks skipped", "  9600\r\n", {"9600"}},
      {"trailing blank kept", "9600 \r\n", {"9600 "}},
      {"TAB dropped", "9\t600\r\n", {"9600"}},
      {"leading TAB skipped", "\t 8\r\n", {"8"}},
      {"LF ends an item", "a\nb\r\n", {"a", "b"}},
      {"LF line ends", "COM1\n9600\n\nTINY2\n", {"COM1", "9600", "", "TINY2"}},
      {"LF inside quotes dropped", "\"A\nB\"\nC\n", {"AB", "C"}},
      {"rest after the closing quote dropped up to the LF", "\"q\" junk\nnext\n", {"q", "next"}},
      {"byte-order mark skipped", "\xef\xbb\xbf COM1\r\n", {"COM1"}},
      {"comma splits a line", "LF,PE\r\n", {"LF", "PE"}},
      {"comma at the end of a line", "x,\r\ny\r\n", {"x", "", "y"}},
      {"quoted item keeps the comma", "\"LF,PE\"\r\n", {"LF,PE"}},
      {"rest after the closing quote dropped", "\"LF,PE\"  junk,next\r\n", {"LF,PE", "next"}},
      {"blanks before the opening quote", "  \"q\"\r\n", {"q"}},
      {"empty quoted item", "\"\"\r\n", {""}},
      {"quote inside an unquoted item", "a\"b\r\n", {"a\"b"}},
      {"quoted item runs over the line end", "\"A\r\nB\"\r\nC\r\n", {"A\rB", "C"}},
      {"unclosed quote ends with the file", "\"open", {"open"}},
      {"blank line is an empty item", "a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"CR alone", "a\rb\r", {"a", "b"}},
      {"no line end at the end", "abc", {"abc"}},
      {"only blanks", "   ", {}},
      {"CTRL-Z ends the item and the file", "a\x1a b\r\n", {"a"}},
      {"CTRL-Z inside quotes", "\"a\x1a\"b\r\n", {"a"}},
      {"CTRL-Z before an item", "a\r\n  \x1a", {"a"}},
      {"empty file", "", {}},
      {"five lines give five items", "COM1\r\n9600\r\nN\r\n8\r\n1\r\n", {"COM1", "9600", "N", "8", "1"}},
  };
  for (const Case& c : cases) {
    put("t.txt", c.bytes);
    files.open(2, "t.txt", Mode::Input);
    EXPECT_EQ(all_items(files, 2), c.items) << c.what;
    // Reaching the end by way of read_item must leave eof() true, also where CTRL-Z or an unclosed
    // quote stopped it.
    EXPECT_TRUE(files.eof(2)) << c.what;
    files.close(2);
  }
}

TEST_F(FilesTest, EofAfterAnItemLooksPastTheLineEnd) {
  put("t.txt", "a\r\n");
  files.open(2, "t.txt", Mode::Input);
  EXPECT_EQ(files.read_item(2), "a");
  // read_item consumed the CR LF together with the item, so nothing is left.
  EXPECT_TRUE(files.eof(2));
  files.close(2);

  put("t.txt", "a,\r\n");
  files.open(2, "t.txt", Mode::Input);
  EXPECT_EQ(files.read_item(2), "a");
  // The comma ended the first item, but the CR LF behind it still closes an empty second one, so
  // the file is not at its end yet.
  EXPECT_FALSE(files.eof(2));
  EXPECT_EQ(files.read_item(2), "");
  EXPECT_TRUE(files.eof(2));
}

// The configuration reader takes seven items and then whole lines.
TEST_F(FilesTest, HeaderItemsThenBodyLines) {
  // "LF,PE" is quoted so that it counts as one item; without the quotes the comma would make eight
  // and shift the body by one.
  put("KESTAV.INI",
      "com2\r\n1200\r\ne\r\n7\r\n1\r\n\"LF,PE\"\r\nkpc4\r\n"
      "F1 CONNECT, \"GB7\" now\r\n\r\n  MYCALL G0ABC\r\n\x1a"
      "garbage\r\n");
  files.open(2, "kestav.ini", Mode::Input);
  std::vector<std::string> header;
  // The seventh read also takes the line end after kpc4. Otherwise the first read_line below would
  // return an empty line in place of the F1 line.
  for (int i = 0; i < 7; ++i) header.push_back(files.read_item(2));
  EXPECT_EQ(header, (std::vector<std::string>{"com2", "1200", "e", "7", "1", "LF,PE", "kpc4"}));
  // In the body, read_line keeps commas, quotes and leading blanks that read_item would split or
  // drop. The text after CTRL-Z must not appear.
  EXPECT_EQ(all_lines(files, 2), (std::vector<std::string>{"F1 CONNECT, \"GB7\" now", "", "  MYCALL G0ABC"}));
}

// ---- output

TEST_F(FilesTest, OutputWritesCrLfAndTruncates) {
  put("out.txt", "old content that is longer");
  files.open(6, "out.txt", Mode::Output);
  files.write(6, "abc");
  files.write_line(6, "def");
  files.write_line(6, "");
  // The length is given so that the NUL is part of the string. write() adds no line end, so the
  // file ends with these two bytes.
  files.write(6, std::string("\0\x01", 2));
  files.close(6);
  // Twelve bytes: six letters, two line ends of two bytes each, and the NUL and 0x01.
  EXPECT_EQ(slurp("out.txt"), std::string("abcdef\r\n\r\n\0\x01", 12));
}

TEST_F(FilesTest, AppendAddsToTheEndAndCreates) {
  put("log.txt", "a\r\n");
  files.open(2, "log.txt", Mode::Append);
  // The file has 3 bytes, so the next one written is number 4.
  EXPECT_EQ(files.position(2), 4);
  files.write_line(2, "b");
  files.open(3, "new.txt", Mode::Append);
  files.write_line(3, "c");
  files.close_all();
  EXPECT_EQ(slurp("log.txt"), "a\r\nb\r\n");
  EXPECT_EQ(slurp("new.txt"), "c\r\n");
}

TEST_F(FilesTest, BufferedOutputReachesTheDisk) {
  struct Case {
    const char* what;
    std::function<void(Files&)> act;
  };
  const Case cases[] = {
      {"close", [](Files& f) { f.close(2); }},
      {"close_all", [](Files& f) { f.close_all(); }},
      {"flush_all while open", [](Files& f) { f.flush_all(); }},
  };
  for (const Case& c : cases) {
    // A new object for each case, writing its own text to the same file, so bytes left by an
    // earlier case cannot pass for this one's.
    Files f;
    f.open(2, "out.txt", Mode::Output);
    f.write_line(2, c.what);
    c.act(f);
    // Read while f is still alive, so it is the tested call that wrote the bytes and not the
    // destructor.
    EXPECT_EQ(slurp("out.txt"), std::string(c.what) + "\r\n") << c.what;
  }
  {
    Files f;
    f.open(2, "out.txt", Mode::Output);
    f.write_line(2, "destructor");
  }
  EXPECT_EQ(slurp("out.txt"), "destructor\r\n");
}

TEST_F(FilesTest, LargeOutputKeepsItsOrder) {
  std::string expect;
  files.open(2, "big.txt", Mode::Output);
  for (int i = 0; i < 5000; ++i) {
    // Line lengths vary with i % 97, so the lines meet the buffer's edge at different places.
    // Together they come to 267724 bytes.
    const std::string line = std::to_string(i) + std::string(static_cast<size_t>(i % 97), '.');
    files.write_line(2, line);
    expect += line + "\r\n";
  }
  // Asked before close(), so the length has to include bytes that are still in the buffer.
  EXPECT_EQ(files.length(2), static_cast<int64_t>(expect.size()));
  files.close(2);
  EXPECT_EQ(slurp("big.txt"), expect);
}

TEST_F(FilesTest, DiskFullIsReported) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  files.open(2, "/dev/full", Mode::Output);
  files.write_line(2, "x");
  // The failed flush leaves the channel open and the line unwritten, so close() on the next line
  // runs into the same error again.
  EXPECT_EQ(code_of([&] { files.flush_all(); }), err::kDiskFull);
  EXPECT_EQ(code_of([&] { files.close(2); }), err::kDiskFull);
  EXPECT_FALSE(files.is_open(2)) << "a failed close still frees the channel";

  files.open(2, "/dev/full", Mode::Output);
  EXPECT_EQ(code_of([&] { files.write(2, std::string(100000, 'x')); }), err::kDiskFull)
      << "a write that fills the buffer writes it out at once";
  // Channel 3 comes after the failing channel 2, so close_all() has to carry on past the error and
  // report it once the rest is closed.
  files.open(3, "ok.txt", Mode::Output);
  files.write_line(3, "kept");
  EXPECT_EQ(code_of([&] { files.close_all(); }), err::kDiskFull);
  EXPECT_FALSE(files.is_open(2));
  EXPECT_FALSE(files.is_open(3));
  EXPECT_EQ(slurp("ok.txt"), "kept\r\n") << "one failing channel does not stop the others closing";

  // The destructor swallows the write error. It has to, because an exception leaving a destructor
  // ends the program by default.
  EXPECT_NO_THROW({
    Files f;
    f.open(2, "/dev/full", Mode::Output);
    f.write_line(2, "lost");
  });
}

// ---- binary access

TEST_F(FilesTest, BinaryPositionsAndEof) {
  put("data.bin", "0123456789");
  files.open(5, "data.bin", Mode::Binary);
  // In binary mode eof() turns true only when a read gets fewer bytes than asked for, not when the
  // position reaches the end.
  EXPECT_FALSE(files.eof(5));
  EXPECT_EQ(files.length(5), 10);
  EXPECT_EQ(files.position(5), 1);
  EXPECT_EQ(files.read_bytes(5, 4), "0123");
  EXPECT_EQ(files.position(5), 5);
  EXPECT_FALSE(files.eof(5));
  // Bytes 9 and 10 are left, so asking for 4 returns two, sets the end and leaves the position at
  // 11, one past the last byte.
  files.seek(5, 9);
  EXPECT_EQ(files.read_bytes(5, 4), "89");
  EXPECT_TRUE(files.eof(5));
  EXPECT_EQ(files.position(5), 11);
  files.seek(5, 3);
  EXPECT_FALSE(files.eof(5));
  EXPECT_EQ(files.read_bytes(5, 1), "2");
  files.seek(5, 10);
  EXPECT_EQ(files.read_bytes(5, 1), "9");
  EXPECT_FALSE(files.eof(5)) << "the last byte read in full is not the end yet";
  EXPECT_EQ(files.read_bytes(5, 1), "");
  EXPECT_TRUE(files.eof(5));
  // Seeking past the end is allowed; only the read that follows finds nothing.
  files.seek(5, 50);
  EXPECT_EQ(files.read_bytes(5, 1), "");
  EXPECT_TRUE(files.eof(5));
}

TEST_F(FilesTest, BinaryReadsAcrossWindowsOneByteAtATime) {
  std::string data;
  // 7 and 256 share no factor, so the data holds every byte value, CTRL-Z, CR and NUL among them.
  // None of them may end or change a binary read.
  for (int i = 0; i < 40000; ++i) data.push_back(static_cast<char>(i * 7));
  put("data.bin", data);
  files.open(3, "data.bin", Mode::BinaryRead);
  std::string got;
  // Byte 40000 is read in full and does not set the end. The loop needs one more turn, at 40001,
  // which adds an empty string and stops it.
  for (int64_t p = 1; !files.eof(3); ++p) {
    files.seek(3, p);
    got += files.read_bytes(3, 1);
  }
  EXPECT_EQ(got, data);
  // One call returns bytes 16380 to 36379, crossing both 16384 and 32768. substr counts from 0,
  // hence 16379.
  files.seek(3, 16380);
  EXPECT_EQ(files.read_bytes(3, 20000), data.substr(16379, 20000));
}

TEST_F(FilesTest, BinaryWritesAtThePosition) {
  put("data.bin", "0123456789");
  files.open(5, "data.bin", Mode::Binary);
  EXPECT_EQ(files.read_bytes(5, 2), "01");
  // The write belongs at byte 3, where the caller stopped reading, even if more of the file has
  // already been read ahead into a buffer. It covers bytes 3 and 4, so the position becomes 5.
  files.write(5, "XY");
  EXPECT_EQ(files.position(5), 5);
  EXPECT_EQ(files.read_bytes(5, 2), "45");
  // Position 11 is one past the last of 10 bytes, so this write makes the file longer.
  files.seek(5, 11);
  files.write(5, "AB");
  EXPECT_EQ(files.length(5), 12);
  files.seek(5, 9);
  EXPECT_EQ(files.read_bytes(5, 10), "89AB");
  // The first of these writes may still be buffered when the second position is set. Each must
  // land at its own place: byte 1 becomes a, and byte 10, the old 9, becomes z.
  files.seek(5, 1);  // two writes in a row at different places
  files.write(5, "a");
  files.seek(5, 10);
  files.write(5, "z");
  files.close(5);
  EXPECT_EQ(slurp("data.bin"), "a1XY45678zAB");
}

TEST_F(FilesTest, BinaryCreatesAMissingFileEmpty) {
  files.open(5, "new.bin", Mode::Binary);
  EXPECT_TRUE(fs::exists("new.bin"));
  EXPECT_EQ(files.length(5), 0);
  // Even an empty file is not at its end before a read has come back short.
  EXPECT_FALSE(files.eof(5));
  EXPECT_EQ(files.read_bytes(5, 1), "");
  EXPECT_TRUE(files.eof(5));
}

TEST_F(FilesTest, BinaryFallsBackToReadOnly) {
  // A running program cannot be opened for writing, not even by root.
  std::string exe(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
  ASSERT_GT(n, 0);
  // readlink adds no terminating NUL and returns the count, so the string is cut to it.
  exe.resize(static_cast<size_t>(n));
  std::vector<std::string> names = {exe};
  // Root may write to a file whatever its mode bits say, so the read-only file proves something
  // only for other users.
  if (::geteuid() != 0) {
    // It starts with the same four bytes as the running program, so one check serves both names.
    // The literal is split because E is a hex digit and would join the escape.
    put("ro.bin",
        "\x7f"
        "ELF read only");
    ::chmod("ro.bin", 0444);
    names.push_back("ro.bin");
  }
  for (const std::string& name : names) {
    const int64_t size = static_cast<int64_t>(fs::file_size(name));
    files.open(5, name, Mode::Binary);
    EXPECT_EQ(files.length(5), size) << name;
    EXPECT_EQ(files.read_bytes(5, 4),
              "\x7f"
              "ELF")
        << name;
    // The open succeeded without write access, so the refusal comes at the first write. The size
    // check below shows that nothing was changed or cut.
    EXPECT_EQ(code_of([&] { files.write(5, "x"); }), err::kPermissionDenied) << name;
    files.close(5);
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(name)), size) << name;
  }
}

TEST_F(FilesTest, BinaryLengthBeyondFourGigabytes) {
  // 5 GiB plus one byte does not fit in 32 bits, so a length or position narrowed on the way would
  // show up.
  const int64_t size = (int64_t{5} << 30) + 1;
  std::error_code ec;
  put("big.bin", "");
  fs::resize_file("big.bin", static_cast<uintmax_t>(size), ec);  // sparse
  if (ec) GTEST_SKIP() << "no large sparse files here: " << ec.message();
  files.open(5, "big.bin", Mode::BinaryRead);
  EXPECT_EQ(files.length(5), size);
  files.seek(5, size);
  EXPECT_EQ(files.position(5), size);
  // Two bytes are asked for at the last position and one comes back. It is zero because the
  // unwritten part of a sparse file reads as zeros.
  EXPECT_EQ(files.read_bytes(5, 2), std::string(1, '\0'));
  EXPECT_TRUE(files.eof(5));
  EXPECT_EQ(files.position(5), size + 1);
}

// ---- names

TEST_F(FilesTest, OpenFindsANameInAnotherCase) {
  struct Case {
    const char* what;
    Mode mode;
    std::string on_disk, asked;
    std::string after;  // content of on_disk afterwards
  };
  const Case cases[] = {
      {"input", Mode::Input, "NOTE.TXT", "note.txt", "line\r\n"},
      {"binary read", Mode::BinaryRead, "Note.Txt", "NOTE.TXT", "line\r\n"},
      {"binary", Mode::Binary, "note.txt", "NOTE.txt", "line\r\n"},
      {"append", Mode::Append, "NOTE.TXT", "note.txt", "line\r\nmore\r\n"},
      {"output replaces the existing file", Mode::Output, "NOTE.TXT", "note.txt", "more\r\n"},
      {"in a directory", Mode::Input, "sub/README", "sub/readme", "line\r\n"},
  };
  for (const Case& c : cases) {
    // The directory stays from the first case on; creating it again is no error.
    fs::create_directory("sub");
    put(c.on_disk, "line\r\n");
    files.open(2, c.asked, c.mode);
    if (c.mode == Mode::Input) {
      EXPECT_EQ(files.read_line(2), "line") << c.what;
    } else if (c.mode == Mode::BinaryRead || c.mode == Mode::Binary) {
      EXPECT_EQ(files.read_bytes(2, 4), "line") << c.what;
    } else {
      files.write_line(2, "more");
    }
    files.close(2);
    EXPECT_EQ(slurp(c.on_disk), c.after) << c.what;
    const fs::path parent = fs::path(c.on_disk).parent_path();
    std::vector<std::string> here = entries(parent.empty() ? "." : parent.string());
    // Only the file itself should be left. A second entry would mean that open created the name as
    // asked and did not use the one on disk.
    std::erase(here, "sub/");
    EXPECT_EQ(here, std::vector<std::string>{fs::path(c.on_disk).filename().string()})
        << c.what << ": one file";
    // Later cases use names that differ only in case, and a leftover file would be a second match
    // for them.
    fs::remove(c.on_disk);
  }
}

TEST_F(FilesTest, ResolvePrefersTheExactName) {
  // This needs a file system that tells letter case apart, or note.txt and NOTE.TXT would be one
  // file.
  make({"note.txt", "NOTE.TXT", "sub/", "sub/File.Dat"});
  EXPECT_EQ(Files::resolve("NOTE.TXT"), "NOTE.TXT");
  EXPECT_EQ(Files::resolve("note.txt"), "note.txt");
  // N is 0x4E and n is 0x6E, so NOTE.TXT sorts first. A fixed rule keeps the choice independent of
  // the order in which the directory lists its entries.
  EXPECT_EQ(Files::resolve("Note.txt"), "NOTE.TXT") << "several twins: the first in byte order";
  EXPECT_EQ(Files::resolve("sub/FILE.DAT"), "sub/File.Dat");
  EXPECT_EQ(Files::resolve("SUB/FILE.DAT"), "SUB/FILE.DAT") << "only the last part changes case";
  // A name with no match comes back unchanged, so the error or the new file carries what the
  // caller wrote.
  EXPECT_EQ(Files::resolve("missing.txt"), "missing.txt");
  EXPECT_EQ(Files::resolve(""), "");

  files.open(2, "Note.txt", Mode::Input);
  // Each file contains its own name, so the line shows which of the two was opened.
  EXPECT_EQ(files.read_line(2), "NOTE.TXT");
  files.open(3, "New.Txt", Mode::Output);
  files.close_all();
  EXPECT_TRUE(fs::exists("New.Txt")) << "a new file keeps the name as written";
}

TEST_F(FilesTest, Remove) {
  make({"a.txt", "B.TXT", "dir/"});
  Files::remove("a.txt");
  // Deletes B.TXT, so the letter-case fallback holds for deleting too.
  Files::remove("b.txt");
  EXPECT_EQ(entries(), (std::vector<std::string>{"dir/"}));
  EXPECT_EQ(code_of([] { Files::remove("a.txt"); }), err::kFileNotFound);
  EXPECT_EQ(code_of([] { Files::remove(""); }), err::kBadFileName);
  EXPECT_EQ(code_of([] { Files::remove("dir"); }), err::kBadFileName);
  EXPECT_TRUE(fs::is_directory("dir"));
}

TEST_F(FilesTest, Rename) {
  struct Case {
    const char* what;
    std::vector<std::string> before;
    std::string from, to;
    int code;
    std::vector<std::string> after;
  };
  // A target is taken when a name differing only in case exists, files and directories alike: D is
  // refused because of d. The source itself does not count when only its case changes, so note.txt
  // may become NOTE.TXT, but the very same name is refused.
  const Case cases[] = {
      {"plain", {"a.txt"}, "a.txt", "b.txt", 0, {"b.txt"}},
      {"new name exists", {"a.txt", "b.txt"}, "a.txt", "b.txt", err::kFileAlreadyExists, {"a.txt", "b.txt"}},
      {"new name exists in another case",
       {"a.txt", "B.TXT"},
       "a.txt",
       "b.txt",
       err::kFileAlreadyExists,
       {"B.TXT", "a.txt"}},
      {"new name is a directory", {"a.txt", "d/"}, "a.txt", "D", err::kFileAlreadyExists, {"a.txt", "d/"}},
      {"same name", {"a.txt"}, "a.txt", "a.txt", err::kFileAlreadyExists, {"a.txt"}},
      {"old name missing", {"x"}, "a.txt", "b.txt", err::kFileNotFound, {"x"}},
      {"empty old name", {"a.txt"}, "", "b.txt", err::kBadFileName, {"a.txt"}},
      {"empty new name", {"a.txt"}, "a.txt", "", err::kBadFileName, {"a.txt"}},
      {"old name in another case", {"TEMP.FIL"}, "temp.fil", "rec.txt", 0, {"rec.txt"}},
      {"only the case changes", {"note.txt"}, "note.txt", "NOTE.TXT", 0, {"NOTE.TXT"}},
      {"into a directory", {"a.txt", "sub/"}, "a.txt", "sub/b.txt", 0, {"sub/"}},
      {"into a missing directory", {"a.txt"}, "a.txt", "nodir/b.txt", err::kPathNotFound, {"a.txt"}},
  };
  for (const Case& c : cases) {
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
    make(c.before);
    // Has to be looked up before the rename, while the old name is still there. For temp.fil it
    // gives TEMP.FIL, which is what that file contains.
    const std::string source = Files::resolve(c.from);
    EXPECT_EQ(code_of([&] { Files::rename(c.from, c.to); }), c.code) << c.what;
    EXPECT_EQ(entries(), c.after) << c.what;
    // Files hold their first name: the renamed one its old name, every
    // other one its own, so nothing was replaced.
    if (c.code == 0) {
      EXPECT_EQ(slurp(c.to), source) << c.what;
    }
    // Directories have no content to compare, and the renamed file was checked above. entries()
    // does not look into sub/, so for that case only the check above sees the moved file.
    for (const std::string& n : c.after) {
      if (n.back() != '/' && (c.code != 0 || n != c.to)) {
        EXPECT_EQ(slurp(n), n) << c.what;
      }
    }
  }
}

TEST_F(FilesTest, RenameByLinkNeverReplaces) {
  make({"a.txt", "b.txt"});
  // The function returns an errno value, 0 for success, and does not throw. A hard link cannot be
  // made over an existing name, so a taken target fails with EEXIST and both files stay.
  EXPECT_EQ(files_internal::rename_by_link("a.txt", "b.txt"), EEXIST);
  EXPECT_EQ(slurp("a.txt"), "a.txt");
  EXPECT_EQ(slurp("b.txt"), "b.txt");
  EXPECT_EQ(files_internal::rename_by_link("a.txt", "c.txt"), 0);
  EXPECT_EQ(entries(), (std::vector<std::string>{"b.txt", "c.txt"}));
  EXPECT_EQ(slurp("c.txt"), "a.txt");
  EXPECT_EQ(files_internal::rename_by_link("a.txt", "d.txt"), ENOENT);
}

// Across file systems the file is copied, synced and the old name removed;
// a taken name there is still never replaced, and a failed copy leaves the
// file where it was.
TEST_F(FilesTest, RenameToAnotherFileSystemCopiesThenRemoves) {
  const auto elsewhere = kit::other_file_system();
  if (!elsewhere) GTEST_SKIP() << "no writable /dev/shm on another file system";
  const kit::TempDir there("kestav_elsewhere_", *elsewhere);
  std::string data(100000, '\0');
  // The pattern repeats every 251 bytes, which fits no power-of-two block size, so a block copied
  // twice, left out or shifted would change the data.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 % 251);
  put("REC.TXT", data);
  ::chmod("REC.TXT", 0640);
  const std::string moved = there.file("moved.txt");
  EXPECT_EQ(code_of([&] { Files::rename("REC.TXT", moved); }), 0);
  EXPECT_EQ(slurp(moved), data);
  EXPECT_FALSE(fs::exists("REC.TXT"));
  struct stat st;
  ASSERT_EQ(::stat(moved.c_str(), &st), 0);
  // The copy is a new file, so its permission bits must be carried over; 0640 differs from what a
  // plain create usually gives.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  put("AGAIN.TXT", "again");
  EXPECT_EQ(code_of([&] { Files::rename("AGAIN.TXT", moved); }), err::kFileAlreadyExists);
  EXPECT_EQ(slurp(moved), data);
  EXPECT_EQ(slurp("AGAIN.TXT"), "again");
  // Called directly, so that the copy step itself must refuse a taken name, whatever Files::rename
  // checks before it.
  EXPECT_EQ(files_internal::move_by_copy("AGAIN.TXT", moved), EEXIST);
  EXPECT_EQ(slurp("AGAIN.TXT"), "again");

  EXPECT_EQ(code_of([&] { Files::rename("AGAIN.TXT", there.file("nodir/x.txt")); }), err::kPathNotFound);
  EXPECT_EQ(slurp("AGAIN.TXT"), "again");
}

TEST_F(FilesTest, ListMatchesDosPatterns) {
  make({"a.txt", "B.TXT", "NOTE", "note.doc", "NOTE1.DOC", "readme.md", "x", "sub.txt/"});
  // Expected in order without regard to letter case, with '.' before '1': note.doc comes before
  // NOTE1.DOC. The directory sub.txt is left out although it would match *.TXT.
  const std::vector<std::string> all = {"a.txt", "B.TXT", "NOTE", "note.doc", "NOTE1.DOC", "readme.md", "x"};
  struct Case {
    std::string pattern;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"*.*", all},
      {"*", all},
      {"", all},
      {"*.TXT", {"a.txt", "B.TXT"}},
      {"*.txt", {"a.txt", "B.TXT"}},
      {"NOTE.*", {"NOTE", "note.doc"}},
      {"?", {"x"}},
      {"?.TXT", {"a.txt", "B.TXT"}},
      {"*.", {"NOTE", "x"}},
      {"NOTE?.DOC", {"note.doc", "NOTE1.DOC"}},
      {"N?TE", {"NOTE"}},
      {"*.D?C", {"note.doc", "NOTE1.DOC"}},
      {"????????.???", all},
      {"*.TX", {}},
      {"z*.*", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Files::list(c.pattern), c.names) << "pattern " << c.pattern;
  EXPECT_EQ(Files::list(), all);
}

TEST_F(FilesTest, Directories) {
  make({"sub/", "sub/inner.txt", "plain"});
  const std::string start = Files::current_directory();
  // Compared as paths, since current_directory() returns a string.
  EXPECT_EQ(fs::path(start), fs::current_path());
  Files::change_directory("SUB");
  EXPECT_EQ(fs::path(Files::current_directory()), fs::path(start) / "sub");
  // list() reads the directory just entered, so it follows the change.
  EXPECT_EQ(Files::list(), (std::vector<std::string>{"inner.txt"}));
  Files::change_directory("..");
  EXPECT_EQ(Files::current_directory(), start);
  // A missing name and a plain file both give "path not found", an empty name "bad file name".
  // After all three the current directory must be where it was.
  EXPECT_EQ(code_of([] { Files::change_directory("missing"); }), err::kPathNotFound);
  EXPECT_EQ(code_of([] { Files::change_directory("plain"); }), err::kPathNotFound);
  EXPECT_EQ(code_of([] { Files::change_directory(""); }), err::kBadFileName);
  EXPECT_EQ(Files::current_directory(), start);
  // An absolute name works as well as a relative one.
  Files::change_directory(start + "/sub");
  EXPECT_EQ(fs::path(Files::current_directory()), fs::path(start) / "sub");
}

}  // namespace
}  // namespace kestav
