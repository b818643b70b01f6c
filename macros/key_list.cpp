// Placeholder until this command is written: the command does nothing.
#include "macros/key_list.h"

namespace kestav {

void show_key_list(App&) {}

}  // namespace kestav
