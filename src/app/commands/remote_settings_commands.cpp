/*
 * Reads and changes the settings of remote control: the allow list, the UDP listener and the
 * WebSocket API. The getters call static functions of ControlHub and ignore the context, while the
 * setters and the status need the hub instance the context holds. Each setter first turns its
 * "settings" argument into a typed value with one of the readers above, then gives it to the hub
 * and answers null or the hub's error.
 */
#include "app/commands/remote_settings_commands.h"

#include "app/commands/command_table.h"
#include "app/json/arg_reasons.h"
#include "app/json/field_record.h"
#include "core/platform/json_writer.h"
#include "remote/hub/control_hub.h"

namespace keltro::app::commands {
namespace {

core::Result<remote::RemoteSettings> read_remote_settings(const nlohmann::json& value, const RepeatedKeys& repeated) {
  // The last argument is the number of required keys. With 0, "allow" may be missing and its
  // pointer is then null, so it must be tested before use.
  auto fields = record_fields(value, repeated, "RemoteSettings", {"allow"}, 0);
  if (!fields) return std::unexpected(std::move(fields.error()));
  remote::RemoteSettings settings;
  if (const auto* allow = (*fields)[0]) {
    auto rules = read_strings(*allow);
    if (!rules) return std::unexpected(std::move(rules.error()));
    settings.allow = std::move(*rules);
  }
  return settings;
}

core::Result<remote::UdpSettings> read_udp_settings(const nlohmann::json& value, const RepeatedKeys& repeated) {
  // Without a count both keys are required, so their pointers are used untested. Index 0 is the
  // port and 1 the switch, in the order of the names here.
  auto fields = record_fields(value, repeated, "UdpSettings", {"port", "enabled"});
  if (!fields) return std::unexpected(std::move(fields.error()));
  // A 16-bit port ends at 65535, so 70000 has no place in this type.
  auto port = read_u16(*(*fields)[0]);
  if (!port) return std::unexpected(std::move(port.error()));
  auto enabled = read_bool(*(*fields)[1]);
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  return remote::UdpSettings{*port, *enabled};
}

core::Result<remote::WsApiSettings> read_ws_api_settings(const nlohmann::json& value, const RepeatedKeys& repeated) {
  // Count 2 makes port and enabled required and leaves token optional. A new required key must go
  // before token, and the count and indexes must change with it.
  auto fields = record_fields(value, repeated, "WsApiSettings", {"port", "enabled", "token"}, 2);
  if (!fields) return std::unexpected(std::move(fields.error()));
  auto port = read_u16(*(*fields)[0]);
  if (!port) return std::unexpected(std::move(port.error()));
  auto enabled = read_bool(*(*fields)[1]);
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  // The token starts out value-initialised and is replaced only when the key is present. A token
  // that is present but not a string fails the whole record.
  remote::WsApiSettings settings{*port, *enabled, {}};
  if (const auto* token = (*fields)[2]) {
    auto text = read_string(*token);
    if (!text) return std::unexpected(std::move(text.error()));
    settings.token = std::move(*text);
  }
  return settings;
}

}  // namespace

core::Result<JsonText> get_remote_settings(CommandContext&) {
  core::JsonWriter out;
  out.begin_object().key("allow").begin_array();
  for (const auto& rule : remote::ControlHub::get_remote_settings().allow) out.string(rule);
  out.end_array().end_object();
  return json_of(out);
}

core::Result<JsonText> set_remote_settings(CommandContext& ctx) {
  auto settings = ctx.args().record("settings", read_remote_settings);
  if (!settings) return std::unexpected(std::move(settings.error()));
  // Only the rules are passed on, so a field added to RemoteSettings would not reach the hub
  // through this call.
  return null_or_error(ctx.hub()->set_remote_settings(settings->allow));
}

core::Result<JsonText> get_udp_settings(CommandContext&) {
  auto settings = remote::ControlHub::get_udp_settings();
  core::JsonWriter out;
  out.begin_object().key("port").unsigned_integer(settings.port).key("enabled").boolean(settings.enabled).end_object();
  return json_of(out);
}

core::Result<JsonText> set_udp_settings(CommandContext& ctx) {
  auto settings = ctx.args().record("settings", read_udp_settings);
  if (!settings) return std::unexpected(std::move(settings.error()));
  return null_or_error(ctx.hub()->set_udp_settings(*settings));
}

core::Result<JsonText> get_ws_api_settings(CommandContext&) {
  auto settings = remote::ControlHub::get_ws_api_settings();
  core::JsonWriter out;
  out.begin_object().key("port").unsigned_integer(settings.port).key("enabled").boolean(settings.enabled);
  // The three keys match those read_ws_api_settings accepts, so the answer can be edited and sent
  // back. Leaving the token out when sending it back does not mean "keep the old one" to the
  // reader.
  out.key("token").string(settings.token).end_object();
  return json_of(out);
}

core::Result<JsonText> set_ws_api_settings(CommandContext& ctx) {
  auto settings = ctx.args().record("settings", read_ws_api_settings);
  if (!settings) return std::unexpected(std::move(settings.error()));
  return null_or_error(ctx.hub()->set_ws_api_settings(*settings));
}

core::Result<JsonText> ws_api_status(CommandContext& ctx) {
  const auto& hub = ctx.hub();
  // The running state and the error text come from two hub calls. Both go into the answer whatever
  // they hold, so a server error reaches the page as data and does not reject the call.
  bool running = hub->ws_api_running();
  std::string error = hub->ws_api_error();
  core::JsonWriter out;
  out.begin_object().key("running").boolean(running).key("error").string(error).end_object();
  return json_of(out);
}

}  // namespace keltro::app::commands
