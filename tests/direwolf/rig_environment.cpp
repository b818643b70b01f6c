// SPDX-License-Identifier: GPL-3.0-or-later
// The test program's Dire Wolf pair ends with the program, cleanly.
#include <gtest/gtest.h>

#include "direwolf/direwolf_rig.h"

namespace {

class RigEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { kestav::dwtest::Rig::stop(); }
};

[[maybe_unused]] ::testing::Environment* const kRigEnvironment =
    ::testing::AddGlobalTestEnvironment(new RigEnvironment);

}  // namespace
