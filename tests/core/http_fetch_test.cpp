/*
 * Runs the HTTP client against local test servers and checks what it returns for good answers,
 * failures, redirects, size limits and time limits. For the plain HTTP tests, the requested path
 * tells route which reply to build, so a test picks a server behaviour through its URL. The last
 * test uses HTTPS servers and changes the trust file, a setting that lasts across calls, so it has
 * to be put back at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/system/http_fetch.h"
#include "core/system/tls_trust.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/tls_peers.h"

namespace keltro::core {
namespace {

using test::HttpReply;
using test::HttpTestServer;

// 10 MiB for text and 128 MiB for bytes. The tests ask for bodies of exactly these sizes, which
// must pass, and of one byte more, which must fail.
constexpr std::uint64_t kTextLimit = 10ull * 1024 * 1024;
constexpr std::uint64_t kBytesLimit = 128ull * 1024 * 1024;

// Routes: /ok, /missing (404), /slow (6 s), /size/{n}[/chunked|/unannounced],
// /hop/{n} (n redirects before /ok), /to/{url} (one redirect to the url),
// /endless, /bad-utf8, /short (announces more than it sends).
HttpReply route(const std::string& path, std::uint16_t port) {
  HttpReply reply;
  if (path == "/ok") {
    reply.body = "35.1204\nhttp://example.invalid/setup.exe\n";
  } else if (path == "/missing") {
    reply.status = 404;
    reply.body = "not here";
  } else if (path == "/slow") {
    // Longer than the client's 5 s limit, so the client has to give up first.
    reply.delay = std::chrono::seconds(6);
    reply.body = "late";
  } else if (path.starts_with("/size/")) {
    // "/size/10485761/chunked" leaves "10485761/chunked", which splits at the slash into the count
    // 10485761 and the mode "chunked". With no slash the whole rest is the count and the mode is
    // empty.
    auto rest = path.substr(6);
    auto slash = rest.find('/');
    reply.generated_bytes = std::stoull(rest.substr(0, slash));
    std::string mode = slash == std::string::npos ? "" : rest.substr(slash + 1);
    reply.chunked = mode == "chunked";
    reply.announce_length = mode != "unannounced";
  } else if (path.starts_with("/hop/")) {
    // "/hop/3" leads to /hop/2, /hop/1 and then /ok, so the number is exactly how many redirects
    // are followed.
    int left = std::stoi(path.substr(5));
    reply.status = 302;
    reply.headers.push_back({"Location", left > 1 ? "/hop/" + std::to_string(left - 1) : "/ok"});
  } else if (path.starts_with("/to/")) {
    reply.status = 302;
    // The rest of the path goes out as the target unchanged, scheme included, which lets a test
    // redirect to file: or ftp:.
    reply.headers.push_back({"Location", path.substr(4)});
  } else if (path == "/endless") {
    reply.endless = true;
    reply.chunked = true;
  } else if (path == "/bad-utf8") {
    reply.body = "a\xFF" "b";
  } else if (path == "/short") {
    reply.body = "abc";
    // The client is told to expect 10 bytes and gets 3, so the body ends early.
    reply.announced_length = 10;
  } else {
    // An unknown path answers with a server error, so a mistyped route in a test does not look
    // like an empty success.
    reply.status = 500;
  }
  (void)port;
  return reply;
}

class HttpFetch : public ::testing::Test {
 protected:
  // The port is asked for when a request is answered, because server is still being constructed
  // when the lambda is made.
  HttpTestServer server{[this](const std::string& path) { return route(path, server.port()); }};
};

TEST_F(HttpFetch, TextAnswersTheBodyOrNothing) {
  EXPECT_EQ(http_get_text(server.url("/ok")), "35.1204\nhttp://example.invalid/setup.exe\n");
  EXPECT_EQ(http_get_text(server.url("/bad-utf8")), "a\uFFFDb");
  // An error status, a body cut short and an eleventh redirect all give no text, without telling
  // which it was.
  for (const char* path : {"/missing", "/short", "/hop/11"}) {
    EXPECT_EQ(http_get_text(server.url(path)), std::nullopt) << path;
  }
  // Ten redirects are the most that are followed.
  EXPECT_EQ(http_get_text(server.url("/hop/10")), "35.1204\nhttp://example.invalid/setup.exe\n");
  for (const char* url : {"", "not a url", "127.0.0.1/ok", "file:///etc/hostname", "ftp://127.0.0.1/x",
                          "http://[::1"}) {
    EXPECT_EQ(http_get_text(url), std::nullopt) << url;
  }
}

TEST_F(HttpFetch, ErrorsAreTheClientsDescription) {
  auto missing = http_get_bytes(server.url("/missing"));
  ASSERT_FALSE(missing);
  // Just a telling fragment is matched here and below, which leaves the rest of the client's
  // wording free.
  EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();
  auto file = http_get_bytes("file:///etc/hostname");
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().find("file"), std::string::npos) << file.error();
  auto too_many = http_get_bytes(server.url("/hop/11"));
  ASSERT_FALSE(too_many);
  EXPECT_NE(too_many.error().find("redirect"), std::string::npos) << too_many.error();
}

TEST_F(HttpFetch, RedirectsStayOnHttpOrHttps) {
  for (std::string target : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    auto redirected = http_get_bytes(server.url("/to/" + target));
    EXPECT_FALSE(redirected) << target;
  }
  // An absolute http target is followed.
  EXPECT_TRUE(http_get_bytes(server.url("/to/" + server.url("/ok"))));
  // Three refused redirects cost one request each, and the followed one costs two: 3 + 2 = 5.
  EXPECT_EQ(server.requests(), 5);  // each refused redirect was never fetched
}

TEST_F(HttpFetch, BodyLimitsHoldForEveryFraming) {
  // When no length is announced up front, the limit can only be applied by counting the bytes that
  // arrive.
  for (std::string mode : {"", "/chunked", "/unannounced"}) {
    auto at_limit = http_get_text(server.url(fmt::format("/size/{}{}", kTextLimit, mode)));
    ASSERT_TRUE(at_limit) << mode;
    EXPECT_EQ(at_limit->size(), kTextLimit);
    EXPECT_EQ(http_get_text(server.url(fmt::format("/size/{}{}", kTextLimit + 1, mode))), std::nullopt) << mode;
  }
  for (std::string mode : {"", "/chunked"}) {
    auto over = http_get_bytes(server.url(fmt::format("/size/{}{}", kBytesLimit + 1, mode)));
    ASSERT_FALSE(over) << mode;
    EXPECT_EQ(over.error(), "Maximum file size exceeded");
  }
  auto at_limit = http_get_bytes(server.url(fmt::format("/size/{}/chunked", kBytesLimit)));
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(at_limit->size(), kBytesLimit);
  // This body has no end, so the client must stop in the middle of the transfer and report the
  // same error as for a body that is merely too long.
  auto endless = http_get_bytes(server.url("/endless"));
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(), "Maximum file size exceeded");
}

TEST_F(HttpFetch, SlowAnswerEndsAtTheTimeLimit) {
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(http_get_text(server.url("/slow")), std::nullopt);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, std::chrono::seconds(6));  // the 5 s limit, not the server, ended it
  // The caller's own limit of 300 ms applies here in place of the 5 s one.
  auto short_limit = http_get(server.url("/slow"), {std::chrono::milliseconds(300), 100});
  ASSERT_FALSE(short_limit);
  EXPECT_NE(short_limit.error().find("timed out"), std::string::npos) << short_limit.error();
}


TEST(HttpsFetch, TrustsTheNamedAuthorityAloneOnceOneIsSet) {
  test::TestAuthority authority;
  test::HttpsFileServer server(authority);
  test::HttpsFileServer rogue(authority, "rogue");
  // Both servers hold the same file, so a failed fetch below comes from trust and not from a
  // missing file.
  for (auto* peer : {&server, &rogue}) test::write_text(peer->root() / "v.txt", "35.12.5\n");

  EXPECT_FALSE(http_get_text(server.url("/v.txt")));  // the system's store does not know the test authority
  // Takes effect for the calls that follow, with no change to how they are made.
  set_tls_trust_file(authority.ca_file());
  EXPECT_EQ(http_get_text(server.url("/v.txt")), "35.12.5\n");
  EXPECT_FALSE(http_get_text(rogue.url("/v.txt")));

  // Once on https, a redirect may go on to https but never back to plain http.
  test::HttpTestServer plain([](const std::string&) {
    test::HttpReply reply;
    reply.body = "35.12.5\n";
    return reply;
  });
  // Shows that the plain server answers when asked directly, so the refusal two lines on is due to
  // the redirect.
  EXPECT_EQ(http_get_text(plain.url("/v.txt")), "35.12.5\n");
  EXPECT_EQ(http_get_text(server.url("/redirect/" + server.url("/v.txt"))), "35.12.5\n");
  EXPECT_FALSE(http_get_text(server.url("/redirect/" + plain.url("/v.txt"))));
  // The one request is the direct fetch above; the refused redirect did not reach this server.
  EXPECT_EQ(plain.requests(), 1);
  // An empty path drops the test authority again, and the fetch below proves it. Without this,
  // later tests in the process would keep trusting it.
  set_tls_trust_file({});
  EXPECT_FALSE(http_get_text(server.url("/v.txt")));
}

}  // namespace
}  // namespace keltro::core
