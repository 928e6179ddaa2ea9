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

#include "core/platform/log_file_sink.h"
#include "core/platform/log_sinks.h"
#include "core/platform/log_targets.h"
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
  EXPECT_TRUE(written.error().starts_with((temp / "keltro.log").string() + ": ")) << written.error();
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

TEST(LogFileSinkConcurrency, AFullQueueDropsWithoutBlockingAndCountsOnceDrained) {
  WriterCalls calls;
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  auto sink = std::make_shared<LogFileSink>(
      [&](std::string_view lines) -> Status {
        calls.add(lines);
        opened.wait();  // the disk is slow
        return ok();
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

TEST(LogFileSinkTest, AFolderThatCannotBeMadeIsReportedOnceAndLoggingGoesOn) {
  test::TempDir temp;
  write_text(temp / "logs", "a file where the folder belongs");
  RotatingLogFile file(temp / "logs", "keltro", 1000, 3);
  WriterCalls calls;
  std::vector<std::string> reports;  // the writer thread's, read after it ended
  auto sink = std::make_shared<LogFileSink>(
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
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].starts_with((temp / "logs").string() + ": ")) << reports[0];
}

}  // namespace
}  // namespace keltro::core
