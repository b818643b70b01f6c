// Placeholder until this command is written: the command does nothing.
#include "yapp/download.h"

namespace kestav {

void yapp_download(App&) {}

}  // namespace kestav
