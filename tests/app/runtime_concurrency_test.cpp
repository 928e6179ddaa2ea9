#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "app/bridge/call.h"
#include "app/json/json_text.h"
#include "app/runtime/runtime.h"
#include <future>

#include <sys/resource.h>
#include <unistd.h>

#include "core/platform/blocking_pool.h"
#include "core/platform/elastic_pool.h"
#include "support/eventually.h"

namespace keltro::app {
namespace {

using core::ElasticPool;

using namespace std::chrono_literals;

struct Replies {
  std::mutex mutex;
  std::vector<Reply> got;
  ReplyFn fn() {
    return [this](Reply reply) {
      std::lock_guard lock(mutex);
      got.push_back(std::move(reply));
    };
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return got.size();
  }
};

using test::eventually;

TEST(CallConcurrency, RacingAnswersDeliverExactlyOne) {
  for (int round = 0; round < 200; ++round) {
    Replies replies;
    Call call("board_arm", nlohmann::json::object(), replies.fn());
    std::latch start(8);
    std::atomic<int> won{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        const bool first = t % 2 == 0 ? call.resolve(json_bool(true)) : call.reject("no");
        if (first) ++won;
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(won.load(), 1);
    EXPECT_EQ(replies.size(), 1u);
  }
}

TEST(CallConcurrency, ADroppedCallRejectsOnceAndAMovedCallOnlyOnce) {
  Replies replies;
  {
    Call call("cart_play", nlohmann::json::object(), replies.fn());
    Call moved = std::move(call);
    Call target("other", nlohmann::json::object(), replies.fn());
    target = std::move(moved);  // "other" is dropped here
  }
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies.got[0].json, R"("other: task panicked: call dropped")");
  EXPECT_EQ(replies.got[1].json, R"("cart_play: task panicked: call dropped")");
  EXPECT_FALSE(replies.got[1].ok);
}

TEST(ElasticPoolConcurrency, GrowsForBlockedWorkSoNothingStarves) {
  // Twenty jobs that each wait for all the others: they can only finish if
  // every one of them runs at the same time.
  ElasticPool pool("blocking", 64);
  std::latch all_running(20);
  std::atomic<int> done{0};
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(pool.post([&] {
      all_running.arrive_and_wait();
      ++done;
    }));
  }
  EXPECT_TRUE(eventually([&] { return done.load() == 20; }));
  EXPECT_GE(pool.peak_threads(), 20u);
}

int this_thread_nice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

// The nice value a job of the pool runs at, posted first from a thread
// lowered 10 steps (a bulk worker posting blocking work, say).
int nice_of_a_job_posted_from_a_lowered_thread(ElasticPool& pool) {
  std::promise<int> nice;
  std::thread poster([&] {
    EXPECT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), this_thread_nice() + 10), 0);
    EXPECT_TRUE(pool.post([&] { nice.set_value(this_thread_nice()); }));
  });
  poster.join();
  return nice.get_future().get();
}

// A thread takes its creator's nice value and cannot lower it again without
// privilege: the pools' workers must not take the first poster's.
TEST(ElasticPoolConcurrency, WorkersRunAtThePoolsPriorityWhoeverPostsFirst) {
  const int process = this_thread_nice();
  const int background = std::min(process + core::kBackgroundNiceStep, 19);
  // The program's pools, made as the set-up makes them: by its runtime.
  Runtime runtime;
  EXPECT_EQ(nice_of_a_job_posted_from_a_lowered_thread(core::blocking_pool()), process);
  EXPECT_EQ(nice_of_a_job_posted_from_a_lowered_thread(core::bulk_pool()), background);
  ElasticPool normal("test-normal", 2);
  EXPECT_EQ(nice_of_a_job_posted_from_a_lowered_thread(normal), process);
  ElasticPool lowered("test-lowered", 2, 10s, core::WorkerPriority::background);
  EXPECT_EQ(nice_of_a_job_posted_from_a_lowered_thread(lowered), background);
}

TEST(ElasticPoolConcurrency, CapQueuesInOrderAndIdleWorkersRetire) {
  ElasticPool pool("task", 3, 50ms);
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> done{0};
  for (int i = 0; i < 200; ++i) {
    pool.post([&, i] {
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      ++done;
    });
  }
  ASSERT_TRUE(eventually([&] { return done.load() == 200; }));
  EXPECT_LE(pool.peak_threads(), 3u);
  EXPECT_TRUE(eventually([&] { return pool.threads() == 0; })) << "idle workers stay";
  // Work posted after every worker retired still runs.
  std::atomic<bool> ran{false};
  pool.post([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(ElasticPoolConcurrency, ShutdownRejectsQueuedCallsAndWaitsForRunningOnes) {
  Replies replies;
  auto pool = std::make_unique<ElasticPool>("task", 1);
  std::latch started(1);
  std::latch release(1);
  std::atomic<bool> running_finished{false};
  pool->post([&] {
    started.count_down();
    release.wait();
    running_finished = true;
  });
  for (int i = 0; i < 5; ++i) {
    Call call("list_import_files", nlohmann::json::object(), replies.fn());
    pool->post([call = std::move(call)]() mutable { call.resolve(json_null()); });
  }
  started.wait();
  // The running job ends once the shutdown has begun: the pool then takes no
  // more work.
  std::thread releaser([&] {
    while (pool->post([] {})) std::this_thread::yield();
    release.count_down();
  });
  pool->shutdown();
  releaser.join();
  pool.reset();
  EXPECT_TRUE(running_finished.load());
  ASSERT_EQ(replies.size(), 5u);
  for (const Reply& reply : replies.got) EXPECT_EQ(reply.json, R"("list_import_files: task panicked: call dropped")");
}

// Writes of one file posted from several threads run one at a time, each
// thread's in the order it posted them, also across a worker's retirement.
TEST(RuntimeConcurrency, OrderedJobsRunOneAtATimeInTheOrderPosted) {
  Runtime runtime(RuntimeLimits{.max_tasks = 4, .idle_timeout = 1ms});
  std::mutex mutex;
  std::vector<std::vector<int>> seen(4);
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(runtime.post_ordered([&, t, i] {
          // The largest count seen, raised atomically: no later store of a
          // smaller count can hide it.
          const int now = ++running;
          int before = most.load();
          while (now > before && !most.compare_exchange_weak(before, now)) {
          }
          {
            std::lock_guard lock(mutex);
            seen[static_cast<std::size_t>(t)].push_back(i);
          }
          --running;
          ++done;
        }));
        if (i % 25 == 0) std::this_thread::yield();
      }
    });
  }
  for (auto& poster : posters) poster.join();
  ASSERT_TRUE(eventually([&] { return done.load() == 400; }));
  EXPECT_EQ(most.load(), 1);
  for (const auto& order : seen) EXPECT_TRUE(std::ranges::is_sorted(order)) << ::testing::PrintToString(order);
}

TEST(RuntimeConcurrency, ShutdownStopsOnlyItsOwnShareOfTheBlockingPool) {
  // One worker, so that everything posted after the first job queues.
  ElasticPool shared("blocking", 1);
  Replies replies;
  auto closing = std::make_unique<Runtime>(RuntimeLimits{}, &shared);
  Runtime staying(RuntimeLimits{}, &shared);
  std::latch started(1);
  std::latch release(1);
  std::atomic<bool> running_finished{false};
  ASSERT_TRUE(closing->post_blocking([&] {
    started.count_down();
    release.wait();
    running_finished = true;
  }));
  for (int i = 0; i < 3; ++i) {
    Call call("list_import_files", nlohmann::json::object(), replies.fn());
    ASSERT_TRUE(closing->post_blocking([call = std::move(call)]() mutable { call.resolve(json_null()); }));
  }
  std::atomic<bool> other_ran{false};
  ASSERT_TRUE(staying.post_blocking([&] { other_ran = true; }));
  started.wait();
  std::atomic<bool> shut{false};
  std::thread closer([&] {
    closing->shutdown();
    shut = true;
  });
  // Once the runtime takes nothing more, its running job still holds the
  // shutdown until it ends.
  ASSERT_TRUE(eventually([&] {
    Call late("list_import_files", nlohmann::json::object(), replies.fn());
    return !closing->post_blocking([call = std::move(late)]() mutable { call.resolve(json_null()); });
  }));
  EXPECT_FALSE(shut.load()) << "shutdown returned while its work was running";
  release.count_down();
  closer.join();
  EXPECT_TRUE(running_finished.load());
  closing.reset();
  // The other runtime's work and the pool go on; the pool's one worker takes
  // jobs in order, so everything queued before `after` has been dealt with.
  std::atomic<bool> after{false};
  ASSERT_TRUE(staying.post_blocking([&] { after = true; }));
  ASSERT_TRUE(eventually([&] { return after.load(); }));
  EXPECT_TRUE(other_ran.load());
  // Every call of the closed runtime, queued or late, rejected.
  std::lock_guard lock(replies.mutex);
  EXPECT_GE(replies.got.size(), 4u);
  for (const Reply& reply : replies.got) EXPECT_EQ(reply.json, R"("list_import_files: task panicked: call dropped")");
}

}  // namespace
}  // namespace keltro::app
