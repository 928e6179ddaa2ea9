/*
 * Runs the peers for TLS tests through a Python script: one call makes the certificates, and two
 * child processes serve files over HTTPS and take mail over SMTPS. Each server reports its port as
 * a line of output, and what it received is read back from files in its folder. The TestAuthority
 * has to exist first, since both servers are started with its folder.
 */
#include "support/tls_peers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/audio_tools.h"

namespace keltro::test {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

std::string script() { return std::string(KELTRO_TEST_SUPPORT_DIR) + "/tls_peers.py"; }

// Waits up to 20 s for the peer's first line, which must begin with the port number. Without a
// line the test is marked as failed but runs on, with port 0.
std::uint16_t read_port(ChildProcess& process) {
  auto line = process.read_line(std::chrono::seconds(20));
  if (!line) {
    ADD_FAILURE() << "the TLS peer did not start";
    return 0;
  }
  return static_cast<std::uint16_t>(std::stoi(*line));
}

}  // namespace

TestAuthority::TestAuthority() { program_output({kPython, script(), "certs", dir_.path().string()}); }

HttpsFileServer::HttpsFileServer(const TestAuthority& authority, std::string certificate) {
  std::filesystem::create_directories(root());
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      kPython, script(), "https", authority.folder().string(), root().string(), std::move(certificate)});
  port_ = read_port(*process_);
}

std::string HttpsFileServer::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string HttpsFileServer::url(std::string_view path) const { return "https://" + host() + std::string(path); }

std::vector<std::string> HttpsFileServer::requests() const {
  std::vector<std::string> out;
  std::ifstream log(dir_ / "requests.log");
  for (std::string line; std::getline(log, line);) out.push_back(line);
  return out;
}

SmtpsRelay::SmtpsRelay(const TestAuthority& authority, std::string login, std::string password,
                       std::string certificate) {
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{kPython, script(), "smtps", authority.folder().string(), (dir_ / "out").string(),
                               std::move(login), std::move(password), std::move(certificate)});
  port_ = read_port(*process_);
}

std::vector<nlohmann::json> SmtpsRelay::received() const {
  std::vector<nlohmann::json> out;
  // Mails are numbered from 1; the first number without a file ends the list.
  for (int n = 1;; ++n) {
    std::ifstream file(dir_ / "out" / ("mail-" + std::to_string(n) + ".json"));
    if (!file) break;
    out.push_back(nlohmann::json::parse(file));
  }
  return out;
}

std::string base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = value(c);
    // Skips what is outside the alphabet, such as line breaks and the padding.
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    // A byte is taken out as soon as 8 bits wait. "TQ==" gives 19 and 16, so 12 bits: the upper 8
    // are 77, "M", and the 4 left over are dropped.
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

}  // namespace keltro::test
