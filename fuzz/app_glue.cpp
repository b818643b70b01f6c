// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzz/app_glue.h"

#include "core/app.h"
#include "core/error_handler.h"
#include "macros/macros.h"
#include "platform/kerror.h"
#include "platform/services.h"
#include "program/config_header.h"
#include "program/screen_frame.h"
#include "program/startup.h"

namespace kestav::fuzz {

ConfigReading read_configuration(sim::SimPlatform& w) {
  Services svc(w);
  App app(svc);
  ConfigReading r;
  try {
    read_config_header(app);
    // Set only once the whole header is in, so a KError with this still false came from the
    // header, and with it true from a later step.
    r.header_read = true;
    // Taken before read_macro_lines moves the position on, so it marks where the body begins.
    r.body_start = svc.files.position(2);
    draw_screen_frame(app);
    open_serial_channel(app);
    read_macro_lines(app);
  } catch (const ExitWithStatus&) {
    r.outcome = ConfigReading::Refused;
  } catch (const KError& e) {
    r.outcome = ConfigReading::Failed;
    r.error = e.code;
  }
  // Copied after the catches, so a refused or failed reading still carries its label, its screen
  // and the values read up to then.
  const Config& c = app.config;
  r.label = app.label;
  r.port_name = c.port_name;
  r.speed = c.speed;
  r.parity = c.parity;
  r.data_bits = c.data_bits;
  r.stop_bits = c.stop_bits;
  r.extra = c.extra;
  r.model = c.model;
  r.descriptor = c.descriptor;
  r.macros = c.macros;
  r.labels = c.labels;
  r.screen = svc.screen;
  return r;
}

ProgramRun run_whole_program(sim::SimPlatform& w, const std::function<void()>& ended) {
  Services svc(w);
  App app(svc);
  ProgramRun r;
  try {
    r.status = run_program(app);
  } catch (const BreakOrSignal& e) {
    r.outcome = ProgramRun::Ended;
    r.status = e.signal;
  } catch (const sim::SimStall&) {
    r.outcome = ProgramRun::Stalled;
  }
  // Runs before close_all, so the callback sees the platform as the program left it, whichever way
  // the run ended.
  if (ended) ended();
  // The break key or the signal still stands: a close that waits for the
  // port ends at its first look, as in main.
  try {
    // An error or a repeated break while closing is dropped, which keeps the outcome and status
    // already recorded.
    svc.close_all();
  } catch (const KError&) {
  } catch (const BreakOrSignal&) {
  }
  return r;
}

}  // namespace kestav::fuzz
