/*
 * Formats log records as one line of key=value pairs and routes them to sinks. FormatRecord builds
 * the line with FormatLogTime for the time and QuoteValue for every value, and QuoteValue decodes
 * UTF-8 to decide on quoting and escaping. Logger::Log checks its lowest sink level, formats the
 * record once, then hands the same record to each sink whose level it meets. The installed logger
 * is a global atomic pointer; until one is installed, CurrentLogger returns a never-freed standard
 * error logger at debug level.
 */
#include "base/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/clock.h"
#include "base/fd.h"
#include "base/text.h"

namespace quillet {

namespace {

// Decodes the code point at text[i]; returns its length, or 0 for a byte
// that does not start a valid UTF-8 sequence.
size_t DecodeRune(std::string_view text, size_t i, char32_t& rune) {
  // The lead byte's high bits give the sequence length and its payload bits. `min` is the smallest
  // code point that length may carry, so an overlong encoding is rejected.
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    rune = b0;
    return 1;
  }
  size_t n = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, rune = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, rune = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, rune = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    rune = (rune << 6) | (b & 0x3F);
  }
  // Surrogates and values past U+10FFFF are not code points; returning 0 makes the caller treat
  // the lead byte alone as invalid.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
  return n;
}

bool Printable(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r < 0xA0) return false;  // C1 controls
  // Line and paragraph separators and the byte order mark count as unprintable, so they are
  // escaped rather than breaking or hiding in a line.
  if (r == 0x2028 || r == 0x2029 || r == 0xFEFF) return false;
  return true;
}

void AppendEscape(std::string& out, char32_t r, int width) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += width == 2 ? "\\x" : width == 4 ? "\\u" : "\\U";
  // Writes `width` hex digits, most significant first: r = 0x7 with width 2 gives "\x07".
  for (int shift = (width - 1) * 4; shift >= 0; shift -= 4)
    out += kHex[(r >> shift) & 0xF];
}

// Source paths are relative to the repository; a build that named them
// relative to its build folder ("../src/...") loses the leading steps.
std::string_view SourcePath(std::string_view file) {
  // Strips leading "../" and "./" steps repeatedly: "../../src/a.cc" becomes "src/a.cc".
  for (;;) {
    if (file.starts_with("../")) {
      file.remove_prefix(3);
    } else if (file.starts_with("./")) {
      file.remove_prefix(2);
    } else {
      return file;
    }
  }
}

std::unique_ptr<Logger> MakeDefaultLogger() {
  std::vector<std::unique_ptr<LogSink>> sinks;
  sinks.push_back(std::make_unique<StreamSink>(LogLevel::kDebug, kStandardError));
  return std::make_unique<Logger>(std::move(sinks));
}

// The installed logger. Loggers replaced at start-up are kept alive: a
// thread may still hold the old one.
std::atomic<Logger*> g_logger{nullptr};

}  // namespace

LogLevel ParseLogLevel(std::string_view word) {
  const std::string w = ToLower(word);
  if (w == "debug") return LogLevel::kDebug;
  if (w == "info") return LogLevel::kInfo;
  if (w == "warn") return LogLevel::kWarn;
  return LogLevel::kError;
}

std::string_view LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "DEBUG";
    case LogLevel::kInfo:
      return "INFO";
    case LogLevel::kWarn:
      return "WARN";
    case LogLevel::kError:
      return "ERROR";
  }
  return "ERROR";
}

std::string QuoteValue(std::string_view value) {
  // The first pass only decides whether quoting is needed, so a plain value is returned without
  // building an escaped copy.
  bool quote = value.empty();
  for (size_t i = 0; i < value.size() && !quote;) {
    char32_t r = 0;
    const size_t n = DecodeRune(value, i, r);
    if (n == 0 || r == ' ' || r == '=' || r == '"' || !Printable(r)) quote = true;
    // An invalid byte advances by one, so decoding picks up again at the next byte.
    i += n == 0 ? 1 : n;
  }
  if (!quote) return std::string(value);

  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  for (size_t i = 0; i < value.size();) {
    char32_t r = 0;
    const size_t n = DecodeRune(value, i, r);
    if (n == 0) {
      // An invalid byte is written as a \x escape of the raw byte, so the output holds only valid
      // UTF-8.
      AppendEscape(out, static_cast<unsigned char>(value[i]), 2);
      ++i;
      continue;
    }
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (Printable(r)) {
          out.append(value.substr(i, n));
        } else {
          AppendEscape(out, r, r < 0x80 ? 2 : r <= 0xFFFF ? 4 : 8);
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string FormatLogTime(LogClock::time_point time) {
  const auto since = time.time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - secs).count();
  long off = 0;
  // If LocalTime fails, a zeroed tm is formatted.
  const std::tm tm = LocalTime(secs.count(), &off).value_or(std::tm{});
  char buf[48];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  n += static_cast<size_t>(
      std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(millis)));
  // A zero offset is written "Z"; otherwise the offset is in seconds, so -18000 gives "-05:00".
  if (off == 0) {
    std::snprintf(buf + n, sizeof buf - n, "Z");
  } else {
    const long a = off < 0 ? -off : off;
    std::snprintf(buf + n, sizeof buf - n, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600,
                  (a % 3600) / 60);
  }
  return buf;
}

std::string FormatRecord(LogClock::time_point time, LogLevel level, std::string_view msg,
                         std::span<const LogAttr> attrs, const std::source_location& where) {
  std::string line;
  line.reserve(96 + msg.size());
  line += "time=";
  line += FormatLogTime(time);
  line += " level=";
  line += LevelName(level);
  line += " source=";
  // The source is quoted as a value, so a path with blanks stays one token.
  line +=
      QuoteValue(std::string(SourcePath(where.file_name())) + ":" + std::to_string(where.line()));
  line += " msg=";
  line += QuoteValue(msg);
  for (const LogAttr& a : attrs) {
    line += ' ';
    line += QuoteValue(a.key);
    line += '=';
    line += QuoteValue(a.value);
  }
  line += '\n';
  return line;
}

void StreamSink::Write(const LogRecord& record) {
  // The mutex keeps two threads' WriteAll calls from interleaving when one write is cut short;
  // write errors are ignored.
  std::lock_guard lock(mu_);
  (void)WriteAll(fd_, record.line, "");
}

// min_level_ starts at kError, the highest level, and drops to the lowest sink level. With no
// sinks, only kError records are formatted, and none is written.
Logger::Logger(std::vector<std::unique_ptr<LogSink>> sinks)
    : sinks_(std::move(sinks)), min_level_(LogLevel::kError) {
  for (const auto& s : sinks_)
    min_level_ = std::min(min_level_, s->level());
}

void Logger::Log(LogLevel level, std::string_view msg, std::span<const LogAttr> attrs,
                 const std::source_location& where) {
  if (!Enabled(level)) return;
  // The clock is read once, so the record's time field and its text agree.
  const auto now = LogClock::now();
  const LogRecord record{now, level, FormatRecord(now, level, msg, attrs, where)};
  for (const auto& s : sinks_) {
    // Each sink filters again, because min_level_ only says that some sink wants the level.
    if (level >= s->level()) s->Write(record);
  }
}

void InstallLogger(std::unique_ptr<Logger> logger) {
  // Released on purpose: records may be in flight on other threads.
  g_logger.store(logger.release(), std::memory_order_release);
}

Logger& CurrentLogger() {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger != nullptr) return *logger;
  // The fallback is built once, on first use without an installed logger, and is never freed.
  static Logger* const fallback = MakeDefaultLogger().release();
  return *fallback;
}

void Fatal(std::string_view msg, const std::source_location& where) {
  CurrentLogger().Log(LogLevel::kError, msg, {}, where);
  // Exits right after logging; std::exit runs atexit handlers and flushes stdio streams.
  std::exit(1);
}

}  // namespace quillet
