// SPDX-License-Identifier: GPL-3.0-or-later
// The function key list shown by ESC.
#pragma once

#include "core/app.h"

namespace kestav {

// Entered with the TNC window current; the screen comes back exactly as it was.
void show_key_list(App& app);

}  // namespace kestav
