// SPDX-License-Identifier: GPL-3.0-or-later
// YAPPU: one file sent with the YAPP protocol.
#pragma once

#include "core/app.h"

namespace kestav {

// True when the upload went through its closing sequence (the TNC back in
// converse mode), which one CR alone follows; false when it ended before
// sending anything (no name, a file it cannot send).
bool yapp_upload(App& app);

}  // namespace kestav
