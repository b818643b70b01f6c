// Placeholder until this command is written: the command does nothing.
#include "commands/recording.h"

namespace kestav {

void record_session(App&) {}

}  // namespace kestav
