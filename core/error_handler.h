// SPDX-License-Identifier: GPL-3.0-or-later
// The one run-time error handler and what it tells the owner of a failing
// step.
//
// A failing platform operation throws KError. The routine that owns a
// failing step runs it through guarded(), saying which recovery it can
// carry out besides a retry (an Offer). The KError goes to handle_error()
// with the current line label; the handler retries the step, or hands
// guarded() a Recovery that guarded() returns to the owner to act on (ask
// for the file again, ask for another name), or ends or restarts the
// program by an exception. The handler chooses; the owner acts: it knows no
// line label of another module and runs no dialog of another module. What
// a step may recover from is the owner's Offer; the dialog an owner runs
// for the handler's answer runs through as_handler_step(), as part of the
// handler.
#pragma once

#include <functional>

#include "core/app.h"
#include "platform/kerror.h"

namespace kestav {

// Run the whole start-up again from its first step; port_back: on a port
// that came back after its device went away.
struct RestartProgram {
  bool port_back = false;
};
// End the program now, with this exit status.
struct ExitWithStatus {
  int status = 0;
};

// What the owner of a step can do besides retrying it.
enum class Offer {
  Retry,        // nothing else
  PromptAgain,  // the file to read was not found (53): back to its prompt
  OtherName,    // the name to rename to is taken (58): ask for another (core/rename_until_free.h)
};

// What the owner does next.
struct Recovery {
  enum Kind {
    Retry,        // run the step again (guarded() does this itself)
    Done,         // the step succeeded
    PromptAgain,  // list the folder, back to the owner's prompt
    OtherName,    // ask for another name, then run the step again with it
  } kind = Done;
};

// The handler's own line labels: on entry, and while a name is asked for
// until one is given.
inline constexpr int kLabelHandler = 9000;
inline constexpr int kLabelAskingAgain = 9010;

// Cases in order: 5 the not-found report (naming the file the error
// carries) and retry; 58 with OtherName offered; 52 restart; 53 with
// PromptAgain offered, the listing; everything else the general path.
Recovery handle_error(App& app, const KError& e, Offer offer);

// Runs the owner's answer to a Recovery (the listing and the question for
// another name) as a step of the handler: under the handler's label (the
// answer may set kLabelAskingAgain), and a failure inside it is reported
// and ends the program, as a failure inside the handler does.
void as_handler_step(App& app, const std::function<void()>& answer);

// Prints " ERROR CODE  n  AT LINE  n " (and logs the error in words),
// closes everything, goes back to the start directory, waits for a key and
// ends the program. When the failure was the port's own error 57 (its
// device went away), the key is awaited by the vanished-port watch
// (core/port_watch.h), which may start the program again instead.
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
