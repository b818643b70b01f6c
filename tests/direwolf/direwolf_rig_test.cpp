// SPDX-License-Identifier: GPL-3.0-or-later
// The rig itself: two AGW clients, one on each Dire Wolf, make an AX.25
// link over the relayed audio and pass every byte value both ways.
#include "direwolf/direwolf_rig.h"

#include <gtest/gtest.h>

#include <string>

#include "direwolf/agw_client.h"

namespace kestav::dwtest {
namespace {

using namespace std::chrono_literals;
namespace agw = tnc::agw;

std::string every_byte() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// Sends `bytes` in D frames of at most 128 bytes and collects what the
// other client receives until it has as many.
std::string pass(AgwClient& from, const std::string& from_call, AgwClient& to, const std::string& to_call,
                 const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); i += 128)
    from.send(agw::data(0, from_call, to_call, std::string_view(bytes).substr(i, 128)));
  std::string got;
  while (got.size() < bytes.size()) {
    const auto f = to.wait_for('D', 30s);
    if (!f) break;
    EXPECT_EQ(f->call_from, from_call);
    got += f->data;
  }
  return got;
}

TEST(DirewolfRig, TwoClientsConnectAndPassEveryByteValueBothWays) {
  DirewolfRig& rig = Rig::get();
  AgwClient a(rig.a().port), b(rig.b().port);
  ASSERT_TRUE(a.register_call("N0AAA"));
  ASSERT_TRUE(b.register_call("N0BBB"));

  a.send(agw::connect(0, "N0AAA", "N0BBB"));
  const auto up_a = a.wait_for('C', 30s);
  const auto up_b = b.wait_for('C', 30s);
  ASSERT_TRUE(up_a && up_b) << rig.log('A');
  EXPECT_NE(agw::text_of(*up_a).find("CONNECTED"), std::string_view::npos) << agw::text_of(*up_a);
  EXPECT_EQ(up_b->call_from, "N0AAA");
  EXPECT_EQ(up_b->call_to, "N0BBB");

  const std::string bytes = every_byte() + std::string(40, '\x03') + std::string(40, '\xFF') + every_byte();
  EXPECT_EQ(pass(a, "N0AAA", b, "N0BBB", bytes), bytes);
  EXPECT_EQ(pass(b, "N0BBB", a, "N0AAA", bytes), bytes);

  a.send(agw::disconnect(0, "N0AAA", "N0BBB"));
  EXPECT_TRUE(b.wait_for('d', 30s)) << rig.log('B');
  EXPECT_TRUE(a.wait_for('d', 30s)) << rig.log('A');
}

}  // namespace
}  // namespace kestav::dwtest
