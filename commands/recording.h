// SPDX-License-Identifier: GPL-3.0-or-later
// SAVE: everything the TNC sends recorded into a file.
#pragma once

#include "core/app.h"

namespace kestav {

void record_session(App& app);

}  // namespace kestav
