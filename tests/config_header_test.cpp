// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration header: accepted values, the four-line messages, the
// line settings and the serial descriptor, and the errors of short files and
// bad serial options.
#include "program/config_header.h"

#include <gtest/gtest.h>

#include "core/error_handler.h"
#include "platform/kerror.h"
#include "platform/serial_descriptor.h"
#include "support/kestav_fixture.h"

namespace kestav::testing {
namespace {

class ConfigHeaderTest : public KestavTest {
 protected:
  // Reads the header; returns the first row of the message if one was shown.
  std::string read_header(const std::string& file) {
    write_file("KESTAV.INI", file);
    try {
      read_config_header(app);
    } catch (const ExitWithStatus&) {
      return row(1);
    }
    return {};
  }
};

TEST_F(ConfigHeaderTest, AcceptedHeaderGivesLineSettingsAndDescriptor) {
  EXPECT_EQ(read_header("com2\r\n1200\r\ne\r\n7\r\n1\r\nLF\r\nkpc4\r\n"), "");
  EXPECT_EQ(app.config.line_settings, "COM2:1200,E,7,1,LF");
  EXPECT_EQ(app.config.descriptor, "COM2:1200,E,7,1,LF,DS0,CS0,CD");
  EXPECT_TRUE(svc.files.is_open(2));  // left open at the first body line
  svc.files.close(2);
  EXPECT_EQ(read_header("COM2\r\n1200\r\nN\r\n8\r\n1\r\nLF\r\nTINY2\r\n"), "");
  EXPECT_EQ(app.config.descriptor, "COM2:1200,N,8,1,LF,RS,DS0,CS0,CD");
}

TEST_F(ConfigHeaderTest, ItemRulesLeadingBlanksTabsQuotesAndCommas) {
  EXPECT_EQ(read_header("  COM1\r\n9\t600\r\nN\r\n8\r\n1\r\n\"LF,PE\"\r\nTINY2\r\n"), "");
  EXPECT_EQ(app.config.speed, "9600");
  EXPECT_EQ(app.config.extra, "LF,PE");
  EXPECT_EQ(app.config.descriptor, "COM1:9600,N,8,1,LF,PE,RS,DS0,CS0,CD");
}

TEST_F(ConfigHeaderTest, EachWrongValueGivesItsMessage) {
  struct Case {
    const char* file;
    const char* problem;
    const char* list;
  };
  const Case cases[] = {
      {"COM5\r\n9600\r\nN\r\n8\r\n1\r\nLF\r\nTINY2\r\n",
       "There is a problem with the first line of your KESTAV.INI file", "COM1 COM2 COM3 COM4"},
      {"COM1 \r\n9600\r\nN\r\n8\r\n1\r\nLF\r\nTINY2\r\n",
       "There is a problem with the first line of your KESTAV.INI file", "COM1 COM2 COM3 COM4"},
      {"COM1\r\n19200\r\nN\r\n8\r\n1\r\nLF\r\nTINY2\r\n",
       "There is a problem with the second line of your KESTAV.INI file",
       "75 110 150 300 600 1200 1800 2400 4800 9600 38400 57600 115200"},
      {"COM1\r\n9600 \r\nN\r\n8\r\n1\r\nLF\r\nTINY2\r\n",
       "There is a problem with the second line of your KESTAV.INI file",
       "75 110 150 300 600 1200 1800 2400 4800 9600 38400 57600 115200"},
      {"COM1\r\n9600\r\nX\r\n8\r\n1\r\nLF\r\nTINY2\r\n",
       "There is a problem with the third line of your KESTAV.INI file", "M E N S O"},
      {"COM1\r\n9600\r\nN\r\n9\r\n1\r\nLF\r\nTINY2\r\n",
       "There is a problem with the forth line of your KESTAV.INI file", "5 6 7 8"},
      {"COM1\r\n9600\r\nN\r\n8\r\n3\r\nLF\r\nTINY2\r\n",
       "There is a problem with the fifth line of your KESTAV.INI file", "1 2"},
      {"COM1\r\n9600\r\nN\r\n8\r\n1\r\nLF\r\nTNC2\r\n",
       "There is a problem with the sixth line of your KESTAV.INI file", "TINY2 or KPC4"},
      // Two options without quotes: the second becomes the model.
      {"COM1\r\n9600\r\nN\r\n8\r\n1\r\nLF,PE\r\nTINY2\r\n",
       "There is a problem with the sixth line of your KESTAV.INI file", "TINY2 or KPC4"},
      {"COM1\r\n8N1\r\nN\r\n8\r\n1\r\nLF\r\nTINY2\r\n",
       "There is a problem with the second line of your KESTAV.INI file",
       "75 110 150 300 600 1200 1800 2400 4800 9600 38400 57600 115200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    svc.close_all();
    const std::string first = read_header(c.file);
    EXPECT_EQ(first.substr(0, std::string(c.problem).size()), c.problem);
    EXPECT_EQ(row(2).substr(0, 35), "It should be one of the following:-");
    EXPECT_EQ(row(3).substr(0, std::string(c.list).size()), c.list);
    EXPECT_EQ(row(4).substr(0, 28), "Please edit it and try again");
    EXPECT_EQ(row(5), std::string(80, ' '));
    EXPECT_FALSE(svc.files.is_open(2));  // every channel closed
    EXPECT_EQ(w.opens, 0);               // no serial port touched
  }
}

// The header as a Linux editor writes it (LF), with a byte-order mark, or
// with CR LF: the same settings, the file left at the first body line.
TEST_F(ConfigHeaderTest, LineEndsOfEverySystemGiveTheSameHeader) {
  const std::string values[] = {"COM1", "9600", "N", "8", "1", "CD", "TINY2", "MYCALL G4XYZ"};
  struct Case {
    const char* what;
    const char* start;
    const char* end;
  };
  const Case cases[] = {
      {"CR LF", "", "\r\n"},
      {"LF", "", "\n"},
      {"CR", "", "\r"},
      {"byte-order mark and LF", "\xef\xbb\xbf", "\n"},
      {"byte-order mark and CR LF", "\xef\xbb\xbf", "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    svc.close_all();
    std::string file = c.start;
    for (const std::string& v : values) file += v + c.end;
    EXPECT_EQ(read_header(file), "");
    EXPECT_EQ(app.config.descriptor, "COM1:9600,N,8,1,CD,RS,DS0,CS0,CD");
    EXPECT_EQ(svc.files.read_line(2), "MYCALL G4XYZ");
    EXPECT_TRUE(svc.files.eof(2));
  }
}

// A first line that is a port but for control bytes at its end is refused
// with the four lines and one more that names the bytes.
TEST_F(ConfigHeaderTest, FirstLineRefusedForItsEndSaysWhatTheLinesEndIn) {
  struct Case {
    std::string file;
    std::string words;  // the fifth row; empty for none
  };
  const std::string rest = "9600\r\nN\r\n8\r\n1\r\nCD\r\nTINY2\r\n";
  const Case cases[] = {
      {"COM1\x0b\r\n" + rest, "Its lines end in CHR 11, not in CR LF or LF"},
      {std::string("com2 \0\r\n", 7) + rest, "Its lines end in CHR 32 CHR 0, not in CR LF or LF"},
      {"COM1\x1e\x1e\x1e\x1e\r\n" + rest, "Its lines end in CHR 30 CHR 30 CHR 30 ..., not in CR LF or LF"},
      // A blank is part of the value, and a wrong port is wrong whatever follows.
      {"COM1  \r\n" + rest, ""},
      {"COM5\x0b\r\n" + rest, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    svc.close_all();
    EXPECT_EQ(read_header(c.file).substr(0, 62),
              "There is a problem with the first line of your KESTAV.INI file");
    EXPECT_EQ(row(4).substr(0, 28), "Please edit it and try again");
    std::string want = c.words;
    want.resize(80, ' ');
    EXPECT_EQ(row(5), want);
  }
}

TEST_F(ConfigHeaderTest, ShortOrMissingFileRaisesErrorsAtTheirLabels) {
  try {
    read_config_header(app);
    FAIL();
  } catch (const KError& e) {
    EXPECT_EQ(e.code, 53);
    EXPECT_EQ(app.label, 10);
  }
  write_file("KESTAV.INI", "COM1\r\n9600\r\nN\r\n8\r\n1\r\n");
  try {
    read_config_header(app);
    FAIL();
  } catch (const KError& e) {
    EXPECT_EQ(e.code, 62);
    EXPECT_EQ(app.label, 20);
  }
}

TEST_F(ConfigHeaderTest, BlankSixthLinePassesTheChecksAndFailsAtOpenWith64) {
  EXPECT_EQ(read_header("COM1\r\n9600\r\nN\r\n8\r\n1\r\n\r\nTINY2\r\n"), "");
  try {
    open_serial_channel(app);
    FAIL();
  } catch (const KError& e) {
    EXPECT_EQ(e.code, 64);
    EXPECT_EQ(app.label, 100);
  }
}

TEST(SerialDescriptor, OptionsAndErrors) {
  const SerialSettings s = parse_serial_descriptor("com2:1200,e,7,2,lf,RS,DS0,CS0,CD");
  EXPECT_EQ(s.port, 2);
  EXPECT_EQ(s.speed, 1200);
  EXPECT_EQ(s.parity, 'E');
  EXPECT_EQ(s.data_bits, 7);
  EXPECT_EQ(s.stop_bits, 2);
  EXPECT_TRUE(s.line_feed);
  EXPECT_FALSE(s.raise_rts);
  EXPECT_EQ(s.cts_timeout_ms, 0);
  EXPECT_EQ(s.dsr_timeout_ms, 0);
  EXPECT_EQ(s.cd_timeout_ms, 0);
  const SerialSettings d = parse_serial_descriptor("COM1:9600,N,8,1,CS500");
  EXPECT_EQ(d.cts_timeout_ms, 500);
  EXPECT_EQ(d.dsr_timeout_ms, 1000);
  EXPECT_TRUE(d.raise_rts);
  for (const char* bad :
       {"COM1:9600,N,8,1,,RS", "COM1:9600,N,8,1,LF,", "COM1:9600,N,8,1,XX", "COM1:9600,Q,8,1",
        "COM1:9600,N,9,1", "COM1:9600,N,8,3", "COM1:1234,N,8,1", "LPT1:9600,N,8,1"}) {
    try {
      parse_serial_descriptor(bad);
      ADD_FAILURE() << bad;
    } catch (const KError& e) {
      EXPECT_EQ(e.code, 64) << bad;
    }
  }
}

}  // namespace
}  // namespace kestav::testing
