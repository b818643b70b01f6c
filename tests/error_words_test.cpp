// SPDX-License-Identifier: GPL-3.0-or-later
// The words of an error: the line the user's terminal gets for a KError,
// the usual fixes chosen from what failed, and the log that collects the
// lines of a run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/kerror.h"
#include "platform/usual_fixes.h"

namespace kestav {
namespace {

// Each row leaves out or varies one part of the error, so the joining marks are what is under
// test: a colon and a space between what failed and the reason, a full stop before the advice, one
// full stop at the end. An absent part must take its mark with it, or the terminal would show a
// stray colon or a doubled stop.
TEST(ErrorLine, CodeLabelWhatReasonAndFix) {
  struct Case {
    const char* what;
    KError e;
    // The number printed after "at line". It is handed to error_line beside the error because a
    // KError does not carry the label of the step it was thrown from.
    int label;
    std::string line;
  };
  // The rows run from a full error down to a bare code. "Free some." already ends in a stop and
  // gets no second one. Code 58 alone is put into words as "file already exists", while 99 has no
  // words and falls back to "error 99". The row with an empty subject starts straight at its
  // reason, without a leading colon.
  const Case cases[] = {
      {"all parts",
       KError(53, "cannot open /home/u/KESTAV.INI", "No such file or directory",
              "kestav reads KESTAV.INI from the folder it is started in; see EXAMPLE in man kestav"),
       10,
       "kestav: error 53 at line 10: cannot open /home/u/KESTAV.INI: No such file or directory. kestav reads "
       "KESTAV.INI from the folder it is started in; see EXAMPLE in man kestav."},
      {"no fix", KError(57, "lost COM1 = /dev/ttyUSB0, the default", "Input/output error"), 200,
       "kestav: error 57 at line 200: lost COM1 = /dev/ttyUSB0, the default: Input/output error."},
      {"a fix that ends a sentence itself",
       KError(61, "cannot write /d/x", "No space left on device", "Free some."), 2300,
       "kestav: error 61 at line 2300: cannot write /d/x: No space left on device. Free some."},
      {"text in one piece", KError(68, "tcp:tnc:4001: Connection refused"), 100,
       "kestav: error 68 at line 100: tcp:tnc:4001: Connection refused."},
      {"only the code", KError(58), 2599, "kestav: error 58 at line 2599: file already exists."},
      {"a code the program does not name", KError(99), 1, "kestav: error 99 at line 1: error 99."},
      {"a reason without a subject", KError(5, "", "positions count from 1"), 776,
       "kestav: error 5 at line 776: positions count from 1."},
  };
  for (const Case& c : cases) EXPECT_EQ(error_line(c.e, c.label), c.line) << c.what;
}

// what() gives the message without the "kestav: error N at line L" prefix, since no label is known
// at that point.
TEST(ErrorLine, WhatIsTheWordsAndTheCodeStaysAlone) {
  const KError words(70, "cannot open x", "Permission denied", "Ask");
  EXPECT_STREQ(words.what(), "cannot open x: Permission denied. Ask.");
  // A bare code stays a number here, although error_line puts words to a bare 58. Code that prints
  // what() therefore shows less than the log does for the same kind of error.
  EXPECT_STREQ(KError(53).what(), "error 53");
  // Text given in one piece comes back unchanged, without a closing full stop. In what() above the
  // stops appear together with the advice, whereas error_line closes this kind of text with one as
  // well.
  EXPECT_STREQ(KError(68, "tcp:h:1: refused").what(), "tcp:h:1: refused");
}

TEST(ErrorLine, OsErrorTakesTheReasonFromTheErrnoItWasGiven) {
  struct Case {
    int e;
    int code;
  };
  // Each errno must land on the BASIC-style code that the rest of the program branches on. For
  // example ENOENT becomes 53 and EEXIST becomes 58, the two codes with recoveries of their own
  // when a step offers one.
  for (const Case c :
       {Case{ENOENT, 53}, Case{EACCES, 70}, Case{EEXIST, 58}, Case{ENOSPC, 61}, Case{ENOTDIR, 76},
        Case{EISDIR, 64}, Case{EBUSY, 55}, Case{ENXIO, 68}, Case{EIO, 57}}) {
    const KError k = os_error("cannot open f", c.e, "fix");
    EXPECT_EQ(k.code, c.code) << std::strerror(c.e);
    // Compared with strerror rather than a fixed text, because the wording belongs to the C
    // library and may differ between systems.
    EXPECT_EQ(k.reason, std::strerror(c.e));
    EXPECT_EQ(k.failed, "cannot open f");
    // The advice is kept exactly as given. Its full stop is added when the line is put together,
    // not here.
    EXPECT_EQ(k.fix, "fix");
  }
  // A code given by the caller wins over the errno's, the reason stays true.
  const KError k = os_error(err::kDeviceUnavailable, "cannot open COM1", EISDIR);
  // EISDIR alone would give 64, as in the table above, so 68 can come from the caller's argument
  // and from nowhere else.
  EXPECT_EQ(k.code, 68);
  // The reason still speaks of the directory, so a reader sees the real cause even where the code
  // has been chosen for the program's own branching.
  EXPECT_EQ(k.reason, std::strerror(EISDIR));
}

TEST(ErrorLog, OneLinePerReportARepeatCountedOnce) {
  ErrorLog log;
  EXPECT_TRUE(log.empty());
  const KError lead(52, "channel 1 is not open");
  // Three equal reports in a row become one line with a count. A report is compared with the one
  // directly before it, and both the error and the label must match. The six calls here give four
  // lines: 100 three times, 110, 600, and 100 again.
  log.add(lead, 100);
  log.add(lead, 100);
  log.add(lead, 100);
  log.add(lead, 110);  // another label: another line
  log.add(KError(53, "cannot open /x/KESTAV.END", "No such file or directory"), 600);
  log.add(lead, 100);  // not directly after itself: a line of its own
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "kestav: error 52 at line 100 (3 times): channel 1 is not open.",
                "kestav: error 52 at line 110: channel 1 is not open.",
                "kestav: error 53 at line 600: cannot open /x/KESTAV.END: No such file or directory.",
                "kestav: error 52 at line 100: channel 1 is not open.",
            }));
}

// ---- usual fixes

TEST(FileFix, ChosenByTheFileAndWhatFailed) {
  struct Case {
    int code;
    // The errno behind the code, or 0 where no system call failed, as in the rows with 62. It is
    // passed separately because one code can have several causes: 76 with ENOENT says the folder
    // does not exist, 76 with ENOTDIR says a part of the path is not a folder.
    int e;
    const char* path;
    const char* fix;  // "" for none
  };
  // Both the code and the file name decide. KESTAV.INI, in capitals or small letters, gets advice
  // of its own for 53, but for 70 it gets the same permission advice as other files. The disk
  // advice names the folder of the path: /mnt/usb/BUFFER.TXT gives /mnt/usb, and /BUFFER.TXT must
  // give / and not an empty argument to df.
  const Case cases[] = {
      {53, ENOENT, "/home/u/KESTAV.INI",
       "kestav reads KESTAV.INI from the folder it is started in; see EXAMPLE in man kestav, or start from "
       "demo/KESTAV.INI in the source tree"},
      {53, ENOENT, "/home/u/kestav.ini",
       "kestav reads KESTAV.INI from the folder it is started in; see EXAMPLE in man kestav, or start from "
       "demo/KESTAV.INI in the source tree"},
      {62, 0, "/home/u/KESTAV.INI",
       "The first seven lines of KESTAV.INI are the port, the speed, the parity, the data bits, the stop "
       "bits, "
       "one serial option and the TNC model; see EXAMPLE in man kestav"},
      {53, ENOENT, "/home/u/KESTAV.END",
       "EXIT sends the lines of KESTAV.END to the TNC; kestav needs one in the folder it was started in, "
       "empty if "
       "there is nothing to send (see FILES in man kestav)"},
      {70, EACCES, "/home/u/KESTAV.INI", "Check the permissions of /home/u/KESTAV.INI and of its folder"},
      {70, EPERM, "/srv/log/TEMP.FIL", "Check the permissions of /srv/log/TEMP.FIL and of its folder"},
      {61, ENOSPC, "/mnt/usb/BUFFER.TXT", "Make room on that disk (df -h /mnt/usb shows how full it is)"},
      {61, EDQUOT, "/BUFFER.TXT", "Make room on that disk (df -h / shows how full it is)"},
      {76, ENOENT, "/home/u/nodir/x.txt", "The folder /home/u/nodir does not exist"},
      {76, ENOTDIR, "/home/u/a.txt/x.txt", "A part of /home/u/a.txt is not a folder"},
      {64, EISDIR, "/home/u/adir", "That is a folder; name a file"},
      {53, ENOENT, "/home/u/POST.TXT", ""},   // the listing on the screen says enough
      {62, 0, "/home/u/UPLOAD.TXT", ""},      // only the configuration has a shape to point at
      {57, EIO, "/home/u/KESTAV.INI", ""},    // a failing disk: no usual fix
      {58, EEXIST, "/home/u/KESTAV.INI", ""}  // the program's own file names matter for 53 and 62 only
  };
  // The rows have no name, so a failure is identified by its code, errno text and path.
  for (const Case& c : cases)
    EXPECT_EQ(file_fix(c.code, c.e, c.path), c.fix) << c.code << " " << std::strerror(c.e) << " " << c.path;
}

TEST(PortWords, DescriptionAndMissingPortFix) {
  EXPECT_EQ(port_description(1, "/dev/ttyUSB0", PortSource::Environment),
            "COM1 = /dev/ttyUSB0, from KESTAV_COM1");
  EXPECT_EQ(port_description(1, "/dev/ttyS0", PortSource::Default), "COM1 = /dev/ttyS0, the default");
  // A port that was given directly has no origin worth telling, so nothing follows the device
  // name.
  EXPECT_EQ(port_description(3, "/dev/pts/4", PortSource::Given), "COM3 = /dev/pts/4");

  // The variable name is built from the port number, 2 giving KESTAV_COM2, so the advice can be
  // typed as it stands.
  EXPECT_EQ(port_missing_fix(2, PortSource::Default),
            "Set KESTAV_COM2 to the serial device of the TNC, for example KESTAV_COM2=/dev/ttyUSB0 kestav; "
            "ls /dev/serial/by-id lists the USB serial adapters that are plugged in");
  EXPECT_EQ(
      port_missing_fix(1, PortSource::Environment),
      "Check KESTAV_COM1: it must name the serial device of the TNC; ls /dev/serial/by-id lists the USB "
      "serial adapters that are plugged in");
  // No variable is mentioned for a given port, since changing one would not be the way to correct
  // it. Just the hint for finding the device remains.
  EXPECT_EQ(port_missing_fix(1, PortSource::Given),
            "ls /dev/serial/by-id lists the USB serial adapters that are plugged in");
}

// The environment belongs to the whole test process. The variable is cleared first so that a value
// inherited from the shell cannot decide the result, and cleared last so that later tests do not
// see it.
TEST(PortWords, SourceIsTheEnvironmentOnlyWhenTheVariableNamesSomething) {
  ::unsetenv("KESTAV_COM3");
  EXPECT_EQ(port_source(3), PortSource::Default);
  ::setenv("KESTAV_COM3", "", 1);
  // A variable that is set but empty counts as not set, so the port keeps its default device.
  EXPECT_EQ(port_source(3), PortSource::Default);
  ::setenv("KESTAV_COM3", "/dev/ttyUSB1", 1);
  EXPECT_EQ(port_source(3), PortSource::Environment);
  ::unsetenv("KESTAV_COM3");
}

TEST(PortWords, PermissionFixFromTheDevicesGroup) {
  struct Case {
    const char* what;
    // Filled by position: the group's name, whether that group may read and write, whether the
    // user is a member, and whether this login already has the membership. Three flags of the same
    // type stand side by side, so a swapped pair would compile and pick another text.
    DeviceAccess a;
    const char* fix;
  };
  // The flags are a ladder. Without membership the advice is to join, with membership but an older
  // login it is to log in again, and with all three set the group is not the obstacle, so the
  // general request remains. That request names dialout even for a device of group tty, because
  // joining a group without access would not help.
  const Case cases[] = {
      {"not in the group",
       {"dialout", true, false, false},
       "Join the dialout group that may use /dev/ttyUSB0: sudo usermod -aG dialout $USER, then log in again"},
      {"another distribution's group",
       {"uucp", true, false, false},
       "Join the uucp group that may use /dev/ttyUSB0: sudo usermod -aG uucp $USER, then log in again"},
      {"joined, not yet logged in again",
       {"dialout", true, true, false},
       "You are a member of the dialout group that may use /dev/ttyUSB0, but this login began before you "
       "joined it: log out and in again"},
      {"the group may not read and write",
       {"tty", false, false, false},
       "Ask for read and write access to /dev/ttyUSB0 (serial devices usually belong to the dialout group: "
       "sudo usermod -aG dialout $USER, then log in again)"},
      {"root's device",
       {"", false, false, false},
       "Ask for read and write access to /dev/ttyUSB0 (serial devices usually belong to the dialout group: "
       "sudo usermod -aG dialout $USER, then log in again)"},
      {"in the group and still refused",
       {"dialout", true, true, true},
       "Ask for read and write access to /dev/ttyUSB0 (serial devices usually belong to the dialout group: "
       "sudo usermod -aG dialout $USER, then log in again)"},
  };
  for (const Case& c : cases) EXPECT_EQ(port_access_fix("/dev/ttyUSB0", c.a), c.fix) << c.what;
}

TEST(PortWords, LockOwner) {
  EXPECT_EQ(port_locked_reason(4242, "minicom", "/var/lock/LCK..ttyUSB0"),
            "locked by process 4242 (minicom); lock file /var/lock/LCK..ttyUSB0");
  // An unknown program name drops its brackets too, leaving no empty pair behind.
  EXPECT_EQ(port_locked_reason(4242, "", "/var/lock/LCK..ttyUSB0"),
            "locked by process 4242; lock file /var/lock/LCK..ttyUSB0");
  // A process number of -1 stands for an unknown owner and must not be printed as a number.
  EXPECT_EQ(port_locked_reason(-1, "", "/var/lock/LCK..ttyUSB0"),
            "locked by another program; lock file /var/lock/LCK..ttyUSB0");
  EXPECT_EQ(port_in_use_fix("/dev/ttyUSB0"),
            "fuser -v /dev/ttyUSB0 names the program that has it; end that program, then start kestav again");
}

TEST(NetPortWords, FixChosenByHowTheConnectionFailed) {
  const NetAddress pi{NetProtocol::Raw, "shack-pi", false, 4001};
  // The flag marks an IPv6 address. It goes into brackets where a port follows, as in
  // [2001:db8::7]:4002, because its own colons would hide where the port begins. In the ping
  // command it stands bare.
  const NetAddress v6{NetProtocol::Rfc2217, "2001:db8::7", true, 4002};
  // The protocol selects whose server the advice is about: Agw brings up direwolf and AGWPORT, the
  // other two ser2net. A timeout concerns the machine and not the server, so its text is the same
  // for both apart from host and port.
  const NetAddress dw{NetProtocol::Agw, "localhost", false, 8000};
  struct Case {
    const char* what;
    // The row holds the finished text and not the arguments, because the functions tested here
    // take different ones: an errno and an address, an address alone, or a port number.
    std::string fix, want;
  };
  const Case cases[] = {
      {"refused", net_connect_fix(ECONNREFUSED, pi),
       "Is ser2net running on shack-pi with an accepter on port 4001? On shack-pi: systemctl status ser2net, "
       "and the accepter lines of /etc/ser2net.yaml"},
      {"no answer", net_connect_fix(ETIMEDOUT, pi),
       "shack-pi does not answer: is it switched on and on this network, and does no firewall hold back port "
       "4001?"},
      {"no route", net_connect_fix(EHOSTUNREACH, pi),
       "Check the network between this computer and shack-pi (ping shack-pi)"},
      {"network down", net_connect_fix(ENETUNREACH, v6),
       "Check the network between this computer and 2001:db8::7 (ping 2001:db8::7)"},
      {"anything else, an IPv6 address in brackets", net_connect_fix(EIO, v6),
       "Is ser2net running on [2001:db8::7]:4002?"},
      {"unknown host", net_host_fix(pi),
       "Check the host name shack-pi: getent hosts shack-pi shows whether this computer can find it; an IP "
       "address needs no name"},
      {"malformed name", net_name_fix(2),
       "Write KESTAV_COM2 as tcp:HOST:PORT or rfc2217:HOST:PORT, HOST a name, an IPv4 address or an IPv6 "
       "address in brackets (rfc2217:[::1]:4001), or as agw:HOST[:PORT] for Dire Wolf (agw:localhost:8000)"},
      {"no RFC 2217", net_not_rfc2217_fix(v6),
       "A port named rfc2217: needs ser2net's accepter telnet(rfc2217),tcp,4002; with a raw accepter "
       "(tcp,4002) name it tcp:[2001:db8::7]:4002"},
      {"lost", net_lost_fix(v6),
       "The connection to [2001:db8::7]:4002 broke (ser2net stopped, or the network or the machine of the "
       "TNC "
       "went away?); while the report waits for a key, kestav starts again by itself once the server takes "
       "connections again"},
      {"closed while opening", net_closed_at_open_fix(pi),
       "See what the server on shack-pi:4001 logged (ser2net: journalctl -u ser2net on shack-pi)"},
      // Dire Wolf's AGW server.
      {"agw refused", net_connect_fix(ECONNREFUSED, dw),
       "Is direwolf running with AGWPORT 8000 on localhost? (direwolf -c direwolf.conf; the port is the "
       "AGWPORT line of its configuration)"},
      {"agw anything else", net_connect_fix(EIO, dw), "Is direwolf running with AGWPORT 8000 on localhost?"},
      {"agw no answer from the host", net_connect_fix(ETIMEDOUT, dw),
       "localhost does not answer: is it switched on and on this network, and does no firewall hold back "
       "port "
       "8000?"},
      {"agw closed while opening", net_closed_at_open_fix(dw),
       "Is direwolf running with AGWPORT 8000 on localhost? See what direwolf printed"},
      {"agw lost", net_lost_fix(dw),
       "The connection to Dire Wolf on localhost:8000 broke (direwolf stopped, or its machine went away?); "
       "start direwolf again: while the report waits for a key kestav starts again by itself once it "
       "answers, after that start kestav again"},
      {"agw takes no more programs", agw_no_answer_fix(dw),
       "Dire Wolf serves at most 3 AGW programs at once: close one of the others (or restart direwolf); Is "
       "direwolf running with AGWPORT 8000 on localhost?"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fix, c.want) << c.what;
}

}  // namespace
}  // namespace kestav
