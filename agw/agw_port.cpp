// SPDX-License-Identifier: GPL-3.0-or-later
#include "agw/agw_port.h"

#include <cstdio>
#include <vector>

#include "platform/kerror.h"
#include "platform/usual_fixes.h"

namespace kestav {
namespace {

namespace agw = tnc::agw;

tnc::Tnc::Config interpreter_config() {
  tnc::Tnc::Config c;
  c.mycall_registers = true;
  return c;
}

// The machine's local time as DAYTIME takes it: yymmddhhmmss.
std::string daytime_of(const LocalTime& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02d", t.year % 100, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

AgwPort::AgwPort(std::unique_ptr<SerialDevice> link, Clock& clock,
                 const std::function<bool(Nanos)>& await_input, AgwPortOptions options)
    : link_(std::move(link)), clock_(clock), options_(std::move(options)), tnc_(interpreter_config()) {
  const std::string cannot = "cannot connect to " + options_.described;
  tnc_.set_daytime(daytime_of(clock_.local_now()), clock_.monotonic());
  send(agw::version_request());
  monitor(true);
  const Nanos deadline = clock_.monotonic() + static_cast<Nanos>(options_.answer_timeout_ms) * 1'000'000;
  try {
    link_->push();
    while (!answered_) {
      if (!await_input(deadline))
        throw KError(err::kDeviceUnavailable, cannot, "Dire Wolf took the connection but does not answer",
                     agw_no_answer_fix(options_.address));
      link_->fill();
      take_frames(clock_.monotonic());
    }
  } catch (const KError& e) {
    if (e.code == err::kDeviceUnavailable) throw;
    // The connection failed or the server spoke no AGW while opening.
    throw KError(err::kDeviceUnavailable, cannot, e.reason, net_closed_at_open_fix(options_.address));
  }
  service(clock_.monotonic());
}

// ---- the connection

void AgwPort::fail(const std::string& reason) {
  if (failure_.empty()) failure_ = reason;
  throw KError(err::kDeviceIoError, "lost " + options_.described, failure_, net_lost_fix(options_.address));
}

void AgwPort::send(const agw::Frame& f) {
  const std::string bytes = agw::encode(f);
  link_->write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

size_t AgwPort::fill() {
  if (!failure_.empty()) fail(failure_);
  link_->fill();
  const Nanos now = clock_.monotonic();
  take_frames(now);
  service(now);
  return rx_.size();
}

void AgwPort::write(const uint8_t* data, size_t n) {
  const Nanos now = clock_.monotonic();
  tnc_.from_host(std::string_view(reinterpret_cast<const char*>(data), n), now);
  service(now);
}

std::optional<Nanos> AgwPort::next_deadline() const {
  std::optional<Nanos> d = tnc_.next_deadline();
  if (poll_ && !asking_) d = d ? std::min(*d, *poll_) : *poll_;
  return d;
}

// Frames are taken out after each piece that is fed, so that the decoder
// holds one piece and a frame begun, not all that one fill() brought.
void AgwPort::take_frames(Nanos now) {
  uint8_t buf[4096];
  while (size_t n = link_->read(buf, sizeof buf)) {
    decoder_.feed(std::string_view(reinterpret_cast<const char*>(buf), n));
    while (std::optional<agw::Frame> f = decoder_.next()) on_frame(*f, now);
    if (decoder_.broken()) break;
  }
  if (decoder_.broken()) fail("Dire Wolf sent a frame longer than any of its own: the AGW stream is broken");
}

// ---- Dire Wolf's frames

void AgwPort::on_frame(const agw::Frame& f, Nanos now) {
  switch (f.kind) {
    case 'R':
      answered_ = true;
      break;
    case 'X':
      tnc_.mycall_registered(f.call_from, agw::registration_result(f).value_or(false));
      break;
    case 'C':  // a link is up: "*** CONNECTED With Station X" (ours) or "... To Station X" (theirs)
      if (contains(agw::text_of(f), "CONNECTED To")) {
        if (!tnc_.link_incoming(f.call_from, now)) send(agw::disconnect(f.port, f.call_to, f.call_from));
      } else if (tnc_.connecting() && f.call_from == tnc_.remote()) {
        tnc_.link_up(f.call_from);
      } else {  // a connect given up meanwhile: nobody here wants that link any more
        send(agw::disconnect(f.port, f.call_to, f.call_from));
      }
      outstanding_ = 0;
      break;
    case 'd':  // "*** DISCONNECTED From Station X", or "... RETRYOUT With X" when the retries ran out
      if (f.call_from != tnc_.remote()) break;  // a station that was turned away
      if (contains(agw::text_of(f), "RETRYOUT"))
        tnc_.link_failed();
      else
        tnc_.link_down();
      outstanding_ = 0;
      poll_.reset();
      break;
    case 'D':
      tnc_.monitored(tnc::Tnc::Heard{f.call_from, f.call_to, {}, std::nullopt}, now);
      if (tnc_.connected() && f.call_from == tnc_.remote()) tnc_.from_radio(f.data);
      break;
    case 'U':
      if (std::optional<agw::MonitorText> m = agw::monitor_text(f))
        tnc_.monitored(tnc::Tnc::Heard{f.call_from, f.call_to, std::move(m->via), std::move(m->info)}, now);
      break;
    case 'Y':
      if (const std::optional<uint32_t> count = agw::count_of(f); count && asking_) {
        asking_ = false;
        outstanding_ = *count + static_cast<uint32_t>(sent_ - sent_at_ask_);
        if (outstanding_ > 0)
          poll_ = now + kPoll;
        else
          poll_.reset();
      }
      break;
    default:  // kinds this port does not use
      break;
  }
}

// ---- the interpreter's requests and data

void AgwPort::carry_out(const tnc::Tnc::LinkRequest& r) {
  using Kind = tnc::Tnc::LinkRequest::Kind;
  const uint8_t port = options_.radio_port;
  switch (r.kind) {
    case Kind::Register:
      send(agw::register_call(port, r.call));
      break;
    case Kind::Unregister:
      send(agw::unregister_call(port, r.call));
      break;
    case Kind::Connect:
      send(r.via.empty() ? agw::connect(port, tnc_.mycall(), r.call)
                         : agw::connect_via(port, tnc_.mycall(), r.call, r.via));
      break;
    case Kind::Disconnect:
      send(agw::disconnect(port, tnc_.mycall(), r.call));
      // A connect still being tried ends here; an established link when
      // Dire Wolf says it has ended.
      if (!tnc_.connected()) tnc_.link_down();
      break;
  }
}

uint32_t AgwPort::limit() const {
  return static_cast<uint32_t>(2 * tnc_.value("MAXFRAME"));
}

void AgwPort::ask_outstanding() {
  send(agw::outstanding_request(options_.radio_port, tnc_.mycall(), tnc_.remote()));
  asking_ = true;
  sent_at_ask_ = sent_;
  poll_.reset();
}

void AgwPort::send_data(Nanos now) {
  if (!tnc_.connected()) {  // nothing is outstanding on a link that is not there
    outstanding_ = 0;
    poll_.reset();
    return;
  }
  bool sent = false;
  while (tnc_.tx_pending() > 0 && outstanding_ < limit()) {
    send(agw::data(options_.radio_port, tnc_.mycall(), tnc_.remote(), tnc_.transmit(tnc_.paclen())));
    ++outstanding_;
    ++sent_;
    sent = true;
  }
  if (sent && !asking_) ask_outstanding();
  if (poll_ && !asking_ && now >= *poll_) ask_outstanding();
}

void AgwPort::monitor(bool on) {
  if (on == monitoring_) return;
  send(agw::monitor_toggle(options_.radio_port));
  monitoring_ = on;
}

void AgwPort::service(Nanos now) {
  tnc_.tick(now);
  while (std::optional<tnc::Tnc::LinkRequest> r = tnc_.take_link_request()) carry_out(*r);
  monitor(!tnc_.connected());
  send_data(now);
  tnc_.link_backlog(tnc_.connected() && outstanding_ >= limit());
  const std::string out = tnc_.take_to_host();
  rx_.append(reinterpret_cast<const uint8_t*>(out.data()), out.size());
}

PortWrapper agw_port_kind() {
  return [](std::unique_ptr<SerialDevice> connection, const PortOpening& o) -> std::unique_ptr<SerialDevice> {
    return std::make_unique<AgwPort>(std::move(connection), o.clock, o.await_input,
                                     AgwPortOptions{o.described, o.address, o.answer_timeout_ms});
  };
}

}  // namespace kestav
