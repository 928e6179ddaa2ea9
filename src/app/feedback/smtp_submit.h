#pragma once
// Mail submission over SMTP with implicit TLS (TLS from the first byte, the
// relay's certificate verified for its host name against the trusted
// authorities, core/system/tls_trust.h) and authentication.

#include "app/feedback/feedback_mail.h"
#include "app/services/maker_services.h"
#include "core/platform/result.h"

namespace keltro::app {

// Connects within 15 s and finishes within 60 s. Fails with the mail
// client's description (connection, TLS, authentication or refusal); the
// password never appears in it.
core::Status smtp_submit(const MailAccount& account, const MailMessage& message);

}  // namespace keltro::app
