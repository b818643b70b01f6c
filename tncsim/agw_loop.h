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

#include <signal.h>

#include "tncsim/bytelog.h"
#include "tncsim/options.h"

namespace tncsim {

// How the loop learns that it should end.
struct Watch {
  int pidfd = -1;                                 // readable once the watched process ends
  bool by_kill = false;                           // no pidfd: look twice a second with kill(pid, 0)
  long pid = 0;                                   // the watched process (0: none)
  const volatile sig_atomic_t* signal = nullptr;  // non-zero once a signal came
  const sigset_t* wait_mask = nullptr;            // the mask ppoll() waits with (the signals let in)
};

int run_agw_station(const Options& opt, ByteLog& log, const Watch& watch);

}  // namespace tncsim
