/*
 * Composes the feedback form into one mail and hands it to smtp_submit. send_feedback_impl needs a
 * usable account first, then compose_feedback_mail checks the addresses, writes the headers and
 * appends the Base64 body. Text from the form reaches a header only through header_text or
 * header_phrase, or as an address that is_mail_address has accepted; this is what keeps a line
 * break in the form from starting a new header.
 */
#include "app/feedback/feedback_mail.h"

#include <ctime>

#include <fmt/format.h>

#include "app/feedback/mail_address.h"
#include "app/feedback/smtp_submit.h"
#include "core/platform/base64.h"
#include "core/platform/unicode.h"
#include "core/platform/uuid.h"

namespace keltro::app {
namespace {

// Raw bytes per encoded word: 45 bytes give 60 Base64 characters, so that a
// word with its "=?utf-8?b?" and "?=" stays within 75 characters.
constexpr std::size_t kEncodedWordBytes = 45;
// Printable ASCII headers longer than this are written as encoded words too,
// so that no line comes near the 998-character limit.
constexpr std::size_t kLongestPlainHeader = 900;

// Each control byte becomes one space, so the length stays the same. Bytes from 0x80 up pass,
// which leaves UTF-8 sequences whole; without the cast, a signed char would make them negative and
// they would be replaced too.
std::string without_controls(std::string_view text) {
  std::string clean(text);
  for (char& c : clean) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return clean;
}

bool is_printable_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return false;
  }
  return true;
}

// Encoded words on folded lines, never splitting a UTF-8 sequence.
std::string encoded_words(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    // Take up to 45 bytes, then step back while the cut would fall before a continuation byte
    // (10xxxxxx). If a two-byte character sits at offsets 44 and 45, the end moves from 45 to 44
    // and the character opens the next word. The bound end > start + 1 leaves at least one byte in
    // each word, so the loop advances even on malformed text.
    std::size_t end = std::min(text.size(), start + kEncodedWordBytes);
    while (end < text.size() && end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // A line break followed by a space continues the same header; readers drop the white space
    // between neighbouring encoded words, so the text joins up again.
    if (!out.empty()) out += "\r\n ";
    out += "=?utf-8?b?" + core::base64_encode(text.substr(start, end - start)) + "?=";
    start = end;
  }
  return out;
}

// Spaces are accepted besides the atom characters, so several words can stay unquoted. A dot is
// not, so "A. B" ends up in quotes.
bool is_atom_phrase(std::string_view text) {
  for (char c : text) {
    const bool atext = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("!#$%&'*+-/=?^_`{|}~ ").find(c) != std::string_view::npos;
    if (!atext) return false;
  }
  return true;
}

std::string mailbox_header(std::string_view display_name, std::string_view address) {
  // Besides giving a bare address, this return keeps an empty name from header_phrase, which reads
  // the first and last character.
  if (display_name.empty()) return std::string(address);
  return fmt::format("{} <{}>", header_phrase(display_name), address);
}

std::string mail_date(std::chrono::system_clock::time_point now) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // tm_wday and tm_mon count from 0, as the tables do, and tm_year counts from 1900, so 100 gives
  // 2000. The fixed English names and UTC make the result independent of locale and time zone.
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} +0000", kDays[utc.tm_wday], utc.tm_mday, kMonths[utc.tm_mon],
                     utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::string base64_lines(std::string_view bytes) {
  const std::string encoded = core::base64_encode(bytes);
  std::string out;
  // MIME allows at most 76 characters in a Base64 line. 100 bytes encode to 136 characters, giving
  // one line of 76 and one of 60, each ended by CR LF.
  for (std::size_t at = 0; at < encoded.size(); at += 76) {
    out += encoded.substr(at, 76);
    out += "\r\n";
  }
  return out;
}

}  // namespace

std::string feedback_body(const FeedbackPayload& payload) {
  std::string body;
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"Name", &payload.name}, {"Company", &payload.company}, {"E-mail", &payload.email}};
  for (const auto& [label, value] : fields) {
    const std::string trimmed = core::trim_white_space(*value);
    if (!trimmed.empty()) body += fmt::format("{}: {}\n", label, trimmed);
  }
  if (!body.empty()) body += '\n';
  body += payload.message;
  return body;
}

std::string header_phrase(std::string_view display_name) {
  const std::string clean = without_controls(display_name);
  // Encoding is tried first, because neither the bare nor the quoted form below can carry
  // non-ASCII text or fold a long line.
  if (!is_printable_ascii(clean) || clean.size() > kLongestPlainHeader) return encoded_words(clean);
  if (is_atom_phrase(clean) && clean.front() != ' ' && clean.back() != ' ') return clean;
  std::string quoted = "\"";
  for (char c : clean) {
    // Inside quotes, a bare quote would end the string and a backslash would escape its neighbour,
    // so both get a backslash in front: a"b becomes "a\"b".
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string header_text(std::string_view text) {
  const std::string clean = without_controls(text);
  if (!is_printable_ascii(clean) || clean.size() > kLongestPlainHeader) return encoded_words(clean);
  return clean;
}

core::Result<MailMessage> compose_feedback_mail(const FeedbackPayload& payload, std::string_view mailbox,
                                                std::chrono::system_clock::time_point now) {
  // The mailbox is checked before it goes into From, To and the envelope; the search for its '@'
  // below relies on this too.
  if (!is_mail_address(mailbox)) return core::fail("feedback mailbox: Invalid e-mail address: '{}'", mailbox);
  const std::string name = core::trim_white_space(payload.name);
  const std::string email = core::trim_white_space(payload.email);
  if (!email.empty() && !is_mail_address(email)) return core::fail("Invalid e-mail address: '{}'", email);

  const std::string maker = mailbox_header(kMailDisplayName, mailbox);
  const std::string domain(mailbox.substr(mailbox.rfind('@') + 1));
  std::string text;
  text += fmt::format("From: {}\r\n", maker);
  text += fmt::format("To: {}\r\n", maker);
  text += fmt::format("Subject: {}\r\n", header_text(core::trim_white_space(payload.subject)));
  // Without an e-mail address the name appears in no header; feedback_body still lists it in the
  // text.
  if (!email.empty()) text += fmt::format("Reply-To: {}\r\n", mailbox_header(name, email));
  text += "MIME-Version: 1.0\r\n";
  text += "Content-Type: text/plain; charset=utf-8\r\n";
  text += "Content-Transfer-Encoding: base64\r\n";
  text += fmt::format("Date: {}\r\n", mail_date(now));
  text += fmt::format("Message-ID: <{}@{}>\r\n", core::new_uuid_v4(), domain);
  // The empty line ends the headers, so a new header has to be added above it.
  text += "\r\n";
  text += base64_lines(feedback_body(payload));
  return MailMessage{std::string(mailbox), std::string(mailbox), std::move(text)};
}

core::Status send_feedback_impl(const FeedbackPayload& payload, const core::Result<MailAccount>& account) {
  // A failed account lookup arrives here as an error and is returned before anything is composed.
  if (!account) return std::unexpected(account.error());
  auto message = compose_feedback_mail(payload, account->mailbox, std::chrono::system_clock::now());
  if (!message) return std::unexpected(std::move(message.error()));
  return smtp_submit(*account, *message);
}

}  // namespace keltro::app
