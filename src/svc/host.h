// What service control needs to know about the host: elevation, where the program is installed,
// the running program's own file, and which folders are shared by the whole system.
#pragma once

#include <string>

#include "base/error.h"

namespace olvenk::svc {

// True when the process may install services: root on Linux; on Windows, when the raw device
// \\.\PHYSICALDRIVE0 opens for reading (the process runs elevated).
bool isAdmin();
// Where the installer puts the program: /usr/local/bin/olvenk on Linux; "ProgramFiles" (or
// C:\Program Files when unset) \OLVENK\olvenk.exe on Windows.
std::string DefaultBinary();
// The running program's file with links resolved. Fails when the host cannot say.
Result<std::string> SelfPath();
// True when both paths name the same file (letter case ignored on Windows).
bool SamePath(const std::string& a, const std::string& b);
// True for folders that belong to the system or to everyone (the root, /home, /tmp, a user's home
// folder, a drive root, C:\Users, ...): the installer never takes access to them away from others.
bool SharedFolder(const std::string& path);

}  // namespace olvenk::svc
