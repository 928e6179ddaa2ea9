/*
 * Downloads an installer, checks it and starts it, then ends the application. A run goes ahead
 * only if its URL and SHA-256 match the offer held in the update state, and only one run may hold
 * the claim there at a time. The download stays in memory until its hash matches; only then is it
 * written to a new private folder and launched. A failure on the way gives the claim back, so a
 * later run can try again.
 */
#include "app/update/installer_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/unicode.h"
#include "core/settings/file_io.h"
#include "core/system/http_fetch.h"
#include "core/system/sha256.h"

namespace keltro::app {
namespace {

// Folds only A to Z, whatever the locale, so hex digests match in either case: "AB12" equals
// "ab12".
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Releases the run claim unless it was kept (the application is ending).
class RunClaim {
 public:
  explicit RunClaim(UpdateState& state) : state_(state) {}
  ~RunClaim() {
    if (!kept_) state_.end_run();
  }
  void keep() { kept_ = true; }

 private:
  UpdateState& state_;
  bool kept_ = false;
};

// A fresh folder only this user can enter, so that nobody can plant or swap
// the file between its verification and its start.
core::Result<std::filesystem::path> make_private_folder(const std::filesystem::path& root) {
  std::string pattern = (root / "keltro-update-XXXXXX").string();
  // mkdtemp replaces the X's in place, so on success `pattern` holds the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return core::fail("{}: {}", (root / "keltro-update-XXXXXX").string(), core::system_description(errno));
  }
  return std::filesystem::path(pattern);
}

core::Status save_new_file(const std::filesystem::path& file, std::string_view bytes) {
  // O_EXCL makes the open fail if the name already exists, so an existing file is never reused or
  // overwritten.
  core::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return core::fail("{}: {}", file.string(), core::system_description(errno));
  if (auto written = core::write_all(fd.get(), bytes); !written) {
    return core::fail("{}: {}", file.string(), written.error().description);
  }
  if (::fsync(fd.get()) != 0) return core::fail("{}: {}", file.string(), core::system_description(errno));
  // Closed by hand because a destructor could not report a close error. The folder is synced
  // afterwards so that the new directory entry reaches the disk as well as the contents.
  if (int error = fd.close(); error != 0) return core::fail("{}: {}", file.string(), core::system_description(error));
  if (auto synced = core::sync_folder(file.parent_path()); !synced) {
    return core::fail("{}: {}", file.parent_path().string(), synced.error().description);
  }
  return core::ok();
}

void remove_quietly(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace

// Takes the text after the last slash, or the fallback name if that is unfit as a plain file name.
// A URL ending in "/tool.deb" gives "tool.deb"; one ending in "/tool.deb?x=1" or in a slash gives
// the fallback.
std::string installer_file_name(std::string_view url) {
  const auto slash = url.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
  bool plain = !name.empty() && name != "." && name != ".." && core::is_valid_utf8(name);
  for (char c : name) {
    // Without the unsigned cast, UTF-8 bytes above 0x7f would be negative where char is signed,
    // and would count as control characters.
    if (c == '?' || c == '#' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      plain = false;
    }
  }
  return plain ? std::string(name) : std::string(kFallbackInstallerName);
}

core::Status run_update_impl(const std::string& url, const std::string& sha256, UpdateState& state,
                             const InstallerRunner& runner) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) return core::fail("update URL must be http(s)://");
  const std::string expected = core::trim_white_space(sha256);
  if (expected.empty()) return core::fail("update refused: the version file names no SHA-256 for this installer");
  const auto offer = state.offer();
  // The URL must match exactly, the digest only up to letter case and surrounding white space.
  if (!offer || offer->url != url || !ascii_iequals(core::trim_white_space(offer->sha256), expected)) {
    return core::fail("update refused: {} is not the installer that the last update check offered", url);
  }
  if (!state.begin_run()) return core::fail("an update is already being installed");
  // Created only after begin_run succeeded, so a caller refused above does not release the claim
  // of the run in progress.
  RunClaim claim(state);

  auto bytes = core::http_get_bytes(url);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const std::string actual = core::sha256_hex(*bytes);
  if (!ascii_iequals(actual, expected)) return core::fail("checksum mismatch: expected {}, got {}", expected, actual);
  core::logger(core::log_target::app).info("update checksum verified ({})", actual);

  auto folder = make_private_folder(runner.temp_root);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::filesystem::path file = *folder / installer_file_name(url);
  if (auto saved = save_new_file(file, *bytes); !saved) {
    remove_quietly(*folder);
    return saved;
  }
  core::logger(core::log_target::app).info("update saved to {}, launching installer", file.string());
  if (auto launched = runner.launch(file); !launched) {
    remove_quietly(*folder);
    return launched;
  }
  // Kept before the exit is requested, so the claim outlives this function and no second run can
  // begin while the application ends.
  claim.keep();
  runner.exit_app();
  return core::ok();
}

}  // namespace keltro::app
