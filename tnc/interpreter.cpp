// SPDX-License-Identifier: GPL-3.0-or-later
#include "tnc/interpreter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>

namespace tnc {

// Runs the computer's side of a TNC: from_host() sends each byte to the handler of the current
// mode, which edits a command, gathers a converse line or passes raw data. Bytes for the link wait
// in tx_ until transmit() takes them, while replies wait in out_ and XON/XOFF in flow_out_ until
// take_to_host(). Commands that concern the link only queue a request; the owner carries it out
// and reports back through link_up(), link_failed(), link_down() or mycall_registered(). Settings
// live in values_, indexed like kCommands. The owner must also call tick(), since the escape from
// transparent mode ends in silence.
enum class Kind { Bool, Number, Char, Action };
// None marks a plain setting, which execute() hands to setting(); the others each have a cmd_
// method.
enum class Act { None, Connect, Converse, Disconnect, Daytime, Display, Mheard, Mycall, Trans };

// One command. A typed word names it when it is the full name, an alias, or
// a prefix of the name at least min letters long; the first entry that fits
// wins, so the order below settles the one-letter abbreviations.
struct Tnc::Command {
  // Kept in upper case, because find_command() raises the typed word to upper case before
  // comparing.
  std::string_view name;
  size_t min;
  std::string_view alias;
  Kind kind;
  // lo and hi are the inclusive range that setting() accepts, and def is the value the constructor
  // loads. Action rows leave all three at 0.
  int lo, hi, def;
  Act act;
};

namespace {

constexpr int kOn = 1, kOff = 0;
constexpr size_t kMaxDigipeaters = 7;

// A row's position is also its index in values_, and find_command() refers to CONVERS as row 3, so
// a row inserted above it must change that number too. Order decides shared prefixes: "DIS" is
// DISCONNECT, and DISPLAY needs "DISP".
constexpr Tnc::Command kCommands[] = {
    {"8BITCONV", 4, "8", Kind::Bool, 0, 1, kOff, Act::None},
    {"AUTOLF", 2, "", Kind::Bool, 0, 1, kOn, Act::None},
    {"CONNECT", 1, "", Kind::Action, 0, 0, 0, Act::Connect},
    {"CONVERS", 4, "K", Kind::Action, 0, 0, 0, Act::Converse},
    {"CMDTIME", 2, "", Kind::Number, 0, 15, 1, Act::None},
    {"DISCONNECT", 1, "", Kind::Action, 0, 0, 0, Act::Disconnect},
    {"DAYTIME", 2, "", Kind::Action, 0, 0, 0, Act::Daytime},
    {"DISPLAY", 4, "", Kind::Action, 0, 0, 0, Act::Display},
    {"ECHO", 1, "", Kind::Bool, 0, 1, kOn, Act::None},
    {"FLOW", 1, "", Kind::Bool, 0, 1, kOn, Act::None},
    {"FRACK", 2, "", Kind::Number, 1, 15, 3, Act::None},
    {"MYCALL", 2, "", Kind::Action, 0, 0, 0, Act::Mycall},
    {"MONITOR", 1, "", Kind::Bool, 0, 1, kOn, Act::None},
    {"MAXFRAME", 3, "", Kind::Number, 1, 7, 4, Act::None},
    {"MHEARD", 2, "", Kind::Action, 0, 0, 0, Act::Mheard},
    {"PACLEN", 1, "", Kind::Number, 0, 255, 128, Act::None},
    {"RETRY", 2, "", Kind::Number, 0, 15, 10, Act::None},
    {"START", 3, "", Kind::Char, 0, 255, 0x11, Act::None},
    {"STOP", 3, "", Kind::Char, 0, 255, 0x13, Act::None},
    {"STREAMEV", 4, "", Kind::Bool, 0, 1, kOff, Act::None},
    {"TRANS", 1, "", Kind::Action, 0, 0, 0, Act::Trans},
    {"TRFLOW", 3, "", Kind::Bool, 0, 1, kOff, Act::None},
    {"TXDELAY", 3, "", Kind::Number, 0, 120, 30, Act::None},
    {"TXFLOW", 3, "", Kind::Bool, 0, 1, kOff, Act::None},
    {"USERS", 1, "", Kind::Number, 0, 10, 1, Act::None},
    {"XFLOW", 1, "", Kind::Bool, 0, 1, kOn, Act::None},
    {"XOFF", 3, "", Kind::Char, 0, 255, 0x13, Act::None},
    {"XON", 3, "", Kind::Char, 0, 255, 0x11, Act::None},
};

// A setting's place in the table, found at compile time: the hot paths read
// values_ by these, not by name.
consteval size_t index_of(std::string_view name) {
  size_t i = 0;
  while (i < std::size(kCommands) && kCommands[i].name != name) ++i;
  return i;
}
constexpr size_t k8BitConv = index_of("8BITCONV"), kAutoLf = index_of("AUTOLF"),
                 kCmdTime = index_of("CMDTIME"), kEcho = index_of("ECHO"), kFlow = index_of("FLOW"),
                 kMonitor = index_of("MONITOR"), kPaclen = index_of("PACLEN"), kStart = index_of("START"),
                 kStop = index_of("STOP"), kTrflow = index_of("TRFLOW"), kTxflow = index_of("TXFLOW"),
                 kXflow = index_of("XFLOW"), kXoff = index_of("XOFF"), kXon = index_of("XON");
// For an unknown name index_of() returns the table's size, which would read past the end of
// values_. These checks turn a misspelled name into a compile error.
static_assert(kXon < std::size(kCommands) && kXoff < std::size(kCommands) && kXflow < std::size(kCommands) &&
              kTxflow < std::size(kCommands) && kTrflow < std::size(kCommands) &&
              kStop < std::size(kCommands) && kStart < std::size(kCommands) &&
              kPaclen < std::size(kCommands) && kMonitor < std::size(kCommands) &&
              kFlow < std::size(kCommands) && kEcho < std::size(kCommands) &&
              kCmdTime < std::size(kCommands) && kAutoLf < std::size(kCommands) &&
              k8BitConv < std::size(kCommands));

std::string upper(std::string_view s) {
  std::string out(s);
  // toupper() is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The pointer refers into kCommands itself, which setting() relies on to find the index. "CONV"
// fails on CONNECT at its fourth letter and goes on to match CONVERS.
const Tnc::Command* find_command(std::string_view word) {
  const std::string w = upper(word);
  // One letter longer than the table's name, so the prefix test below cannot match it.
  if (w == "CONVERSE") return &kCommands[3];
  for (const auto& c : kCommands) {
    if (w == c.name || (!c.alias.empty() && w == c.alias)) return &c;
    if (w.size() >= c.min && w.size() <= c.name.size() && c.name.substr(0, w.size()) == w) return &c;
  }
  return nullptr;
}

// A run of blanks separates like a single one, so no empty words come out; callers can add
// separators of their own, as cmd_connect() does with the comma.
std::vector<std::string> split_words(std::string_view line, std::string_view blanks = " \t") {
  std::vector<std::string> words;
  auto blank = [&](char c) { return blanks.find(c) != std::string_view::npos; };
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    size_t j = i;
    while (j < line.size() && !blank(line[j])) ++j;
    if (j > i) words.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

// Decimal, or hexadecimal after "$".
std::optional<int> parse_number(std::string_view s) {
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  }
  // Six digits at most keep the result inside an int: the largest are 999999 and $FFFFFF, which is
  // 16777215. A sign is not a digit, so results are not negative.
  if (s.empty() || s.size() > 6) return std::nullopt;
  int v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    // "$1F" goes 1, then 1 * 16 + 15 = 31.
    v = v * base + d;
  }
  return v;
}

std::optional<int> parse_bool(std::string_view s) {
  const std::string u = upper(s);
  if (u == "ON" || u == "YES") return kOn;
  if (u == "OFF" || u == "NO") return kOff;
  return std::nullopt;
}

// A Number is shown in decimal even if it was typed in hexadecimal: PACLEN $80 reads back as 128.
// A Char of 17 shows as $11.
std::string show(const Tnc::Command& c, int v) {
  char buf[8];
  switch (c.kind) {
    case Kind::Bool:
      return v ? "ON" : "OFF";
    case Kind::Char:
      std::snprintf(buf, sizeof buf, "$%02X", static_cast<unsigned>(v & 0xFF));
      return buf;
    default:
      return std::to_string(v);
  }
}

}  // namespace

// Gives one spelling for each accepted call, so that calls can be compared as strings: "test-07"
// becomes "TEST-7". The base is 1 to 6 letters or digits, and the SSID runs from 0 to 15.
std::optional<std::string> normalize_call(std::string_view s) {
  std::string call = upper(s);
  const size_t dash = call.find('-');
  const std::string base = call.substr(0, dash);
  if (base.empty() || base.size() > 6) return std::nullopt;
  for (char c : base)
    if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
  if (dash != std::string::npos) {
    auto ssid = parse_number(std::string_view(call).substr(dash + 1));
    // parse_number() also takes hexadecimal, which an SSID may not use. The character after the
    // dash is read only once ssid holds a value, so it exists.
    if (!ssid || call[dash + 1] == '$' || *ssid > 15) return std::nullopt;
    call = base + "-" + std::to_string(*ssid);
  }
  return call;
}

namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t days_from_civil(int64_t y, int m, int d) {
  // Counts years from March, which puts the leap day at the end; January and February belong to
  // the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 to round down to their
  // 400-year era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the year is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
  // 719468 gives 0.
  return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days that have passed in the era before dividing by 365, so that the last
  // day of a leap year does not count as the next year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months from March, 0 to 11. Day 306 gives 1532 / 153 = 10, which the lines below turn into
  // January of the following calendar year.
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

// "yymmddhhmm" or "yymmddhhmmss" as seconds since 1970; years 70-99 are 19yy.
std::optional<int64_t> parse_daytime(std::string_view s) {
  if (s.size() != 10 && s.size() != 12) return std::nullopt;
  // Every character must be a digit before field() does arithmetic on it.
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  auto field = [&](size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); };
  const int yy = field(0), mo = field(2), dd = field(4), hh = field(6), mi = field(8);
  const int ss = s.size() == 12 ? field(10) : 0;
  const int year = yy < 70 ? 2000 + yy : 1900 + yy;
  // February has 29 here; the leap test below turns that day away in other years.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || dd < 1 || dd > kDays[mo - 1] || hh > 23 || mi > 59 || ss > 59) return std::nullopt;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (mo == 2 && dd == 29 && !leap) return std::nullopt;
  // "7001020000" is one day after the epoch and gives 86400.
  return days_from_civil(year, mo, dd) * 86400 + hh * 3600 + mi * 60 + ss;
}

}  // namespace

// mycall_ is read from cfg_, not from the moved-from parameter, so cfg_ must be declared before it
// in the class. Action rows get a value too, which keeps values_ in step with kCommands.
Tnc::Tnc(Config config) : cfg_(std::move(config)), mycall_(cfg_.mycall) {
  for (const auto& c : kCommands) values_.push_back(c.def);
}

// Takes the full upper-case name only; an unknown name or an action gives 0.
int Tnc::value(std::string_view name) const {
  for (size_t i = 0; i < std::size(kCommands); ++i)
    if (kCommands[i].name == name && kCommands[i].kind != Kind::Action) return values_[i];
  return 0;
}

// ---- host side

void Tnc::from_host(std::string_view bytes, Nanos now) {
  // Counts the whole chunk, since it arrived after an XOFF already queued. An XOFF raised by this
  // chunk comes from update_flow() at the end, so its count starts with the next call.
  if (xoff_sent_) after_xoff_ += bytes.size();
  for (char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    // Asked again for each byte, because a command earlier in the same chunk can change the mode
    // or the flow settings.
    if (obeys_stop() && b == values_[kStop]) {
      held_ = true;
    } else if (obeys_stop() && b == values_[kStart]) {
      held_ = false;
    } else {
      switch (mode_) {
        case Mode::Command:
          command_byte(b, now);
          break;
        case Mode::Converse:
          converse_byte(b);
          break;
        case Mode::Transparent:
          transparent_byte(b, now);
          break;
      }
    }
    // Set after the handlers, because transparent_byte() needs the time of the byte before this
    // one to measure the silence.
    last_host_byte_ = now;
  }
  update_flow();
}

// XON and XOFF go out ahead of the text and even while the host has stopped output; otherwise a
// stopped TNC could not tell the host to stop or go on.
std::string Tnc::take_to_host() {
  std::string out = std::move(flow_out_);
  flow_out_.clear();
  if (!held_) {
    out += out_;
    out_.clear();
  }
  return out;
}

// An upper bound for a host that goes on sending after XOFF. A high_water of 1000 gives 16384, one
// of 8192 gives 32768.
bool Tnc::wants_host_input() const {
  return untransmitted() < std::max<size_t>(cfg_.high_water * 4, 16384);
}

// Transparent data passes unchanged; in the other modes AUTOLF adds an LF after each CR, echoed
// ones included.
void Tnc::to_host(std::string_view text) {
  if (mode_ == Mode::Transparent || !values_[kAutoLf]) {
    out_.append(text);
    return;
  }
  for (char c : text) {
    out_.push_back(c);
    if (c == '\r') out_.push_back('\n');
  }
}

void Tnc::echo(std::string_view text) {
  if (values_[kEcho]) to_host(text);
}

void Tnc::command_byte(uint8_t b, Nanos now) {
  switch (b) {
    case '\r': {
      echo("\r");
      // Moved out first because execute() works on a view of the line, and a command such as
      // CONVERS clears line_.
      std::string line = std::move(line_);
      line_.clear();
      execute(line, now);
      return;
    }
    case 0x08:
    case 0x7F:
      // With nothing typed there is no echo, so the rubout cannot eat into the prompt.
      if (!line_.empty()) {
        line_.pop_back();
        echo("\b \b");
      }
      return;
    default:
      if (b < 0x20 || line_.size() >= 255) return;  // LF, byte 3 and other controls do nothing here
      line_.push_back(static_cast<char>(b));
      echo(std::string(1, static_cast<char>(b)));
  }
}

void Tnc::converse_byte(uint8_t b) {
  if (b == 0x03) {
    release_line();  // what was typed of the line still goes out
    // Must follow release_line(), because entering command mode clears line_.
    enter_command_mode();
    return;
  }
  if (b == 0x08 || b == 0x7F) {
    if (!line_.empty()) {
      line_.pop_back();
      echo("\b \b");
    }
    return;
  }
  if (b == '\r') {
    // The CR travels with the line to the far station.
    line_.push_back('\r');
    echo("\r");
    release_line();
    return;
  }
  // With 8BITCONV off, 0xC1 is kept and echoed as 0x41.
  if (!values_[k8BitConv]) b &= 0x7F;
  line_.push_back(static_cast<char>(b));
  echo(std::string(1, static_cast<char>(b)));
  // A line that reaches PACLEN goes out without waiting for CR.
  if (line_.size() >= paclen()) release_line();
}

void Tnc::release_line() {
  if (connected_) tx_.push(line_);  // unconnected text goes out unproto: nobody hears it
  line_.clear();
}

// Three bytes of 0x03 with silence on both sides leave transparent mode. They are withheld and
// counted until it is clear whether they are data. With CMDTIME 1 and a quiet host, 0x03 at 1.0,
// 1.5 and 2.0 s lets tick() switch modes at 3.0 s, but any byte at 2.5 s sends all three on as
// data.
void Tnc::transparent_byte(uint8_t b, Nanos now) {
  const Nanos guard = values_[kCmdTime] * kSecond;
  if (escape_count_ == 3) release_escape();  // a byte within the guard time after the third
  // The first 0x03 needs a full guard time of silence before it, each later one must come within
  // the guard time of the last. With CMDTIME 0 every 0x03 is data.
  const bool candidate = guard > 0 && b == 0x03 &&
                         (escape_count_ > 0 ? now - escape_last_ <= guard : now - last_host_byte_ >= guard);
  if (candidate) {
    ++escape_count_;
    escape_last_ = now;
    return;
  }
  // The withheld bytes came earlier, so they must enter tx_ before this one.
  if (escape_count_ > 0) release_escape();
  if (connected_) tx_.push(static_cast<char>(b));
}

void Tnc::release_escape() {
  if (connected_) tx_.push(std::string(static_cast<size_t>(escape_count_), '\x03'));
  escape_count_ = 0;
}

void Tnc::enter_command_mode() {
  // Set before any output, because to_host() looks at the mode to decide on AUTOLF.
  mode_ = Mode::Command;
  line_.clear();
  to_host("\r");
  prompt();
}

// ---- flow control

bool Tnc::flow_control() const {
  // Either FLOW or XFLOW allows XOFF toward the host; transparent mode needs TXFLOW as well.
  const bool on = values_[kFlow] || values_[kXflow];
  return mode_ == Mode::Transparent ? on && values_[kTxflow] : on;
}

// The opposite direction, the host stopping the TNC. In transparent mode without TRFLOW, the STOP
// and START characters are ordinary data.
bool Tnc::obeys_stop() const {
  return values_[kXflow] && (mode_ != Mode::Transparent || values_[kTrflow]);
}

// A command being typed is left out, since it does not go to the radio; withheld escape bytes may
// still go and are counted.
size_t Tnc::untransmitted() const {
  return tx_.size() + (mode_ == Mode::Converse ? line_.size() : 0) + static_cast<size_t>(escape_count_);
}

void Tnc::update_flow() {
  if (!flow_control()) {
    // Flow control was switched off, or the mode changed, while the host was stopped; without this
    // XON it would go on waiting.
    if (xoff_sent_) send_xon();
    return;
  }
  // XOFF counts every byte held, the line being typed included; XON only
  // what the radio will take by itself. A computer held in the middle of a
  // line cannot finish it, so counting that line for XON could hold it for
  // ever once the line is longer than the low-water mark.
  if (!xoff_sent_ && (untransmitted() >= cfg_.high_water || link_full_)) {
    // xoff_sent_ allows one XOFF per stop. The gap between high_water and low_water keeps the two
    // characters from alternating at each byte.
    flow_out_.push_back(static_cast<char>(values_[kXoff]));
    xoff_sent_ = true;
  } else if (xoff_sent_ && tx_.size() < cfg_.low_water && !link_full_) {
    send_xon();
  }
}

// Also closes the record of this stop: the bytes the host sent after the XOFF go to xoff_spells_
// and the count starts again.
void Tnc::send_xon() {
  flow_out_.push_back(static_cast<char>(values_[kXon]));
  xoff_sent_ = false;
  xoff_spells_.push_back(after_xoff_);
  after_xoff_ = 0;
}

std::vector<size_t> Tnc::take_bytes_after_xoff() {
  std::vector<size_t> out;
  // The swap empties the list, so each stop is reported once.
  out.swap(xoff_spells_);
  return out;
}

// ---- radio side

std::string Tnc::transmit(size_t n) {
  std::string out = tx_.take(n);
  // Taking bytes can bring tx_ below low_water, which is when the host may be released.
  if (!out.empty()) update_flow();
  return out;
}

void Tnc::from_radio(std::string_view bytes) {
  to_host(bytes);
}

// ---- the link

std::optional<Tnc::LinkRequest> Tnc::take_link_request() {
  if (requests_.empty()) return std::nullopt;
  // Requests leave in the order they were queued, which keeps an Unregister ahead of the Register
  // that follows it.
  LinkRequest r = std::move(requests_.front());
  requests_.pop_front();
  return r;
}

void Tnc::link_up(std::string_view call) {
  connecting_ = false;
  connected_ = true;
  remote_ = std::string(call);
  // No message in transparent mode, where the host would take it for data.
  if (mode_ == Mode::Transparent) return;
  to_host_line("*** CONNECTED to " + remote_);
  if (mode_ == Mode::Command) {
    // A connection turns command mode into converse mode, and a half-typed command is dropped so
    // that it is not sent as text.
    mode_ = Mode::Converse;
    line_.clear();
  }
}

void Tnc::link_failed() {
  if (connected_) {  // an established link whose retries ran out
    if (mode_ != Mode::Transparent) to_host_line("*** retry count exceeded");
    // link_down() adds the DISCONNECTED line and resets the state, so this branch only gives the
    // reason.
    link_down();
    return;
  }
  connecting_ = false;
  remote_.clear();
  if (mode_ == Mode::Transparent) return;
  to_host_line("*** retry count exceeded");
  to_host_line("*** DISCONNECTED");
  // cmd_connect() held its prompt back, and here it is given. In converse mode there is none to
  // give.
  if (mode_ == Mode::Command) prompt();
}

void Tnc::link_down() {
  // With neither a link nor an attempt there is nothing to end, so a repeated report prints
  // nothing.
  if (!connected_ && !connecting_) return;
  connected_ = connecting_ = false;
  remote_.clear();
  // Bytes not yet sent belonged to this link and must not reach the next one. The same goes for
  // withheld escape bytes.
  tx_.clear();
  escape_count_ = 0;
  if (mode_ == Mode::Transparent) {
    update_flow();
    return;
  }
  // Only converse text is dropped; in command mode line_ holds a command being typed, which stays.
  if (mode_ == Mode::Converse) line_.clear();
  to_host_line("*** DISCONNECTED");
  mode_ = Mode::Command;
  prompt();
  update_flow();
}

// The caller is listed as heard even when refused. A call from the very station being called is
// accepted and completes the attempt; any other is refused while an attempt or a link exists.
bool Tnc::link_incoming(std::string_view call, Nanos now) {
  heard(call, now);
  if (connected_ || (connecting_ && call != remote_)) return false;
  link_up(call);
  return true;
}

void Tnc::mycall_registered(std::string_view call, bool ok) {
  if (call != mycall_ || registration_ != Registration::Asked) return;  // an answer to an earlier MYCALL
  // A refusal goes back to None, which makes cmd_connect() ask for MYCALL again.
  registration_ = ok ? Registration::Done : Registration::None;
  if (!ok && mode_ != Mode::Transparent) to_host_line("?MYCALL " + mycall_ + " not registered");
}

// A full link stops the host even when tx_ is nearly empty, and holds back XON until it clears.
void Tnc::link_backlog(bool full) {
  link_full_ = full;
  update_flow();
}

void Tnc::monitored(const Heard& frame, Nanos now) {
  // Comes before the checks, so MHEARD fills up with MONITOR off or a link up.
  heard(frame.from, now);
  if (!frame.info || !values_[kMonitor] || connected_ || mode_ == Mode::Transparent) return;
  // Gives lines such as "SRC>DST,D1,D2: HELLO".
  std::string line = frame.from + ">" + frame.to;
  for (const std::string& v : frame.via) line += "," + v;
  std::string_view info = *frame.info;
  while (!info.empty() && (info.back() == '\r' || info.back() == '\n')) info.remove_suffix(1);
  line += ": ";
  line += info;
  to_host_line(line);
}

// Removing the old entry before inserting at the front keeps one entry per call, newest first, so
// the one dropped from a full list is the station heard longest ago.
void Tnc::heard(std::string_view call, Nanos now) {
  if (call.empty()) return;
  std::erase_if(mheard_, [&](const HeardStation& h) { return h.call == call; });
  mheard_.insert(mheard_.begin(), HeardStation{std::string(call), now});
  if (mheard_.size() > kMheardSize) mheard_.pop_back();
}

// Text that does not parse leaves the clock as it was. The time is not advanced anywhere;
// daytime_text() works it out from this pair of values.
bool Tnc::set_daytime(std::string_view text, Nanos now) {
  const std::optional<int64_t> t = parse_daytime(text);
  if (!t) return false;
  clock_set_ = true;
  clock_base_ = *t;
  clock_set_at_ = now;
  return true;
}

// PACLEN 0 means 256.
size_t Tnc::paclen() const {
  const int p = values_[kPaclen];
  return p == 0 ? 256 : static_cast<size_t>(p);
}

// Sets up a link without the message that link_up() prints.
void Tnc::start_connected(std::string_view call) {
  connected_ = true;
  remote_ = std::string(call);
  mode_ = Mode::Converse;
}

// ---- time

void Tnc::tick(Nanos now) {
  if (mode_ == Mode::Transparent && escape_count_ > 0) {
    const Nanos since = now - escape_last_;
    const Nanos guard = values_[kCmdTime] * kSecond;
    if (escape_count_ == 3 && since >= guard) {
      // The three bytes were the escape, so they are discarded rather than sent.
      escape_count_ = 0;
      enter_command_mode();
    } else if (escape_count_ < 3 && since > guard) {
      // Too few for an escape. The test is strictly greater because transparent_byte() still
      // accepts the next 0x03 at exactly the guard time.
      release_escape();
    }
  }
  update_flow();
}

std::optional<Nanos> Tnc::next_deadline() const {
  if (mode_ != Mode::Transparent || escape_count_ == 0) return std::nullopt;
  const Nanos guard = values_[kCmdTime] * kSecond;
  // The extra nanosecond matches the strict test in tick(). With CMDTIME 1 and the last 0x03 at 5
  // s, three bytes are due at 6000000000 and fewer at 6000000001.
  return escape_last_ + guard + (escape_count_ == 3 ? 0 : 1);
}

// ---- commands

void Tnc::execute(std::string_view line, Nanos now) {
  const auto words = split_words(line);
  if (words.empty()) {
    prompt();
    return;
  }
  const Command* c = find_command(words[0]);
  if (!c) {
    to_host_line("?EH");
    prompt();
    return;
  }
  const std::vector<std::string> args(words.begin() + 1, words.end());
  // A command returns false when no prompt should follow: it changed the mode, or the link's
  // answer will bring one.
  bool then_prompt = true;
  switch (c->act) {
    case Act::None:
      then_prompt = setting(*c, args);
      break;
    case Act::Connect:
      then_prompt = cmd_connect(args);
      break;
    case Act::Converse:
      then_prompt = cmd_converse(args);
      break;
    case Act::Disconnect:
      then_prompt = cmd_disconnect(args);
      break;
    case Act::Daytime:
      then_prompt = cmd_daytime(args, now);
      break;
    case Act::Display:
      then_prompt = cmd_display(args);
      break;
    case Act::Mheard:
      then_prompt = cmd_mheard(args);
      break;
    case Act::Mycall:
      then_prompt = cmd_mycall(args);
      break;
    case Act::Trans:
      then_prompt = cmd_trans(args);
      break;
  }
  if (then_prompt) prompt();
  // The command may have changed the mode or a flow setting, which can call for an XOFF or XON
  // now.
  update_flow();
}

bool Tnc::setting(const Command& c, const std::vector<std::string>& args) {
  const std::string name(c.name);
  // Pointer arithmetic gives the index, so c must be the table's own element and not a copy.
  int& v = values_[static_cast<size_t>(&c - kCommands)];
  if (args.empty()) {
    to_host_line(name + " " + show(c, v));
    return true;
  }
  if (args.size() > 1) {
    to_host_line("?too many");
    return true;
  }
  // Char settings take a character's code, such as $11 or 17, not the character itself.
  std::optional<int> nv = c.kind == Kind::Bool ? parse_bool(args[0]) : parse_number(args[0]);
  if (!nv) {
    to_host_line("?bad parameter");
    return true;
  }
  // Tested before anything is stored, so PACLEN 300 answers ?range and keeps the old value.
  if (*nv < c.lo || *nv > c.hi) {
    to_host_line("?range");
    return true;
  }
  to_host_line(name + " was " + show(c, v));
  v = *nv;
  to_host_line(name + " now " + show(c, v));
  return true;
}

bool Tnc::cmd_connect(const std::vector<std::string>& args) {
  // Without arguments this is a query; with a link or an attempt under way, a new call gets the
  // same report.
  if (args.empty() || connected_ || connecting_) {
    to_host_line(connected_    ? "Link state is: CONNECTED to " + remote_
                 : connecting_ ? std::string("Link state is: CONNECT in progress")
                               : std::string("Link state is: DISCONNECTED"));
    return true;
  }
  auto call = normalize_call(args[0]);
  if (!call) {
    to_host_line("?bad callsign");
    return true;
  }
  std::vector<std::string> via;
  if (args.size() > 1) {
    // VIA (or V) and 1 to 7 digipeaters, apart by blanks or commas.
    const std::string word = upper(args[1]);
    std::string rest;
    // Joined again and split at commas too, so "D1, D2,D3" and "D1,D2 D3" both give three calls.
    for (size_t i = 2; i < args.size(); ++i) rest += args[i] + " ";
    const std::vector<std::string> digis = split_words(rest, " \t,");
    if ((word != "VIA" && word != "V") || digis.empty() || digis.size() > kMaxDigipeaters) {
      to_host_line("?bad parameter");
      return true;
    }
    for (const std::string& d : digis) {
      auto digi = normalize_call(d);
      if (!digi) {
        to_host_line("?bad callsign");
        return true;
      }
      via.push_back(*digi);
    }
  }
  // Only None is refused; while the answer to MYCALL is still awaited, a connect may go ahead.
  if (cfg_.mycall_registers && registration_ == Registration::None) {
    to_host_line("?need MYCALL");
    return true;
  }
  // Set at once, so that a second CONNECT gets the state report. remote_ is needed already for
  // DISCONNECT and for link_incoming().
  connecting_ = true;
  remote_ = *call;
  requests_.push_back(LinkRequest{LinkRequest::Kind::Connect, *call, std::move(via)});
  return false;  // the answer comes with the link
}

bool Tnc::cmd_disconnect(const std::vector<std::string>&) {
  if (!connected_ && !connecting_) {
    to_host_line("Link state is: DISCONNECTED");
    return true;
  }
  // Also cancels an attempt, as remote_ is set by then. The state stays as it is until link_down()
  // is called.
  requests_.push_back(LinkRequest{LinkRequest::Kind::Disconnect, remote_, {}});
  return false;  // link_down() gives the message and the prompt
}

bool Tnc::cmd_converse(const std::vector<std::string>& args) {
  if (!args.empty()) {
    to_host_line("?too many");
    return true;
  }
  // Needs no link; text typed without one is dropped by release_line().
  mode_ = Mode::Converse;
  line_.clear();
  return false;
}

bool Tnc::cmd_trans(const std::vector<std::string>& args) {
  if (!args.empty()) {
    to_host_line("?too many");
    return true;
  }
  mode_ = Mode::Transparent;
  // Starts the escape count afresh for this stay in transparent mode.
  escape_count_ = 0;
  return false;
}

bool Tnc::cmd_mycall(const std::vector<std::string>& args) {
  if (args.empty()) {
    to_host_line("MYCALL " + mycall_);
    return true;
  }
  auto call = args.size() == 1 ? normalize_call(args[0]) : std::nullopt;
  if (!call) {
    to_host_line(args.size() > 1 ? "?too many" : "?bad callsign");
    return true;
  }
  to_host_line("MYCALL was " + mycall_);
  if (cfg_.mycall_registers) {
    // Queued while mycall_ still holds the old call, and ahead of the Register. In state None
    // there is nothing to give back.
    if (registration_ != Registration::None)
      requests_.push_back(LinkRequest{LinkRequest::Kind::Unregister, mycall_, {}});
    requests_.push_back(LinkRequest{LinkRequest::Kind::Register, *call, {}});
    // Until mycall_registered() answers for this very call, the registration counts as asked for.
    registration_ = Registration::Asked;
  }
  mycall_ = *call;
  to_host_line("MYCALL now " + mycall_);
  return true;
}

std::string Tnc::daytime_text(Nanos now) const {
  if (!clock_set_) return "not set";
  // The difference may be negative, so a station heard before the clock was set still gets its
  // time: 90 s earlier than a base of 1000 gives 910.
  const int64_t t = clock_base_ + (now - clock_set_at_) / kSecond;
  int64_t y;
  int m, d;
  civil_from_days(t / 86400, y, m, d);
  const int64_t s = t % 86400;
  char buf[32];
  // A t of 90061 is day 1 and 3661 s, shown as 01/02/70 01:01:01.
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d %02d:%02d:%02d", m, d, static_cast<int>(y % 100),
                static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
  return buf;
}

bool Tnc::cmd_daytime(const std::vector<std::string>& args, Nanos now) {
  if (args.empty()) {
    to_host_line(clock_set_ ? "DAYTIME " + daytime_text(now) : std::string("?clock not set"));
    return true;
  }
  // Parsed here first, so that bad input gives an error without the "was" line; set_daytime()
  // parses it again.
  auto t = args.size() == 1 ? parse_daytime(args[0]) : std::nullopt;
  if (!t) {
    to_host_line(args.size() > 1 ? "?too many" : "?bad parameter");
    return true;
  }
  // Must come before set_daytime(), since it shows the old clock, or "not set" the first time.
  to_host_line("DAYTIME was " + daytime_text(now));
  set_daytime(args[0], now);
  to_host_line("DAYTIME now " + daytime_text(now));
  return true;
}

// The stations heard, the latest first, each with the time when the clock
// is set.
bool Tnc::cmd_mheard(const std::vector<std::string>&) {
  for (const HeardStation& h : mheard_) {
    std::string line = h.call;
    if (clock_set_) {
      // Pads to a column of 10, with at least one blank after a longer call: 6 characters get 4
      // blanks, 12 get 1.
      line.resize(std::max<size_t>(line.size() + 1, 10), ' ');
      line += daytime_text(h.when);
    }
    to_host_line(line);
  }
  return true;
}

bool Tnc::cmd_display(const std::vector<std::string>&) {
  for (const auto& c : kCommands)
    if (c.kind != Kind::Action) to_host_line(std::string(c.name) + " " + show(c, value(c.name)));
  // MYCALL is an action in the table and has no value there, so the loop passes it over.
  to_host_line("MYCALL " + mycall_);
  return true;
}

}  // namespace tnc
