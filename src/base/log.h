// The process-wide logger. A record is one line of key=value pairs: time,
// level, source, msg, then its attributes, given as any run of LogAttr (a
// span) or written in braces at the call. The installed logger hands each
// record to its sinks, each filtering by its own level. Safe from any
// thread: a record is written as one whole line.
#pragma once

#include <chrono>
#include <concepts>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

enum class LogLevel { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3 };

/// Maps a level word in any case; anything else, "" included, is kError.
LogLevel ParseLogLevel(std::string_view word);
/// "DEBUG", "INFO", "WARN" or "ERROR".
std::string_view LevelName(LogLevel level);

/// One attribute of a record, its value already in text form.
struct LogAttr {
  LogAttr(std::string_view k, std::string_view v) : key(k), value(v) {}
  LogAttr(std::string_view k, const char* v) : key(k), value(v) {}
  LogAttr(std::string_view k, const std::string& v) : key(k), value(v) {}
  LogAttr(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
  template <std::integral I>
  LogAttr(std::string_view k, I v) : key(k), value(std::to_string(v)) {}

  std::string key;
  std::string value;
};

using LogClock = std::chrono::system_clock;

/// One formatted line, given to the sinks.
struct LogRecord {
  LogClock::time_point time;
  LogLevel level;
  std::string line;  // ends with '\n'
};

/// A destination of records at or above its level.
class LogSink {
 public:
  explicit LogSink(LogLevel level) : level_(level) {}
  virtual ~LogSink() = default;
  LogLevel level() const { return level_; }
  /// Writes one record; called concurrently, so it must write the line whole.
  virtual void Write(const LogRecord& record) = 0;

 private:
  LogLevel level_;
};

/// Writes to a standard stream (stdout or stderr), a line at a time.
class StreamSink final : public LogSink {
 public:
  StreamSink(LogLevel level, int fd) : LogSink(level), fd_(fd) {}
  void Write(const LogRecord& record) override;

 private:
  int fd_;
  std::mutex mu_;  // keeps lines whole when one write is cut short
};

/// A set of sinks.
class Logger {
 public:
  explicit Logger(std::vector<std::unique_ptr<LogSink>> sinks);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void Log(LogLevel level, std::string_view msg, std::span<const LogAttr> attrs,
           const std::source_location& where);
  void Log(LogLevel level, std::string_view msg, std::initializer_list<LogAttr> attrs,
           const std::source_location& where) {
    Log(level, msg, std::span(attrs.begin(), attrs.size()), where);
  }
  /// True when some sink takes records of `level`.
  bool Enabled(LogLevel level) const { return level >= min_level_; }

 private:
  std::vector<std::unique_ptr<LogSink>> sinks_;
  LogLevel min_level_;
};

/// Replaces the process's logger. Until the first call, records go to the
/// standard error output at every level. Call during start-up only.
void InstallLogger(std::unique_ptr<Logger> logger);
Logger& CurrentLogger();

/// The text of one record, with its line end.
std::string FormatRecord(LogClock::time_point time, LogLevel level, std::string_view msg,
                         std::span<const LogAttr> attrs, const std::source_location& where);
inline std::string FormatRecord(LogClock::time_point time, LogLevel level, std::string_view msg,
                                std::initializer_list<LogAttr> attrs,
                                const std::source_location& where) {
  return FormatRecord(time, level, msg, std::span(attrs.begin(), attrs.size()), where);
}
/// A value as written in a record: quoted with escapes when it holds a
/// blank, "=", a double quote or an unprintable character, or is empty.
std::string QuoteValue(std::string_view value);
/// Local time in RFC 3339 form with milliseconds and the zone offset.
std::string FormatLogTime(LogClock::time_point time);

#define QUILLET_LOG_FN(Name, Level)                                                       \
  inline void Name(std::string_view msg, std::span<const LogAttr> attrs,                  \
                   const std::source_location& where = std::source_location::current()) { \
    CurrentLogger().Log(Level, msg, attrs, where);                                        \
  }                                                                                       \
  inline void Name(std::string_view msg, std::initializer_list<LogAttr> attrs = {},       \
                   const std::source_location& where = std::source_location::current()) { \
    CurrentLogger().Log(Level, msg, attrs, where);                                        \
  }
QUILLET_LOG_FN(LogDebug, LogLevel::kDebug)
QUILLET_LOG_FN(LogInfo, LogLevel::kInfo)
QUILLET_LOG_FN(LogWarn, LogLevel::kWarn)
QUILLET_LOG_FN(LogError, LogLevel::kError)
#undef QUILLET_LOG_FN

/// Logs `msg` at error level and ends the process with status 1.
[[noreturn]] void Fatal(std::string_view msg,
                        const std::source_location& where = std::source_location::current());

}  // namespace quillet
