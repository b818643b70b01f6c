// The one run-time error handler and what it tells the owner of a failing
// step.
//
// A failing platform operation throws KError. The routine that owns a
// failing step runs it through guarded(), saying which recovery it can
// carry out besides a retry (an Offer). The KError goes to handle_error()
// with the current line label; the handler retries the step, or hands
// guarded() a Recovery that guarded() returns to the owner to act on (ask
// for the file again, use the new name the user gave), or ends or restarts
// the program by an exception. The handler knows no line label of another
// module: what a step may recover from is the owner's Offer.
#pragma once

#include <string>

#include "core/app.h"
#include "platform/kerror.h"

namespace kestav {

// Run the whole start-up again from its first step.
struct RestartProgram {};
// End the program now, with this exit status.
struct ExitWithStatus {
  int status = 0;
};

// What the owner of a step can do besides retrying it.
enum class Offer {
  Retry,         // nothing else
  PromptAgain,   // the file to read was not found (53): back to its prompt
  NameInWindow,  // the name to rename to is taken (58): another one asked in the command window
  NameOverCopy,  // the same over the listing, repeated until a name is given, the screen put back
};

// What the owner does next.
struct Recovery {
  enum Kind {
    Retry,        // run the step again (guarded() does this itself)
    Done,         // the step succeeded
    PromptAgain,  // back to the owner's prompt
    UseName,      // run the step again with name
  } kind = Done;
  std::string name;
};

// Cases in order: 5 not-found report and retry; 58 with a name offered,
// the new name asked for; 52 restart; 53 with PromptAgain offered, the
// listing; everything else the general path.
Recovery handle_error(App& app, const KError& e, Offer offer);

// Prints " ERROR CODE  n  AT LINE  n " (and logs the error in words),
// closes everything, goes back to the start directory, waits for a key and
// ends the program. When the failure was the port's own error 57 (its
// device went away), the port is looked for while the key is awaited; once
// it is back the program says so and starts again (RestartProgram),
// keeping what a restart keeps.
[[noreturn]] void general_error_path(App& app, const KError& e, int label);

// Runs step until it succeeds or the handler hands back another recovery
// than a retry: Done, or what the owner offered.
template <class F>
Recovery guarded(App& app, F&& step, Offer offer = Offer::Retry) {
  for (;;) {
    try {
      step();
      app.errors.repeat_count = 0;
      return {};
    } catch (const KError& e) {
      Recovery r = handle_error(app, e, offer);
      if (r.kind != Recovery::Retry) return r;
    }
  }
}

}  // namespace kestav
