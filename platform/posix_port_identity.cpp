// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix_port_identity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdlib>
#include <fstream>

namespace kestav {
namespace {

// The first line of a sysfs attribute, or "" when there is none.
std::string attribute(const std::string& dir, const char* name) {
  std::ifstream in(dir + "/" + name);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string real_path(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

}  // namespace

// Climbs from the device's sysfs directory towards the root and stops at the first directory with
// an idVendor, giving for instance "1a2b:3c4d SN7".
std::string usb_adapter(dev_t dev, const std::string& sysfs_root) {
  const std::string root = real_path(sysfs_root);
  std::string dir =
      real_path(sysfs_root + "/dev/char/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
  // Being below the root guarantees that cutting one component at a time ends exactly there; the
  // added slash keeps /sys2 from passing for /sys.
  if (root.empty() || dir.rfind(root + "/", 0) != 0) return {};
  for (; dir.size() > root.size(); dir.erase(dir.rfind('/'))) {
    const std::string vendor = attribute(dir, "idVendor");
    if (vendor.empty()) continue;
    const std::string serial = attribute(dir, "serial");
    // Without a serial number two adapters of one model look alike; climbing on could take a hub's
    // identity instead.
    if (serial.empty()) return {};
    return vendor + ":" + attribute(dir, "idProduct") + " " + serial;
  }
  return {};
}

PortIdentity identify_port(const std::string& path, const std::string& sysfs_root) {
  PortIdentity id;
  struct stat st {};
  // lstat() sees the link itself, where stat() would follow it.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    id.kind = PortIdentity::Kind::Link;
  } else if (real_path(path).rfind("/dev/pts/", 0) == 0 || path.rfind("/dev/pts/", 0) == 0) {
    // The unresolved name is tested too, since real_path() gives "" once the pseudo-terminal is
    // gone.
    id.kind = PortIdentity::Kind::Pty;
  } else if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
    id.adapter = usb_adapter(st.st_rdev, sysfs_root);
  }
  return id;
}

}  // namespace kestav
