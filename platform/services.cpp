// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/services.h"

#include "platform/kerror.h"

namespace kestav {

void Services::close_all() {
  try {
    files.close_all();
  } catch (const KError&) {
    serial.close();  // a disk that fails does not keep the port open
    throw;
  }
  serial.close();
}

}  // namespace kestav
