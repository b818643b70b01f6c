// SPDX-License-Identifier: GPL-3.0-or-later
// The identity of a serial port's device on a POSIX system (port_identity.h):
// its name looked at without following it, and a tty's USB adapter as sysfs
// tells it.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/port_identity.h"

namespace kestav {

// The identity of what path names now; sysfs_root is where sysfs is
// mounted ("/sys").
PortIdentity identify_port(const std::string& path, const std::string& sysfs_root);

// The USB adapter behind the character device dev: "vendor:product serial"
// of the first folder up from the device's own that has a vendor; empty
// when there is none or it has no serial number.
std::string usb_adapter(dev_t dev, const std::string& sysfs_root);

}  // namespace kestav
