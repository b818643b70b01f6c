// SPDX-License-Identifier: GPL-3.0-or-later
// Network port names: the serial port as a TCP connection to a serial
// server (ser2net and the like) on another machine.
//
//   tcp:HOST:PORT       the bytes pass as they are (a raw accepter, a TNC
//                       emulator listening on TCP)
//   rfc2217:HOST:PORT   telnet with the COM port control option: the line
//                       settings are sent to the server
//   agw:HOST[:PORT]     Dire Wolf's AGW server (PORT 8000 when left out):
//                       the far side of the port is a TNC command
//                       interpreter that kestav carries itself (agw/)
//
// The scheme is taken in any letter case. HOST is a name, an IPv4 address
// or an IPv6 address in brackets ([::1]); PORT is a number from 1 to 65535.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestav {

enum class NetProtocol { Raw, Rfc2217, Agw };

// Dire Wolf's AGW server listens here unless its AGWPORT says otherwise.
inline constexpr uint16_t kAgwDefaultPort = 8000;

struct NetAddress {
  NetProtocol protocol = NetProtocol::Raw;
  std::string host;        // without brackets
  bool bracketed = false;  // written as [host]: a numeric IPv6 address
  uint16_t port = 0;
  bool operator==(const NetAddress&) const = default;
};

// Whether the name asks for a network port (it starts with tcp:, rfc2217: or agw:).
bool is_network_port(std::string_view name);

// Throws KError 68 when the name is malformed: the name, what is wrong with
// it (the reason) and how a network port is written.
NetAddress parse_net_address(std::string_view name);

}  // namespace kestav
