#pragma once
// The update check: the version file on the maker's update host names the
// newest version, the installer's address and the installer's SHA-256. The
// last check's installer and digest are kept as the one offer that an
// installer run may take up, so that nothing but what the maker's own
// version file named over HTTPS is ever downloaded and started.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace keltro::app {

// The product version as the update check compares it.
inline constexpr std::string_view kAppVersion = "35.1204";

inline constexpr std::string_view kVersionFilePath = "/updates/keltro/linux_version.txt";
inline constexpr std::string_view kDefaultInstallerPath = "/updates/keltro/Quorvalen_Keltro_Setup.deb";

struct UpdateInfo {
  bool available = false;
  std::string current{kAppVersion};
  std::string latest;
  std::string url;
  std::string sha256;

  bool operator==(const UpdateInfo&) const = default;
};

// The version file's reading: lines split at line feeds, a carriage return at
// a line's end dropped, each line trimmed; line 1 the latest version, line 2
// (when not empty) the installer address in place of `default_url`, line 3
// the digest. `body` none: the file could not be fetched.
UpdateInfo read_version_file(const std::optional<std::string>& body, const std::string& default_url);

// The installer and digest that the last check offered.
struct UpdateOffer {
  std::string url;
  std::string sha256;
};

// What one process remembers between a check and an installer run: the
// last offer, and whether an installer run is under way.
class UpdateState {
 public:
  // Keeps the offer of a check (none: the check offered nothing).
  void remember(std::optional<UpdateOffer> offer);
  std::optional<UpdateOffer> offer() const;

  // Claims the one installer run; false while another holds it.
  bool begin_run();
  void end_run();

 private:
  mutable std::mutex mutex_;
  std::optional<UpdateOffer> offer_;
  bool running_ = false;
};

// The process's state, shared by check_update and run_update.
UpdateState& process_update_state();

// Fetches "https://{host}{version file}" (none: no update host is set up,
// nothing fetched) and answers what it says; the default installer is
// "https://{host}{default installer}". Remembers an HTTPS installer with its
// digest as the offer when the file named a digest, else forgets any earlier
// offer. Never fails.
UpdateInfo check_update_impl(const std::optional<std::string>& update_host, UpdateState& state);

}  // namespace keltro::app
