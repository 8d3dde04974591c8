/*
 * Tests the logging code: case-insensitive level parsing, quoting of field values, local time
 * stamps with millisecond and zone offset, record layout, a Logger that hands each record to sinks
 * filtering by their own level, and a sink that writes one file per local day and prunes old ones.
 * ZoneGuard fixes TZ for a test, Console opens a plain file as a console descriptor, At builds log
 * time points and Lines splits read-back text, so each test writes through the real sinks and
 * checks the files left on disk.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>
#include <thread>

#include "base/daily_file.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/system.h"
#include "support/test_util.h"

namespace quillet {
namespace {

using testing::ListDir;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Sets TZ for the life of the object.
class ZoneGuard {
 public:
  // Saves the old TZ before changing it so the destructor can put it back and later tests see the
  // zone they started with.
  explicit ZoneGuard(const char* zone) : old_(GetEnv("TZ")) { testing::SetTimeZone(zone); }
  ~ZoneGuard() { testing::SetEnv("TZ", old_); }

 private:
  std::optional<std::string> old_;
};

// The file `path` open for appending, as a console's descriptor.
Fd Console(const std::string& path) {
  Result<Fd> fd = Fd::OpenAppend(path);
  EXPECT_TRUE(fd.ok()) << fd.message();
  // On failure an empty Fd comes back; callers then stop on ASSERT_TRUE(console.valid()).
  return fd.ok() ? std::move(fd).value() : Fd();
}

// At(1714527012, 345) is 345 ms after that whole second.
LogClock::time_point At(std::time_t seconds, int millis = 0) {
  return LogClock::from_time_t(seconds) + std::chrono::milliseconds(millis);
}

// getline drops each '\n', so text ending in a newline gives no empty last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Matching ignores case; empty text and unknown words such as "warning" or "trace" all give
// kError.
TEST(ParseLogLevel, AnyCaseElseError) {
  const struct {
    std::string_view word;
    LogLevel want;
  } cases[] = {{"debug", LogLevel::kDebug},   {"DEBUG", LogLevel::kDebug},
               {"Info", LogLevel::kInfo},     {"WARN", LogLevel::kWarn},
               {"error", LogLevel::kError},   {"", LogLevel::kError},
               {"warning", LogLevel::kError}, {"trace", LogLevel::kError}};
  for (const auto& c : cases)
    EXPECT_EQ(ParseLogLevel(c.word), c.want) << c.word;
}

// Bare: words, slashes, UTF-8 and a lone backslash. Quoted with escapes: empty text, spaces, '=',
// quotes, control bytes and bytes that are not valid UTF-8.
TEST(QuoteValue, QuotesOnlyWhatNeedsIt) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"plain", "plain"},
      {"/lib/2021/05/a.jpg", "/lib/2021/05/a.jpg"},
      {"深圳", "深圳"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"a=b", "\"a=b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"line\nbreak", "\"line\\nbreak\""},
      {"tab\there", "\"tab\\there\""},
      {std::string_view("nul\0", 4), "\"nul\\x00\""},
      {"bad\xff", "\"bad\\xff\""},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QuoteValue(c.in), c.out) << c.in;
}

TEST(FormatLogTime, LocalWithMillisecondsAndOffset) {
  {
    ZoneGuard zone("Asia/Shanghai");
    // 1714527012 is 01:30:12 UTC (as the UTC case shows), so +08:00 gives 09:30:12.
    EXPECT_EQ(FormatLogTime(At(1714527012, 345)), "2024-05-01T09:30:12.345+08:00");
  }
  // A half-hour behind UTC, in summer time. (Under Wine the C runtime takes
  // no summer time from a TZ rule; a half-hour ahead is tried there too.)
  if (!testing::kWindows) {
    ZoneGuard zone("America/St_Johns");
    // 01:30:12 UTC minus 2:30 falls back a day to 23:00:12.
    EXPECT_EQ(FormatLogTime(At(1714527012, 5)), "2024-04-30T23:00:12.005-02:30");
  }
  {
    ZoneGuard zone("Asia/Kolkata");
    EXPECT_EQ(FormatLogTime(At(1714527012, 5)), "2024-05-01T07:00:12.005+05:30");
  }
  {
    ZoneGuard zone("UTC");
    // A zero offset is written as Z rather than +00:00.
    EXPECT_EQ(FormatLogTime(At(1714527012)), "2024-05-01T01:30:12.000Z");
  }
}

TEST(FormatRecord, FieldsInOrder) {
  ZoneGuard zone("Asia/Shanghai");
  // Captured in a variable so the expected line number comes from where itself, not from the line
  // of the call.
  const auto where = std::source_location::current();
  const std::string line =
      FormatRecord(At(1714527012, 345), LogLevel::kWarn, "SQL executed",
                   {{"trace.duration", "0.123ms"}, {"trace.rows", 3}, {"ok", true}}, where);
  // Order is time, level, source, msg, then fields as given; msg is quoted because of its space.
  EXPECT_EQ(line, "time=2024-05-01T09:30:12.345+08:00 level=WARN source=tests/base/log_test.cpp:" +
                      std::to_string(where.line()) +
                      " msg=\"SQL executed\" trace.duration=0.123ms trace.rows=3 ok=true\n");
}

TEST(Logger, EachSinkFiltersByItsOwnLevel) {
  TempDir dir;
  Fd console = Console(dir / "console");
  ASSERT_TRUE(console.valid());
  // The file sink takes WARN and above while the console sink takes everything, so the two outputs
  // must differ.
  auto file = DailyFileSink::Create(ParseLogLevel("WARN"), dir / "logs/%Y%m%d.log", 7);
  ASSERT_TRUE(file.ok());
  std::vector<std::unique_ptr<LogSink>> sinks;
  sinks.push_back(std::make_unique<StreamSink>(LogLevel::kDebug, console.get()));
  sinks.push_back(std::move(file).value());
  Logger logger(std::move(sinks));

  const auto here = std::source_location::current();
  logger.Log(LogLevel::kDebug, "d", {}, here);
  logger.Log(LogLevel::kInfo, "i", {}, here);
  // The logs folder is expected to be absent until a WARN record reaches the file sink.
  EXPECT_FALSE(testing::MtimeNs(dir / "logs") >= 0) << "no file before a record reaches it";
  logger.Log(LogLevel::kWarn, "w", {}, here);
  logger.Log(LogLevel::kError, "e", {}, here);
  // Closes the console descriptor before its file is read back.
  console.Reset();

  EXPECT_EQ(Lines(ReadFile(dir / "console")).size(), 4u);
  const auto files = ListDir(dir / "logs");
  ASSERT_EQ(files.size(), 1u);
  const auto lines = Lines(ReadFile(dir / ("logs/" + files[0])));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("level=WARN"), std::string::npos);
  EXPECT_NE(lines[1].find("level=ERROR"), std::string::npos);
}

TEST(DailyFileSink, OneFilePerLocalDay) {
  ZoneGuard zone("Asia/Shanghai");
  TempDir dir;
  auto sink = DailyFileSink::Create(LogLevel::kDebug, dir / "logs/%Y%m%d.log", 7);
  ASSERT_TRUE(sink.ok());
  // 2024-05-01 23:59:59 and 2024-05-02 00:00:01 in Shanghai.
  (*sink)->Write({At(1714579199), LogLevel::kError, "first\n"});
  (*sink)->Write({At(1714579201), LogLevel::kError, "second\n"});
  (*sink)->Write({At(1714579202), LogLevel::kError, "third\n"});
  (*sink)->WaitForPrune();
  EXPECT_EQ(ListDir(dir / "logs"), (std::vector<std::string>{"20240501.log", "20240502.log"}));
  EXPECT_EQ(ReadFile(dir / "logs/20240501.log"), "first\n");
  EXPECT_EQ(ReadFile(dir / "logs/20240502.log"), "second\nthird\n");
}

// keep counts only files named like the pattern: with 1 only today's file stays, with 3 the two
// newest older names stay and 20231231.log goes; notes.txt and the sub folder are never touched.
TEST(DailyFileSink, KeepsTheNewestFilesByName) {
  const struct {
    unsigned keep;
    std::vector<std::string> want;
  } cases[] = {
      {1, {"20240502.log", "notes.txt", "sub"}},
      {3, {"20240101.log", "20240102.log", "20240502.log", "notes.txt", "sub"}},
  };
  for (const auto& c : cases) {
    ZoneGuard zone("UTC");
    TempDir dir;
    for (const char* old : {"20231231.log", "20240101.log", "20240102.log", "notes.txt"}) {
      WriteFile(dir / (std::string("logs/") + old), "old");
    }
    ASSERT_TRUE(MakeDir(dir / "logs/sub").ok());
    auto sink = DailyFileSink::Create(LogLevel::kDebug, dir / "logs/%Y%m%d.log", c.keep);
    ASSERT_TRUE(sink.ok());
    (*sink)->Write({At(1714608000), LogLevel::kError, "today\n"});  // 2024-05-02 UTC
    (*sink)->WaitForPrune();
    EXPECT_EQ(ListDir(dir / "logs"), c.want) << "keep " << c.keep;
  }
}

// The folder part of the pattern already exists as a regular file, so Create must fail.
TEST(DailyFileSink, CannotBeCreatedOverAFile) {
  TempDir dir;
  WriteFile(dir / "logs", "a file");
  EXPECT_FALSE(DailyFileSink::Create(LogLevel::kDebug, dir / "logs/%Y%m%d.log", 7).ok());
}

TEST(Logger, ThreadsNeverInterleaveWithinALine) {
  TempDir dir;
  Fd console = Console(dir / "console");
  ASSERT_TRUE(console.valid());
  auto file = DailyFileSink::Create(LogLevel::kDebug, dir / "logs/%Y%m%d.log", 7);
  ASSERT_TRUE(file.ok());
  std::vector<std::unique_ptr<LogSink>> sinks;
  sinks.push_back(std::make_unique<StreamSink>(LogLevel::kDebug, console.get()));
  sinks.push_back(std::move(file).value());
  Logger logger(std::move(sinks));

  constexpr int kThreads = 8, kRecords = 2000;
  const std::string payload(700, 'p');  // long lines make torn writes likely
  {
    // Each jthread joins when this block ends, so all records are written before the console is
    // closed.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRecords; ++i) {
          logger.Log(LogLevel::kInfo, "record", {{"thread", t}, {"i", i}, {"payload", payload}},
                     std::source_location::current());
        }
      });
    }
  }
  console.Reset();

  const std::regex whole(
      R"(time=\S+ level=INFO source=\S+ msg=record thread=(\d) i=(\d+) payload=p{700})");
  for (const std::string& path : {dir / "console", dir / ("logs/" + ListDir(dir / "logs").at(0))}) {
    const auto lines = Lines(ReadFile(path));
    // 8 threads times 2000 records gives 16000 lines in each output.
    ASSERT_EQ(lines.size(), size_t{kThreads} * kRecords) << path;
    std::vector<int> next(kThreads, 0);
    for (const auto& line : lines) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, whole)) << line.substr(0, 120);
      const int t = std::stoi(m[1]);
      // next[t] holds the i expected from thread t, so a lost, doubled or reordered record fails
      // here.
      EXPECT_EQ(std::stoi(m[2]), next[t]++);  // each thread's records in its order
    }
  }
}

}  // namespace
}  // namespace quillet
