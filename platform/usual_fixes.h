// SPDX-License-Identifier: GPL-3.0-or-later
// The words a KError gives the user besides its code: which file or port,
// and what usually puts the fault right.
//
// The fixes are chosen from what actually failed (the errno of the call, the
// file's name, the device's owner group), never from the code alone. Each
// wording is a pure function of a few facts, so it can be checked against a
// table of cases; the facts themselves come from the small helpers that
// look at the system (full_name, port_source, device_access, process_name).
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/net_address.h"
#include "platform/port_identity.h"

namespace kestav {

// name with its folder: as given when absolute, else the current folder, a
// slash and the name (a leading "./" dropped). As given when the current
// folder cannot be told.
std::string full_name(const std::string& name);

// The usual fix for a failed file operation: code and e (the errno, 0 when
// no system call failed) of the failure, path the file's full name. Knows
// the program's own files KESTAV.INI and KESTAV.END. Empty when there is no
// usual fix.
std::string file_fix(int code, int e, const std::string& path);

// Where the device of COMn came from.
enum class PortSource {
  Environment,  // KESTAV_COMn
  Default,      // /dev/ttyS(n-1)
  Given,        // named by the caller (tests, benchmarks)
};
// KESTAV_COMn set and not empty: Environment, else Default.
PortSource port_source(int port);

// "COM1 = /dev/ttyUSB0, from KESTAV_COM1", "COM1 = /dev/ttyS0, the default".
std::string port_description(int port, const std::string& device, PortSource source);

// A port that is not there, or is no serial device.
std::string port_missing_fix(int port, PortSource source);

// What the system says about a device's permissions for this process.
struct DeviceAccess {
  std::string group;        // the device's group; empty when unknown or root's
  bool group_rw = false;    // its group may read and write it
  bool listed = false;      // this user is a member of that group in the group database
  bool in_process = false;  // this process has that group
};
DeviceAccess device_access(const std::string& device);
std::string port_access_fix(const std::string& device, const DeviceAccess& a);

// A port locked by process pid (0: unknown) whose name is name (may be empty).
std::string port_locked_reason(pid_t pid, const std::string& name, const std::string& lock_file);
std::string port_locked_fix();
// A port in use by a program that took it with flock or TIOCEXCL.
std::string port_in_use_fix(const std::string& device);
// A device that failed or hung up while in use: COMn (port), named path,
// which is the port again when it comes back as the identity says.
std::string port_gone_fix(const PortIdentity& identity, const std::string& path, int port);

// A network port (tcp:HOST:PORT, rfc2217:HOST:PORT; net_address.h).
// Its name malformed: how COMn names one.
std::string net_name_fix(int port);
// HOST could not be resolved.
std::string net_host_fix(const NetAddress& a);
// connect() failed with e (ETIMEDOUT also when the deadline passed).
std::string net_connect_fix(int e, const NetAddress& a);
// An rfc2217: port whose server refuses or ignores the COM port option.
std::string net_not_rfc2217_fix(const NetAddress& a);
// The server closed the connection while it was being opened, saying nothing.
std::string net_closed_at_open_fix(const NetAddress& a);
// The server closed the connection after one line of text: its reason.
std::string net_server_said_fix(const NetAddress& a);
// The connection failed or was closed while in use.
std::string net_lost_fix(const NetAddress& a);
// An agw: port whose server took the connection but does not answer: Dire
// Wolf serves at most 3 AGW programs at once, and keeps a fourth waiting.
std::string agw_no_answer_fix(const NetAddress& a);

// The command name of a running process (/proc/<pid>/comm), empty if unknown.
std::string process_name(pid_t pid);

}  // namespace kestav
