// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/port_identity.h"

namespace kestav {

// Judges a returning port by the kind recorded while it was open; the new one's kind is not
// compared.
bool can_come_back(const PortIdentity& port) {
  return port.kind != PortIdentity::Kind::Pty;
}

bool same_port(const PortIdentity& was, const PortIdentity& now) {
  switch (was.kind) {
    case PortIdentity::Kind::Link:
      return true;
    case PortIdentity::Kind::Pty:
      return false;
    case PortIdentity::Kind::Tty:
      // An adapter known before but empty now means a different port.
      return was.adapter.empty() || now.adapter == was.adapter;
  }
  return false;
}

}  // namespace kestav
