// The run-time error handler: five recoveries chosen by error code and line
// label, and the general path that reports and ends.
//
// Every error the handler reports on the screen (the general path, the
// not-found report, the restart report, a failure inside the handler) also
// goes, in words, to the platform's error log, which the user's terminal
// gets when the program has ended. The recoveries that list the folder and
// ask for a name are answers, not reports, and are not logged.
//
// A step that fails with error 5 is retried after the not-found report.
// Such a step can fail the same way every time; after kMaxRetries failures
// in a row at the same label the handler stops retrying and takes the
// general path instead, so the report cannot repeat for ever.
#include "startup/error_handler.h"

#include "terminal/screen_frame.h"

namespace kestav {
namespace {

constexpr int kMaxRetries = 3;

struct InHandler {
  explicit InHandler(State& s) : st(s) { st.in_error_handler = true; }
  ~InHandler() { st.in_error_handler = false; }
  State& st;
};

void listing(App& app, const char* notice) {
  Screen& s = app.scr();
  s.print("Directory Listing :-");
  s.newline();
  app.svc.list_directory();
  s.newline();
  s.print(notice);
  s.newline();
}

void log_error(App& app, const KError& e, int label) {
  app.svc.platform().error_log().add(e, label);
}

// " ERROR CODE  n  AT LINE  n ", then every channel closed.
void report_and_close(App& app, const KError& e, int label) {
  log_error(app, e, label);
  Screen& s = app.scr();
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
  throw EndProgram{1};
}

}  // namespace

void general_error_path(App& app, const KError& e, int label) {
  report_and_close(app, e, label);
  try {
    if (!app.st.start_dir.empty()) Files::change_directory(app.st.start_dir);
  } catch (const KError&) {
  }
  app.svc.wait_key();
  throw EndProgram{1};
}

void handle_error(App& app, const KError& e) {
  State& st = app.st;
  const int code = e.code;
  const int label = st.label;
  if (st.in_error_handler) fatal(app, e, label);
  InHandler in(st);
  Screen& s = app.scr();
  try {
    st.label = 9000;
    if (code == err::kIllegalFunctionCall) {
      if (label == st.repeat_label) {
        ++st.repeat_count;
      } else {
        st.repeat_label = label;
        st.repeat_count = 1;
      }
      if (st.repeat_count > kMaxRetries) general_error_path(app, e, label);
      log_error(app, e, label);
      s.print(st.file_name + " not found.");
      s.newline();
      s.newline();
      st.label = label;
      return;  // retry
    }
    if (code == err::kFileAlreadyExists && label == 639) {
      s.set_colors(15, 1);
      listing(app, "*** File Already Exists ***");
      s.set_colors(15, 1);
      select_command_window(app);
      st.transfer_name = app.svc.input("Enter a different file name");
      st.label = 639;
      return;  // retry the rename with the new name
    }
    if (code == err::kFileAlreadyExists) {
      st.screen_copy = s.image();
      s.set_colors(15, 1);
      std::string name;
      do {
        st.label = 9010;
        listing(app, "*** File already exists ***");
        name = app.svc.input("Enter different name for file :- ");
      } while (name.empty());
      st.file_name = name;
      s.set_colors(14, 1);
      s.set_image(st.screen_copy);
      select_command_window(app);
      app.svc.serial_send_line("");
      throw ContinueAt{2599};
    }
    if (code == err::kBadFileNumber) {
      log_error(app, e, label);
      s.print_number(label);
      s.print("Please check your TNC lead,");
      s.newline();
      s.print("and also your serial port settings.");
      s.newline();
      s.print("Use CTRL-BREAK to EXIT");
      s.newline();
      app.svc.delay(3);
      throw RestartProgram{};
    }
    if (code == err::kFileNotFound && label == 2001) {
      s.set_colors(15, 1);
      listing(app, "*** File Not Found ***");
      s.set_colors(15, 1);
      select_command_window(app);
      throw ContinueAt{2250};
    }
    general_error_path(app, e, label);
  } catch (const KError& inner) {
    fatal(app, inner, st.label);
  }
}

}  // namespace kestav
