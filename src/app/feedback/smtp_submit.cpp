/*
 * Sends one composed mail to the relay through libcurl in a single blocking call. smtp_submit sets
 * all options first; during curl_easy_perform, curl pulls the message text piece by piece through
 * supply. The recipient list, the upload cursor and the error buffer are given to curl as
 * pointers, so they must stay alive until that call returns. A failure comes back as text that has
 * passed through without_secret.
 */
#include "app/feedback/smtp_submit.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/system/curl_easy.h"
#include "core/system/tls_trust.h"

namespace keltro::app {
namespace {

constexpr long kConnectTimeoutMs = 15'000;
constexpr long kTotalTimeoutMs = 60'000;

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Upload {
  std::string_view rest;
};

// Runs on curl's stack: no exception may leave it.
size_t supply(char* buffer, size_t size, size_t count, void* user) noexcept {
  auto* upload = static_cast<Upload*>(user);
  const size_t room = size * count;
  const size_t take = std::min(room, upload->rest.size());
  std::memcpy(buffer, upload->rest.data(), take);
  // What is left in rest is the read position. With 100 bytes left and room for 64, the calls
  // return 64, 36 and then 0, which tells curl that the upload has ended.
  upload->rest.remove_prefix(take);
  return take;
}

// The password is never part of an error text, whatever a relay echoes.
std::string without_secret(std::string text, const std::string& secret) {
  // An empty secret matches at every position, so without this return the loop below would insert
  // "***" without end.
  if (secret.empty()) return text;
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), "***");
  }
  return text;
}

}  // namespace

core::Status smtp_submit(const MailAccount& account, const MailMessage& message) {
  core::CurlEasy handle = core::new_curl_easy();
  if (!handle) return core::fail("out of memory");
  // Appending to a null list creates it, and curl copies the string, so the formatted temporary
  // may go. A null result means that memory ran out.
  curl_slist* raw_recipients = curl_slist_append(nullptr, fmt::format("<{}>", message.envelope_to).c_str());
  std::unique_ptr<curl_slist, ListDeleter> recipients(raw_recipients);
  if (!recipients) return core::fail("out of memory");

  const std::string url = fmt::format("smtps://{}:{}", account.relay_host, account.relay_port);
  const std::string from = fmt::format("<{}>", message.envelope_from);
  const auto trust = core::tls_trust_file();
  // This is only a view: message.text is not copied and must outlive the transfer.
  Upload upload{message.text};
  char error_buffer[CURL_ERROR_SIZE] = {};

  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtps");
  curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to match the host name; VERIFYPEER alone checks only the
  // chain up to an authority.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (trust) {
    curl_easy_setopt(h, CURLOPT_CAINFO, trust->c_str());
    // Clears a default certificate directory, so that authorities are not taken from there in
    // addition to the file.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(h, CURLOPT_USERNAME, account.account.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, account.password.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, supply);
  curl_easy_setopt(h, CURLOPT_READDATA, &upload);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.text.size()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
  // Keeps curl from using signals for timeouts, which would affect other threads of the process.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);

  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK) return core::ok();
  // The buffer starts zeroed, so an empty one means that curl left no detail and the general text
  // for the code is used.
  std::string text = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
  return core::fail(without_secret(std::move(text), account.password));
}

}  // namespace keltro::app
