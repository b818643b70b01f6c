// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port on a POSIX system: one open tty, locked, in raw mode.
//
// Principles of operation. COMn names a device: the environment variable
// KESTAV_COMn when it is set, /dev/ttyS(n-1) otherwise. The device is opened
// non-blocking, without becoming the controlling terminal, and stays
// non-blocking for its whole life: fill() takes what the driver hands over
// in one read and push() hands it what it will take, and neither ever
// waits. Waiting for a slow or stuck device is the platform's wait(),
// which polls the descriptor for output room while bytes are unsent; only
// the destructor waits here, for a bounded time.
//
// Ownership of the port is taken twice, because programs disagree on the
// convention: flock(LOCK_EX|LOCK_NB) on the descriptor (picocom, tio) and a
// UUCP lock file LCK..<name> holding the owner's pid as ten ASCII digits and
// a new line (minicom, cu). A lock file whose pid is gone, or that names
// this process without being one it holds, is stale and is removed. Either lock held elsewhere makes the open
// fail with error 55.
//
// The original termios is saved before anything is changed and put back
// when the object goes, on every way out of the constructor as well as in
// the destructor. The line runs raw: no software flow control (the program
// sees XON and XOFF bytes itself and acts on them), no hardware flow
// control, no modem hang-up on close. What the driver accepted is read back
// and compared with what was asked for.
//
// Received bytes move from the driver into a queue in user space; nothing
// that was waiting in the driver when the port was opened is discarded.
// Written bytes collect in a buffer that is handed to the driver when it
// grows past a few KiB and on push(); discard_output() drops the buffer and
// flushes the driver's output queue (tcflush), for a sender that gives up.
// driver_queued() asks the driver how much of it has not yet gone out
// (TIOCOUTQ), for a sender that paces itself by the line.
//
// Errors (KError): 68 no such device, not a terminal, or a setting the
// driver will not take; 70 no permission; 55 the port is held by another
// program; 24 a watched modem line (CTS, DSR, CD) stayed low for its
// time-out; 57 the device failed or hung up while in use (sticky: every
// later use fails too). Each names the port as the user named it ("COM1 =
// /dev/ttyUSB0, from KESTAV_COM1"), gives the system's reason and, where
// there is one, the usual fix (usual_fixes.h).
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/port_identity.h"
#include "platform/receive_queue.h"
#include "platform/serial_descriptor.h"
#include "platform/usual_fixes.h"

namespace kestav {

struct PosixSerialOptions {
  // Device path; empty: from KESTAV_COMn, else /dev/ttyS(n-1).
  std::string device;
  // Where UUCP lock files live; empty, missing or not writable: no lock file
  // (the flock still applies).
  std::string lock_dir = "/var/lock";
  // How long the destructor may spend handing buffered output to the device.
  int close_timeout_ms = 2000;
  // A network port (tcp:HOST:PORT, rfc2217:HOST:PORT): how long connecting may take.
  int connect_timeout_ms = 5000;
  // Where sysfs is mounted: the USB adapter behind a tty.
  std::string sysfs_root = "/sys";
};

// The device COMn names (KESTAV_COMn or /dev/ttyS(n-1)).
std::string serial_device_path(int port);

// Whether path names a terminal device that opens now (stat, then open and
// close at once, following symbolic links afresh). Never blocks.
bool serial_device_present(const std::string& path);

// The termios for the settings, built on base (the device's current one):
// raw, receiver on, speed, framing, flow control off, CLOCAL unless a CD
// time-out is set, HUPCL off, INPCK only with parity checking.
termios serial_termios(const termios& base, const SerialSettings& s);

// Whether the device took what was asked. A pseudo-terminal has no wire and
// forces 8 data bits without parity; with framing_on_wire false the data
// bits and the parity enable are not compared.
bool termios_matches(const termios& want, const termios& got, bool framing_on_wire);

class PosixSerial : public SerialDevice {
 public:
  explicit PosixSerial(const SerialSettings& s, const PosixSerialOptions& o = {});
  ~PosixSerial() override;
  PosixSerial(const PosixSerial&) = delete;
  PosixSerial& operator=(const PosixSerial&) = delete;

  size_t queued() const override { return rx_.size(); }
  size_t fill() override;
  size_t read(uint8_t* buf, size_t n) override;
  void write(const uint8_t* data, size_t n) override;
  size_t push() override;
  size_t unsent() const override { return tx_.size() - tx_head_; }
  void discard_output() override;
  int fd() const override { return fd_.get(); }
  bool lost() const override { return dead_; }
  std::optional<size_t> driver_queued() const override;

  const std::string& device() const { return path_; }
  // What makes the port the same port when it comes back, as opened.
  const PortIdentity& identity() const { return identity_; }
  // Bytes dropped because the receive queue was full (the program stopped
  // reading); like a receiver overrun on real hardware.
  uint64_t overrun() const { return rx_.overrun(); }

  // Output buffered beyond this is handed to the driver at once.
  static constexpr size_t kWriteBuffer = 4096;

 private:
  class Fd {
   public:
    Fd() = default;
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd);

   private:
    int fd_ = -1;
  };

  // The UUCP lock file, removed when released.
  class LockFile {
   public:
    LockFile() = default;
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    // Throws KError 55 when a live process holds the lock; what says what
    // failed ("cannot open COM1 = ...").
    void acquire(const std::string& dir, const std::string& device, const std::string& what);

   private:
    std::string path_;  // set while we own the file
  };

  // Puts the saved termios back on the descriptor when destroyed.
  class TermiosRestore {
   public:
    TermiosRestore() = default;
    ~TermiosRestore();
    TermiosRestore(const TermiosRestore&) = delete;
    TermiosRestore& operator=(const TermiosRestore&) = delete;
    void arm(int fd, const termios& saved) {
      fd_ = fd;
      saved_ = saved;
    }

   private:
    int fd_ = -1;
    std::optional<termios> saved_;
  };

  [[noreturn]] void open_failed(int e) const;
  [[noreturn]] void unavailable(const std::string& why, const std::string& fix) const;
  void set_modem_lines(bool raise_rts);
  void wait_modem_lines(const SerialSettings& s);
  // Hands buffered output to the driver, waiting in poll() until all of it
  // is gone or the deadline has passed (then false). For the destructor.
  bool drain(Nanos deadline);
  [[noreturn]] void fail(int e);

  std::string path_;
  int port_ = 1;
  PortSource source_ = PortSource::Default;
  std::string name_;  // "COM1 = /dev/ttyUSB0, from KESTAV_COM1", for the words of an error
  PortIdentity identity_;
  // Destroyed in reverse order: termios first, then the descriptor (which
  // drops the flock), then the lock file.
  LockFile lock_;
  Fd fd_;
  TermiosRestore restore_;
  bool modem_lines_ = true;  // the driver has modem-control lines
  bool dead_ = false;
  std::string dead_reason_;  // why the device failed, in the system's words
  int close_timeout_ms_ = 2000;

  ReceiveQueue rx_;
  std::vector<uint8_t> tx_;
  size_t tx_head_ = 0;
};

}  // namespace kestav
