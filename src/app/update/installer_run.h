#pragma once
// The installer run: downloads the installer that the last update check
// offered, verifies its SHA-256, saves it into a private folder of its own,
// hands it to the desktop and asks the application to end. Log target
// "quorvalen_keltro_lib".

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/update/update_check.h"
#include "core/platform/result.h"

namespace keltro::app {

inline constexpr std::string_view kFallbackInstallerName = "Quorvalen_Keltro_Update.deb";

struct InstallerRunner {
  // Where the private download folder is made (the system's temporary folder).
  std::filesystem::path temp_root;
  // Starts the saved installer (core::open_with_desktop).
  std::function<core::Status(const std::filesystem::path&)> launch;
  // Asks the application to end with exit code 0, the way closing the
  // window does.
  std::function<void()> exit_app;
};

// The download's file name: the part of the URL after its last "/", or the
// fallback name when that part is empty, ".", "..", holds "?", "#", "\", ":"
// or a control character, or is not UTF-8.
std::string installer_file_name(std::string_view url);

// Errors, in the order tested: "update URL must be http(s)://"; "update
// refused: the version file names no SHA-256 for this installer"; "update
// refused: {url} is not the installer that the last update check offered";
// "an update is already being installed"; the download's text; "checksum
// mismatch: expected {}, got {}"; "{path}: {system text}" for the saving; the
// launcher's text. Nothing is saved before the digest matched, and nothing
// is left behind when saving or launching failed.
core::Status run_update_impl(const std::string& url, const std::string& sha256, UpdateState& state,
                             const InstallerRunner& runner);

}  // namespace keltro::app
