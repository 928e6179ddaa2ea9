/*
 * Runs the host as a separate process and follows two commands to their effect outside it: an
 * update that ends with an installer being started, and feedback that ends as a mail at the relay.
 * What the host needs must be in place before it starts, so the fixture prepares settings,
 * environment and programs first and launches it last. The tests then exchange JSON lines with it
 * and look for the effects in files and in what the relay received. run_update depends on the
 * offer from an earlier check_update in the same process.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "app/host/host_process.h"
#include "core/system/sha256.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/tls_peers.h"

namespace keltro::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::HostProcess;
using keltro::test::read_text;
using keltro::test::write_text;

// A host that trusts the test authority, finds the maker's services at the
// test's HTTPS server and relay, and starts installers with a fake xdg-open
// that records its arguments.
class UpdateCommands : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the server's host and the relay's port are
  // known when the settings are written.
  UpdateCommands() {
    const fs::path folder = data.path() / "Pendrawick/Quorvalen/Keltro";
    fs::create_directories(folder);
    write_text(folder / "services.json",
               json{{"updateHost", server.host()},
                    {"feedback",
                     {{"mailbox", "feedback@maker.example"}, {"relayHost", "127.0.0.1"}, {"relayPort", relay.port()},
                      {"account", "kelt0001"}, {"password", kPassword}}}}
                   .dump());
    ::chmod((folder / "services.json").c_str(), 0600);
    // The script writes args.tmp and then renames it, so a test that sees args can read it in
    // full. Written directly, args could be caught empty or half done.
    write_text(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + (bin / "args.tmp").string() + "\nmv " +
                                     (bin / "args.tmp").string() + " " + (bin / "args").string() + "\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // Started last: the process takes PATH and TMPDIR from the environment as it is now, and its
    // settings file is complete.
    host.emplace(std::vector<std::string>{"--data", data.path().string(), "--trust-ca", authority.ca_file().string()});
  }

  // Takes a new id for each call; the answer is the last of the messages that the call returns.
  json answer(const std::string& cmd, const json& args = json::object()) { return host->call(++id, cmd, args).back(); }

  // The digest is computed from the same bytes that are served, so installer and version file
  // agree. The blank second line leaves the address to the default.
  void publish(const std::string& installer) {
    fs::create_directories(server.root() / "updates/keltro");
    write_text(server.root() / "updates/keltro/Quorvalen_Keltro_Setup.deb", installer);
    write_text(server.root() / "updates/keltro/linux_version.txt",
               "35.12.5\r\n\r\n" + core::sha256_hex(installer) + "\r\n");
  }

  static constexpr const char* kPassword = "relay-pass-014";
  // The order matters: server and relay are built from authority, path from bin, and tmpdir from
  // tmp. Destruction runs the other way, so the host goes before the environment, the folders and
  // the servers it uses.
  keltro::test::TestAuthority authority;
  keltro::test::HttpsFileServer server{authority};
  keltro::test::SmtpsRelay relay{authority, "kelt0001", kPassword};
  keltro::test::TempDir data, tmp, bin;
  // bin comes first, so the fake xdg-open is found ahead of an installed one. The system folders
  // stay because the script calls mv.
  keltro::test::ScopedEnv path{"PATH", bin.path().string() + ":/usr/bin:/bin"};
  keltro::test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  // Optional, so that it can be started at the end of the constructor and not along with the other
  // members.
  std::optional<HostProcess> host;
  int id = 0;
};

TEST_F(UpdateCommands, CheckThenRunStartsTheVerifiedInstallerAndEnds) {
  publish("installer of 35.12.5");
  const std::string url = server.url("/updates/keltro/Quorvalen_Keltro_Setup.deb");
  const std::string sha = core::sha256_hex("installer of 35.12.5");
  host->send(R"({"id":"check","cmd":"check_update"})");
  // Compared as raw text, which holds the order of the keys as well as their values.
  EXPECT_EQ(host->read_line(), R"({"id":"check","ok":true,"value":{"available":true,"current":"35.1204",)"
                               R"("latest":"35.12.5","url":")" + url + R"(","sha256":")" + sha + "\"}}");

  // The right digest does not help an address other than the one offered.
  EXPECT_EQ(answer("run_update", {{"url", server.url("/elsewhere.deb")}, {"sha256", sha}})["error"],
            "update refused: " + server.url("/elsewhere.deb") + " is not the installer that the last update check offered");
  EXPECT_TRUE(answer("run_update", {{"url", url}})["error"].get<std::string>().starts_with(
      "invalid args `sha256` for command `run_update`: "));
  // args appears once the fake xdg-open has run, so its absence shows that neither refused call
  // got that far.
  EXPECT_FALSE(fs::exists(bin / "args"));

  host->send(json{{"id", "go"}, {"cmd", "run_update"}, {"args", {{"url", url}, {"sha256", sha}}}}.dump());
  EXPECT_EQ(host->until_answer("go").back(), (json{{"id", "go"}, {"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(host->close_and_wait(), 0);
  // The opener is a process of its own and may still be at work when the host has ended, hence the
  // bounded wait.
  ASSERT_TRUE(keltro::test::eventually([&] { return fs::exists(bin / "args"); }, std::chrono::seconds(5)));
  const std::string started = read_text(bin / "args");
  ASSERT_TRUE(started.ends_with("/Quorvalen_Keltro_Setup.deb\n")) << started;
  // Cuts off the newline that the script's printf adds after the argument.
  const fs::path installer = started.substr(0, started.size() - 1);
  // The installer lies in a folder of its own below TMPDIR, so two steps up from the file is tmp
  // itself.
  EXPECT_EQ(installer.parent_path().parent_path(), tmp.path());
  // The file must still be there after the host has ended, for the program that was started to
  // read it.
  EXPECT_EQ(read_text(installer), "installer of 35.12.5");
}

TEST_F(UpdateCommands, FeedbackGoesThroughTheRelay) {
  // The spaces around the address must be trimmed, as the Reply-To line below shows; an empty
  // company is accepted.
  const json form = {{"name", "Ana"}, {"company", ""}, {"email", " ana@example.org "}, {"subject", "Hello"},
                     {"message", "Works well.\n"}};
  const json sent = answer("send_feedback", {{"payload", form}});
  EXPECT_EQ(sent["ok"], true) << sent.dump();
  EXPECT_EQ(sent["value"], nullptr);
  // The payload may also be an array without field names, here five values for the form's five
  // fields.
  EXPECT_EQ(answer("send_feedback", {{"payload", {"", "", "", "Array form", "m"}}})["ok"], true);
  auto received = relay.received();
  ASSERT_EQ(received.size(), 2u);
  const std::string mail = keltro::test::base64_decode(received[0]["data"].get<std::string>());
  // The line breaks at both ends make this match a whole header line and not a part of one.
  EXPECT_NE(mail.find("\r\nReply-To: Ana <ana@example.org>\r\n"), std::string::npos) << mail;

  EXPECT_EQ(answer("send_feedback", {{"payload", {{"name", ""}, {"company", ""}, {"email", "ana"}, {"subject", "s"},
                                                  {"message", "m"}}}})["error"],
            "Invalid e-mail address: 'ana'");
  // Unlike an empty company, a missing one is refused, and the message names the field.
  EXPECT_EQ(answer("send_feedback", {{"payload", {{"name", ""}, {"email", ""}, {"subject", "s"}, {"message", "m"}}}})
                ["error"],
            "invalid args `payload` for command `send_feedback`: missing field `company`");
  // Written as text because a json object cannot hold one key twice: the duplicate would be gone
  // before it was sent.
  host->send(R"({"id":"dup","cmd":"send_feedback","args":{"payload":{"name":"a","name":"b","company":"","email":"","subject":"s","message":"m"}}})");
  EXPECT_EQ(host->until_answer("dup").back()["error"],
            "invalid args `payload` for command `send_feedback`: duplicate field `name`");
  // Still two mails: none of the three refused forms reached the relay.
  EXPECT_EQ(relay.received().size(), 2u);
}

}  // namespace
}  // namespace keltro::app
