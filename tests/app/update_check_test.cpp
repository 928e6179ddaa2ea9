/*
 * Checks how a version file is read and what an update check remembers from it. The first test
 * hands text straight to read_version_file; the others publish the file on a local HTTPS server,
 * run check_update_impl, and look at both the returned UpdateInfo and the offer kept in
 * UpdateState. An update can be available and still leave no offer, because an offer also needs a
 * digest and an https address. The state lasts through a test, which lets a later check be seen to
 * drop an earlier offer.
 */
#include <gtest/gtest.h>

#include "app/update/update_check.h"
#include "core/system/sha256.h"
#include "core/system/tls_trust.h"
#include "support/temp_dir.h"
#include "support/tls_peers.h"

namespace keltro::app {
namespace {

using test::HttpsFileServer;
using test::TestAuthority;
using test::write_text;

// Line one is the version, line two the installer's address and line three its digest; further
// lines are ignored. An empty or missing address gives the fallback, a missing digest an empty
// text.
TEST(VersionFile, LinesAreReadAsTheUpdateCheckNeedsThem) {
  const std::string fallback = "https://host/updates/keltro/Quorvalen_Keltro_Setup.deb";
  // Capital digits, compared with the result as they stand, so the reading must not change their
  // case.
  const std::string digest(64, 'A');
  struct Case {
    std::optional<std::string> body;
    bool available;
    std::string latest, url, sha256;
  };
  // The current version is 35.1204. 35.12.4 does not count as newer than it, while 35.12.5 and
  // 35.1205 do. A number without a dot, 36 or even 4000000000, gives no update, yet 4000000000.0.0
  // does, although its first part is beyond a signed 32-bit integer.
  const Case cases[] = {
      {std::nullopt, false, "", fallback, ""},
      {"", false, "", fallback, ""},
      {"35.12.5", true, "35.12.5", fallback, ""},
      {"35.1205\n", true, "35.1205", fallback, ""},
      {"35.12.4\n", false, "35.12.4", fallback, ""},
      {"35.1204", false, "35.1204", fallback, ""},
      {"35.12.3", false, "35.12.3", fallback, ""},
      {"36", false, "36", fallback, ""},
      {"4000000000", false, "4000000000", fallback, ""},
      {"4000000000.0.0", true, "4000000000.0.0", fallback, ""},
      {" 35.12.5 \r\n  https://h/a.deb\t\r\n " + digest + " \r\nignored\r\n", true, "35.12.5", "https://h/a.deb",
       digest},
      {"35.12.5\n\n" + digest, true, "35.12.5", fallback, digest},
      {std::string("\x00\xff\xfe\x01", 4) + "\n", false, std::string("\x00\xff\xfe\x01", 4), fallback, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.value_or("<not fetched>"));
    UpdateInfo info = read_version_file(c.body, fallback);
    EXPECT_EQ(info.available, c.available);
    EXPECT_EQ(info.current, "35.1204");
    // The trimmed first line is passed on even when it brings no update or, as in the last case,
    // is no version at all.
    EXPECT_EQ(info.latest, c.latest);
    EXPECT_EQ(info.url, c.url);
    EXPECT_EQ(info.sha256, c.sha256);
  }
}

class UpdateCheck : public ::testing::Test {
 protected:
  // The setting is not tied to this fixture, so TearDown must clear it or it would reach into the
  // next test.
  void SetUp() override { core::set_tls_trust_file(authority.ca_file()); }
  void TearDown() override { core::set_tls_trust_file({}); }

  // Makes the folders anew as well, because a test may have removed the whole tree since the last
  // call.
  void publish(const std::string& text) {
    std::filesystem::create_directories(server.root() / "updates" / "keltro");
    write_text(server.root() / "updates" / "keltro" / "linux_version.txt", text);
  }

  // Must stay declared above server, which is built from it.
  TestAuthority authority;
  HttpsFileServer server{authority};
  UpdateState state;
};

TEST_F(UpdateCheck, ReadsTheVersionFileOverHttpsAndRemembersItsOffer) {
  const std::string digest = core::sha256_hex("installer");
  publish("35.12.5\r\n\r\n" + digest + "\r\n");
  UpdateInfo info = check_update_impl(server.host(), state);
  EXPECT_TRUE(info.available);
  EXPECT_EQ(info.latest, "35.12.5");
  // The blank second line leaves the address to the default on the server that was asked.
  EXPECT_EQ(info.url, server.url("/updates/keltro/Quorvalen_Keltro_Setup.deb"));
  EXPECT_EQ(info.sha256, digest);
  // A single request: the check reads the version file and does not fetch the installer.
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/updates/keltro/linux_version.txt"});
  ASSERT_TRUE(state.offer());
  EXPECT_EQ(state.offer()->url, info.url);
  EXPECT_EQ(state.offer()->sha256, digest);
}

TEST_F(UpdateCheck, OffersNothingWithoutDigestOrHttps) {
  // The first file has an https address but no digest, the second a digest but a plain http
  // address.
  for (const std::string& file : {std::string("35.12.5\nhttps://127.0.0.1/x.deb\n"),
                                  "35.12.5\nhttp://127.0.0.1/x.deb\n" + std::string(64, 'a')}) {
    // A complete file first puts an offer in place, so its absence later means that it was
    // dropped, not that there never was one.
    publish("35.12.5\n\n" + std::string(64, 'a'));
    ASSERT_TRUE(check_update_impl(server.host(), state).available);
    ASSERT_TRUE(state.offer());
    publish(file);
    UpdateInfo info = check_update_impl(server.host(), state);
    EXPECT_TRUE(info.available);
    EXPECT_FALSE(state.offer()) << file;
  }
}

TEST_F(UpdateCheck, FailedFetchesAnswerTheDefaultAndForgetTheOffer) {
  publish("35.12.5\n\n" + std::string(64, 'a'));
  // Serves a valid version file of its own, so that its case fails on the certificate and not for
  // want of a file.
  HttpsFileServer rogue(authority, "rogue");
  std::filesystem::create_directories(rogue.root() / "updates" / "keltro");
  write_text(rogue.root() / "updates" / "keltro" / "linux_version.txt", "35.12.5\n");

  struct Case {
    std::string name;
    std::optional<std::string> host;
    std::function<void()> prepare;
  };
  // The huge file begins with a newer version, so reading just its start would announce an update;
  // it has to fail as a whole.
  const Case cases[] = {
      {"missing file", server.host(), [&] { std::filesystem::remove_all(server.root() / "updates"); }},
      {"huge file", server.host(), [&] { publish("35.12.5\n" + std::string(100 * 1024, 'x')); }},
      {"untrusted certificate", rogue.host(), [] {}},
      {"nobody listening", "127.0.0.1:1", [] {}},
      {"no update host", std::nullopt, [] {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Published again for each case, since an earlier one may have removed or replaced the file.
    publish("35.12.5\n\n" + std::string(64, 'a'));
    ASSERT_TRUE(check_update_impl(server.host(), state).available);
    c.prepare();
    UpdateInfo info = check_update_impl(c.host, state);
    EXPECT_FALSE(info.available);
    EXPECT_EQ(info.latest, "");
    EXPECT_EQ(info.sha256, "");
    EXPECT_EQ(info.url, c.host ? "https://" + *c.host + "/updates/keltro/Quorvalen_Keltro_Setup.deb" : "");
    EXPECT_FALSE(state.offer());
  }
}

}  // namespace
}  // namespace keltro::app
