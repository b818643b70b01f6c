// Placeholder until this command is written: the command does nothing.
#include "yapp/upload.h"

namespace kestav {

void yapp_upload(App&) {}

}  // namespace kestav
