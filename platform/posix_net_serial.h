// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port as a TCP connection to a serial server on another machine
// (ser2net, a TNC emulator): tcp:HOST:PORT or rfc2217:HOST:PORT
// (platform/net_address.h).
//
// Principles of operation. The name is resolved (getaddrinfo) and each of
// its addresses is tried in turn with a non-blocking connect() until one
// answers, all within one deadline. The socket stays non-blocking for its
// whole life, exactly like the tty of PosixSerial: fill() takes what the
// kernel holds into the receive queue and never waits, fd() is the socket
// for the one wait, and write() and push() never block (write() buffers,
// and hands the buffer to the socket without waiting once it grows past a
// few KiB). Only the opening and the destructor wait, each to a deadline.
// TCP_NODELAY is set: the program gathers its own output and flushes it
// before it waits, so there is nothing for Nagle's algorithm to gather.
//
// Reading in bursts. A server hands on a flood in pieces of a few KiB a
// millisecond or so apart, and every read costs a trip through the TCP
// stack (the acknowledgement, and on the loopback the server's next
// segments, go out in the reader's time): read as they come, the pieces
// cost several times what the same text costs from a local tty. So once a
// fill() has brought data and emptied the socket, the device asks the one
// wait (SerialDevice::hold_reads_until) to leave the socket alone for kHold,
// keys and signals still watched, and the next fill() takes all that came
// meanwhile. The first bytes after a quiet spell are
// read at once; text that follows text comes at most kHold later.
//
// rfc2217: the connection speaks telnet (platform/telnet_codec.h). The
// client asks for BINARY both ways and offers COM-PORT-OPTION; once the
// server has answered that offer (still within the deadline) the line
// settings follow: speed, data bits, parity, stop bits, no flow control,
// DTR on, RTS on unless RS. A server that refuses the option is no serial
// server, and the open fails. The server's acknowledgements and its
// notifications are read and dropped. The modem-line time-outs (CS, DS, CD)
// are not watched here; the program's own descriptors turn them off.
//
// There is no lock file: the server decides who may use its port.
//
// Closing: what is buffered is handed over, the sending side is shut, and
// what still arrives is read and dropped until the server has acknowledged
// every byte (or closed, or the close time-out ran out), so the last bytes
// are not lost to a reset: a socket closed with unread input resets the
// connection.
//
// A server that turns the client away says why in one line and closes the
// connection (ser2net: "Port already in use", "Device open failure: ...");
// when that line is all the connection brought, the error's reason quotes
// it.
//
// Errors (KError): 68 the name is malformed ("cannot open PORT"), cannot
// be resolved, the connection is refused or does not come about before the
// deadline, or the server does not speak RFC 2217 ("cannot connect to
// PORT"); 57 the connection failed or was closed while in use ("lost PORT";
// sticky: every later use fails too). PORT is the port as the user named it
// ("COM1 = rfc2217:shack-pi:4001, from KESTAV_COM1"); each error has the
// system's reason (the errno's or the resolver's text, or the protocol's
// fault in words) and the usual fix (usual_fixes.h), which names the host
// and the server.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/net_address.h"
#include "platform/platform.h"
#include "platform/receive_queue.h"
#include "platform/telnet_codec.h"
#include "platform/usual_fixes.h"

namespace kestav {

// A socket address as connect() takes it.
struct NetPeer {
  sockaddr_storage address{};
  socklen_t length = 0;
};

struct NetSerialOptions {
  // Resolving, connecting and (rfc2217) the server's answer to the option.
  int connect_timeout_ms = 5000;
  // How long the destructor may spend handing over buffered output.
  int close_timeout_ms = 2000;
  // Where the name came from, for the words of an error.
  PortSource source = PortSource::Given;
};

class NetSerial : public SerialDevice {
 public:
  NetSerial(const std::string& name, const SerialSettings& s, const NetSerialOptions& o = {});
  ~NetSerial() override;
  NetSerial(const NetSerial&) = delete;
  NetSerial& operator=(const NetSerial&) = delete;

  size_t queued() const override { return rx_.size(); }
  size_t fill() override;
  size_t read(uint8_t* buf, size_t n) override { return rx_.read(buf, n); }
  // Buffers; never blocks.
  void write(const uint8_t* data, size_t n) override;
  int fd() const override { return fd_; }

  // Hands buffered output to the socket without blocking; returns the bytes
  // still buffered.
  size_t push() override;
  // Bytes written but not yet handed to the socket (as they go on the
  // wire: in rfc2217 an escaped IAC counts twice, telnet answers count too).
  size_t unsent() const override { return tx_.size(); }
  // Drops what is still buffered (in rfc2217 the rest of a telnet command
  // already begun, and the answers the server waits for, still go).
  void discard_output() override;
  // The connection failed or was closed in use.
  bool lost() const override { return !failure_.empty(); }

  const std::string& name() const { return name_; }
  // "COM1 = tcp:tnc:4001, from KESTAV_COM1", as the errors name the port.
  const std::string& described() const { return described_; }
  const NetAddress& address() const { return address_; }
  uint64_t overrun() const { return rx_.overrun(); }
  // The address the connection went to (for NetProbe).
  const NetPeer& peer() const { return peer_; }

  // kHold after the last fill() that brought data and emptied the socket:
  // until then the one wait need not watch the socket, and the next fill()
  // reads what came meanwhile in one go.
  std::optional<Nanos> hold_reads_until() const override { return hold_until_; }
  static constexpr Nanos kHold = 5'000'000;

  static constexpr size_t kWriteBuffer = 4096;

 private:
  // What one recv() brought.
  struct Received {
    size_t bytes = 0;  // taken from the socket (data and telnet commands)
    bool closed = false;
    int error = 0;  // errno other than EAGAIN and EINTR
  };
  Received receive(size_t max);
  void connect_to(Nanos deadline);
  void negotiate(const SerialSettings& s, Nanos deadline);
  // Hands over all buffered output by the deadline; false if it passed.
  bool drain(Nanos deadline);
  void close_gracefully();
  [[noreturn]] void fail(int e);
  [[noreturn]] void cannot_connect(const std::string& why, const std::string& fix);
  // Why the connection ended, in words (e: the errno, 0 when the server
  // closed it): a server that turns a client away (ser2net: "Port already
  // in use") sends one line and closes, and the line is quoted.
  std::string closed_reason(int e) const;
  // The usual fix for a connection that failed while opening or in use.
  std::string closed_fix(bool opening) const;

  std::string name_;
  std::string described_;  // "COM1 = tcp:tnc:4001, from KESTAV_COM1"
  NetAddress address_;
  int fd_ = -1;
  std::string failure_;  // why the connection failed in use; empty while it works
  std::string failure_fix_;
  // The first data the connection brought, while there is little of it.
  std::string first_text_;
  size_t received_ = 0;  // data bytes received in all
  int close_timeout_ms_ = 2000;
  ReceiveQueue rx_;
  telnet::TelnetOutput tx_;
  std::optional<telnet::TelnetDecoder> decoder_;  // rfc2217 only
  std::vector<uint8_t> answers_;
  std::unique_ptr<uint8_t[]> scratch_;
  // A failure that came after data in the same fill(): reported by the next.
  std::optional<int> pending_failure_;
  std::optional<Nanos> hold_until_;
  NetPeer peer_;
};

// Blocks until fd has input (or has hung up) or the deadline passes; false
// then. A signal only shortens one step.
bool await_input(int fd, Nanos deadline);

// Whether the server of a network port that was lost takes connections
// again: asked over and over (every half second, say) while the program
// waits for the port to come back, and never blocking. Each call moves one
// step: start a non-blocking connect to the address the lost connection
// went to (no name is looked up, so a resolver that hangs cannot stop the
// program); see whether it came about; then, a call later, whether the
// server has kept it open, since a server that cannot open its device
// accepts and at once closes again (ser2net: "Device open failure"). Only
// a connection still open then counts; it is closed, and the port is
// opened afresh by whoever asked.
class NetProbe {
 public:
  NetProbe(std::string name, const NetPeer& peer) : name_(std::move(name)), peer_(peer) {}
  ~NetProbe() { reset(); }
  NetProbe(const NetProbe&) = delete;
  NetProbe& operator=(const NetProbe&) = delete;

  const std::string& name() const { return name_; }
  bool present();

 private:
  void reset();

  static constexpr Nanos kConnectPatience = 5 * kSecond;

  std::string name_;
  NetPeer peer_;
  int fd_ = -1;
  bool connected_ = false;
  Nanos started_ = 0;  // when the connect began
};

}  // namespace kestav
