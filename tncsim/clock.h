// SPDX-License-Identifier: GPL-3.0-or-later
// Time and byte queues: the simulator uses those of the TNC pieces
// (tnc/clock.h) under its own names.
#pragma once

#include "tnc/clock.h"

namespace tncsim {

using tnc::ByteQueue;
using tnc::kMilli;
using tnc::kSecond;
using tnc::Nanos;

}  // namespace tncsim
