// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/usual_fixes.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/kerror.h"

namespace kestav {
namespace {

// Folds ASCII letters only, so the locale plays no part and other bytes must match exactly. The
// sizes are compared first because std::equal reads as many characters from b as a has.
bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
           return up(x) == up(y);
         });
}

// "/a/b" gives "b", a name without a slash gives itself, and a path ending in a slash gives an
// empty string.
std::string base_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/a/b" gives "/a" and "/b" gives "/". A bare name gives ".", so the result can stand in a
// command such as df.
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// HOST:PORT as a user writes it, an IPv6 address in brackets.
std::string host_port(const NetAddress& a) {
  // The brackets keep the colons of an IPv6 address apart from the one before the port: ::1 with
  // port 4001 becomes [::1]:4001.
  return (a.bracketed ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port);
}

// Shared by all wordings of port_missing_fix(), alone or after a semicolon, hence no full stop.
constexpr char kBySerialId[] = "ls /dev/serial/by-id lists the USB serial adapters that are plugged in";

}  // namespace

std::string full_name(const std::string& name) {
  if (name.empty() || name[0] == '/') return name;
  // Drops repeated "./" as well, so "././A" becomes "A"; the size test leaves a bare "./" alone.
  // ".." is not resolved.
  std::string rest = name;
  while (rest.size() > 2 && rest.compare(0, 2, "./") == 0) rest.erase(0, 2);
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    // ERANGE means only that the buffer is too small, so it is doubled and the call repeated. Any
    // other error, such as a current folder that has been removed, gives the name back unchanged.
    if (errno != ERANGE) return name;
    buf.resize(buf.size() * 2);
  }
  std::string cwd = buf.data();
  // In the root folder cwd is already "/", and a second slash would give "//A".
  if (cwd.empty() || cwd.back() != '/') cwd += '/';
  return cwd + rest;
}

std::string file_fix(int code, int e, const std::string& path) {
  const std::string base = base_of(path);
  // The program's own files come first because their advice is more exact than what errno allows.
  // Only the codes named here are taken: KESTAV.INI without read permission falls through to the
  // EACCES case below.
  if (same_letters(base, "KESTAV.INI")) {
    if (code == err::kFileNotFound)
      return "kestav reads KESTAV.INI from the folder it is started in; see EXAMPLE in man kestav, or start "
             "from demo/KESTAV.INI in the source tree";
    if (code == err::kInputPastEnd)
      return "The first seven lines of KESTAV.INI are the port, the speed, the parity, the data bits, the "
             "stop bits, one serial option and the TNC model; see EXAMPLE in man kestav";
  }
  if (same_letters(base, "KESTAV.END") && code == err::kFileNotFound)
    return "EXIT sends the lines of KESTAV.END to the TNC; kestav needs one in the folder it was started in, "
           "empty if there is nothing to send (see FILES in man kestav)";
  switch (e) {
    case EACCES:
    case EPERM:
      return "Check the permissions of " + path + " and of its folder";
    case ENOSPC:
    case EDQUOT:
      // df is given the folder and not the file, since the file may not have been created.
      return "Make room on that disk (df -h " + folder_of(path) + " shows how full it is)";
    case ENOTDIR:
      return "A part of " + folder_of(path) + " is not a folder";
    case EISDIR:
      return "That is a folder; name a file";
    case ENOENT:
      // ENOENT covers both a missing file and a missing folder; code tells them apart. For a
      // missing file there is no general advice, so the result is empty.
      if (code == err::kPathNotFound) return "The folder " + folder_of(path) + " does not exist";
      return {};
    default:
      return {};
  }
}

PortSource port_source(int port) {
  const std::string var = "KESTAV_COM" + std::to_string(port);
  const char* v = std::getenv(var.c_str());
  // A variable set to an empty string counts as not set.
  return v && *v ? PortSource::Environment : PortSource::Default;
}

std::string port_description(int port, const std::string& device, PortSource source) {
  const std::string com = "COM" + std::to_string(port);
  switch (source) {
    case PortSource::Environment:
      // com already holds "COM1", so prefixing KESTAV_ yields the variable's name, KESTAV_COM1.
      return com + " = " + device + ", from KESTAV_" + com;
    case PortSource::Default:
      return com + " = " + device + ", the default";
    // Given adds no origin. Leaving the switch instead of using a default label lets a compiler
    // warn when a new PortSource has no case.
    case PortSource::Given:
      break;
  }
  return com + " = " + device;
}

std::string port_missing_fix(int port, PortSource source) {
  const std::string var = "KESTAV_COM" + std::to_string(port);
  // With Environment the variable exists and its value is in doubt; with Default it has yet to be
  // set, so a full example command is shown. Given names no variable, since none was consulted.
  switch (source) {
    case PortSource::Environment:
      return "Check " + var + ": it must name the serial device of the TNC; " + kBySerialId;
    case PortSource::Default:
      return "Set " + var + " to the serial device of the TNC, for example " + var +
             "=/dev/ttyUSB0 kestav; " + kBySerialId;
    case PortSource::Given:
      break;
  }
  return kBySerialId;
}

DeviceAccess device_access(const std::string& device) {
  DeviceAccess a;
  struct stat st {};
  // Every early return hands back the facts found so far, and the fields still at their defaults
  // steer port_access_fix() to its general advice. stat follows links, so a by-id link is judged
  // by the device it leads to.
  if (::stat(device.c_str(), &st) != 0) return a;
  // Both bits are needed: a group that may only read is no help to a port that is also written.
  a.group_rw = (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP);
  // With root's group the name stays empty, so nobody is advised to join it.
  if (st.st_gid == 0) return a;
  // The strings and the member list of gr point into buf, so it has to live until the last use of
  // gr. That is why the user lookup gets a buffer of its own.
  std::vector<char> buf(16384);
  group gr{};
  group* found = nullptr;
  // getgrgid_r returns 0 even when the group has no entry; only the null result tells.
  if (::getgrgid_r(st.st_gid, &gr, buf.data(), buf.size(), &found) != 0 || found == nullptr) return a;
  a.group = gr.gr_name;
  std::vector<char> pbuf(16384);
  passwd pw{};
  passwd* me = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, pbuf.data(), pbuf.size(), &me) == 0 && me != nullptr) {
    // The member list of a group usually leaves out users who have it as their primary group, so
    // that case is checked from the passwd entry.
    if (pw.pw_gid == st.st_gid) a.listed = true;
    for (char** m = gr.gr_mem; m && *m; ++m)
      if (std::string_view(*m) == pw.pw_name) a.listed = true;
  }
  // The first getgroups call only counts, the second fills. The std::max calls turn a failure's -1
  // into an empty list instead of a huge size.
  std::vector<gid_t> groups(static_cast<size_t>(std::max(0, ::getgroups(0, nullptr))));
  const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(static_cast<size_t>(std::max(0, n)));
  a.in_process =
      ::getegid() == st.st_gid || std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
  return a;
}

std::string port_access_fix(const std::string& device, const DeviceAccess& a) {
  // Joining the group helps only if the group is known, has read and write access, and this
  // process lacks it. If one of these fails, the general wording is used.
  if (!a.group.empty() && a.group_rw && !a.in_process) {
    // A process takes its groups from the login. A user listed in the database whose process lacks
    // the group therefore has a login older than the membership, and joining again would change
    // nothing.
    if (a.listed)
      return "You are a member of the " + a.group + " group that may use " + device +
             ", but this login began before you joined it: log out and in again";
    return "Join the " + a.group + " group that may use " + device + ": sudo usermod -aG " + a.group +
           " $USER, then log in again";
  }
  return "Ask for read and write access to " + device +
         " (serial devices usually belong to the dialout group: sudo usermod -aG dialout $USER, then log in "
         "again)";
}

std::string port_locked_reason(pid_t pid, const std::string& name, const std::string& lock_file) {
  // The name is used only with a known pid: 812 and "abc" give "locked by process 812 (abc)",
  // while pid 0 gives "locked by another program" whatever the name.
  std::string who = pid <= 0 ? "locked by another program" : "locked by process " + std::to_string(pid);
  if (pid > 0 && !name.empty()) who += " (" + name + ")";
  return who + "; lock file " + lock_file;
}

std::string port_locked_fix() {
  return "End that program, then start kestav again";
}

std::string port_in_use_fix(const std::string& device) {
  return "fuser -v " + device + " names the program that has it; end that program, then start kestav again";
}

std::string port_gone_fix(const PortIdentity& identity, const std::string& path, int port) {
  // A device that cannot be recognised again gets the advice to use a stable link. port is needed
  // only here, to spell the variable in the example.
  if (!can_come_back(identity))
    return "The pseudo-terminal has gone away (the program on its other side ended?). kestav does not look "
           "for " +
           path +
           " to come back: the system gives that name to the next program that asks for a terminal. Name "
           "the port by a link its bridge makes each time (socat: pty,link=/tmp/ttyTNC and KESTAV_COM" +
           std::to_string(port) + "=/tmp/ttyTNC) and kestav starts again by itself when the link is back";
  // With the adapter's identity known, the wording asks for that same one; otherwise it stays
  // general.
  const std::string again = identity.adapter.empty()
                                ? "plug it in again"
                                : "plug the same adapter (USB " + identity.adapter + ") in again";
  return "The device has gone away (a USB serial adapter unplugged or reset?); " + again +
         ": while the report waits for a key kestav starts again by itself, after that start kestav again";
}

std::string net_name_fix(int port) {
  return "Write KESTAV_COM" + std::to_string(port) +
         " as tcp:HOST:PORT or rfc2217:HOST:PORT, HOST a name, an IPv4 address or an IPv6 address in "
         "brackets (rfc2217:[::1]:4001), or as agw:HOST[:PORT] for Dire Wolf (agw:localhost:8000)";
}

std::string net_host_fix(const NetAddress& a) {
  // The bare host is used, without brackets or port, because getent takes it that way.
  return "Check the host name " + a.host + ": getent hosts " + a.host +
         " shows whether this computer can find it; an IP address needs no name";
}

// The question an agw: port's every fault comes back to.
std::string direwolf_running(const NetAddress& a) {
  return "Is direwolf running with AGWPORT " + std::to_string(a.port) + " on " + a.host + "?";
}

std::string net_connect_fix(int e, const NetAddress& a) {
  const std::string port = std::to_string(a.port);
  const bool agw = a.protocol == NetProtocol::Agw;
  // Only a refused connection and the default differ by protocol: timeouts and unreachable
  // networks come before any server is involved, so one wording serves all.
  switch (e) {
    // A refusal means that the host was reached but nothing accepts on that port, so the question
    // is about the server program and not the network.
    case ECONNREFUSED:
      if (agw)
        return direwolf_running(a) +
               " (direwolf -c direwolf.conf; the port is the AGWPORT line of its "
               "configuration)";
      return "Is ser2net running on " + a.host + " with an accepter on port " + port + "? On " + a.host +
             ": systemctl status ser2net, and the accepter lines of /etc/ser2net.yaml";
    case ETIMEDOUT:
      return a.host +
             " does not answer: is it switched on and on this network, and does no firewall hold back "
             "port " +
             port + "?";
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
      return "Check the network between this computer and " + a.host + " (ping " + a.host + ")";
    default:
      return agw ? direwolf_running(a) : "Is ser2net running on " + host_port(a) + "?";
  }
}

std::string net_not_rfc2217_fix(const NetAddress& a) {
  // Offers both ways out: change the accepter, or keep it and rename the port. For ::1 in brackets
  // and port 4001 the new name is tcp:[::1]:4001.
  return "A port named rfc2217: needs ser2net's accepter telnet(rfc2217),tcp," + std::to_string(a.port) +
         "; with a raw accepter (tcp," + std::to_string(a.port) + ") name it tcp:" + host_port(a);
}

std::string net_closed_at_open_fix(const NetAddress& a) {
  // direwolf_running() ends in a question mark, so the added text starts a new sentence.
  if (a.protocol == NetProtocol::Agw) return direwolf_running(a) + " See what direwolf printed";
  return "See what the server on " + host_port(a) + " logged (ser2net: journalctl -u ser2net on " + a.host +
         ")";
}

std::string net_server_said_fix(const NetAddress& a) {
  return "That is the server's answer: ser2net on " + host_port(a) +
         " says \"Port already in use\" while another client is connected to that port, \"Device open "
         "failure\" "
         "when it cannot open the serial device of the TNC";
}

std::string net_lost_fix(const NetAddress& a) {
  // In both wordings the automatic restart is promised only while the report waits for a key.
  if (a.protocol == NetProtocol::Agw)
    return "The connection to Dire Wolf on " + host_port(a) +
           " broke (direwolf stopped, or its machine went away?); start direwolf again: while the report "
           "waits for a key kestav starts again by itself once it answers, after that start kestav again";
  return "The connection to " + host_port(a) +
         " broke (ser2net stopped, or the network or the machine of the TNC went away?); while the report "
         "waits for a key, kestav starts again by itself once the server takes connections again";
}

std::string agw_no_answer_fix(const NetAddress& a) {
  return "Dire Wolf serves at most 3 AGW programs at once: close one of the others (or restart direwolf); " +
         direwolf_running(a);
}

std::string process_name(pid_t pid) {
  // No process is looked up for 0 or a negative pid. If the process has ended, the file does not
  // open, getline reads nothing and name stays empty. Linux cuts comm to 15 characters, so a long
  // name comes back shortened.
  if (pid <= 0) return {};
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace kestav
