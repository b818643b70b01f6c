// SPDX-License-Identifier: GPL-3.0-or-later
// Network port names: which names are network ports, what they take apart
// into, and what is refused with error 68 and a reason.
#include "platform/net_address.h"

#include <gtest/gtest.h>

#include "platform/kerror.h"

namespace kestav {
namespace {

// The prefix up to the first colon decides, whatever its case, and nothing after it is checked:
// "tcp:" counts as a network port here, though parse_net_address refuses it for want of a port.
// The scheme must match whole and stand at the start, so "tcpx:tnc:1", "/dev/tcp:x:1" and a bare
// "rfc2217" are not network ports.
TEST(NetAddress, OnlyTheNetworkSchemesMakeANetworkPort) {
  const struct {
    const char* name;
    bool network;
  } cases[] = {
      {"tcp:tnc:4001", true},
      {"rfc2217:tnc:4001", true},
      {"TCP:tnc:4001", true},
      {"Rfc2217:tnc:1", true},
      {"tcp:", true},
      {"agw:localhost", true},
      {"AGW:localhost:8000", true},
      {"agwpe:localhost", false},
      {"/dev/ttyUSB0", false},
      {"/dev/tcp:x:1", false},
      {"tcpx:tnc:1", false},
      {"telnet:tnc:23", false},
      {"rfc2217", false},
      {"", false},
      {"./tcp:tnc:1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_network_port(c.name), c.network) << c.name;
}

TEST(NetAddress, HostAndPortOfEachForm) {
  const struct {
    const char* name;
    // The third value is true where the host was written in brackets. The brackets themselves are
    // dropped, but a zone such as %eth0 stays in the host, and the host keeps its case.
    NetAddress want;
  } cases[] = {
      {"tcp:localhost:4001", {NetProtocol::Raw, "localhost", false, 4001}},
      {"rfc2217:tnc.example.org:2000", {NetProtocol::Rfc2217, "tnc.example.org", false, 2000}},
      {"tcp:127.0.0.1:1", {NetProtocol::Raw, "127.0.0.1", false, 1}},
      {"RFC2217:10.1.2.3:65535", {NetProtocol::Rfc2217, "10.1.2.3", false, 65535}},
      {"tcp:[::1]:23", {NetProtocol::Raw, "::1", true, 23}},
      {"rfc2217:[fe80::1%eth0]:7000", {NetProtocol::Rfc2217, "fe80::1%eth0", true, 7000}},
      {"tcp:[2001:db8::42]:08000", {NetProtocol::Raw, "2001:db8::42", true, 8000}},
      {"tcp:TNC-Shack:4001", {NetProtocol::Raw, "TNC-Shack", false, 4001}},
      // Dire Wolf's port may be left out.
      {"agw:localhost", {NetProtocol::Agw, "localhost", false, 8000}},
      {"agw:localhost:8010", {NetProtocol::Agw, "localhost", false, 8010}},
      {"Agw:127.0.0.1", {NetProtocol::Agw, "127.0.0.1", false, 8000}},
      {"agw:[::1]", {NetProtocol::Agw, "::1", true, 8000}},
      {"agw:[::1]:8001", {NetProtocol::Agw, "::1", true, 8001}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ports are read as decimal even with a leading zero: "08000" gives 8000. Only the agw rows
    // may omit the port, which then becomes 8000.
    EXPECT_EQ(parse_net_address(c.name), c.want);
  }
}

// The twenty-digit port does not fit in 64 bits, so it checks that an overflowing number is still
// reported as over 65535 and does not wrap into range. A host with bare colons is refused because
// its last colon could belong to the address or to the port.
TEST(NetAddress, MalformedNamesAreError68WithTheReason) {
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {
      {"tcp:", "no :PORT after the host"},
      {"tcp:tnc", "no :PORT after the host"},
      {"tcp:tnc:", "no port number"},
      {"tcp::4001", "no host"},
      {"tcp:tnc:0", "port 0"},
      {"tcp:tnc:65536", "over 65535"},
      {"tcp:tnc:99999999999999999999", "over 65535"},
      {"tcp:tnc:40o1", "not a number"},
      {"tcp:tnc:+4001", "not a number"},
      {"tcp:tnc:4001 ", "not a number"},
      {"tcp:tnc:-1", "not a number"},
      {"tcp:::1:23", "in brackets"},
      {"tcp:fe80::1:23", "in brackets"},
      {"tcp:[::1", "no ]"},
      {"tcp:[::1]23", "no :PORT after the address"},
      {"tcp:[::1]", "no :PORT after the address"},
      {"tcp:[]:23", "no host"},
      {"rfc2217:[::1]:", "no port number"},
      {"/dev/ttyS0", "not a network port"},
      {"agw:", "no host"},
      {"agw::8000", "no host"},
      {"agw:localhost:", "no port number"},
      {"agw:localhost:0", "port 0"},
      {"agw:[::1]8000", "no :PORT after the address"},
      {"agw:::1", "in brackets"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parse_net_address(c.name);
      // This records a failure without throwing or returning, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const KError& e) {
      EXPECT_EQ(e.code, err::kDeviceUnavailable);
      // The name comes back exactly as given, including the trailing space of "tcp:tnc:4001 ".
      EXPECT_EQ(e.failed, c.name);
      EXPECT_NE(e.reason.find(c.reason), std::string::npos) << e.reason;
      // The same advice is expected for every row, the agw names and /dev/ttyS0 included.
      EXPECT_NE(e.fix.find("tcp:HOST:PORT or rfc2217:HOST:PORT"), std::string::npos) << e.fix;
    }
  }
}

}  // namespace
}  // namespace kestav
