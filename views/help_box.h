// SPDX-License-Identifier: GPL-3.0-or-later
// The help box of the ?? command.
#pragma once

#include "core/app.h"

namespace kestav {

// Entered with the TNC window current at the TNC cursor; the screen comes
// back exactly as it was.
void show_help_box(App& app);

}  // namespace kestav
