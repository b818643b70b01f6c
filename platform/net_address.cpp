// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/net_address.h"

#include <cctype>

#include "platform/kerror.h"

namespace kestav {
namespace {

// Recognises network port names by their scheme and splits them into protocol, host and port
// number. Both public functions match against the same prefix table, so a name that passes the
// first test also gets past the parser's scheme check. The parser works on views into the name and
// copies the host only once everything has been checked; each rejection throws through one helper.
struct Scheme {
  std::string_view prefix;
  NetProtocol protocol;
};
// Prefixes must be written in lower case, since only the name's letters are folded before
// comparing.
constexpr Scheme kSchemes[] = {
    {"tcp:", NetProtocol::Raw}, {"rfc2217:", NetProtocol::Rfc2217}, {"agw:", NetProtocol::Agw}};

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

[[noreturn]] void malformed(std::string_view name, const char* why) {
  throw KError(err::kDeviceUnavailable, std::string(name), why,
               "A network port is tcp:HOST:PORT or rfc2217:HOST:PORT, or agw:HOST[:PORT] for Dire Wolf");
}

}  // namespace

bool is_network_port(std::string_view name) {
  for (const Scheme& s : kSchemes)
    if (starts_with_nocase(name, s.prefix)) return true;
  return false;
}

NetAddress parse_net_address(std::string_view name) {
  NetAddress a;
  std::string_view rest;
  bool known = false;
  for (const Scheme& s : kSchemes)
    if (starts_with_nocase(name, s.prefix)) {
      a.protocol = s.protocol;
      rest = name.substr(s.prefix.size());
      known = true;
    }
  if (!known) malformed(name, "not a network port");

  // Only an AGW server has a port number of its own to fall back on.
  const bool port_optional = a.protocol == NetProtocol::Agw;
  // port may become a view of this string, so it must outlive the digit loop.
  const std::string default_port = std::to_string(kAgwDefaultPort);
  std::string_view host, port;
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) malformed(name, "no ] after the IPv6 address");
    host = rest.substr(1, close - 1);
    a.bracketed = true;
    if (close + 1 == rest.size() && port_optional) {
      port = default_port;
    } else {
      // In [::1]:4001 the ] is at index 4, the colon at 5, and the port starts at 6.
      if (close + 1 >= rest.size() || rest[close + 1] != ':') malformed(name, "no :PORT after the address");
      port = rest.substr(close + 2);
    }
  } else {
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos && !port_optional) malformed(name, "no :PORT after the host");
    host = rest.substr(0, colon);
    port = colon == std::string_view::npos ? std::string_view(default_port) : rest.substr(colon + 1);
    // An unbracketed ::1:4001 splits at its first colon, leaving :1:4001 as port, and is caught
    // here before the empty host is.
    if (port.find(':') != std::string_view::npos) malformed(name, "an IPv6 address goes in brackets, [::1]");
  }
  if (host.empty()) malformed(name, "no host");
  if (port.empty()) malformed(name, "no port number");
  unsigned long n = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') malformed(name, "the port is not a number");
    n = n * 10 + static_cast<unsigned long>(c - '0');
    // Checked at each digit, so n stays below 655360 and a long digit string cannot overflow it.
    if (n > 65535) malformed(name, "the port number is over 65535");
  }
  if (n == 0) malformed(name, "port 0");
  a.host = std::string(host);
  a.port = static_cast<uint16_t>(n);
  return a;
}

}  // namespace kestav
