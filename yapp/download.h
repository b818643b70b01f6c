// YAPPD: one file received with the YAPP protocol.
#pragma once

#include "startup/state.h"

namespace kestav {

void yapp_download(App& app);

}  // namespace kestav
