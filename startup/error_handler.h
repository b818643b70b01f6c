// The one run-time error handler and the ways out of it.
//
// A failing platform operation throws KError. The routine that owns a
// failing step runs it through guarded(): the KError goes to handle_error()
// with the current line label, which either returns (retry the step) or
// throws one of the exceptions below, each caught by the routine that owns
// the labelled step to continue at.
#pragma once

#include "platform/kerror.h"
#include "startup/state.h"

namespace kestav {

// Continue at a labelled step (2250 posting prompt, 2599 recording rename).
struct ContinueAt {
  int label;
};
// Run the whole start-up again from its first step.
struct RestartProgram {};
// End the program now, with this exit status.
struct EndProgram {
  int status = 0;
};

// Cases in order: 5 not-found report and retry; 58 at 639 download name
// taken; 58 elsewhere recording name taken; 52 restart; 53 at 2001 file to
// post not found; everything else the general path. Returns only to retry.
void handle_error(App& app, const KError& e);

// Prints " ERROR CODE  n  AT LINE  n " (and logs the error in words),
// closes everything, goes back to the start directory, waits for a key and
// ends the program.
[[noreturn]] void general_error_path(App& app, const KError& e, int label);

template <class F>
void guarded(App& app, F&& step) {
  for (;;) {
    try {
      step();
      app.st.repeat_count = 0;
      return;
    } catch (const KError& e) {
      handle_error(app, e);
    }
  }
}

}  // namespace kestav
