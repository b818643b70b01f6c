// SPDX-License-Identifier: GPL-3.0-or-later
// The run-time error handler: five recoveries chosen by error code and by
// what the owner of the failing step offers, and the general path that
// reports and ends.
//
// Every error the handler reports on the screen (the general path, the
// not-found report, the restart report, a failure inside the handler) also
// goes, in words, to the platform's error log, which the user's terminal
// gets when the program has ended. The recoveries that list the folder and
// ask for a name are answers, not reports, and are not logged.
//
// A step that fails with error 5 is retried after the not-found report,
// which names the file the error carries. Such a step can fail the same
// way every time; after kMaxRetries failures in a row at the same label the
// handler stops retrying and takes the general path instead, so the report
// cannot repeat for ever.
//
// A port whose device went away (error 57 from the port itself) takes the
// general path too; the key that ends the program is then awaited by the
// vanished-port watch (core/port_watch.h).
#include "core/error_handler.h"

#include "core/folder_listing.h"
#include "core/port_watch.h"
#include "core/windows.h"

namespace kestav {
namespace {

constexpr int kMaxRetries = 3;

struct InHandler {
  explicit InHandler(ErrorHandlerState& s) : st(s) { st.in_handler = true; }
  ~InHandler() { st.in_handler = false; }
  ErrorHandlerState& st;
};

void log_error(App& app, const KError& e, int label) {
  app.svc.platform().error_log().add(e, label);
}

// " ERROR CODE  n  AT LINE  n ", then every channel closed. The report is
// printed where the failing step was printing, unless that is a one-row
// window.
// A report made in a one-row window (the command window, at a prompt or
// while a line is typed) would scroll away with its own new line: it goes to
// the TNC window at its saved cursor instead. True when it moved there.
bool report_where_it_stays(App& app) {
  if (app.scr().view_height() != 1) return false;
  enter_tnc_window(app);
  return true;
}

void report_and_close(App& app, const KError& e, int label) {
  log_error(app, e, label);
  Screen& s = app.scr();
  report_where_it_stays(app);
  s.print(" ERROR CODE ");
  s.print_number(e.code);
  s.print(" AT LINE ");
  s.print_number(label);
  s.newline();
  try {
    app.svc.close_all();
  } catch (const KError&) {
    // the report above is what the user needs; a port that will not close
    // properly must not hide it
  }
}

// A failure inside the handler itself: report it and end without waiting.
[[noreturn]] void fatal(App& app, const KError& e, int label) {
  report_and_close(app, e, label);
  throw ExitWithStatus{1};
}

}  // namespace

void general_error_path(App& app, const KError& e, int label) {
  // Asked before the report closes the port.
  const bool port_gone = e.code == err::kDeviceIoError && app.svc.serial.lost();
  report_and_close(app, e, label);
  try {
    if (!app.start_dir.empty()) Files::change_directory(app.start_dir);
  } catch (const KError&) {
  }
  // The break key ends the wait as any other key does, with the status of a
  // run that ended in an error report; a signal keeps its own. Keys held
  // by a start-up that failed count too.
  app.svc.loop.release_keys();
  try {
    if (port_gone)
      await_key_or_port_back(app);
    else
      app.svc.loop.wait_key();
  } catch (const BreakOrSignal& end) {
    if (end.signal != 0) throw;
  }
  throw ExitWithStatus{1};
}

Recovery handle_error(App& app, const KError& e, Offer offer) {
  ErrorHandlerState& st = app.errors;
  const int code = e.code;
  const int label = app.label;
  if (st.in_handler) fatal(app, e, label);
  InHandler in(st);
  Screen& s = app.scr();
  try {
    app.label = kLabelHandler;
    if (code == err::kIllegalFunctionCall) {
      if (label == st.repeat_label) {
        ++st.repeat_count;
      } else {
        st.repeat_label = label;
        st.repeat_count = 1;
      }
      if (st.repeat_count > kMaxRetries) general_error_path(app, e, label);
      log_error(app, e, label);
      // Out of a one-row window for the report; the step is retried in the
      // window it was in.
      const bool moved = report_where_it_stays(app);
      s.print(e.file + " not found.");
      s.newline();
      s.newline();
      if (moved) {
        save_tnc_cursor(app);
        select_command_window(app);
      }
      app.label = label;
      return {Recovery::Retry};
    }
    if (code == err::kFileAlreadyExists && offer == Offer::OtherName) {
      app.label = label;
      return {Recovery::OtherName};
    }
    if (code == err::kBadFileNumber) {
      log_error(app, e, label);
      report_where_it_stays(app);
      s.print_number(label);
      s.print("Please check your TNC lead,");
      s.newline();
      s.print("and also your serial port settings.");
      s.newline();
      s.print("Use CTRL-BREAK to EXIT");
      s.newline();
      app.svc.clock.delay(3);
      throw RestartProgram{};
    }
    if (code == err::kFileNotFound && offer == Offer::PromptAgain) {
      s.set_colors(colour::kFrame);
      list_folder(app, "*** File Not Found ***");
      s.set_colors(colour::kFrame);
      select_command_window(app);
      return {Recovery::PromptAgain};
    }
    general_error_path(app, e, label);
  } catch (const KError& inner) {
    fatal(app, inner, app.label);
  }
}

void as_handler_step(App& app, const std::function<void()>& answer) {
  ErrorHandlerState& st = app.errors;
  InHandler in(st);
  app.label = kLabelHandler;
  try {
    answer();
  } catch (const KError& inner) {
    fatal(app, inner, app.label);
  }
}

}  // namespace kestav
