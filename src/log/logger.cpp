// spdlog-backed loggers with the server log's line format.
#include "log/logger.h"

#include <cstdlib>
#include <mutex>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "platform/files.h"

namespace olvenk::log {
namespace {

// Builds loggers that share one line format, each a name and a spdlog logger made by make from a
// list of sinks. The sinks decide where lines go: stderr, an appended file, or a MemoryLines the
// caller can read back. Named puts a second logger on the sinks of an existing one, and Write
// passes a line to whichever sinks its logger holds.
constexpr const char* kPattern = "%Y/%m/%d %H:%M:%S %v";

// A value outside the enumerators falls through to info.
spdlog::level::level_enum toSpd(Level l) {
  switch (l) {
    case Level::kDebug: return spdlog::level::debug;
    case Level::kInfo: return spdlog::level::info;
    case Level::kWarn: return spdlog::level::warn;
    case Level::kError: return spdlog::level::err;
  }
  return spdlog::level::info;
}

// Two locks are at work: base_sink's own mutex serialises calls to this sink, while out_->mu
// guards the text against Text() and other sinks on the same MemoryLines. Formatting is done
// before the second lock is taken, so readers wait only for the append.
class StringSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit StringSink(std::shared_ptr<MemoryLines> out) : out_(std::move(out)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    std::lock_guard lk(out_->mu);
    out_->text.append(buf.data(), buf.size());
  }
  void flush_() override {}

 private:
  std::shared_ptr<MemoryLines> out_;
};

std::shared_ptr<spdlog::logger> make(std::string name, std::vector<spdlog::sink_ptr> sinks) {
  auto l = std::make_shared<spdlog::logger>(std::move(name), sinks.begin(), sinks.end());
  l->set_pattern(kPattern);
  l->set_level(toSpd(LevelFromEnv()));
  // Debug is the lowest level toSpd gives, so each line that is logged is flushed at once.
  l->flush_on(spdlog::level::debug);
  return l;
}

}  // namespace

// Matching is exact and in lower case: "DEBUG", "warning" or an unset variable all give info.
Level LevelFromEnv() {
  const char* v = std::getenv("OLVENK_LOG_LEVEL");
  if (!v) return Level::kInfo;
  std::string_view s(v);
  if (s == "debug") return Level::kDebug;
  if (s == "warn") return Level::kWarn;
  if (s == "error") return Level::kError;
  return Level::kInfo;
}

Logger::Logger() : name_("olvenk") { impl_ = make(name_, {std::make_shared<spdlog::sinks::stderr_sink_mt>()}); }

Result<Logger> Logger::Open(std::string name, const std::string& path, bool toStderr) {
  // Create with the log's mode first; spdlog itself would create it with the umask's mode.
  if (auto st = platform::AppendFile(path, "", 0640); !st) return std::unexpected(st.error());
  std::vector<spdlog::sink_ptr> sinks;
  try {
    // false means append, so earlier lines are kept. spdlog reports a failed open by throwing,
    // which is turned into a Result here.
    sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false));
  } catch (const std::exception& e) {
    return Fail(fmt::format("open {}: {}", path, e.what()));
  }
  if (toStderr) sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  Logger l;
  l.name_ = std::move(name);
  l.impl_ = make(l.name_, std::move(sinks));
  return l;
}

std::string MemoryLines::Text() const {
  std::lock_guard lk(mu);
  return text;
}

// The default stderr logger in l is replaced, so lines go to the given sink alone.
Logger Logger::Memory(std::string name, std::shared_ptr<MemoryLines> sink) {
  Logger l;
  l.name_ = std::move(name);
  l.impl_ = make(l.name_, {std::make_shared<StringSink>(std::move(sink))});
  return l;
}

Logger Logger::Named(std::string name) const {
  Logger l;
  l.name_ = std::move(name);
  l.impl_ = make(l.name_, impl_->sinks());
  // make has just set the level from the environment; this puts the parent's current one back.
  // Afterwards the two levels are independent, though the sinks stay shared.
  l.impl_->set_level(impl_->level());
  return l;
}

// The line is passed as an argument, not as the format, so braces in it are printed as they are.
void Logger::Write(Level level, std::string_view line) const { impl_->log(toSpd(level), "{}", line); }
void Logger::SetLevel(Level level) { impl_->set_level(toSpd(level)); }
void Logger::Flush() const { impl_->flush(); }

}  // namespace olvenk::log
