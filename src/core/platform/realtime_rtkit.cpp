// rtkit's D-Bus interface, as desktop audio programs use it: read
// RTTimeUSecMax and MaxRealtimePriority, bound RLIMIT_RTTIME, then
// MakeThreadRealtime(thread id, priority). One private connection per call:
// the request is made once per process.

#include <dbus/dbus.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/realtime.h"

namespace keltro::core {
namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";
// rtkit's own default, for a service too old to publish the property.
constexpr std::int64_t kDefaultRtTimeUsec = 200000;

// Owns a DBusError from init to free. libdbus expects an error that is not yet set when a call
// receives it, so one object can serve several calls only while the earlier ones succeeded.
class Error {
 public:
  Error() { dbus_error_init(&error_); }
  ~Error() { dbus_error_free(&error_); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  DBusError* get() { return &error_; }
  bool set() const { return dbus_error_is_set(&error_); }
  std::string text() const {
    if (!set()) return "no answer";
    return std::string(error_.name != nullptr ? error_.name : "") + ": " +
           (error_.message != nullptr ? error_.message : "");
  }

 private:
  DBusError error_;
};

struct MessageFree {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageFree>;

// A private connection has to be closed before its last reference is dropped; the unref alone does
// not close it.
struct BusClose {
  void operator()(DBusConnection* c) const {
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
};
using Bus = std::unique_ptr<DBusConnection, BusClose>;

// Applied to each call separately: the two property reads and the request can each wait up to 1000
// ms.
int timeout_ms() { return static_cast<int>(kRtkitTimeout.count()); }

// One property of rtkit's interface as a 64-bit number; nothing when the
// service does not have it.
std::optional<std::int64_t> read_property(DBusConnection* bus, const char* name) {
  Message call(dbus_message_new_method_call(kService, kPath, "org.freedesktop.DBus.Properties", "Get"));
  if (!call) return std::nullopt;
  const char* interface = kService;
  if (!dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                                DBUS_TYPE_INVALID)) {
    return std::nullopt;
  }
  // Local to this read, so that a missing property leaves the caller's error unset for its later
  // call.
  Error error;
  Message reply(dbus_connection_send_with_reply_and_block(bus, call.get(), timeout_ms(), error.get()));
  if (!reply) return std::nullopt;
  DBusMessageIter args;
  if (!dbus_message_iter_init(reply.get(), &args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_VARIANT) {
    return std::nullopt;
  }
  DBusMessageIter value;
  dbus_message_iter_recurse(&args, &value);
  // The variable has to match the type on the wire, because get_basic writes as many bytes as that
  // type has. Types other than these two count as no value.
  switch (dbus_message_iter_get_arg_type(&value)) {
    case DBUS_TYPE_INT32: {
      dbus_int32_t v = 0;
      dbus_message_iter_get_basic(&value, &v);
      return v;
    }
    case DBUS_TYPE_INT64: {
      dbus_int64_t v = 0;
      dbus_message_iter_get_basic(&value, &v);
      return v;
    }
    default:
      return std::nullopt;
  }
}

// rtkit refuses a thread whose process may run real-time without bound.
Status bound_rttime(std::int64_t max_usec) {
  rlimit limit{};
  if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return fail("cannot read RLIMIT_RTTIME");
  // At least 1, because a negative number would turn into a huge unsigned limit.
  const auto max = static_cast<rlim_t>(std::max<std::int64_t>(max_usec, 1));
  // Left alone only when both limits are already within the bound. With max at 200000, a soft
  // limit of 100000 under an unlimited hard one still ends with both at 200000. An unprivileged
  // process cannot raise its hard limit again, so the change lasts.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= max && limit.rlim_cur <= max) return ok();
  limit.rlim_cur = max;
  limit.rlim_max = max;
  if (setrlimit(RLIMIT_RTTIME, &limit) != 0) return fail("cannot set RLIMIT_RTTIME to {} us", max_usec);
  return ok();
}

}  // namespace

Result<int> rtkit_make_thread_realtime(pid_t tid, int priority) {
  Error error;
  Bus bus(dbus_bus_get_private(DBUS_BUS_SYSTEM, error.get()));
  if (!bus) return fail("cannot reach the system bus: {}", error.text());
  // By default libdbus ends the process when a bus connection is lost, which a mere request for
  // priority must not cause.
  dbus_connection_set_exit_on_disconnect(bus.get(), FALSE);

  const std::int64_t rttime = read_property(bus.get(), "RTTimeUSecMax").value_or(kDefaultRtTimeUsec);
  // Without this property the priority goes out as given. With a maximum of 5, a request for 10
  // becomes 5, and 5 is also what the caller gets back.
  if (auto max = read_property(bus.get(), "MaxRealtimePriority")) {
    if (*max < 1) return fail("rtkit allows no real-time priority");
    priority = static_cast<int>(std::min<std::int64_t>(priority, *max));
  }
  if (auto bounded = bound_rttime(rttime); !bounded) return std::unexpected(bounded.error());

  Message call(dbus_message_new_method_call(kService, kPath, kService, "MakeThreadRealtime"));
  if (!call) return fail("out of memory");
  dbus_uint64_t thread = static_cast<dbus_uint64_t>(tid);
  dbus_uint32_t asked = static_cast<dbus_uint32_t>(priority);
  if (!dbus_message_append_args(call.get(), DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &asked,
                                DBUS_TYPE_INVALID)) {
    return fail("out of memory");
  }
  Message reply(dbus_connection_send_with_reply_and_block(bus.get(), call.get(), timeout_ms(), error.get()));
  // An error reply also arrives as null with the error filled in, so a refusal by rtkit and a
  // timeout both end here.
  if (!reply) return fail("{}", error.text());
  return priority;
}

}  // namespace keltro::core
