// SPDX-License-Identifier: GPL-3.0-or-later
#include "tncsim/sim.h"

#include <algorithm>
#include <cctype>

namespace tncsim {
namespace {

// At 1200 baud this span is worth 2 bytes (20 * 1200 / 10000, rounded down), at 9600 baud 19. It
// only spaces the wake-ups; advance() passes whatever has crossed whenever it runs.
constexpr Nanos kRadioBatch = 20 * kMilli;

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// With a buffer of 1000 the marks are 1000 and 200. Both are held to at least 1, so a buffer of 0
// to 4 still gives a low mark of 1.
Tnc::Config tnc_config(const SimConfig& c) {
  Tnc::Config t;
  t.high_water = std::max<size_t>(c.buffer, 1);
  t.low_water = std::max<size_t>(c.buffer / 5, 1);
  t.mycall = c.mycall;
  return t;
}

}  // namespace

// The station's notes come back through a callback that holds this object's address, so a Sim must
// stay where it was built.
Sim::Sim(const SimConfig& cfg, Trace trace)
    : trace_(std::move(trace)),
      station_call_(upper(cfg.station_call)),
      baud_(cfg.baud),
      tnc_(tnc_config(cfg)),
      station_(Station::Config{station_call_, cfg.dir, cfg.timing},
               [this](const std::string& n) { this->trace(Stream::Note, n); }),
      up_(cfg.baud),
      down_(cfg.baud) {
  if (cfg.connected) {
    tnc_.start_connected(station_call_);
    station_.connected(tnc_.mycall(), false);
  }
}

void Sim::from_host(std::string_view bytes, Nanos now) {
  tnc_.from_host(bytes, now);
  advance(now);
}

// disconnected() empties the station's send queue, so text still unsent is lost. For the station's
// own sign-off advance() therefore calls this only once that queue is empty.
void Sim::drop_link(const std::string& why) {
  trace(Stream::Note, why);
  station_.disconnected();
  tnc_.link_down();
}

void Sim::advance(Nanos now) {
  // Each round passes what is due; a round that moved bytes may have made
  // more due (an unlimited link answers at once), so go round until quiet.
  for (int round = 0; round < 10000; ++round) {
    bool moved = false;
    tnc_.tick(now);

    if (auto r = tnc_.take_link_request()) {
      if (r->kind == Tnc::LinkRequest::Kind::Connect) {
        const bool answers = upper(r->call) == station_call_;
        // Two short frames (SABM, UA) when answered; unanswered, the TNC
        // tries a few times before it gives up.
        const Nanos delay = baud_ <= 0 ? 0 : answers ? 2 * 20 * 10 * kSecond / baud_ : 3 * kSecond;
        // At 1200 baud two frames of 20 bytes take 400 / 1200 s, about a third of a second. At
        // unlimited speed the connect is due at once and the block below settles it in this same
        // round.
        connect_ = PendingConnect{r->call, now + delay, answers};
        trace(Stream::Note, "connect to " + r->call);
      } else {
        // A connect still waiting must not bring the link up after the disconnect.
        connect_.reset();
        drop_link("disconnect by the TNC");
      }
      moved = true;
    }
    if (connect_ && now >= connect_->due) {
      if (connect_->answers) {
        tnc_.link_up(connect_->call);
        station_.connected(tnc_.mycall());
        trace(Stream::Note, "connected to " + connect_->call);
      } else {
        tnc_.link_failed();
        trace(Stream::Note, "no answer from " + connect_->call);
      }
      connect_.reset();
      moved = true;
    }

    if (tnc_.connected()) {
      if (size_t n = up_.allow(now, tnc_.tx_pending())) {
        const std::string b = tnc_.transmit(n);
        trace(Stream::TncToStation, b);
        station_.receive(b, now);
        moved = true;
      }
      if (size_t n = down_.allow(now, station_.tx_pending())) {
        const std::string b = station_.transmit(n);
        trace(Stream::StationToTnc, b);
        tnc_.from_radio(b);
        moved = true;
      }
      // tick() may queue a late answer or more of a YAPP transfer; a changed count asks for
      // another round to carry it.
      const size_t before = station_.tx_pending();
      station_.tick(now, station_.tx_pending() == 0, tnc_.tx_pending() == 0);
      if (station_.tx_pending() != before) moved = true;
      if (station_.wants_disconnect() && station_.tx_pending() == 0) {
        drop_link("disconnect by the station");
        moved = true;
      }
    }
    if (!moved) break;
  }
  for (const size_t n : tnc_.take_bytes_after_xoff())
    trace(Stream::Note, std::to_string(n) + " bytes came after XOFF");
  to_host_ += tnc_.take_to_host();
}

std::string Sim::take_to_host() {
  to_host_ += tnc_.take_to_host();
  std::string out = std::move(to_host_);
  to_host_.clear();
  return out;
}

// The earliest time at which advance() has something to do, or none. A pacer gives a time only
// after allow() has seen bytes waiting, so advance() must have run since they were queued.
std::optional<Nanos> Sim::next_deadline() const {
  std::optional<Nanos> d;
  auto take = [&](std::optional<Nanos> x) {
    if (x && (!d || *x < *d)) d = x;
  };
  take(tnc_.next_deadline());
  if (connect_) take(connect_->due);
  if (tnc_.connected()) {
    // The radio's bytes are handed over in batches of a few milliseconds'
    // worth, as frames would come, not one wake-up per byte.
    take(up_.next(tnc_.tx_pending(), up_.batch_for(kRadioBatch)));
    take(down_.next(station_.tx_pending(), down_.batch_for(kRadioBatch)));
    take(station_.next_deadline());
  }
  return d;
}

}  // namespace tncsim
