// SPDX-License-Identifier: GPL-3.0-or-later
// What makes a serial port the same port when it comes back after its
// device went away, so that the program starts again on it and not on
// whatever the system has put under its name since.
//
// A name that is a symbolic link (a /dev/serial/by-id/... name, or the link
// a bridge such as socat makes) is the user's word for the port: whatever
// it points at when it opens again is the port. A bare pseudo-terminal name
// (/dev/pts/N) is never the port again: the system gives that name to the
// next program that asks for a terminal. A bare tty name (/dev/ttyUSB0) is
// the port again when the same USB adapter is behind it, known by its
// vendor, product and serial number; where the system knows no serial
// number (a built-in UART, an adapter without one), by its name alone.
#pragma once

#include <string>

namespace kestav {

struct PortIdentity {
  enum class Kind { Link, Pty, Tty };
  Kind kind = Kind::Tty;
  // A tty's USB adapter ("vendor:product serial"); empty where not known.
  std::string adapter;
};

// Whether the port can be known again by its name at all (not a bare pty).
bool can_come_back(const PortIdentity& port);

// Whether the device that opens under the port's name now (now) is the
// port that was open (was).
bool same_port(const PortIdentity& was, const PortIdentity& now);

}  // namespace kestav
