// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration reader on arbitrary KESTAV.INI files: the seven header
// values, then the body of macro, label and TNC initialisation lines.
//
// A file is either read, refused with the four-line message that names the
// line of the first wrong value (every value before it being right), or
// fails with the code for a short file or a bad serial option. A file that
// is read has every header value from its list, opens the port with those
// settings, stores the macros and labels and sends every body line (a macro
// or label line as an empty line) as a reference splitting of the body says.
// The values read, written out again as a plain file, read back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/app_glue.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/run_folder.h"
#include "platform/kerror.h"

namespace kestav::fuzz {
namespace {

struct Field {
  int label;
  const char* ordinal;
  std::vector<std::string> accepted;
};

const Field kFields[] = {
    {15, "first", {"COM1", "COM2", "COM3", "COM4"}},
    {16,
     "second",
     {"75", "110", "150", "300", "600", "1200", "1800", "2400", "4800", "9600", "38400", "57600", "115200"}},
    {17, "third", {"N", "E", "M", "O", "S"}},
    {18, "forth", {"5", "6", "7", "8"}},
    {19, "fifth", {"1", "2"}},
    {20, "sixth", {"TINY2", "KPC4"}},
};

bool in_list(const std::string& v, const Field& f) {
  for (const auto& a : f.accepted)
    if (a == v) return true;
  return false;
}

std::vector<std::string> values(const ConfigReading& r) {
  return {r.port_name, r.speed, r.parity, r.data_bits, r.stop_bits, r.model};
}

void check_refused(const ConfigReading& r) {
  const std::vector<std::string> v = values(r);
  size_t i = 0;
  while (i < 6 && kFields[i].label != r.label) ++i;
  FUZZ_CHECK(i < 6, "refused at line label %d", r.label);
  for (size_t j = 0; j < i; ++j)
    FUZZ_CHECK(in_list(v[j], kFields[j]), "\"%s\" was accepted before the refusal at %d", v[j].c_str(),
               r.label);
  FUZZ_CHECK(!in_list(v[i], kFields[i]), "\"%s\" refused at %d", v[i].c_str(), r.label);
  const std::string problem = std::string("There is a problem with the ") + kFields[i].ordinal + " line";
  FUZZ_CHECK(r.screen.row_text(1).rfind(problem, 0) == 0, "message \"%s\" at label %d",
             r.screen.row_text(1).c_str(), r.label);
  FUZZ_CHECK(r.screen.row_text(2).rfind("It should be one of the following:-", 0) == 0, "second message row");
  FUZZ_CHECK(r.screen.row_text(4).rfind("Please edit it and try again", 0) == 0, "fourth message row");
}

// The body as the reader must see it: lines end at CR (an LF after it is
// part of the line end) or at an LF alone, CTRL-Z ends the file, a last
// line needs no line end.
std::vector<std::string> body_lines(std::string_view file, size_t start) {
  std::vector<std::string> lines;
  // A CTRL-Z that ended the last header value ends the file.
  if (start > 0 && file[start - 1] == '\x1a') return lines;
  size_t pos = start;
  while (pos < file.size() && file[pos] != '\x1a') {
    std::string line;
    bool ended = false;
    while (pos < file.size()) {
      const char b = file[pos++];
      if (b == '\x1a') {
        ended = true;
        break;
      }
      if (b == '\r') {
        if (pos < file.size() && file[pos] == '\n') ++pos;
        break;
      }
      if (b == '\n') break;
      line += b;
    }
    lines.push_back(line);
    if (ended) break;
  }
  return lines;
}

void check_read(const ConfigReading& r, const sim::SimPlatform& w, std::string_view file) {
  const std::vector<std::string> v = values(r);
  for (size_t i = 0; i < 6; ++i) FUZZ_CHECK(in_list(v[i], kFields[i]), "\"%s\" accepted", v[i].c_str());
  const SerialSettings& s = w.opened_with;
  FUZZ_CHECK(w.opens == 1 && s.port == r.port_name[3] - '0' && s.speed == std::atol(r.speed.c_str()) &&
                 s.parity == r.parity[0] && s.data_bits == r.data_bits[0] - '0' &&
                 s.stop_bits == r.stop_bits[0] - '0',
             "port opened as COM%d:%ld,%c,%d,%d for %s", s.port, s.speed, s.parity, s.data_bits, s.stop_bits,
             r.descriptor.c_str());
  if (r.model == "TINY2") FUZZ_CHECK(!s.raise_rts, "TINY2 raises RTS");

  std::array<std::string, 12> macros{}, labels{};
  std::string sent;
  const char* eol = s.line_feed ? "\r\n" : "\r";
  const std::string_view keys = "123456789ABC";
  for (const std::string& line : body_lines(file, static_cast<size_t>(r.body_start - 1))) {
    const size_t k =
        line.size() >= 2 && (line[0] == 'F' || line[0] == 'f') ? keys.find(line[1]) : std::string::npos;
    if (k == std::string::npos) {
      sent += line + eol;
      continue;
    }
    (line[0] == 'f' ? labels : macros)[k] = line.size() > 3 ? line.substr(3) : "";
    sent += eol;
  }
  for (size_t i = 0; i < 12; ++i)
    if (labels[i].empty()) labels[i] = macros[i];
  FUZZ_CHECK(w.sent == sent, "sent %s, the body says %s", hex(w.sent).c_str(), hex(sent).c_str());
  for (size_t i = 0; i < 12; ++i) {
    FUZZ_CHECK(r.macros[i] == macros[i], "macro %zu: \"%s\", the body says \"%s\"", i + 1,
               hex(r.macros[i]).c_str(), hex(macros[i]).c_str());
    FUZZ_CHECK(r.labels[i] == labels[i], "label %zu: \"%s\", the body says \"%s\"", i + 1,
               hex(r.labels[i]).c_str(), hex(labels[i]).c_str());
  }
}

// One header value as a line that reads back as that value.
std::string item_line(const std::string& v) {
  const bool quote = v.find(',') != std::string::npos || (!v.empty() && (v[0] == ' ' || v[0] == '"'));
  return (quote ? "\"" + v + "\"" : v) + "\r\n";
}

ConfigReading read(const std::string& file, sim::SimPlatform& w) {
  RunFolder::get().reset();
  RunFolder::get().write("KESTAV.INI", file);
  return read_configuration(w);
}

}  // namespace
}  // namespace kestav::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestav::fuzz;
  if (size > 8192) return 0;
  const std::string file(reinterpret_cast<const char*>(data), size);
  kestav::sim::SimPlatform w;
  const ConfigReading r = read(file, w);
  switch (r.outcome) {
    case ConfigReading::Refused:
      check_refused(r);
      return 0;
    case ConfigReading::Failed:
      if (!r.header_read)
        FUZZ_CHECK(r.error == kestav::err::kInputPastEnd, "header failed with %d at %d", r.error, r.label);
      else
        FUZZ_CHECK(r.label == 100 && r.error == kestav::err::kBadFileName, "body failed with %d at %d",
                   r.error, r.label);
      return 0;
    case ConfigReading::Read:
      check_read(r, w, file);
      break;
  }

  // The same values written plainly read back the same.
  std::string plain;
  for (const std::string& v : {r.port_name, r.speed, r.parity, r.data_bits, r.stop_bits, r.extra, r.model})
    plain += item_line(v);
  for (size_t i = 0; i < 12; ++i) {
    const char key = "123456789ABC"[i];
    if (!r.macros[i].empty()) plain += std::string("F") + key + " " + r.macros[i] + "\r\n";
    if (r.labels[i] != r.macros[i]) plain += std::string("f") + key + " " + r.labels[i] + "\r\n";
  }
  kestav::sim::SimPlatform w2;
  const ConfigReading again = read(plain, w2);
  FUZZ_CHECK(again.outcome == ConfigReading::Read && values(again) == values(r) && again.extra == r.extra &&
                 again.macros == r.macros && again.labels == r.labels && w2.opened_with == w.opened_with,
             "written plainly as %s it reads back otherwise", hex(plain).c_str());
  return 0;
}
