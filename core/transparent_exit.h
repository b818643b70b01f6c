// SPDX-License-Identifier: GPL-3.0-or-later
// Out of the TNC's transparent mode, where every byte passes to the station
// unchanged: the break character three times, then 2 s in which the TNC
// takes them for its escape (its guard time after the third). The line must
// have been quiet for the guard time before the first. A TNC in command or
// converse mode meanwhile takes them as break characters.
#pragma once

#include "core/app.h"

namespace kestav {

void leave_transparent_mode(App& app);

}  // namespace kestav
