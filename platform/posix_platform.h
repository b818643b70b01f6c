// SPDX-License-Identifier: GPL-3.0-or-later
// The program's platform on a POSIX system: the monotonic and local clock,
// the serial port (PosixSerial, or NetSerial for a name that starts with
// tcp:, rfc2217: or agw:, the last wrapped by the port kind the program
// adds for it: port_kinds.h), the command shell and the one wait.
//
// wait() hands the port's buffered output to the driver as far as it takes
// it, moves what the driver has received into the port's queue (returning
// at once when either moved something), and then sleeps in ppoll() on
// the terminal, the port and a self-pipe until one of them has input, the
// port has room for output it still holds, or the deadline (or the
// console's escape-sequence deadline, or the port's own,
// SerialDevice::next_deadline) falls due. Bytes already queued do
// not end a wait: a modal display that leaves them there would spin. Nor
// does a writable port without unsent output. A port that asks for its
// reads to be held (SerialDevice::hold_reads_until, a network port that has
// just brought data) is not watched for input until then, and the hold's
// end ends the wait.
//
// Signals. SIGTERM, SIGHUP and SIGINT only record that they came and write
// one byte into the self-pipe (posix_wake.h), so a wait in progress, or the
// next one, ends at once; pending_signal() reports the first that arrived, and keeps
// reporting it. The handlers are installed without SA_RESTART. SIGINT comes
// only from outside: the terminal is raw, so a typed CTRL-C is a key.
// SIGPIPE is ignored. One PosixPlatform exists at a time; its destructor
// puts the previous dispositions back.
#pragma once

#include <signal.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/port_identity.h"
#include "platform/port_kinds.h"
#include "platform/posix_net_serial.h"
#include "platform/posix_serial.h"

namespace kestav {

class PosixClock : public Clock {
 public:
  Nanos monotonic() override;
  LocalTime local_now() override;
};

class PosixPlatform : public Platform {
 public:
  explicit PosixPlatform(Console& console, PosixSerialOptions serial = {});
  ~PosixPlatform() override;
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  Clock& clock() override { return clock_; }
  Console& console() override { return console_; }
  std::unique_ptr<SerialDevice> open_serial(const SerialSettings& s) override;
  // Network ports of this protocol are opened as a connection that the
  // wrapper turns into the port. An agw: port without one cannot be opened
  // (KError 68).
  void add_port_kind(NetProtocol protocol, PortWrapper wrapper);
  // Empty command: the user's $SHELL (else /bin/sh) interactively; otherwise
  // /bin/sh -c command. Returns when it ends; a command that cannot be run
  // ends with status 127 in the child and is no error here. KError 7 when no
  // process can be started.
  void run_shell(const std::string& command) override;
  void wait(SerialDevice* port, std::optional<Nanos> deadline) override;
  // The device the options or KESTAV_COMn name now (serial_device_present);
  // for a network port, whether its server takes connections again at the
  // address it was last opened at (NetProbe: a step a call, so true comes
  // on the third call at the soonest).
  // A device port is the port again only as its identity says
  // (port_identity.h): a link's new device, the same USB adapter behind a
  // bare tty name, never a bare pseudo-terminal name.
  bool serial_present(const SerialSettings& s) override;
  bool serial_watchable(const SerialSettings& s) override;
  int pending_signal() override;

 private:
  Console& console_;
  PosixSerialOptions serial_options_;
  PosixClock clock_;
  int wake_read_ = -1;
  int wake_write_ = -1;
  // A port whose failure one wait has already returned for; later waits do
  // not watch it, since a hung-up descriptor is always ready.
  SerialDevice* failed_port_ = nullptr;
  std::unique_ptr<NetProbe> net_probe_;  // for the network port opened last
  // The device port opened last, by its name, and what made it that port.
  std::string opened_device_;
  PortIdentity opened_identity_;
  // The device port the settings name, and what makes a device under that
  // name the port (as it was opened, if it was).
  std::string device_name(const SerialSettings& s) const;
  PortIdentity identity_of(const std::string& device) const;
  std::map<NetProtocol, PortWrapper> port_kinds_;
  struct sigaction old_term_ {
  }, old_hup_{}, old_int_{}, old_pipe_{};
};

}  // namespace kestav
