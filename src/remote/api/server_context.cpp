/*
 * Keeps the registry of connected clients, each operation under one holding of its lock.
 * Registration hands out the id by which a client is later sent texts and removed.
 */
#include "remote/api/server_context.h"

namespace keltro::remote {

std::optional<std::uint32_t> register_client(ServerContext& context, std::shared_ptr<Outbox> outbox) {
  std::lock_guard lock(context.registry_mutex);
  // Tested under the same lock as the insertion, so two connections cannot both take the last
  // place. With a limit of 10 the 11th gets none and uses up no id.
  if (context.registry.size() >= context.max_clients) return std::nullopt;
  const auto id = context.next_client_id.fetch_add(1);
  context.registry.emplace(id, ClientEntry{std::move(outbox), {}, false});
  return id;
}

void unregister_client(ServerContext& context, std::uint32_t client) {
  std::lock_guard lock(context.registry_mutex);
  context.registry.erase(client);
}

void send_to_client(ServerContext& context, std::uint32_t client, MessageText text) {
  std::lock_guard lock(context.registry_mutex);
  auto found = context.registry.find(client);
  // Pushed with the registry still locked, so the entry cannot be erased meanwhile.
  if (found != context.registry.end()) found->second.outbox->push(std::move(text));
}

void send_to_client(ServerContext& context, std::uint32_t client, std::string text) {
  send_to_client(context, client, std::make_shared<const std::string>(std::move(text)));
}

std::size_t client_count(ServerContext& context) {
  std::lock_guard lock(context.registry_mutex);
  return context.registry.size();
}

}  // namespace keltro::remote
