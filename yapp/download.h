// SPDX-License-Identifier: GPL-3.0-or-later
// YAPPD: one file received with the YAPP protocol.
#pragma once

#include "core/app.h"

namespace kestav {

void yapp_download(App& app);

}  // namespace kestav
