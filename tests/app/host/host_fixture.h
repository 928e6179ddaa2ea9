#pragma once
// A test fixture around one command host with its own data folder: calls
// numbered one after another, and the checks most command tests make on an
// answer.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/host/host_process.h"
#include "support/temp_dir.h"

namespace keltro::app::test {

class HostFixture : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  // The answer line of one call (events before it are passed over).
  json answer(const std::string& cmd, const json& args = json::object()) { return host.call(++id, cmd, args).back(); }
  // The value of a call that must succeed.
  json value(const std::string& cmd, const json& args = json::object()) {
    json a = answer(cmd, args);
    EXPECT_EQ(a["ok"], true) << cmd << ": " << a.dump();
    return a["value"];
  }
  // The error text of a call that must fail.
  std::string error(const std::string& cmd, const json& args = json::object()) {
    json a = answer(cmd, args);
    EXPECT_EQ(a["ok"], false) << cmd << ": " << a.dump();
    return a.value("error", "");
  }
  std::filesystem::path settings_file() const { return data.path() / "Pendrawick/Quorvalen/Keltro/settings.json"; }

  keltro::test::TempDir data;
  HostProcess host{{"--data", data.path().string()}};
  int id = 0;
};

}  // namespace keltro::app::test
