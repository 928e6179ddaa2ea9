#pragma once
// The feedback mail: the Feedback view's form composed into one plain-text
// UTF-8 message from the maker's feedback mailbox to itself, with the user's
// own address as Reply-To, submitted to the maker's relay.

#include <chrono>
#include <string>
#include <string_view>

#include "app/services/maker_services.h"
#include "core/platform/result.h"

namespace keltro::app {

inline constexpr std::string_view kMailDisplayName = "Quorvalen Keltro";

struct FeedbackPayload {
  std::string name;
  std::string company;
  std::string email;
  std::string subject;
  std::string message;
};

// "Name: ", "Company: ", "E-mail: " lines for each trimmed field that is not
// empty, a blank line after them when there was one, then the message as
// given.
std::string feedback_body(const FeedbackPayload& payload);

// A display name or subject as header text: control characters (line breaks
// among them) become spaces, so the text can never start another header;
// printable ASCII stays as it is (a display name quoted when it needs it),
// anything else is written as RFC 2047 encoded words on folded lines.
std::string header_phrase(std::string_view display_name);
std::string header_text(std::string_view text);

struct MailMessage {
  std::string envelope_from;
  std::string envelope_to;
  std::string text;  // the message as submitted: CR LF line ends, body in Base64
};

// From and To: the mailbox with the display name "Quorvalen Keltro";
// Reply-To only for a non-empty trimmed `email` (with the trimmed name as
// display name when there is one); Subject the trimmed subject;
// Content-Type "text/plain; charset=utf-8". Fails with "Invalid e-mail
// address: '{}'" for a trimmed `email` that is not an address, and with
// "feedback mailbox: Invalid e-mail address: '{}'" for a mailbox that is not.
core::Result<MailMessage> compose_feedback_mail(const FeedbackPayload& payload, std::string_view mailbox,
                                                std::chrono::system_clock::time_point now);

// Composes the mail and submits it with the account (smtp_submit).
core::Status send_feedback_impl(const FeedbackPayload& payload, const core::Result<MailAccount>& account);

}  // namespace keltro::app
