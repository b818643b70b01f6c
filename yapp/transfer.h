// SPDX-License-Identifier: GPL-3.0-or-later
// What the two YAPP transfers share: the one wait of their protocol loops,
// the matcher for a two-byte answer, the TNC's way into transparent mode
// and out of it, and the way out after a failure.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "core/app.h"

namespace kestav::yapp {

// What the transfer's wait ended with.
enum class Got { Byte, Stop, Deadline };

struct Next {
  Got got;
  uint8_t byte = 0;  // with Got::Byte
};

// Waits for the next byte of the serial channel, a stop request or the
// deadline, in that order of precedence: a CTRL-B waiting (the abort-key
// check runs on every pass) or a stop already requested comes before a
// deadline that has passed, which comes before a waiting byte. Other keys
// are dropped.
Next next_byte(App& app, std::optional<Nanos> deadline = std::nullopt);

// The same wait, leaving the byte in the receive queue: true once one is
// waiting, false on a stop request.
bool byte_arrives(App& app);

// Two bytes in order, the second not necessarily at once: the first arms
// the matcher, the second then completes the pair. With directly, any other
// byte after the first breaks it.
class PairMatcher {
 public:
  enum class Result { Waiting, Complete, Broken };

  PairMatcher(uint8_t first, uint8_t second, bool directly = false)
      : first_(first), second_(second), directly_(directly) {}

  Result feed(uint8_t b) {
    if (b == first_) {
      armed_ = true;
      return Result::Waiting;
    }
    if (!armed_) return Result::Waiting;
    if (b == second_) return Result::Complete;
    return directly_ ? Result::Broken : Result::Waiting;
  }
  // The first byte counted as seen (it came during an earlier wait).
  void arm() { armed_ = true; }
  void reset() { armed_ = false; }

 private:
  uint8_t first_, second_;
  bool directly_;
  bool armed_ = false;
};

// The break character, then each TNC command as a line.
void enter_transparent(App& app, std::initializer_list<std::string_view> commands);

// Out of transparent mode: the break character three times, 2 s for the
// TNC to take it, then the converse command.
void leave_transparent(App& app, std::string_view converse);

// A transfer left by a failure before its own ending (one the error handler
// retries among them): its disk channel is closed, the screen it found put
// back with the TNC window current at its cursor, the TNC taken out of
// transparent mode when it was put in (transparent, then cleared) and the
// port can still take it, and the stop request cleared. Failures of these
// steps are dropped, and the line label is kept: the failure that brought
// the transfer here is the one to report.
void abandon_transfer(App& app, int channel, const Screen::Cells& copy, bool& transparent,
                      std::string_view converse);

}  // namespace kestav::yapp
