#pragma once
// The state of one running Control API server, made fresh by every start:
// its token, its start instant, the fader trees, and the registry of its
// connected clients with their outgoing queues.
//
// Lock order: the ControlApi's running-server slot, then a fader tree, then
// the registry, then the pushed fader tree. No socket I/O under any of them.
//
// Every lock of the program, its order and the I/O it may be held across:
// src/lock_order.md.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "remote/api/fader_rows.h"
#include "remote/api/outbox.h"
#include "remote/api/request_worker.h"

namespace keltro::remote {

struct ApiShared;  // the ControlApi's parts that outlive a restart

// A published fader tree: the rows the hub publishes, with their JSON built
// on first read.
class FaderTreeValue {
 public:
  explicit FaderTreeValue(FaderRows rows) : rows_(std::move(rows)) {}

  const FaderRows& rows() const { return rows_; }
  // The tree; the first call builds it from the rows (safe from any thread).
  const nlohmann::json& json() const {
    std::call_once(built_, [this] { tree_ = fader_rows_json(rows_); });
    return tree_;
  }

 private:
  const FaderRows rows_;
  mutable std::once_flag built_;
  mutable nlohmann::json tree_;
};

struct ClientEntry {
  std::shared_ptr<Outbox> outbox;
  std::vector<std::string> subscriptions;
  bool authenticated = false;
};

struct ServerContext {
  ServerContext(std::string token, std::shared_ptr<ApiShared> shared, std::size_t max_clients)
      : token(std::move(token)), shared(std::move(shared)), max_clients(max_clients) {}

  const std::string token;
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  const std::shared_ptr<ApiShared> shared;
  const std::size_t max_clients;

  // The trees are replaced whole and never changed in place, so the stored
  // and the pushed tree share one value, and a reader takes the pointer
  // under the lock and reads it without.
  using FaderTree = std::shared_ptr<const FaderTreeValue>;
  std::mutex fader_tree_mutex;
  FaderTree fader_tree = std::make_shared<const FaderTreeValue>(FaderRows{});
  std::mutex pushed_fader_tree_mutex;
  FaderTree pushed_fader_tree = fader_tree;

  // The stored tree as JSON (built outside the lock on its first read).
  std::shared_ptr<const nlohmann::json> current_fader_tree() {
    FaderTree value;
    {
      std::lock_guard lock(fader_tree_mutex);
      value = fader_tree;
    }
    const nlohmann::json& tree = value->json();
    return std::shared_ptr<const nlohmann::json>(value, &tree);
  }

  std::mutex registry_mutex;
  std::map<std::uint32_t, ClientEntry> registry;
  std::atomic<std::uint32_t> next_client_id{1};

  // Carries out the library and UI-switch sets of every client, in order.
  RequestWorker set_worker{"ws-api-set"};
};

// The client limit test and the registration, under one holding of the
// registry lock: the new client's id, or none when the registry is full.
std::optional<std::uint32_t> register_client(ServerContext& context, std::shared_ptr<Outbox> outbox);

void unregister_client(ServerContext& context, std::uint32_t client);

// Appends a finished text to a client's outgoing queue; dropped when there
// is no such client or its connection has ended.
void send_to_client(ServerContext& context, std::uint32_t client, MessageText text);
void send_to_client(ServerContext& context, std::uint32_t client, std::string text);

std::size_t client_count(ServerContext& context);

}  // namespace keltro::remote
