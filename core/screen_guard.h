// SPDX-License-Identifier: GPL-3.0-or-later
// A display that covers the screen takes a copy of it first and puts it
// back when it ends, so the screen returns exactly as it was.
//
// The copy goes back when the guard's scope is left normally, or earlier
// by put_back(). It does not go back when an exception leaves the scope: a
// failure goes on to the error handler, whose report belongs on the screen
// as the failure left it, and the ending of the program needs no old screen.
#pragma once

#include <exception>

#include "platform/screen.h"

namespace kestav {

class ScreenGuard {
 public:
  explicit ScreenGuard(Screen& s) : s_(s), copy_(s.cells()), exceptions_(std::uncaught_exceptions()) {}
  ~ScreenGuard() {
    if (!put_back_ && std::uncaught_exceptions() == exceptions_) s_.set_cells(copy_);
  }
  ScreenGuard(const ScreenGuard&) = delete;
  ScreenGuard& operator=(const ScreenGuard&) = delete;

  // The copy back now; the end of the scope then leaves the screen alone.
  void put_back() {
    s_.set_cells(copy_);
    put_back_ = true;
  }

 private:
  Screen& s_;
  Screen::Cells copy_;
  int exceptions_;
  bool put_back_ = false;
};

}  // namespace kestav
