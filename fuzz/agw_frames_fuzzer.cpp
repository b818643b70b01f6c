// SPDX-License-Identifier: GPL-3.0-or-later
// The AGW frame decoder on arbitrary bytes: the first byte of the input
// chooses where the rest is cut in two. Fed whole or in two pieces, the
// stream gives the same frames; each frame's bytes are exactly what it
// consumed; a frame that encode() can represent reads back equal.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tnc/agw_frame.h"

namespace kestav::fuzz {
namespace {

namespace agw = tnc::agw;

std::vector<agw::Frame> decode(std::string_view a, std::string_view b, bool* broken) {
  agw::Decoder d;
  std::vector<agw::Frame> out;
  d.feed(a);
  while (std::optional<agw::Frame> f = d.next()) out.push_back(*f);
  d.feed(b);
  while (std::optional<agw::Frame> f = d.next()) out.push_back(*f);
  *broken = d.broken();
  return out;
}

}  // namespace
}  // namespace kestav::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestav::fuzz;
  Input in(data, size);
  const size_t cut_choice = in.u16();
  const std::string stream = in.rest();
  const size_t cut = stream.empty() ? 0 : cut_choice % (stream.size() + 1);
  std::string_view s = stream;

  bool broken_whole = false, broken_cut = false;
  std::vector<agw::Frame> whole = decode(s, {}, &broken_whole);
  std::vector<agw::Frame> pieces = decode(s.substr(0, cut), s.substr(cut), &broken_cut);
  FUZZ_CHECK(whole == pieces, "cut at %zu gives %zu frames, whole %zu", cut, pieces.size(), whole.size());
  FUZZ_CHECK(broken_whole == broken_cut, "broken only when cut at %zu", cut);

  size_t at = 0;
  for (const agw::Frame& f : whole) {
    std::string_view mine = s.substr(at, agw::kHeaderSize + f.data.size());
    FUZZ_CHECK(mine.size() == agw::kHeaderSize + f.data.size(), "frame past the end");
    FUZZ_CHECK(mine.substr(agw::kHeaderSize) == f.data, "data not the frame's bytes");
    at += mine.size();
    if (f.call_from.size() < agw::kCallField && f.call_to.size() < agw::kCallField) {
      agw::Decoder again;
      again.feed(agw::encode(f));
      std::optional<agw::Frame> back = again.next();
      FUZZ_CHECK(back && *back == f, "frame does not read back: %s", hex(agw::encode(f)).c_str());
    }
  }
  return 0;
}
