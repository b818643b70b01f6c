// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/serial_descriptor.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/kerror.h"

namespace kestav {
namespace {

// Turns the text of a serial descriptor into SerialSettings, or throws a KError that says what is
// wrong with it. The upper-cased text is cut at the colon into port and fields, and split() cuts
// the fields at the commas. Position gives the first four their meaning, and each keeps its
// default when empty or absent; whatever follows is an option, and there an empty one is an error.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t p = s.find(sep, start);
    // Empty pieces are kept so that later fields hold their places: "9600,,8" gives "9600", "" and
    // "8". Text without a separator gives one piece, even when it is empty.
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) return out;
    start = p + 1;
  }
}

// The options come from the sixth line of KESTAV.INI (the program adds its
// own after it), so that is where a bad one is put right.
[[noreturn]] void bad(const std::string& descriptor, const std::string& why) {
  throw KError(err::kBadFileName, "cannot open the serial port as " + descriptor, why,
               "The sixth line of KESTAV.INI holds one serial option such as LF or CD (several in double "
               "quotes, separated by commas); see FILES in man kestav");
}

bool all_digits(std::string_view s) {
  // all_of() is true for an empty range, hence the separate test for empty.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

SerialSettings parse_serial_descriptor(std::string_view descriptor) {
  std::string d(descriptor);
  // toupper() is defined only for unsigned char values and EOF, so the lambda takes its argument
  // as unsigned char.
  std::transform(d.begin(), d.end(), d.begin(), [](unsigned char c) { return std::toupper(c); });
  auto number = [&](std::string_view field) -> long {
    // Nine digits at most, 999999999, fit a 32-bit long, so stol() cannot throw out of range. A
    // sign is no digit, so negative numbers are refused too.
    if (!all_digits(field) || field.size() > 9) bad(d, "'" + std::string(field) + "' is not a number");
    return std::stol(std::string(field));
  };
  const size_t colon = d.find(':');
  if (colon == std::string::npos) bad(d, "the port is not followed by a colon");
  const std::string dev = d.substr(0, colon);
  // The length test comes first and makes dev[3] valid. COM0 and COM9 pass here and get the device
  // error below, while COM12 is a bad name.
  if (dev.size() != 4 || dev.compare(0, 3, "COM") != 0 || !std::isdigit(static_cast<unsigned char>(dev[3])))
    bad(d, "the port is not COM1 to COM4");
  SerialSettings s;
  s.port = dev[3] - '0';
  if (s.port < 1 || s.port > 4)
    throw KError(err::kDeviceUnavailable, "cannot open " + dev, "kestav has only COM1 to COM4");

  const std::vector<std::string> f = split(d.substr(colon + 1), ',');
  auto field = [&](size_t i) -> std::string { return i < f.size() ? f[i] : std::string(); };

  if (!field(0).empty()) {
    static constexpr long kSpeeds[] = {75,   110,  150,  300,   600,   1200,  1800,
                                       2400, 4800, 9600, 19200, 38400, 57600, 115200};
    const long sp = number(field(0));
    if (std::find(std::begin(kSpeeds), std::end(kSpeeds), sp) == std::end(kSpeeds))
      bad(d, "the speed " + field(0) + " is not one kestav can set");
    s.speed = sp;
  }
  if (!field(1).empty()) {
    if (field(1).size() != 1 || std::string_view("NEOMS").find(field(1)[0]) == std::string_view::npos)
      bad(d, "the parity " + field(1) + " is not N, E, O, M or S");
    s.parity = field(1)[0];
  }
  if (!field(2).empty()) {
    const long b = number(field(2));
    if (b < 5 || b > 8) bad(d, "the data bits are not 5 to 8");
    s.data_bits = static_cast<int>(b);
  }
  if (!field(3).empty()) {
    const long b = number(field(3));
    if (b != 1 && b != 2) bad(d, "the stop bits are not 1 or 2");
    s.stop_bits = static_cast<int>(b);
  }
  for (size_t i = 4; i < f.size(); ++i) {
    const std::string& o = f[i];
    if (o.empty()) bad(d, "an option is empty");  // an empty sixth line, a trailing comma
    if (o.size() < 2) bad(d, "the option " + o + " is not one kestav knows");
    const std::string word = o.substr(0, 2);
    const std::string arg = o.substr(2);
    // "CD500" sets 500 and a bare "CD" sets 0. For CS and DS the bare word thus turns off the
    // default of 1000. When an option is repeated, the last one counts.
    auto timeout = [&]() -> int { return arg.empty() ? 0 : static_cast<int>(number(arg)); };
    // With an argument, as in "RS1", no branch matches and the last else refuses the option.
    if (word == "RS" && arg.empty()) {
      s.raise_rts = false;
    } else if (word == "CS") {
      s.cts_timeout_ms = timeout();
    } else if (word == "DS") {
      s.dsr_timeout_ms = timeout();
    } else if (word == "CD") {
      s.cd_timeout_ms = timeout();
    } else if (word == "LF" && arg.empty()) {
      s.line_feed = true;
    } else if (word == "PE" && arg.empty()) {
      s.parity_check = true;
    } else if (word == "IR") {
      // The number is checked but not stored. A bare "IR" reads as 0 and so fails the range test.
      const int irq = timeout();
      if (irq < 2 || irq > 15) bad(d, "the option " + o + " names no interrupt line 2 to 15");
    } else if ((word == "DT" || word == "FE" || word == "ME") && arg.empty()) {
      // accepted, no effect here
    } else {
      bad(d, "the option " + o + " is not one kestav knows");
    }
  }
  return s;
}

}  // namespace kestav
