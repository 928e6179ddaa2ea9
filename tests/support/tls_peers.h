#pragma once
// TLS peers on 127.0.0.1 for tests (tls_peers.py beside this file, run by
// Debian's Python): a certificate authority made for the test run alone, an
// HTTPS file server and an SMTP relay with TLS from the first byte and AUTH.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace keltro::test {

// The authority (ca.pem), its server certificate ("server") and one of an
// authority nobody trusts ("rogue"), both for 127.0.0.1 and localhost.
class TestAuthority {
 public:
  TestAuthority();
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// Serves the files under `root()`; /announce-huge announces 128 MiB + 1
// bytes, /truncated/{path} hangs up 1000 bytes short, /redirect/{url} is a
// 302 to the percent-decoded url.
class HttpsFileServer {
 public:
  explicit HttpsFileServer(const TestAuthority& authority, std::string certificate = "server");
  std::filesystem::path root() const { return dir_ / "root"; }
  std::uint16_t port() const { return port_; }
  // "127.0.0.1:{port}"
  std::string host() const;
  // "https://127.0.0.1:{port}{path}"
  std::string url(std::string_view path) const;
  // Every request path so far, in order.
  std::vector<std::string> requests() const;

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  std::uint16_t port_ = 0;
};

// Accepts mail from a client that logs in with the login and password.
class SmtpsRelay {
 public:
  SmtpsRelay(const TestAuthority& authority, std::string login, std::string password,
             std::string certificate = "server");
  std::uint16_t port() const { return port_; }
  // One object per accepted message, in order: {"from", "to", "login",
  // "data" (the message as received, Base64)}.
  std::vector<nlohmann::json> received() const;

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  std::uint16_t port_ = 0;
};

// Standard Base64 decoding (for the relay's records).
std::string base64_decode(std::string_view text);

}  // namespace keltro::test
