// Named loggers that write "2006/01/02 15:04:05 message" lines to a file and standard error.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "base/error.h"

namespace spdlog {
class logger;
}

namespace olvenk::log {

enum class Level { kDebug, kInfo, kWarn, kError };

// Lines captured by a memory logger.
struct MemoryLines {
  std::string Text() const;
  mutable std::mutex mu;
  std::string text;
};

// A handle to a named logger; copies share the same sinks. A default-constructed
// Logger writes to standard error only.
class Logger {
 public:
  Logger();
  // A logger writing to path (opened for appending, created with mode 0640) and, when
  // toStderr is set, to standard error.
  static Result<Logger> Open(std::string name, const std::string& path, bool toStderr = true);
  // A logger that keeps its lines in memory (tests read them through MemoryLines).
  static Logger Memory(std::string name, std::shared_ptr<struct MemoryLines> sink);
  // The same sinks under another name, with its own level.
  Logger Named(std::string name) const;

  template <class... Args>
  void Info(fmt::format_string<Args...> f, Args&&... args) const {
    Write(Level::kInfo, fmt::format(f, std::forward<Args>(args)...));
  }
  template <class... Args>
  void Warn(fmt::format_string<Args...> f, Args&&... args) const {
    Write(Level::kWarn, fmt::format(f, std::forward<Args>(args)...));
  }
  template <class... Args>
  void Error(fmt::format_string<Args...> f, Args&&... args) const {
    Write(Level::kError, fmt::format(f, std::forward<Args>(args)...));
  }
  template <class... Args>
  void Debug(fmt::format_string<Args...> f, Args&&... args) const {
    Write(Level::kDebug, fmt::format(f, std::forward<Args>(args)...));
  }

  void Write(Level level, std::string_view line) const;
  void SetLevel(Level level);
  void Flush() const;
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::shared_ptr<spdlog::logger> impl_;
};

// The level named by the environment variable OLVENK_LOG_LEVEL ("debug", "info",
// "warn", "error"); Info when unset.
Level LevelFromEnv();

}  // namespace olvenk::log
