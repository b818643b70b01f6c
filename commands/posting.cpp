// Placeholder until this command is written: the command does nothing.
#include "commands/posting.h"

namespace kestav {

void post_file(App&) {}

}  // namespace kestav
