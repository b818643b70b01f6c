// SPDX-License-Identifier: GPL-3.0-or-later
// The user's terminal through ncursesw.
//
// Output. The 80 x 25 screen model is drawn at the top-left of the terminal,
// each code page 437 byte as its Unicode glyph (control codes too) and each
// attribute as a colour pair: the DOS colours 0-15 on 0-7 map onto the
// terminal's 16 colours where it has them, else onto its 8 colours with the
// bright half shown bold, else (no colours) bright as bold and a light grey
// background as reverse video. present() compares the model with the one
// drawn last and hands only the changed cells to ncurses, which in turn
// sends only what differs from the terminal; a model that did not change
// costs a compare of 4000 bytes and no output at all.
//
// A terminal smaller than 80 x 25 shows a message saying so instead of a
// clipped screen, and holds the keys typed meanwhile; the screen and the
// keys come back when the terminal grows. Size changes arrive as SIGWINCH,
// whose handler only sets a flag that present() and poll_keys() look at and
// wakes the platform's wait (posix_wake.h). So does SIGCONT: after a stop
// (SIGSTOP from outside, a debugger) the terminal's mode is set again and
// the whole screen redrawn, since the shell that had the terminal meanwhile
// may have changed both. (SIGTSTP is ncurses' own: it gives the terminal
// back before the stop and takes it again after.)
//
// A cell that holds a character beyond code page 437 shows it where the
// terminal's character set has it in one cell, else its stand-in glyph.
//
// Input. ncurses reads no keys. The bytes typed are read from the terminal
// descriptor (which the platform's wait() polls) without blocking and go
// through a KeyDecoder, extended with the terminal's own key strings from
// terminfo. The terminal is in raw mode, so CTRL-C and CTRL-\ arrive as
// bytes: CTRL-\ is the break key. A terminal that has gone away (end of
// input, read error) counts as the break key, so the program ends instead
// of waiting for keys that cannot come.
//
// Ending. restore() gives the terminal back in its normal mode; it may be
// called more than once, and runs by itself at exit() and on an uncaught
// exception. finish() restores and then writes the text of the last screen
// to the normal screen, where it stays after the program has ended (the
// curses screen was the terminal's alternate screen, which is gone by then).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/key_decoder.h"
#include "platform/platform.h"
#include "platform/screen.h"

namespace kestav {

class CursesConsole : public Console {
 public:
  enum class ColorMode { Sixteen, EightBold, Mono };

  // Takes over the terminal on standard input and output. Throws
  // std::runtime_error when they are no terminal or its type is unknown.
  CursesConsole();
  ~CursesConsole() override;
  CursesConsole(const CursesConsole&) = delete;
  CursesConsole& operator=(const CursesConsole&) = delete;

  void present(const Screen& s) override;
  void beep() override;
  void poll_keys(std::vector<std::string>& out) override;
  bool break_pressed() override;
  int input_fd() const override;
  std::optional<Nanos> key_deadline() const override;
  void suspend(std::span<const std::string_view> banner) override;
  void resume() override;

  // Ends curses and writes the last screen's rows, from the first to the
  // last that is not blank, without trailing blanks, to standard output as
  // UTF-8 text.
  void finish(const Screen& last);
  // Gives the terminal back in its normal mode. Idempotent.
  void restore();

  ColorMode color_mode() const;

  // The code page typed characters are sent in.
  void set_code_page(CodePage cp);

  // The text finish() writes for a screen.
  static std::string dump_text(const Screen& s);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestav
