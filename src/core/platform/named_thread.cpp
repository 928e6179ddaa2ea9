/*
 * Starts threads whose body runs inside run_caught(), which names the thread and turns an
 * exception into an error record on the given target. start_thread() and start_detached() build on
 * std::thread, while run_on_own_stack() uses pthreads directly to set the stack size and blocks
 * until the body has ended. A refusal by the system to start a thread comes back as an error
 * value.
 */
#include "core/platform/named_thread.h"

#include <pthread.h>

#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "core/platform/log.h"

namespace keltro::core {

namespace {

void run_caught(const std::string& name, std::string_view log_target, ThreadBody& body) {
  name_this_thread(name);
  try {
    body();
  } catch (const std::exception& failure) {
    try {
      logger(log_target).error("thread {}: {}", name, failure.what());
    } catch (...) {
      // the thread's top: nothing escapes, not even a failed log line
    }
  } catch (...) {
    try {
      logger(log_target).error("thread {}: unknown failure", name);
    } catch (...) {
    }
  }
}

}  // namespace

void name_this_thread(std::string_view name) {
  // pthread_setname_np() refuses a name longer than 15 bytes plus the terminating zero instead of
  // cutting it, so it is cut here.
  std::string shortened(name.substr(0, 15));
  pthread_setname_np(pthread_self(), shortened.c_str());
}

Result<std::thread> start_thread(std::string name, std::string_view log_target, ThreadBody body) {
  try {
    // log_target is captured as a view, so its text must outlive the thread; name and body are
    // moved in.
    return std::thread([name = std::move(name), log_target, body = std::move(body)]() mutable {
      run_caught(name, log_target, body);
    });
  } catch (const std::system_error& failure) {
    return fail(failure.code().message());
  }
}

Status start_detached(std::string name, std::string_view log_target, ThreadBody body) {
  auto thread = start_thread(std::move(name), log_target, std::move(body));
  if (!thread) return fail(thread.error());
  thread->detach();
  return {};
}

Status run_on_own_stack(std::string name, std::string_view log_target, std::size_t stack_bytes, ThreadBody body) {
  // Lives on the caller's stack while the thread gets only its address; the pthread_join() below
  // keeps it alive until the body has ended.
  struct Work {
    std::string name;
    std::string_view log_target;
    ThreadBody body;
  } work{std::move(name), log_target, std::move(body)};
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) return fail(std::system_category().message(error));
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  if (error == 0) {
    error = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
          auto* work = static_cast<Work*>(data);
          run_caught(work->name, work->log_target, work->body);
          return nullptr;
        },
        &work);
  }
  pthread_attr_destroy(&attributes);
  // A rejected stack size arrives here too, with no thread created and so nothing to join.
  if (error != 0) return fail(std::system_category().message(error));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace keltro::core
