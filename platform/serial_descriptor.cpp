#include "platform/serial_descriptor.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/kerror.h"

namespace kestav {
namespace {

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) return out;
    start = p + 1;
  }
}

[[noreturn]] void bad() {
  throw KError(err::kBadFileName);
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

long number(std::string_view s) {
  if (!all_digits(s) || s.size() > 9) bad();
  return std::stol(std::string(s));
}

}  // namespace

SerialSettings parse_serial_descriptor(std::string_view descriptor) {
  std::string d(descriptor);
  std::transform(d.begin(), d.end(), d.begin(), [](unsigned char c) { return std::toupper(c); });
  const size_t colon = d.find(':');
  if (colon == std::string::npos) bad();
  const std::string dev = d.substr(0, colon);
  if (dev.size() != 4 || dev.compare(0, 3, "COM") != 0 || !std::isdigit(static_cast<unsigned char>(dev[3])))
    bad();
  SerialSettings s;
  s.port = dev[3] - '0';
  if (s.port < 1 || s.port > 4) throw KError(err::kDeviceUnavailable);

  const std::vector<std::string> f = split(d.substr(colon + 1), ',');
  auto field = [&](size_t i) -> std::string { return i < f.size() ? f[i] : std::string(); };

  if (!field(0).empty()) {
    static constexpr long kSpeeds[] = {75,   110,  150,  300,   600,   1200,  1800,
                                       2400, 4800, 9600, 19200, 38400, 57600, 115200};
    const long sp = number(field(0));
    if (std::find(std::begin(kSpeeds), std::end(kSpeeds), sp) == std::end(kSpeeds)) bad();
    s.speed = sp;
  }
  if (!field(1).empty()) {
    if (field(1).size() != 1 || std::string_view("NEOMS").find(field(1)[0]) == std::string_view::npos) bad();
    s.parity = field(1)[0];
  }
  if (!field(2).empty()) {
    const long b = number(field(2));
    if (b < 5 || b > 8) bad();
    s.data_bits = static_cast<int>(b);
  }
  if (!field(3).empty()) {
    const long b = number(field(3));
    if (b != 1 && b != 2) bad();
    s.stop_bits = static_cast<int>(b);
  }
  for (size_t i = 4; i < f.size(); ++i) {
    const std::string& o = f[i];
    if (o.size() < 2) bad();  // empty option, trailing comma
    const std::string word = o.substr(0, 2);
    const std::string arg = o.substr(2);
    auto timeout = [&]() -> int { return arg.empty() ? 0 : static_cast<int>(number(arg)); };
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
      const int irq = timeout();
      if (irq < 2 || irq > 15) bad();
    } else if ((word == "DT" || word == "FE" || word == "ME") && arg.empty()) {
      // accepted, no effect here
    } else {
      bad();
    }
  }
  return s;
}

}  // namespace kestav
