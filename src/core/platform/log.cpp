/*
 * Every named logger writes through one shared distribution sink, so a sink attached later also
 * receives what loggers created earlier log. A log call goes from its logger to that sink and on
 * to the sinks attached there. The registry's mutex guards only the map of loggers and the second
 * list of sinks, which flush_logs() copies before it waits on them.
 */
#include "core/platform/log.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/dist_sink.h>

namespace keltro::core {
namespace {

struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sink =
      std::make_shared<spdlog::sinks::dist_sink_mt>();
  // The attached sinks again, for a flush that holds no lock a log call
  // takes (the distribution sink's would stop every log call meanwhile).
  std::vector<std::shared_ptr<spdlog::sinks::sink>> attached;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  static Registry* instance = new Registry();  // never destroyed: used by detached threads
  return *instance;
}

}  // namespace

spdlog::logger& logger(std::string_view target) {
  Registry& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto it = reg.loggers.find(target);
  if (it == reg.loggers.end()) {
    auto created = std::make_shared<spdlog::logger>(std::string(target), reg.sink);
    created->set_level(spdlog::level::info);
    // No record's level triggers a flush; that is left to flush_logs().
    created->flush_on(spdlog::level::off);
    it = reg.loggers.emplace(std::string(target), std::move(created)).first;
  }
  // The reference stays valid because no entry is ever erased from the map.
  return *it->second;
}

void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  Registry& reg = registry();
  {
    std::lock_guard lock(reg.mutex);
    // Listed before it can receive records, and delisted only after it has stopped receiving them,
    // so flush_logs() finds each sink in use.
    reg.attached.push_back(sink);
  }
  reg.sink->add_sink(std::move(sink));
}

void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  Registry& reg = registry();
  reg.sink->remove_sink(sink);
  std::lock_guard lock(reg.mutex);
  std::erase(reg.attached, sink);
}

void flush_logs() {
  Registry& reg = registry();
  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
  {
    std::lock_guard lock(reg.mutex);
    // The copied shared_ptrs keep a sink alive if it is removed during the flush.
    sinks = reg.attached;
  }
  for (const auto& sink : sinks) sink->flush();
}

}  // namespace keltro::core
