/*
 * Composes feedback mails from form fields, submits them to a local TLS relay and reads the
 * account file the mailbox comes from. parse_mail turns a mail back into header values and body,
 * both for freshly composed text and for what the relay received, so the two are checked alike.
 * The relay tests depend on the test authority being trusted while they run, which their fixture
 * sets up and takes back. Failure cases check the error text and, at the relay, that no mail
 * arrived.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "app/feedback/feedback_mail.h"
#include "app/feedback/mail_address.h"
#include "app/services/maker_services.h"
#include "core/system/tls_trust.h"
#include "support/result_text.h"
#include "support/temp_dir.h"
#include "support/tls_peers.h"

namespace keltro::app {
namespace {

using test::error_text;

// A submitted message: its header lines (folded lines joined, in order) and
// its decoded body.
struct ParsedMail {
  // A list of pairs, not a map, so that a header given twice stays visible and the order is kept.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::vector<std::string> all(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [key, value] : headers) {
      if (key == name) out.push_back(value);
    }
    return out;
  }
  // Expects the header exactly once. The check is not fatal, so a missing header yields an empty
  // text and a repeated one its first value, and the test goes on.
  std::string one(const std::string& name) const {
    auto values = all(name);
    EXPECT_EQ(values.size(), 1u) << name;
    return values.empty() ? "" : values[0];
  }
};

ParsedMail parse_mail(const std::string& text) {
  ParsedMail mail;
  // The first empty line ends the headers. For "A: b\r\n\r\nBody" the split is at 4, the head is
  // the 6 characters "A: b\r\n" and the body starts at 8. Keeping the last line end in the head
  // lets the loop find an end for each line.
  const auto split = text.find("\r\n\r\n");
  EXPECT_NE(split, std::string::npos);
  std::string head = text.substr(0, split + 2);
  std::size_t at = 0;
  while (at < head.size()) {
    auto end = head.find("\r\n", at);
    std::string line = head.substr(at, end - at);
    at = end + 2;
    // A line that starts with a blank or tab continues the header before it and is joined with
    // that blank kept. The first line must therefore be a header, as back() needs an entry.
    if (line.starts_with(" ") || line.starts_with("\t")) {
      mail.headers.back().second += line;
    } else {
      // Splits at the first colon, so "Subject: Feedback: Keltro" gives the value "Feedback:
      // Keltro". The 2 skips the colon and the single blank expected after it.
      auto colon = line.find(':');
      mail.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
  }
  mail.body = test::base64_decode(text.substr(split + 4));
  return mail;
}

// All five are strings, so a swapped pair compiles: the order is name, company, e-mail, subject,
// message.
FeedbackPayload payload(std::string name, std::string company, std::string email, std::string subject,
                        std::string message) {
  return FeedbackPayload{std::move(name), std::move(company), std::move(email), std::move(subject),
                         std::move(message)};
}

TEST(FeedbackMail, BodyHoldsTheGivenFieldsThenTheMessageUnchanged) {
  // Fields are trimmed, and one that is blank after that gets no line. With none left the
  // separating empty line goes too, as in the first case. The message keeps its leading blanks and
  // trailing line ends, and the subject is not part of the body.
  const std::pair<FeedbackPayload, std::string> cases[] = {
      {payload("", " ", "", "s", "Hello\n"), "Hello\n"},
      {payload("", "  Radio Nord  ", "", "s", "Hi"), "Company: Radio Nord\n\nHi"},
      {payload(" Ana ", "RN", " ana@example.org ", "s", "  x\n\n\n"),
       "Name: Ana\nCompany: RN\nE-mail: ana@example.org\n\n  x\n\n\n"},
  };
  for (const auto& [form, body] : cases) EXPECT_EQ(feedback_body(form), body);
}

TEST(FeedbackMail, AddressesThatAreAndAreNotAccepted) {
  // Letters outside ASCII, an address literal in brackets and a domain without a dot are all
  // accepted.
  for (const char* good : {"a@b.c", "first.last+tag@example.org", "jürg@bücher.ch", "x@[127.0.0.1]", "a@localhost"}) {
    EXPECT_TRUE(is_mail_address(good)) << good;
  }
  // Line ends are refused even at the very end, because the address goes into a header line. A
  // comma would make two addresses out of one, and a quoted local part is refused although mail
  // standards allow it.
  for (const char* bad : {"", "no-at-sign", "@b.c", "a@", "a@@b", "a b@c.d", "a@b.c\r\nBcc: x@y.z", "a.@b.c",
                          "\"q\"@b.c", "a@-b.c", "a@b..c", "<a@b.c>", "a@b.c,d@e.f", "a@b.c\n"}) {
    EXPECT_FALSE(is_mail_address(bad)) << bad;
  }
}

TEST(FeedbackMail, HeadersFollowTheFormAndNeverGrowExtraLines) {
  const auto now = std::chrono::system_clock::now();
  // The quotes in the name and the line break in the subject are there on purpose. The quotes come
  // back escaped inside a quoted name; CR and LF each become a blank, hence the two blanks before
  // "Bcc:" in the expected subject, which stays one header.
  auto with_reply = compose_feedback_mail(
      payload("  Ana \"DJ\" Lopes ", "", " ana@example.org ", "  Feature request\r\nBcc: victim@example.org ", "m"),
      "feedback@maker.example", now);
  ASSERT_TRUE(with_reply);
  // The mail goes from the configured mailbox to itself. The address from the form appears in
  // Reply-To and in the body, not in the envelope.
  EXPECT_EQ(with_reply->envelope_from, "feedback@maker.example");
  EXPECT_EQ(with_reply->envelope_to, "feedback@maker.example");
  ParsedMail mail = parse_mail(with_reply->text);
  EXPECT_EQ(mail.one("From"), "Quorvalen Keltro <feedback@maker.example>");
  EXPECT_EQ(mail.one("To"), "Quorvalen Keltro <feedback@maker.example>");
  EXPECT_EQ(mail.one("Reply-To"), "\"Ana \\\"DJ\\\" Lopes\" <ana@example.org>");
  EXPECT_EQ(mail.one("Subject"), "Feature request  Bcc: victim@example.org");
  EXPECT_EQ(mail.one("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(mail.all("Bcc").empty());
  EXPECT_EQ(mail.body, "Name: Ana \"DJ\" Lopes\nE-mail: ana@example.org\n\nm");

  // Without a name the address stands alone, with no quotes or angle brackets.
  auto address_only = compose_feedback_mail(payload("", "", "ana@example.org", "s", "m"), "f@m.example", now);
  ASSERT_TRUE(address_only);
  EXPECT_EQ(parse_mail(address_only->text).one("Reply-To"), "ana@example.org");
  // A blank address leaves Reply-To out altogether, even though a name is given.
  auto no_reply = compose_feedback_mail(payload("Ana", "", "  ", "s", "m"), "f@m.example", now);
  ASSERT_TRUE(no_reply);
  EXPECT_TRUE(parse_mail(no_reply->text).all("Reply-To").empty());

  // Text outside printable ASCII travels as encoded words.
  auto encoded = compose_feedback_mail(payload("Jürg\nBcc: x@y.z", "", "j@b.ch", std::string(200, 'e') + " – ü", "m"),
                                       "f@m.example", now);
  ASSERT_TRUE(encoded);
  ParsedMail encoded_mail = parse_mail(encoded->text);
  // Only the start is compared, since a subject of over 200 characters does not fit into one
  // encoded word.
  EXPECT_TRUE(encoded_mail.one("Subject").starts_with("=?utf-8?b?"));
  EXPECT_TRUE(encoded_mail.one("Reply-To").starts_with("=?utf-8?b?"));
  EXPECT_TRUE(encoded_mail.all("Bcc").empty());
}

TEST(FeedbackMail, InvalidAddressesAreRefused) {
  const auto now = std::chrono::system_clock::now();
  // The address is quoted after trimming, so the blanks around it are gone from the message.
  EXPECT_EQ(error_text(compose_feedback_mail(payload("", "", "  ana.example.org ", "s", "m"), "f@m.example", now)),
            "Invalid e-mail address: 'ana.example.org'");
  // The prefix tells a bad mailbox in the configuration from a bad address typed into the form.
  EXPECT_EQ(error_text(compose_feedback_mail(payload("", "", "", "s", "m"), "not a mailbox", now)),
            "feedback mailbox: Invalid e-mail address: 'not a mailbox'");
}

class FeedbackRelay : public ::testing::Test {
 protected:
  // The trust file is set outside the fixture's objects, so TearDown has to clear it or later
  // tests would inherit it. The members exist before SetUp runs, so the authority can already name
  // its file.
  void SetUp() override { core::set_tls_trust_file(authority.ca_file()); }
  void TearDown() override { core::set_tls_trust_file({}); }

  // The password is a separate parameter so that a test can pass one the relay refuses.
  MailAccount account_for(const test::SmtpsRelay& relay, std::string password) const {
    return MailAccount{"feedback@maker.example", "127.0.0.1", relay.port(), "kelt0001", std::move(password)};
  }

  static constexpr const char* kPassword = "s3cret-pass-14";
  // Must stay above the relay, which is constructed from it.
  test::TestAuthority authority;
  test::SmtpsRelay relay{authority, "kelt0001", kPassword};
};

TEST_F(FeedbackRelay, SubmitsTheComposedMailWithTlsAndAuthentication) {
  const auto form = payload("Ana", "Radio Nord", "ana@example.org", "Feedback: Keltro", "Line one\r\nline two\n\n");
  // An empty error text stands for success.
  ASSERT_EQ(error_text(send_feedback_impl(form, account_for(relay, kPassword))), "");
  auto received = relay.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["from"], "feedback@maker.example");
  EXPECT_EQ(received[0]["to"], nlohmann::json::array({"feedback@maker.example"}));
  EXPECT_EQ(received[0]["login"], "kelt0001");
  // Decoded twice: here to undo the relay's own base64 wrapping of the received data, then in
  // parse_mail for the mail body.
  ParsedMail mail = parse_mail(test::base64_decode(received[0]["data"].get<std::string>()));
  EXPECT_EQ(mail.one("From"), "Quorvalen Keltro <feedback@maker.example>");
  EXPECT_EQ(mail.one("To"), "Quorvalen Keltro <feedback@maker.example>");
  EXPECT_EQ(mail.one("Reply-To"), "Ana <ana@example.org>");
  EXPECT_EQ(mail.one("Subject"), "Feedback: Keltro");
  EXPECT_EQ(mail.one("Content-Type"), "text/plain; charset=utf-8");
  // The message mixes CRLF and LF, and both arrive as typed because the body travels as base64.
  EXPECT_EQ(mail.body, "Name: Ana\nCompany: Radio Nord\nE-mail: ana@example.org\n\nLine one\r\nline two\n\n");
}

TEST_F(FeedbackRelay, FailuresAreReportedWithoutThePasswordAndSendNothing) {
  // Takes the same login and password as the good relay, so a failure there comes from the
  // certificate and not from the account.
  test::SmtpsRelay rogue(authority, "kelt0001", kPassword, "rogue");
  const auto form = payload("", "", "", "s", "m");
  const std::string wrong = "wrong-password-1";
  struct Case {
    std::string name;
    MailAccount account;
  };
  // Each case spoils one thing and leaves the rest valid. The last one uses port 1 on the loopback
  // address, where no server is expected.
  const Case cases[] = {
      {"refused login", account_for(relay, wrong)},
      {"untrusted certificate", account_for(rogue, kPassword)},
      {"nobody listening", MailAccount{"feedback@maker.example", "127.0.0.1", 1, "kelt0001", kPassword}},
  };
  for (const auto& c : cases) {
    const std::string error = error_text(send_feedback_impl(form, c.account));
    EXPECT_NE(error, "") << c.name;
    // Looks for the password that was used in this case, so the wrong one must not show up in the
    // error either.
    EXPECT_EQ(error.find(c.account.password), std::string::npos) << error;
  }
  // Account and relay are good here, so the refusal comes from the address in the form.
  EXPECT_EQ(error_text(send_feedback_impl(payload("", "", "nobody", "s", "m"), account_for(relay, kPassword))),
            "Invalid e-mail address: 'nobody'");
  EXPECT_TRUE(relay.received().empty());
  EXPECT_TRUE(rogue.received().empty());
}

TEST(MakerServices, TheAccountFileMustBePrivateAndComplete) {
  test::TempDir dir;
  const auto file = dir / "services.json";
  // The file does not exist yet at this point.
  EXPECT_TRUE(error_text(configured_mail_account(file)).starts_with("feedback mail is not set up: "));
  test::write_text(file, R"({"updateHost": "updates.example.org:8443", "feedback": {"mailbox": "f@m.example",
      "relayHost": "mail.m.example", "account": "kelt0001", "password": "pw-that-is-14c"}})");
  ::chmod(file.c_str(), 0644);
  // The content is complete, so the mode alone is the reason for the refusal. The mail account
  // reports it as an error, the update host just as no value.
  const std::string leak = error_text(configured_mail_account(file));
  EXPECT_NE(leak.find("mode 0600"), std::string::npos) << leak;
  EXPECT_EQ(configured_update_host(file), std::nullopt);

  ::chmod(file.c_str(), 0600);
  auto account = configured_mail_account(file);
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(account->mailbox, "f@m.example");
  EXPECT_EQ(account->relay_host, "mail.m.example");
  // The file names no port, so this is the default, the usual port for mail submission over TLS.
  EXPECT_EQ(account->relay_port, 465);
  EXPECT_EQ(account->account, "kelt0001");
  EXPECT_EQ(account->password, "pw-that-is-14c");
  EXPECT_EQ(configured_update_host(file), "updates.example.org:8443");

  test::write_text(file, R"({"updateHost": "evil.example/x?", "feedback": {"mailbox": "f@m.example",
      "relayHost": "mail.m.example", "relayPort": 70000, "account": "a", "password": "p"}})");
  // An update host is a host with an optional port; a path or query after it makes the value count
  // as not set.
  EXPECT_EQ(configured_update_host(file), std::nullopt);
  // 70000 is above 65535, the highest port. The error names both the key and the file, so the user
  // can find the entry.
  EXPECT_EQ(error_text(configured_mail_account(file)),
            "feedback mail is not set up: feedback.relayPort of " + file.string() + " is not a port number");
}

}  // namespace
}  // namespace keltro::app
