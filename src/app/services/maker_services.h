#pragma once
// The maker's services that the program talks to: the update host and the
// feedback mail account. None of them is built in; they are kept in
// "services.json" in the data folder, a file of its own apart from
// settings.json (which the page reads and writes whole), private to the user
// because it holds the mail password:
//
//   {
//     "updateHost": "updates.example.org",
//     "feedback": {
//       "mailbox": "feedback@example.org",
//       "relayHost": "mail.example.org",
//       "relayPort": 465,
//       "account": "kelt0001",
//       "password": "..."
//     }
//   }
//
// "relayPort" may be left out (465). The file is never written by the program.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/platform/result.h"

namespace keltro::app {

struct MailAccount {
  std::string mailbox;     // sender and recipient of the feedback mail
  std::string relay_host;  // the SMTP relay, spoken to with TLS from the first byte
  std::uint16_t relay_port = 465;
  std::string account;
  std::string password;
};

// services.json in the data folder.
std::filesystem::path maker_services_path();

// The whole file as JSON. Refused when it is not a regular file, is larger
// than 64 KiB, belongs to another user or can be read or written by other
// users ("{path}: other users can reach it — it holds the mail password, so
// it has to be private to you (mode 0600)"), or is not a JSON object.
core::Result<nlohmann::json> read_maker_services(const std::filesystem::path& file);

// The update host ("name" or "name:port", also "[v6]:port"), or none when the
// file, the key or a well-formed value is missing. Never fails: problems are
// logged as warnings.
std::optional<std::string> configured_update_host(const std::filesystem::path& file = maker_services_path());

// The feedback mail account; "feedback mail is not set up: {path} {what}"
// when the file or one of its keys is missing or of the wrong kind. The
// password never appears in a text.
core::Result<MailAccount> configured_mail_account(const std::filesystem::path& file = maker_services_path());

// Whether the text is a host name, an IPv4 address or a bracketed IPv6
// address, with an optional ":port" (1 to 65535) after it.
bool is_host_and_port(std::string_view text);

}  // namespace keltro::app
