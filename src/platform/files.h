// File operations the store and settings need beyond std::filesystem: durable writes with
// modes, reads that tell absence apart, hard links and renames with errno-carrying errors.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace olvenk::platform {

// True when the error is "no such file or directory".
bool IsNotExist(const Error& e);
// Reads a whole file; the error carries errno and reads "open <path>: <reason>".
Result<std::string> ReadFile(const std::string& path);
// Creates or truncates path with mode, writes data, flushes it to stable storage and closes.
Status WriteFileSync(const std::string& path, std::string_view data, unsigned mode);
// Writes without flushing to stable storage.
Status WriteFile(const std::string& path, std::string_view data, unsigned mode);
Status Rename(const std::string& from, const std::string& to);
Status Link(const std::string& existing, const std::string& newPath);
Status Remove(const std::string& path);
// Creates path and its parents with mode (existing folders are left alone).
Status MkdirAll(const std::string& path, unsigned mode);
bool Exists(const std::string& path);
Status Chmod(const std::string& path, unsigned mode);

}  // namespace olvenk::platform
