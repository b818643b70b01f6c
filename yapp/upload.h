// YAPPU: one file sent with the YAPP protocol.
#pragma once

#include "startup/state.h"

namespace kestav {

void yapp_upload(App& app);

}  // namespace kestav
