// YAPPU: one file sent with the YAPP protocol.
#pragma once

#include "core/app.h"

namespace kestav {

void yapp_upload(App& app);

}  // namespace kestav
