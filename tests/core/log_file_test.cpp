#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include "core/platform/log.h"
#include "core/platform/log_sinks.h"
#include "core/platform/log_targets.h"
#include "core/platform/queued_log_sink.h"
#include "core/platform/rotating_log_file.h"
#include "core/settings/settings_file.h"
#include "support/data_folder.h"
#include "support/temp_dir.h"

namespace keltro::core {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::string kStamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)";

// The line of the text that holds the needle; empty when none does.
std::string line_with(const std::string& text, const std::string& needle) {
  const auto at = text.find(needle);
  if (at == std::string::npos) return {};
  const auto start = text.rfind('\n', at);
  const auto end = text.find('\n', at);
  const auto first = start == std::string::npos ? 0 : start + 1;
  return text.substr(first, end == std::string::npos ? std::string::npos : end - first);
}

class LogFile : public ::testing::Test, protected test::TempDataFolder {};

// A damaged settings.json holding the Control API token (a raw tab, which
// the reader quotes with what it read of the string): the warning reaches
// the file, and so does the "saved" info line, private to the user, without
// the token.
TEST_F(LogFile, RecordsOfThePartsReachThePrivateFileWithoutSecrets) {
  fs::create_directories(dir);
  write_text(dir / "settings.json", "{\"wsApi\": {\"token\": \"s3cret\ttoken\"}}");
  auto sinks = install_log_sinks();
  (void)read_settings();
  ASSERT_TRUE(write_settings(nlohmann::json{{"ui", nlohmann::json::object()}}));
  sinks.reset();  // writes what the queue holds

  const fs::path logs = dir / "logs";
  ASSERT_EQ(names_in(logs), std::vector<std::string>{"keltro.log"});
  EXPECT_EQ(mode_of(logs), 0700u);
  EXPECT_EQ(mode_of(logs / "keltro.log"), 0600u);
  const std::string text = read_text(logs / "keltro.log");
  const std::string settings = (dir / "settings.json").string();
  const std::string warning = line_with(text, " warning keltro_core::config: parse " + settings + ": ");
  EXPECT_TRUE(std::regex_match(warning, std::regex(kStamp + " warning .* — continuing with defaults"))) << text;
  EXPECT_NE(text.find(" info keltro_core::config: saved " + settings + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

// A folder and a file left with wider modes (by hand, or an older build) are
// made private as a fresh pair is.
TEST_F(LogFile, AnExistingFolderAndFileWithWiderModesAreMadePrivate) {
  const fs::path logs = dir / "logs";
  fs::create_directories(logs);
  write_text(logs / "keltro.log", "an older line\n");
  ASSERT_EQ(::chmod(logs.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((logs / "keltro.log").c_str(), 0644), 0);
  auto sinks = install_log_sinks();
  logger(log_target::session).info("a line");
  sinks.reset();
  EXPECT_EQ(mode_of(logs), 0700u);
  EXPECT_EQ(mode_of(logs / "keltro.log"), 0600u);
  const std::string text = read_text(logs / "keltro.log");
  EXPECT_TRUE(text.starts_with("an older line\n")) << text;
  EXPECT_NE(text.find(" info keltro_core::session: a line\n"), std::string::npos) << text;
}

TEST(RotatingLogFileTest, KeepsThreeFilesOfAtMostTheSize) {
  test::TempDir temp;
  const fs::path folder = temp / "a" / "logs";
  RotatingLogFile file(folder, "keltro", 100, 3);
  std::string all;
  for (int i = 0; i < 60; ++i) {
    const std::string line = fmt::format("line {:03}\n", i);  // 9 bytes: 11 to a file
    all += line;
    ASSERT_TRUE(file.append(line));
  }
  // Whole lines in one call are split between files as well.
  const std::string batch = "batch one\nbatch two\n";
  all += batch;
  ASSERT_TRUE(file.append(batch));

  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"keltro.1.log", "keltro.2.log", "keltro.log"}));
  EXPECT_EQ(mode_of(folder), 0700u);
  std::string kept;
  for (const char* name : {"keltro.2.log", "keltro.1.log", "keltro.log"}) {
    const std::string text = read_text(folder / name);
    EXPECT_LE(text.size(), 100u) << name;
    EXPECT_TRUE(text.ends_with("\n")) << name;
    EXPECT_EQ(mode_of(folder / name), 0600u) << name;
    kept += text;
  }
  EXPECT_TRUE(all.ends_with(kept)) << kept;
  EXPECT_GT(kept.size(), 200u);

  // A line longer than a whole file starts a file of its own, cut to fit.
  ASSERT_TRUE(file.append(std::string(250, 'x') + "\nafter\n"));
  EXPECT_EQ(read_text(folder / "keltro.1.log"), std::string(99, 'x') + "\n");
  EXPECT_EQ(read_text(folder / "keltro.log"), "after\n");
}

TEST(RotatingLogFileTest, RefusesWhatIsNotARegularFile) {
  test::TempDir temp;
  ASSERT_EQ(::mkfifo((temp / "keltro.log").c_str(), 0600), 0);
  RotatingLogFile file(temp.path(), "keltro", 100, 3);
  auto written = file.append("line\n");
  ASSERT_FALSE(written);
  // Refused at once (no reader: ENXIO), never waited on.
  EXPECT_TRUE(written.error().cause.starts_with((temp / "keltro.log").string() + ": ")) << written.error().cause;
  EXPECT_EQ(written.error().written, 0u);
}

// The writer's calls, seen by the test.
struct WriterCalls {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> batches;

  void add(std::string_view lines) {
    std::lock_guard lock(mutex);
    batches.emplace_back(lines);
    changed.notify_all();
  }
  void wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return batches.size() >= count; });
  }
  std::string text() {
    std::lock_guard lock(mutex);
    std::string all;
    for (const auto& batch : batches) all += batch;
    return all;
  }
};

TEST(QueuedLogSinkConcurrency, AFullQueueDropsWithoutBlockingAndCountsOnceDrained) {
  WriterCalls calls;
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  auto sink = std::make_shared<QueuedLogSink>(
      "log-test",
      [&](std::string_view lines) -> LogWriteResult {
        calls.add(lines);
        opened.wait();  // the disk is slow
        return {};
      },
      LogQueueLimits{3, 1024});
  {
    spdlog::logger log(std::string(log_target::session), sink);
    log.warn("record 0");
    calls.wait_for(1);  // the writer holds record 0
    for (int i = 1; i <= 7; ++i) log.warn("record {}", i);  // 1 to 3 queued, 4 to 7 dropped
    log.info("record {}", std::string(2048, 'x'));           // above the byte limit alone
    EXPECT_EQ(sink->dropped(), 5u);
    gate.set_value();
  }
  sink.reset();  // the last owner: the queue is written, then the count

  std::string expected;
  for (int i = 0; i <= 3; ++i) expected += kStamp + " warning keltro_core::session: record " + std::to_string(i) + "\n";
  expected += kStamp + " warning quorvalen_keltro_lib: log: 5 records dropped — the queue was full\n";
  EXPECT_TRUE(std::regex_match(calls.text(), std::regex(expected))) << calls.text();
}

TEST(QueuedLogSinkTest, AFolderThatCannotBeMadeIsReportedOnceAndLoggingGoesOn) {
  test::TempDir temp;
  write_text(temp / "logs", "a file where the folder belongs");
  RotatingLogFile file(temp / "logs", "keltro", 1000, 3);
  WriterCalls calls;
  std::vector<std::string> reports;  // the writer thread's, read after it ended
  auto sink = std::make_shared<QueuedLogSink>(
      "log-test",
      [&](std::string_view lines) {
        auto written = file.append(lines);
        calls.add(lines);
        return written;
      },
      LogQueueLimits{}, [&](std::string_view problem) { reports.emplace_back(problem); });
  {
    spdlog::logger log(std::string(log_target::config), sink);
    log.warn("first");
    calls.wait_for(1);
    log.warn("second");
  }
  sink.reset();
  EXPECT_EQ(calls.batches.size(), 2u);
  // The stretch's first failure, then at the end what it lost.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[0].starts_with((temp / "logs").string() + ": ")) << reports[0];
  EXPECT_TRUE(reports[1].starts_with("2 records lost — the log could not be written: " + reports[0])) << reports[1];
}

// A destination that fails on demand, writing only part of a batch when told
// to; each log call below is followed by a flush, so every call is a batch
// of its own unless the test holds the writer.
struct FailingDestination {
  std::mutex mutex;
  std::condition_variable changed;
  std::string text;               // what was written
  std::string cause;              // fails with this when not empty
  std::size_t partial = 0;        // bytes a failing write still writes
  bool hold = false;              // the next call waits for release
  std::size_t calls = 0;

  // The outcome is the one set when the call starts.
  LogWriteResult write(std::string_view lines) {
    std::unique_lock lock(mutex);
    ++calls;
    const std::string failure = cause;
    const std::size_t kept = std::min(partial, lines.size());
    changed.notify_all();
    changed.wait(lock, [&] { return !hold; });
    if (failure.empty()) {
      text += lines;
      return {};
    }
    text += lines.substr(0, kept);
    return std::unexpected(LogWriteFailure{failure, kept});
  }
  void set(std::string new_cause, std::size_t new_partial = 0) {
    std::lock_guard lock(mutex);
    cause = std::move(new_cause);
    partial = new_partial;
  }
};

TEST(QueuedLogSinkConcurrency, RecordsLostToFailingWritesAreCountedAndToldOnceEachStretchEnds) {
  FailingDestination disk;
  std::vector<std::string> reports;  // the writer thread's; read after a flush
  auto sink = std::make_shared<QueuedLogSink>(
      "log-test", [&](std::string_view lines) { return disk.write(lines); }, LogQueueLimits{},
      [&](std::string_view problem) { reports.emplace_back(problem); });
  auto log = std::make_unique<spdlog::logger>(std::string(log_target::session), sink);
  const auto logged = [&](const std::string& text) {
    log->warn(text);
    sink->flush();
  };

  logged("r0");
  disk.set("disk full");
  logged("r1");
  logged("r2");
  EXPECT_EQ(sink->lost(), 2u);
  disk.set("");
  logged("r3");  // the stretch has ended: told before r3
  EXPECT_EQ(sink->lost(), 0u);

  // A second stretch, whose failing write keeps the first of its two records.
  {
    std::unique_lock lock(disk.mutex);
    disk.hold = true;
  }
  log->warn("r4");
  {
    std::unique_lock lock(disk.mutex);
    disk.changed.wait(lock, [&] { return disk.calls == 5; });  // r4 is being written
  }
  log->warn("r5");
  log->warn("r6");  // both wait in the queue: one batch
  const std::string r5_line = "2026-01-01T00:00:00.000Z warning keltro_core::session: r5\n";
  disk.set("quota", r5_line.size());
  {
    std::lock_guard lock(disk.mutex);
    disk.hold = false;
    disk.changed.notify_all();
  }
  sink->flush();
  EXPECT_EQ(sink->lost(), 1u);
  disk.set("");
  logged("r7");

  // A third that still fails when the sink goes: told with its count.
  disk.set("gone");
  logged("r8");
  log.reset();
  sink.reset();

  const std::string record = kStamp + " warning keltro_core::session: ";
  const std::string notice = kStamp + " warning quorvalen_keltro_lib: log: ";
  const std::string expected = record + "r0\n" + notice +
                               "2 records lost — the log could not be written: disk full\n" + record + "r3\n" +
                               record + "r4\n" + record + "r5\n" + notice +
                               "1 records lost — the log could not be written: quota\n" + record + "r7\n";
  EXPECT_TRUE(std::regex_match(disk.text, std::regex(expected))) << disk.text;
  EXPECT_EQ(reports, (std::vector<std::string>{"disk full", "quota", "gone",
                                               "1 records lost — the log could not be written: gone"}));
}

}  // namespace
}  // namespace keltro::core
