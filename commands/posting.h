// POST: a text file sent to the TNC under XON/XOFF flow control.
#pragma once

#include "startup/state.h"

namespace kestav {

void post_file(App& app);

}  // namespace kestav
