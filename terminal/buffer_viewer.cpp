// Placeholder until this command is written: the command does nothing.
#include "terminal/buffer_viewer.h"

namespace kestav {

void run_buffer_viewer(App&) {}

}  // namespace kestav
