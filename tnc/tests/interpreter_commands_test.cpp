// SPDX-License-Identifier: GPL-3.0-or-later
// The TNC's command interpreter: words in any case and their abbreviations,
// the "was"/"now" answers, hexadecimal characters, the clock in both lengths,
// the callsign, and the answers to lines it cannot take.
#include <gtest/gtest.h>

#include <string>

#include "tnc/interpreter.h"

namespace tnc {
namespace {

// A TNC in command mode with its echo off, so that only answers come back.
struct QuietTnc {
  // A fresh TNC echoes what is typed, so the echo goes off first. Taking the output here throws
  // away the answer to ECHO OFF, which would otherwise head the result of the first command().
  QuietTnc() : tnc_(Tnc::Config{}) {
    tnc_.from_host("ECHO OFF\r", now_);
    tnc_.take_to_host();
  }
  // Adds the carriage return that makes the TNC act on the line, then empties the output queue.
  // Anything still queued from earlier calls comes back in front of the answer, so a test that
  // feeds tnc_ directly has to drain it first.
  std::string command(const std::string& line) {
    tnc_.from_host(line + "\r", now_);
    return tnc_.take_to_host();
  }
  // The TNC gets its time from this value, not from the system clock: time stands still unless a
  // test moves now_.
  Nanos now_ = 5 * kSecond;
  Tnc tnc_;
};

// GoogleTest builds a new fixture for each TEST_F, so settings changed in one test are back at
// their defaults in the next.
class TncCommands : public ::testing::Test, protected QuietTnc {};

struct Case {
  const char* line;
  const char* answer;
};

TEST_F(TncCommands, AnswersEachCommandWithItsTextAndThePrompt) {
  // Each "was" value here is a default of a new TNC, so changing a default means changing these
  // rows. Numbers may be decimal or hexadecimal on input, but XOFF and XON are shown in
  // hexadecimal: "xof 19" gives $13, as 19 is 0x13. A DAYTIME of ten digits stops at the minutes
  // and sets the seconds to 00; twelve digits include them.
  const Case cases[] = {
      // kestav's own set-up lines, spelled as it sends them
      {"FLOW ON", "FLOW was ON\r\nFLOW now ON\r\ncmd:"},
      {"XOFF $13", "XOFF was $13\r\nXOFF now $13\r\ncmd:"},
      {"XON  $11", "XON was $11\r\nXON now $11\r\ncmd:"},
      {"streamev off", "STREAMEV was OFF\r\nSTREAMEV now OFF\r\ncmd:"},
      {"8 on", "8BITCONV was OFF\r\n8BITCONV now ON\r\ncmd:"},
      {"USERS 1", "USERS was 1\r\nUSERS now 1\r\ncmd:"},
      {"Xflow on", "XFLOW was ON\r\nXFLOW now ON\r\ncmd:"},
      {"txflow on", "TXFLOW was OFF\r\nTXFLOW now ON\r\ncmd:"},
      {"trflow off", "TRFLOW was OFF\r\nTRFLOW now OFF\r\ncmd:"},
      {"PACLEN 255", "PACLEN was 128\r\nPACLEN now 255\r\ncmd:"},
      // abbreviations and letter case
      {"pac 10", "PACLEN was 128\r\nPACLEN now 10\r\ncmd:"},
      {"P 0", "PACLEN was 128\r\nPACLEN now 0\r\ncmd:"},
      {"8bitconv ON", "8BITCONV was OFF\r\n8BITCONV now ON\r\ncmd:"},
      {"xof 19", "XOFF was $13\r\nXOFF now $13\r\ncmd:"},
      {"XOFF $1a", "XOFF was $13\r\nXOFF now $1A\r\ncmd:"},
      {"flow no", "FLOW was ON\r\nFLOW now OFF\r\ncmd:"},
      {"U 3", "USERS was 1\r\nUSERS now 3\r\ncmd:"},
      // a setting without a value shows it
      {"PACLEN", "PACLEN 128\r\ncmd:"},
      {"xon", "XON $11\r\ncmd:"},
      {"TXF", "TXFLOW OFF\r\ncmd:"},
      // lines it cannot take
      {"BOGUS", "?EH\r\ncmd:"},
      {"PACLENS 1", "?EH\r\ncmd:"},  // longer than the word
      {"XO", "?EH\r\ncmd:"},         // too short for XOFF and XON
      {"PACLEN 256", "?range\r\ncmd:"},
      {"PACLEN ten", "?bad parameter\r\ncmd:"},
      {"PACLEN 1 2", "?too many\r\ncmd:"},
      {"FLOW maybe", "?bad parameter\r\ncmd:"},
      {"CONV now", "?too many\r\ncmd:"},
      {"", "cmd:"},
      {"   ", "cmd:"},
      // the clock, to the minute and to the second
      {"DAYTIME", "?clock not set\r\ncmd:"},
      {"DAYTIME 9503141230", "DAYTIME was not set\r\nDAYTIME now 03/14/95 12:30:00\r\ncmd:"},
      {"daytime 950314123045", "DAYTIME was not set\r\nDAYTIME now 03/14/95 12:30:45\r\ncmd:"},
      {"DA 000101000000", "DAYTIME was not set\r\nDAYTIME now 01/01/00 00:00:00\r\ncmd:"},
      {"DAYTIME 000229235959", "DAYTIME was not set\r\nDAYTIME now 02/29/00 23:59:59\r\ncmd:"},
      {"DAYTIME 990229120000", "?bad parameter\r\ncmd:"},  // 1999 is no leap year
      {"DAYTIME 95031412304", "?bad parameter\r\ncmd:"},   // eleven digits
      {"DAYTIME 951314123045", "?bad parameter\r\ncmd:"},  // month 13
      {"DAYTIME 950314246045", "?bad parameter\r\ncmd:"},  // hour 24
      {"DAYTIME 9503141230 x", "?too many\r\ncmd:"},
      // the callsign
      {"MYCALL", "MYCALL NOCALL\r\ncmd:"},
      {"MYCALL G4XYZ", "MYCALL was NOCALL\r\nMYCALL now G4XYZ\r\ncmd:"},
      {"my g4xyz-7", "MYCALL was NOCALL\r\nMYCALL now G4XYZ-7\r\ncmd:"},
      {"MYCALL G4XYZ-16", "?bad callsign\r\ncmd:"},
      {"MYCALL TOOLONG1", "?bad callsign\r\ncmd:"},
      {"MYCALL G4/XYZ", "?bad callsign\r\ncmd:"},
      // the link
      {"DISCONNECT", "Link state is: DISCONNECTED\r\ncmd:"},
      {"d", "Link state is: DISCONNECTED\r\ncmd:"},
      {"CONNECT", "Link state is: DISCONNECTED\r\ncmd:"},
      {"C MBOX X1", "?bad parameter\r\ncmd:"},
      {"C MBOX VIA", "?bad parameter\r\ncmd:"},
      {"C M-B", "?bad callsign\r\ncmd:"},
  };
  for (const Case& c : cases) {
    QuietTnc fresh;  // every line against a TNC just started
    EXPECT_EQ(fresh.command(c.line), c.answer) << "line: \"" << c.line << "\"";
  }
}

TEST_F(TncCommands, SettingsKeepTheirNewValues) {
  // command() also drains the answers, which do not matter here; the checks below read the stored
  // values.
  command("pac 200");
  command("XOFF $14");
  command("8 on");
  // value() takes the full command word and gives a plain number: PACLEN as typed, XOFF as the
  // character code, and an ON/OFF setting as 1 when ON.
  EXPECT_EQ(tnc_.value("PACLEN"), 200);
  EXPECT_EQ(tnc_.value("XOFF"), 0x14);
  EXPECT_EQ(tnc_.value("8BITCONV"), 1);
  // The "was" part has to be the 200 set above, not the default 128.
  EXPECT_EQ(command("PACLEN 100"), "PACLEN was 200\r\nPACLEN now 100\r\ncmd:");
}

TEST_F(TncCommands, ClockRunsOnFromTheTimeSet) {
  command("DAYTIME 951231235958");
  // 23:59:58 plus 3 seconds is 00:00:01 of the next day, which here carries over the day, the
  // month and the year at once, from 12/31/95 to 01/01/96.
  now_ += 3 * kSecond;
  EXPECT_EQ(command("DAYTIME"), "DAYTIME 01/01/96 00:00:01\r\ncmd:");
  // The "was" time is the running clock, not the time last set; the ten digits then put the
  // seconds back from 01 to 00.
  EXPECT_EQ(command("DAYTIME 9601010000"),
            "DAYTIME was 01/01/96 00:00:01\r\nDAYTIME now 01/01/96 00:00:00\r\ncmd:");
}

TEST_F(TncCommands, ModeCommandsTakeNoPromptAndSwitchTheMode) {
  const struct {
    const char* line;
    Tnc::Mode mode;
  } cases[] = {
      {"CONV", Tnc::Mode::Converse},     {"conv", Tnc::Mode::Converse},     {"CONVERSE", Tnc::Mode::Converse},
      {"K", Tnc::Mode::Converse},        {"TRANS", Tnc::Mode::Transparent}, {"t", Tnc::Mode::Transparent},
      {"Trans", Tnc::Mode::Transparent},
  };
  for (const auto& c : cases) {
    QuietTnc fresh;
    // An empty answer means that even the "cmd:" prompt is left out, since the TNC is no longer in
    // command mode. No link is needed for either mode.
    EXPECT_EQ(fresh.command(c.line), "") << c.line;
    EXPECT_EQ(fresh.tnc_.mode(), c.mode) << c.line;
  }
}

TEST(TncEcho, TypedCharactersComeBackWithBackspaceAndLineFeed) {
  Tnc tnc(Tnc::Config{});
  // The backspace takes back the X, so the line read is "MYCALL G4XYZ". Its echo is three
  // characters, back, space, back, which wipes the X from the screen. The carriage return is
  // echoed with a line feed ahead of the answer.
  tnc.from_host("MYCALX\bL G4XYZ\r", 0);
  EXPECT_EQ(tnc.take_to_host(), "MYCALX\b \bL G4XYZ\r\nMYCALL was NOCALL\r\nMYCALL now G4XYZ\r\ncmd:");
  // AUTOLF governs the echo and the answers alike: with it off, both end in a bare carriage
  // return, as the last check shows.
  tnc.from_host("AUTOLF OFF\r", 0);
  tnc.take_to_host();
  tnc.from_host("MYCALL\r", 0);
  EXPECT_EQ(tnc.take_to_host(), "MYCALL\rMYCALL G4XYZ\rcmd:");
}

TEST(TncEcho, ControlBytesAndLineFeedsDoNothingInCommandMode) {
  Tnc tnc(Tnc::Config{});
  tnc.from_host("ECHO OFF\r", 0);
  tnc.take_to_host();
  // CTRL-C, the line feed and byte 1 are dropped wherever they stand in the line, so what is left
  // reads "PACLEN 9". CTRL-C brings no extra prompt in this mode.
  tnc.from_host("\x03PAC\nLEN\x01 9\r", 0);
  EXPECT_EQ(tnc.take_to_host(), "PACLEN was 128\r\nPACLEN now 9\r\ncmd:");
}

TEST(Callsigns, NormalizedOrRefused) {
  // The base may have up to six characters, as N0CALL does, while the seven of ABCDEFG are
  // refused. The number after the dash goes from 0 to 15 and loses leading zeros, so 07 becomes 7,
  // but an explicit -0 stays.
  const struct {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"g4xyz", "G4XYZ"}, {"MBOX-0", "MBOX-0"}, {"ab1cd-15", "AB1CD-15"}, {"N0CALL-07", "N0CALL-7"},
      {"", nullptr},      {"-1", nullptr},      {"ABCDEFG", nullptr},     {"AB-16", nullptr},
      {"AB-", nullptr},   {"AB-$1", nullptr},   {"A.B", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = normalize_call(c.in);
    if (c.out) {
      // An ASSERT ends the whole test here, so the next line never reads an empty result.
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.out) << c.in;
    } else {
      // GoogleTest evaluates the streamed text only when the check fails, which is when got holds
      // a value, so *got is not read for a refused call.
      EXPECT_FALSE(got) << c.in << " gave " << *got;
    }
  }
}

}  // namespace
}  // namespace tnc
