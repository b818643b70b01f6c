// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration header of KESTAV.INI: seven values, each read as one
// item and checked against its list, giving the line settings and the
// serial descriptor. A wrong value ends the program with a four-line
// message naming the line.
#pragma once

#include "core/app.h"

namespace kestav {

// Opens KESTAV.INI as channel 2 and reads the header, leaving the file
// positioned at the first body line. Throws ExitWithStatus after the message
// for a wrong value; KError 53 / 62 for a missing or short file.
void read_config_header(App& app);

// Channel 1 with the serial descriptor (line label 100).
void open_serial_channel(App& app);

}  // namespace kestav
