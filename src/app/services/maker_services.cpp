/*
 * Reads the private services file and extracts the update host and the mail account from it. Both
 * lookups go through read_maker_services, which opens, checks and parses the file on each call, so
 * a change on disk counts from the next call. They differ on failure: a bad update host is logged
 * and answered with none, while a bad mail account returns an error.
 */
#include "app/services/maker_services.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/json_read.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/settings/data_dir.h"
#include "core/settings/file_io.h"

namespace keltro::app {
namespace {

constexpr std::size_t kMaxServicesBytes = 64 * 1024;

core::Result<std::string> read_private_file(const std::filesystem::path& file) {
  auto opened = core::open_regular_file(file);
  if (!opened) return core::fail("{}: {}", file.string(), opened.error().description);
  // Owner, mode and size are taken from the open descriptor, so they describe the very file that
  // is read below, even if the path is replaced meanwhile.
  struct stat info {};
  if (::fstat(opened->get(), &info) != 0) return core::fail("{}: {}", file.string(), core::system_description(errno));
  // 077 covers the group and other bits: 0600 & 077 is 0 and passes, 0640 & 077 is 040 and is
  // refused.
  if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return core::fail(
        "{}: other users can reach it — it holds the mail password, so it has to be private to you (mode 0600)",
        file.string());
  }
  if (static_cast<std::uint64_t>(info.st_size) > kMaxServicesBytes) {
    return core::fail("{}: larger than {} KiB", file.string(), kMaxServicesBytes / 1024);
  }
  // Has room for one byte beyond the limit, so that a file that grew after fstat is noticed: 65536
  // bytes are accepted, 65537 are too many.
  std::string bytes(kMaxServicesBytes + 1, '\0');
  std::size_t used = 0;
  while (used < bytes.size()) {
    ssize_t got = ::read(opened->get(), bytes.data() + used, bytes.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return core::fail("{}: {}", file.string(), core::system_description(errno));
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  if (used > kMaxServicesBytes) return core::fail("{}: larger than {} KiB", file.string(), kMaxServicesBytes / 1024);
  bytes.resize(used);
  return bytes;
}

// Labels are 1 to 63 characters long and the count restarts at each dot, so "a..b" and a trailing
// dot are refused. An IPv4 address passes as labels of digits.
bool is_host_name(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!word || ++label > 63) return false;
  }
  return label > 0;
}

// Five digits at most keep value at 99999 or below, so it cannot overflow before the range test,
// where "65536" fails.
bool is_port(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// The pointer leads into object and must not outlive it. A key holding JSON null still gives a
// pointer; only an absent key gives nullptr.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::filesystem::path maker_services_path() { return core::data_dir() / "services.json"; }

core::Result<nlohmann::json> read_maker_services(const std::filesystem::path& file) {
  auto text = read_private_file(file);
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = core::parse_json(*text);
  // The parser's message is left out because it can quote the text where it stopped, and that
  // might be the password.
  if (!parsed) return core::fail("{}: not a JSON file", file.string());
  nlohmann::json value = std::move(*parsed);
  if (!value.is_object()) return core::fail("{}: not a JSON object", file.string());
  return value;
}

bool is_host_and_port(std::string_view text) {
  std::string_view host = text;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    // At least two characters must stand between the brackets: in "[::]" close is 3, in "[:]" it
    // is 2.
    if (close == std::string_view::npos || close < 3) return false;
    for (char c : text.substr(1, close - 1)) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return false;
    }
    std::string_view rest = text.substr(close + 1);
    if (rest.empty()) return true;
    return rest.front() == ':' && is_port(rest.substr(1));
  }
  // The first colon splits the text, so an IPv6 address without brackets fails: "::1" leaves ":1"
  // as the port.
  if (auto colon = text.find(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (!is_port(port)) return false;
  }
  return is_host_name(host);
}

std::optional<std::string> configured_update_host(const std::filesystem::path& file) {
  auto services = read_maker_services(file);
  if (!services) {
    core::logger(core::log_target::app).warn("update check: {}", services.error());
    return std::nullopt;
  }
  const nlohmann::json* host = member(*services, "updateHost");
  if (!host) {
    core::logger(core::log_target::app).warn("update check: {} names no updateHost", file.string());
    return std::nullopt;
  }
  if (!host->is_string() || !is_host_and_port(host->get_ref<const std::string&>())) {
    core::logger(core::log_target::app).warn("update check: updateHost of {} is not a host name", file.string());
    return std::nullopt;
  }
  return host->get<std::string>();
}

core::Result<MailAccount> configured_mail_account(const std::filesystem::path& file) {
  auto services = read_maker_services(file);
  if (!services) return core::fail("feedback mail is not set up: {}", services.error());
  const nlohmann::json* feedback = member(*services, "feedback");
  if (!feedback || !feedback->is_object()) {
    return core::fail("feedback mail is not set up: {} has no \"feedback\" object", file.string());
  }
  MailAccount account;
  const std::pair<const char*, std::string*> texts[] = {{"mailbox", &account.mailbox},
                                                        {"relayHost", &account.relay_host},
                                                        {"account", &account.account},
                                                        {"password", &account.password}};
  for (const auto& [key, target] : texts) {
    const nlohmann::json* value = member(*feedback, key);
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) {
      return core::fail("feedback mail is not set up: {} has no feedback.{} text", file.string(), key);
    }
    *target = value->get<std::string>();
  }
  const std::string& relay = account.relay_host;
  // relay is not empty, as the loop refused that, so front and back have a character to read. The
  // port belongs in relayPort: "[::1]:465" does not end in a bracket and "mail:465" has a colon,
  // so both are refused.
  const bool without_port = relay.front() == '[' ? relay.back() == ']' : relay.find(':') == std::string::npos;
  if (!is_host_and_port(relay) || !without_port) {
    return core::fail("feedback mail is not set up: feedback.relayHost of {} is not a host name", file.string());
  }
  if (const nlohmann::json* port = member(*feedback, "relayPort")) {
    // Only an unsigned JSON integer is taken, not "465" or 465.0. The range is tested on 64 bits
    // before the narrowing, which would turn 65537 into 1.
    if (!port->is_number_unsigned() || port->get<std::uint64_t>() < 1 || port->get<std::uint64_t>() > 65535) {
      return core::fail("feedback mail is not set up: feedback.relayPort of {} is not a port number", file.string());
    }
    account.relay_port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
  }
  return account;
}

}  // namespace keltro::app
