/*
 * Answers three commands by passing their arguments to the update and feedback services and
 * writing the outcome as JSON text. An argument that cannot be read ends the command with that
 * error before the service is called. The update check and the installer run are both handed
 * process_update_state(), so they work on the same state; feedback takes no part in it. The check
 * answers with an object, the other two with null on success.
 */
#include "app/commands/update_commands.h"

#include <filesystem>
#include <system_error>

#include "app/commands/command_table.h"
#include "app/feedback/feedback_mail.h"
#include "app/json/field_record.h"
#include "app/services/maker_services.h"
#include "app/update/installer_run.h"
#include "app/update/update_check.h"
#include "core/system/desktop_open.h"

namespace keltro::app::commands {
namespace {

// {name, company, email, subject, message}, all required; or the five
// strings in that order.
core::Result<FeedbackPayload> read_feedback_payload(const nlohmann::json& value, const RepeatedKeys& repeated) {
  // These names and the targets array below pair up by index, so both must keep the same order:
  // field 0 fills payload.name and field 4 fills payload.message. A field added to one needs its
  // place in the other and in the loop bound.
  auto fields = record_fields(value, repeated, "FeedbackPayload", {"name", "company", "email", "subject", "message"});
  if (!fields) return std::unexpected(std::move(fields.error()));
  FeedbackPayload payload;
  std::string* targets[] = {&payload.name, &payload.company, &payload.email, &payload.subject, &payload.message};
  for (std::size_t i = 0; i < 5; ++i) {
    auto text = read_string(*(*fields)[i]);
    if (!text) return std::unexpected(std::move(text.error()));
    *targets[i] = std::move(*text);
  }
  return payload;
}

std::filesystem::path temporary_folder() {
  std::error_code error;
  // The error_code overload reports failure through error instead of throwing, so the fallback
  // below can be chosen without a try block.
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : folder;
}

}  // namespace

core::Result<JsonText> check_update(CommandContext&) {
  const UpdateInfo info = check_update_impl(configured_update_host(), process_update_state());
  core::JsonWriter out;
  out.begin_object().key("available").boolean(info.available).key("current").string(info.current);
  out.key("latest").string(info.latest).key("url").string(info.url).key("sha256").string(info.sha256);
  out.end_object();
  return json_of(out);
}

core::Result<JsonText> run_update(CommandContext& ctx) {
  const ArgReader args = ctx.args();
  auto url = args.text("url");
  if (!url) return std::unexpected(url.error());
  auto sha256 = args.text("sha256");
  if (!sha256) return std::unexpected(sha256.error());
  std::shared_ptr<AppHandle> app = ctx.app_handle();
  // The exit callback holds its own shared_ptr, so the app handle exists for as long as the runner
  // can call it.
  const InstallerRunner runner{temporary_folder(), core::open_with_desktop, [app] { app->exit(0); }};
  if (auto started = run_update_impl(*url, *sha256, process_update_state(), runner); !started) {
    return std::unexpected(started.error());
  }
  return json_null();
}

core::Result<JsonText> send_feedback(CommandContext& ctx) {
  auto payload = ctx.args().record("payload", read_feedback_payload);
  if (!payload) return std::unexpected(payload.error());
  if (auto sent = send_feedback_impl(*payload, configured_mail_account()); !sent) return std::unexpected(sent.error());
  return json_null();
}

}  // namespace keltro::app::commands
