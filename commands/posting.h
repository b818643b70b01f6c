// POST: a text file sent to the TNC under XON/XOFF flow control.
#pragma once

#include <cstddef>

#include "core/app.h"

namespace kestav {

// File bytes posted as one batch, handed to the serial driver together. The
// TNC's XOFF and the user's CTRL-B are acted on between batches, so at most
// this many bytes go out after either arrived.
inline constexpr size_t kPostBatch = 64;

void post_file(App& app);

}  // namespace kestav
