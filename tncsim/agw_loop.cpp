// SPDX-License-Identifier: GPL-3.0-or-later
#include "tncsim/agw_loop.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tncsim/agw_station.h"
#include "tncsim/station.h"

namespace tncsim {
namespace {

// Lines of a burst come one frame at a time over a radio, with the link's
// acknowledgements between them: a longer quiet than on the simulated link
// before the station answers a burst.
constexpr Nanos kReplyQuiet = 2 * kSecond;

// Returns 1 so that a caller can report an error and set the exit status in one expression, as
// `status = fail(...)` does below.
int fail(const std::string& msg) {
  std::fprintf(stderr, "tncsim: %s\n", msg.c_str());
  return 1;
}

// A connected socket to host:port, or -1 with the reason in `why`.
int connect_to(const std::string& host, int port, std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (rc != 0) {
    // getaddrinfo() gives its error as its return value with codes of its own, so gai_strerror()
    // reads it, not strerror().
    why = ::gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  // Stops at the first address that connects, because fd is then no longer negative. A failed
  // attempt puts fd back to -1 for the next address, so -1 after the loop means that none worked.
  for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      // Taken before close(), which may overwrite errno.
      why = std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(list);
  return fd;
}

}  // namespace

int run_agw_station(const Options& opt, ByteLog& log, Watch& watch) {
  const std::string where = opt.agw_host + ":" + std::to_string(opt.agw_port);
  std::string why;
  const int fd = connect_to(opt.agw_host, opt.agw_port, why);
  if (fd < 0) return fail("cannot reach Dire Wolf's AGW server at " + where + ": " + why);

  const Nanos t0 = monotonic();
  // Time since t0. Both callbacks below capture it by reference and stamp log entries with it, so
  // it must be brought up to date before each call into the client.
  Nanos now = 0;
  log.header("tncsim started as a client of Dire Wolf at " + where + ", station " + opt.call + ", folder " +
             opt.dir);
  Station::Config sc;
  sc.call = opt.call;
  sc.dir = opt.dir;
  sc.reply_quiet = kReplyQuiet;
  Station station(sc, [&](const std::string& n) { log.note(now, n); });
  // The client keeps a reference to `station`, so the station is declared first and is destroyed
  // last.
  AgwStation client(station, [&](AgwStation::Stream s, std::string_view bytes) {
    if (s == AgwStation::Stream::Note)
      log.note(now, bytes);
    else
      log.bytes(now, s == AgwStation::Stream::ToStation ? "T>S" : "S>T", bytes);
  });
  client.start(now);

  std::string out;
  bool announced = false;
  int status = 0;
  std::vector<char> buf(size_t{64} << 10);
  for (;;) {
    now = monotonic() - t0;
    // Runs before the output is taken below, so that frames which fall due now leave in this same
    // turn and do not wait for the next event.
    client.advance(now);
    log.flush(now);
    if (!client.failure().empty()) {
      status = fail(client.failure());
      break;
    }
    if (client.registered() && !announced) {
      std::printf("%s registered at %s\n", opt.call.c_str(), where.c_str());
      std::fflush(stdout);
      announced = true;
    }
    // Appended behind what an earlier send() left over. The bytes thus stay in order and a frame
    // sent in part is continued where it stopped.
    out += client.take_to_server();
    while (!out.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
      // would end the process. MSG_DONTWAIT keeps this one call from blocking, as the socket
      // itself is a blocking one.
      const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0)
        out.erase(0, static_cast<size_t>(n));
      else if (n < 0 && errno == EINTR)
        continue;
      else
        break;  // full: wait for room (or the error shows at the next read)
    }

    // The earlier of the client's and the log's deadlines counts: with 5.0 s and 4.2 s the wait
    // ends at 4.2 s. Both count from t0, which is added back for the wait.
    std::optional<Nanos> deadline = client.next_deadline();
    if (const auto d = log.next_deadline(); d && (!deadline || *d < *deadline)) deadline = d;
    // POLLOUT is asked for only while output is left over. A socket with room is writable all the
    // time, and the wait would return at once in every turn.
    const short revents = watch.wait(fd, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)),
                                     deadline ? std::optional<Nanos>(t0 + *deadline) : std::nullopt);
    if (!watch.ending().empty()) {
      log.note(monotonic() - t0, watch.ending());
      if (watch.failed()) status = fail(watch.ending());
      break;
    }
    // A hang-up or an error also goes on to recv(), which returns the end or the errno that
    // finishes the loop. With none of these bits, the next turn deals with output and deadlines.
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n > 0) {
      // The wait may have been long, so the time is read again before the received bytes are
      // stamped and handled.
      now = monotonic() - t0;
      client.from_server(std::string_view(buf.data(), static_cast<size_t>(n)), now);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      const std::string reason = n == 0 ? "closed" : std::strerror(errno);
      log.note(monotonic() - t0, "the connection to Dire Wolf ended: " + reason);
      status = fail("the connection to Dire Wolf at " + where + " ended: " + reason);
      break;
    }
  }
  // Writes the open lines however short a time they have waited, before the caller gets the log
  // back.
  log.flush(monotonic() - t0, true);
  ::close(fd);
  return status;
}

}  // namespace tncsim
