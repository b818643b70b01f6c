// SPDX-License-Identifier: GPL-3.0-or-later
// tncsim --agw: the mailbox station as a client of Dire Wolf's AGW server,
// and the one wait loop around it.
//
// It connects to HOST:PORT (each address of the name in turn), registers
// the station's call and prints "CALL registered at HOST:PORT" once Dire
// Wolf has accepted it; from then on it serves whoever connects to that
// call. One ppoll() waits for the connection, the watched process and the
// next deadline; nothing spins. It ends on a signal, when the watched
// process ends (0), or when Dire Wolf closes the connection or refuses the
// call (1, with a line on standard error).
#pragma once

#include "tncsim/bytelog.h"
#include "tncsim/options.h"
#include "tncsim/watch.h"

namespace tncsim {

int run_agw_station(const Options& opt, ByteLog& log, Watch& watch);

}  // namespace tncsim
