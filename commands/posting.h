// POST: a text file sent to the TNC under XON/XOFF flow control.
#pragma once

#include <cstddef>

#include "startup/state.h"

namespace kestav {

// Bytes handed to the serial driver at a time while posting: the TNC's XOFF
// is acted on at the latest this many bytes after it arrived.
inline constexpr size_t kPostBatch = 64;

void post_file(App& app);

}  // namespace kestav
