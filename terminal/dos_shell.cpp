// Placeholder until this command is written: the command does nothing.
#include "terminal/dos_shell.h"

namespace kestav {

void run_dos_shell(App&) {}

}  // namespace kestav
