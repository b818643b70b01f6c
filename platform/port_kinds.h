// SPDX-License-Identifier: GPL-3.0-or-later
// Kinds of port that a layer above the platform adds: a network connection
// that the platform opens, which a wrapper then turns into the port the
// program sees. The agw: port (agw/agw_port.h) is one: a TCP connection to
// Dire Wolf, and over it a TNC command interpreter.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/net_address.h"
#include "platform/platform.h"

namespace kestav {

// What a wrapper is given besides the connection.
struct PortOpening {
  const SerialSettings& settings;
  std::string described;  // "COM1 = agw:localhost:8000, from KESTAV_COM1", for the words of errors
  NetAddress address;
  Clock& clock;
  // Blocks until the connection has input for fill() or the deadline
  // passes (false then): for a handshake while the port opens.
  std::function<bool(Nanos deadline)> await_input;
  int answer_timeout_ms = 5000;  // how long the handshake may take
};

using PortWrapper = std::function<std::unique_ptr<SerialDevice>(std::unique_ptr<SerialDevice> connection,
                                                                const PortOpening&)>;

}  // namespace kestav
