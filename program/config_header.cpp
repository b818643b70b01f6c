// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/config_header.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "core/error_handler.h"

namespace kestav {
namespace {

// Line labels of the header steps.
constexpr int kLabelOpen = 10, kLabelPort = 15, kLabelSpeed = 16, kLabelParity = 17, kLabelDataBits = 18,
              kLabelStopBits = 19, kLabelModel = 20, kLabelSerial = 100;

// One rule for a header line. accepted decides, while list is only the text shown to the user, so
// a new value must be entered in both. The views need storage that outlives them; string literals
// provide it.
struct HeaderCheck {
  std::vector<std::string_view> accepted;
  const char* problem;
  const char* list;
};

// The names are in capitals because the value is passed through upper() before the comparison.
const HeaderCheck kPort{{"COM1", "COM2", "COM3", "COM4"},
                        "There is a problem with the first line of your KESTAV.INI file",
                        "COM1 COM2 COM3 COM4"};
// Speeds are compared as text and not as numbers, so "09600" is refused although it means 9600.
const HeaderCheck kSpeed{
    {"75", "110", "150", "300", "600", "1200", "1800", "2400", "4800", "9600", "38400", "57600", "115200"},
    "There is a problem with the second line of your KESTAV.INI file",
    "75 110 150 300 600 1200 1800 2400 4800 9600 38400 57600 115200"};
const HeaderCheck kParity{
    {"N", "E", "M", "O", "S"}, "There is a problem with the third line of your KESTAV.INI file", "M E N S O"};
const HeaderCheck kDataBits{
    {"5", "6", "7", "8"}, "There is a problem with the forth line of your KESTAV.INI file", "5 6 7 8"};
const HeaderCheck kStopBits{
    {"1", "2"}, "There is a problem with the fifth line of your KESTAV.INI file", "1 2"};
const HeaderCheck kModel{
    {"TINY2", "KPC4"}, "There is a problem with the sixth line of your KESTAV.INI file", "TINY2 or KPC4"};

std::string upper(std::string s) {
  // The unsigned char parameter matters: toupper is undefined for the negative values a plain char
  // can hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

bool accepted(const std::string& value, const HeaderCheck& c) {
  return std::find(c.accepted.begin(), c.accepted.end(), value) != c.accepted.end();
}

// When a first line is right but for control bytes at its end (a line end
// of some other system), the words that say so; empty otherwise. Trailing
// blanks alone are a value of their own, not a line end.
std::string line_end_words(const std::string& value) {
  // Steps back over blanks and control bytes and notes whether a control byte was among them.
  // "COM1" followed by byte 26 leaves keep at 4 and gives "Its lines end in CHR 26, not in CR LF
  // or LF".
  size_t keep = value.size();
  bool control = false;
  while (keep > 0) {
    const auto b = static_cast<unsigned char>(value[keep - 1]);
    if (b != ' ' && b >= 32 && b != 127) break;
    control |= b != ' ';
    --keep;
  }
  // The remainder must be a valid port name; otherwise the value itself is wrong and the line end
  // is not to blame.
  if (!control || !accepted(value.substr(0, keep), kPort)) return {};
  std::string bytes;
  constexpr size_t kShown = 3;
  for (size_t i = keep; i < value.size() && i < keep + kShown; ++i)
    bytes += " CHR " + std::to_string(static_cast<unsigned char>(value[i]));
  // At most three bytes are spelled out; the dots stand for the rest.
  if (value.size() - keep > kShown) bytes += " ...";
  return "Its lines end in" + bytes + ", not in CR LF or LF";
}

// Returns only for an accepted value, so the caller may use it unchecked afterwards. Otherwise it
// prints the message, closes everything and leaves by an exception with status 1.
void check(App& app, const std::string& value, const HeaderCheck& c) {
  if (accepted(value, c)) return;
  Screen& s = app.scr();
  s.clear();
  for (const char* line :
       {c.problem, "It should be one of the following:-", c.list, "Please edit it and try again"}) {
    s.print(line);
    s.newline();
  }
  // Compares addresses, not contents: the extra words appear only when the caller passes kPort
  // itself, not a copy.
  if (&c == &kPort) {
    if (const std::string words = line_end_words(value); !words.empty()) {
      s.print(words);
      s.newline();
    }
  }
  app.svc.close_all();
  throw ExitWithStatus{1};
}

}  // namespace

void read_config_header(App& app) {
  Files& f = app.svc.files;
  Config& c = app.config;
  // The label is set before the step it belongs to, so that it already names this step if the step
  // throws.
  app.label = kLabelOpen;
  f.open(2, "KESTAV.INI", Files::Mode::Input);
  app.label = kLabelPort;
  // Each read_item() takes the next item of channel 2, so these reads must keep the order of the
  // file.
  c.port_name = upper(f.read_item(2));
  check(app, c.port_name, kPort);
  app.label = kLabelSpeed;
  c.speed = f.read_item(2);
  check(app, c.speed, kSpeed);
  app.label = kLabelParity;
  c.parity = upper(f.read_item(2));
  check(app, c.parity, kParity);
  app.label = kLabelDataBits;
  c.data_bits = f.read_item(2);
  check(app, c.data_bits, kDataBits);
  app.label = kLabelStopBits;
  c.stop_bits = f.read_item(2);
  check(app, c.stop_bits, kStopBits);
  app.label = kLabelModel;
  // The only item taken without a check and in the case it was written; the label of the model
  // step covers it too.
  c.extra = f.read_item(2);
  // With 9600, N, 8, 1 and an extra item X this gives COM1:9600,N,8,1,X.
  c.line_settings =
      c.port_name + ":" + c.speed + "," + c.parity + "," + c.data_bits + "," + c.stop_bits + "," + c.extra;
  c.model = upper(f.read_item(2));
  check(app, c.model, kModel);
  // The descriptor extends line_settings, so the user's option comes before the fixed ones. Only
  // TINY2 gets RS; check() has left KPC4 as the one other model.
  c.descriptor = c.line_settings + (c.model == "TINY2" ? ",RS,DS0,CS0,CD" : ",DS0,CS0,CD");
}

void open_serial_channel(App& app) {
  app.label = kLabelSerial;
  // Needs read_config_header() to have run, since the descriptor is filled in there.
  app.svc.serial.open(app.config.descriptor);
}

}  // namespace kestav
