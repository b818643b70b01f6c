// Placeholder until this command is written: the command does nothing.
#include "terminal/help_box.h"

namespace kestav {

void show_help_box(App&) {}

}  // namespace kestav
