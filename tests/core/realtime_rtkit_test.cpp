// Real-time scheduling's order of requests: SCHED_FIFO asked of the kernel
// (granted within RLIMIT_RTPRIO, or beyond it with CAP_SYS_NICE), else rtkit
// on the system bus, else nothing. rtkit
// is a stand-in serving org.freedesktop.RealtimeKit1 on a private bus of a
// dbus-daemon of the test's own, which DBUS_SYSTEM_BUS_ADDRESS points at.

#include <gtest/gtest.h>

#include <dbus/dbus.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/platform/realtime.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace keltro::core {
namespace {

using namespace std::chrono_literals;

// A private bus: a dbus-daemon with the session configuration.
class PrivateBus {
 public:
  PrivateBus() : daemon_({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}) {
    if (auto line = daemon_.read_line(10s)) address_ = *line;
  }
  const std::string& address() const { return address_; }

 private:
  test::ChildProcess daemon_;
  std::string address_;
};

// What the stand-in saw of one MakeThreadRealtime call.
struct RealtimeCall {
  std::uint64_t thread = 0;
  std::uint32_t priority = 0;
  rlimit rttime{};  // this process's RLIMIT_RTTIME when the call came
};

struct StandInRules {
  std::int32_t max_priority = 8;
  std::int64_t rttime_max = 150000;
  bool refuse = false;
};

// Serves rtkit's properties and MakeThreadRealtime on the bus. It changes no
// scheduling: it records the calls and answers as the rules say.
class RtkitStandIn {
 public:
  RtkitStandIn(const std::string& address, StandInRules rules) : rules_(rules) {
    thread_ = std::thread([this, address] { serve(address); });
  }
  ~RtkitStandIn() {
    stop_ = true;
    thread_.join();
  }
  bool wait_ready() {
    return test::eventually([&] { return ready_.load() || failed_.load(); }) && ready_.load();
  }
  std::vector<RealtimeCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void serve(const std::string& address) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_connection_open_private(address.c_str(), &error);
    if (bus == nullptr || !dbus_bus_register(bus, &error) ||
        dbus_bus_request_name(bus, "org.freedesktop.RealtimeKit1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      dbus_error_free(&error);
      failed_ = true;
      if (bus != nullptr) {
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
      }
      return;
    }
    ready_ = true;
    while (!stop_) {
      dbus_connection_read_write(bus, 20);
      while (DBusMessage* message = dbus_connection_pop_message(bus)) {
        answer(bus, message);
        dbus_message_unref(message);
      }
    }
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
  }

  void answer(DBusConnection* bus, DBusMessage* message) {
    DBusMessage* reply = nullptr;
    if (dbus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "Get")) {
      const char* interface = nullptr;
      const char* name = nullptr;
      dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                            DBUS_TYPE_INVALID);
      reply = dbus_message_new_method_return(message);
      DBusMessageIter args;
      DBusMessageIter value;
      dbus_message_iter_init_append(reply, &args);
      if (name != nullptr && std::strcmp(name, "RTTimeUSecMax") == 0) {
        dbus_int64_t v = rules_.rttime_max;
        dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, "x", &value);
        dbus_message_iter_append_basic(&value, DBUS_TYPE_INT64, &v);
      } else {
        dbus_int32_t v = rules_.max_priority;
        dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, "i", &value);
        dbus_message_iter_append_basic(&value, DBUS_TYPE_INT32, &v);
      }
      dbus_message_iter_close_container(&args, &value);
    } else if (dbus_message_is_method_call(message, "org.freedesktop.RealtimeKit1", "MakeThreadRealtime")) {
      RealtimeCall call;
      dbus_uint64_t thread = 0;
      dbus_uint32_t priority = 0;
      dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &priority,
                            DBUS_TYPE_INVALID);
      call.thread = thread;
      call.priority = priority;
      getrlimit(RLIMIT_RTTIME, &call.rttime);
      {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
      }
      reply = rules_.refuse ? dbus_message_new_error(message, DBUS_ERROR_ACCESS_DENIED, "Operation not permitted")
                            : dbus_message_new_method_return(message);
    } else if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
      reply = dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_METHOD, "no such method");
    }
    if (reply != nullptr) {
      dbus_connection_send(bus, reply, nullptr);
      dbus_connection_flush(bus);
      dbus_message_unref(reply);
    }
  }

  StandInRules rules_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ready_{false};
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::vector<RealtimeCall> calls_;
  std::thread thread_;
};

// The request made on a thread of its own, and that thread's id.
struct Asked {
  SchedulingOutcome outcome;
  pid_t tid = 0;
};

// Takes CAP_SYS_NICE out of the calling thread's effective set (capabilities
// are per thread), so that the kernel refuses real time beyond RLIMIT_RTPRIO
// as it does for an ordinary user. False when the thread cannot tell.
bool drop_sys_nice() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
  return syscall(SYS_capset, &header, data) == 0;
}

enum class Privilege { as_is, without_sys_nice };

Asked ask_on_a_thread(Privilege privilege = Privilege::without_sys_nice) {
  Asked asked;
  std::thread([&] {
    asked.tid = static_cast<pid_t>(syscall(SYS_gettid));
    if (privilege == Privilege::without_sys_nice && !drop_sys_nice()) return;
    asked.outcome = request_realtime_scheduling();
  }).join();
  return asked;
}

// Whether a thread of this process may take SCHED_FIFO beyond RLIMIT_RTPRIO.
bool has_sys_nice() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_SYS_NICE)].effective & CAP_TO_MASK(CAP_SYS_NICE)) != 0;
}

void set_rtprio_limit(rlim_t value) {
  rlimit limit{value, value};
  ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &limit), 0) << std::strerror(errno);
}

// One bus for the whole suite: libdbus reads the system bus address once
// per process.
class RealtimeRtkit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_bus = new PrivateBus();
    system_bus = new test::ScopedEnv("DBUS_SYSTEM_BUS_ADDRESS", shared_bus->address());
  }
  static void TearDownTestSuite() {
    delete system_bus;
    delete shared_bus;
  }
  void SetUp() override {
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start (Debian package dbus-daemon)";
  }
  static inline PrivateBus* shared_bus = nullptr;
  static inline test::ScopedEnv* system_bus = nullptr;
  const PrivateBus& bus = *shared_bus;
};

TEST_F(RealtimeRtkit, WithoutAnRtprioLimitRtkitIsAskedForTheThreadWithRttimeBounded) {
  set_rtprio_limit(0);
  RtkitStandIn rtkit(bus.address(), {.max_priority = 8, .rttime_max = 150000});
  ASSERT_TRUE(rtkit.wait_ready());

  const Asked asked = ask_on_a_thread();
  EXPECT_TRUE(asked.outcome.realtime);
  EXPECT_EQ(asked.outcome.grant, RealtimeGrant::Rtkit);
  EXPECT_EQ(asked.outcome.priority, 8) << "lowered to rtkit's maximum";
  const auto calls = rtkit.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].thread, static_cast<std::uint64_t>(asked.tid));
  EXPECT_EQ(calls[0].priority, 8u);
  EXPECT_EQ(calls[0].rttime.rlim_cur, 150000u) << "rtkit refuses a thread whose RLIMIT_RTTIME is unbounded";
  EXPECT_EQ(calls[0].rttime.rlim_max, 150000u);
  EXPECT_EQ(describe_scheduling(asked.outcome), "real-time scheduling through rtkit (SCHED_FIFO, priority 8)");
}

TEST_F(RealtimeRtkit, RefusalsAndAMissingServiceLeaveTheThreadAsItWasAndSayWhy) {
  set_rtprio_limit(0);
  {
    RtkitStandIn rtkit(bus.address(), {.refuse = true});
    ASSERT_TRUE(rtkit.wait_ready());
    const Asked asked = ask_on_a_thread();
    EXPECT_FALSE(asked.outcome.realtime);
    EXPECT_EQ(asked.outcome.grant, RealtimeGrant::None);
    EXPECT_EQ(rtkit.calls().size(), 1u);
    EXPECT_EQ(asked.outcome.error, EPERM) << "the kernel is asked first, and refuses";
    EXPECT_EQ(describe_scheduling(asked.outcome),
              "normal scheduling (real-time refused: Operation not permitted (RLIMIT_RTPRIO 0); rtkit: "
              "org.freedesktop.DBus.Error.AccessDenied: Operation not permitted)");
  }
  {
    RtkitStandIn rtkit(bus.address(), {.max_priority = 0});
    ASSERT_TRUE(rtkit.wait_ready());
    const Asked asked = ask_on_a_thread();
    EXPECT_FALSE(asked.outcome.realtime);
    EXPECT_TRUE(rtkit.calls().empty()) << "nothing is asked of an rtkit that allows no priority";
    EXPECT_EQ(asked.outcome.rtkit_error, "rtkit allows no real-time priority");
  }
  // Nobody serves the name now.
  const Asked asked = ask_on_a_thread();
  EXPECT_FALSE(asked.outcome.realtime);
  EXPECT_NE(asked.outcome.rtkit_error.find("org.freedesktop.DBus.Error.ServiceUnknown"), std::string::npos)
      << asked.outcome.rtkit_error;

}

TEST_F(RealtimeRtkit, WithoutAnRtprioLimitAPrivilegedProcessGetsItDirectly) {
  // A service given CAP_SYS_NICE, or root: the kernel grants what the limit
  // of 0 would not, and rtkit is never asked.
  if (!has_sys_nice()) GTEST_SKIP() << "this process has no CAP_SYS_NICE";
  set_rtprio_limit(0);
  RtkitStandIn rtkit(bus.address(), {});
  ASSERT_TRUE(rtkit.wait_ready());

  const Asked asked = ask_on_a_thread(Privilege::as_is);
  EXPECT_EQ(asked.outcome.grant, RealtimeGrant::Direct);
  EXPECT_EQ(asked.outcome.priority, kAudioThreadPriority);
  EXPECT_TRUE(rtkit.calls().empty());
  EXPECT_EQ(describe_scheduling(asked.outcome),
            fmt::format("real-time scheduling (SCHED_FIFO, priority {})", kAudioThreadPriority));
}

TEST_F(RealtimeRtkit, AnRtprioLimitIsUsedDirectlyBeforeRtkit) {
  // Raising the limit needs the privilege to; lowering never does.
  rlimit limit{5, 5};
  if (setrlimit(RLIMIT_RTPRIO, &limit) != 0) GTEST_SKIP() << "RLIMIT_RTPRIO cannot be raised here";
  RtkitStandIn rtkit(bus.address(), {});
  ASSERT_TRUE(rtkit.wait_ready());

  const Asked asked = ask_on_a_thread();
  if (asked.outcome.grant == RealtimeGrant::Direct) {
    EXPECT_EQ(asked.outcome.priority, 5) << "capped at the limit";
    EXPECT_TRUE(rtkit.calls().empty()) << "rtkit is not asked when the direct request succeeds";
    EXPECT_EQ(describe_scheduling(asked.outcome), "real-time scheduling (SCHED_FIFO, priority 5)");
  } else {
    // The kernel refused (no CAP_SYS_NICE in this container): rtkit next.
    EXPECT_NE(asked.outcome.error, 0);
    EXPECT_EQ(asked.outcome.grant, RealtimeGrant::Rtkit);
    EXPECT_EQ(rtkit.calls().size(), 1u);
  }
}

}  // namespace
}  // namespace keltro::core
