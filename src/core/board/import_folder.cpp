/*
 * Keeps the chosen import folder and gives access to the library files in it. A requested path is
 * trimmed and checked, then saved, logged and announced in that order. Listing reads the directory
 * through one open descriptor, filters by name before asking for file details, and sorts by keys
 * made once per name. Reading by name first resolves the name to a single component inside the
 * folder, then hands the path to the library text reader. The functions hold no state between
 * calls; the folder comes from the settings or the caller.
 */
#include "core/board/import_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/settings/file_io.h"
#include "core/board/library_text.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/unicode.h"

namespace keltro::core {
namespace {

// Must stay lower case: has_library_file_name folds only the name's letters before comparing.
constexpr std::string_view kLibraryExtension = ".json";
constexpr std::string_view kNoImportFolder =
    "no import folder is set — choose one in Configuration → System → Library";

// A path holding NUL would be cut short by the system calls.
bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// Leaves bytes outside A to Z alone, including those of multi-byte characters, and does not depend
// on the locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Times before 1970 are refused first, since a negative second count would wrap to a huge unsigned
// number. The fraction is cut, not rounded: 12 s and 345,678,901 ns give 12345.
std::optional<std::uint64_t> milliseconds_since_epoch(const struct timespec& time) {
  if (time.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(time.tv_sec) * 1000u + static_cast<std::uint64_t>(time.tv_nsec) / 1'000'000u;
}

// The name's full Unicode lower case; plain ASCII names skip the converter.
std::string lower_case_key(std::string_view name) {
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass as
  // ASCII.
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string lower(name);
    for (char& c : lower) c = ascii_lower(c);
    return lower;
  }
  return to_lower_full(name);
}

// closedir also closes the descriptor that fdopendir took over, so no separate close may follow.
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

struct SortableEntry {
  std::string lower;
  ImportFileEntry entry;
};

// The listing's order of two names given with their lower-case keys (the
// keys of a listing are made once per name, not once per comparison).
// std::string_view compares as unsigned bytes (char_traits<char>::compare).
bool name_key_less(std::string_view lower_a, std::string_view a, std::string_view lower_b, std::string_view b) {
  // "a.json" and "A.json" share a key, so the raw bytes decide and "A.json" (0x41 before 0x61)
  // comes first. Two different names therefore never tie, and the order does not depend on how the
  // directory returns them.
  if (lower_a != lower_b) return lower_a < lower_b;
  return a < b;
}

bool sortable_less(const SortableEntry& a, const SortableEntry& b) {
  return name_key_less(a.lower, a.entry.name, b.lower, b.entry.name);
}

}  // namespace

bool has_library_file_name(std::string_view name) {
  // Asks for one byte more than the extension, so ".json" alone is refused; it also keeps the
  // subtraction below from wrapping on short names.
  if (name.size() < kLibraryExtension.size() + 1) return false;
  auto tail = name.substr(name.size() - kLibraryExtension.size());
  return std::equal(tail.begin(), tail.end(), kLibraryExtension.begin(),
                    [](char c, char expected) { return ascii_lower(c) == expected; });
}

bool library_file_name_less(std::string_view a, std::string_view b) {
  return name_key_less(lower_case_key(a), a, lower_case_key(b), b);
}

bool is_full_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Success with an empty optional means "clear the folder", which callers must keep apart from a
// failure.
Result<std::optional<std::string>> check_import_folder(const LibrarySettings& requested) {
  if (!requested.import_path) return std::optional<std::string>();
  auto path = trim_white_space(*requested.import_path);
  if (path.empty()) return std::optional<std::string>();
  if (!is_full_path(path)) {
    return fail("{}: not a full path — the import folder has to be given from the drive on", path);
  }
  struct stat info {};
  // The NUL test has to come first: c_str() would end at the NUL, and stat would then judge a
  // shorter path than the one given.
  if (has_nul(path) || ::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return fail("{}: no such folder on this computer", path);
  }
  return std::optional<std::string>(std::move(path));
}

Result<LibrarySettings> set_import_folder(const LibrarySettings& requested, const BoardEventSink& sink) {
  auto checked = check_import_folder(requested);
  if (!checked) return fail(std::move(checked.error()));
  // What is stored, logged and announced is the checked, trimmed path, not the text as requested.
  LibrarySettings stored{std::move(*checked)};
  // Saving comes before the log line and the event, so a failed save returns with neither sent.
  if (auto saved = save_library_settings(stored); !saved) return fail(std::move(saved.error()));
  auto& log = logger(log_target::import_folder);
  if (stored.import_path) {
    log.info("library: import folder {}", *stored.import_path);
  } else {
    log.info("library: import folder cleared");
  }
  send_board_event(sink, board_event::LibrarySettings{stored});
  return stored;
}

Result<ImportFolderListing> list_library_files(const std::string& folder) {
  // O_NONBLOCK with O_DIRECTORY: a FIFO or device in place of the folder is
  // refused at once instead of blocking the listing.
  if (has_nul(folder)) return fail("{}: {}", folder, system_description(EINVAL));
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Copied at once, because building the message may itself change errno.
    int error = errno;
    return fail("{}: {}", folder, system_description(error));
  }
  // On success the directory stream owns fd and closes it on every return path. On failure fd
  // still belongs to this function and is closed by hand, after errno has been copied, since close
  // may overwrite it.
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    int error = errno;
    ::close(fd);
    return fail("{}: {}", folder, system_description(error));
  }

  std::vector<SortableEntry> found;
  while (true) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;  // end, or an entry that cannot be read
    // Points into the entry's own buffer, which the next readdir may overwrite; hence the copy
    // made when the entry is kept.
    std::string_view name = entry->d_name;
    // Testing the name first spares a file lookup for entries that could not be listed anyway.
    if (!has_library_file_name(name) || !is_valid_utf8(name)) continue;
    struct stat info {};
    // Looks the name up relative to the open directory, so the result still concerns this
    // directory if its path is renamed meanwhile. Flag 0 follows links; a dangling link fails here
    // and is skipped.
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, 0) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    found.push_back({lower_case_key(name),
                     {std::string(name), static_cast<std::uint64_t>(info.st_size), milliseconds_since_epoch(info.st_mtim)}});
  }

  ImportFolderListing listing;
  listing.path = folder;
  // Taken from the full count before cutting: 500 matches are not truncated, 501 are.
  listing.truncated = found.size() > kMaxImportFiles;
  auto keep = std::min(found.size(), kMaxImportFiles);
  // Only the first `keep` places need to be in order. They hold the smallest names of the whole
  // folder, so a truncated listing shows the start of the sorted order rather than whichever
  // entries were read first.
  std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(keep), found.end(), sortable_less);
  listing.files.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) listing.files.push_back(std::move(found[i].entry));
  return listing;
}

Result<std::filesystem::path> resolve_import_file_name(const std::string& folder, std::string_view name) {
  // The length 4 is needed because the set begins with NUL; without it the view would end there
  // and be empty, and no character would be refused.
  const bool plain = name.find_first_of(std::string_view("\0/\\:", 4)) == std::string_view::npos;
  const bool one_component = !name.empty() && name != "." && name != "..";
  if (!plain || !one_component || !has_library_file_name(name)) {
    return fail("{}: not a library file of the import folder", name);
  }
  if (has_nul(folder)) return fail("{}: {}", name, system_description(EINVAL));
  // Joining relies on the check above: an absolute name on the right of this operator would
  // replace the folder instead of extending it.
  auto path = std::filesystem::path(folder) / std::string(name);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    int error = errno;
    return fail("{}: {}", name, system_description(error));
  }
  if (!S_ISREG(info.st_mode)) return fail("{}: not a file", name);
  return path;
}

Result<std::string> check_import_file_name(const std::string& folder, std::string_view name) {
  auto path = resolve_import_file_name(folder, name);
  if (!path) return fail(std::move(path.error()));
  return read_library_text(*path);
}

Result<ImportFolderListing> list_import_folder(const LibrarySettings& settings) {
  if (!settings.import_path) return fail(std::string(kNoImportFolder));
  return list_library_files(*settings.import_path);
}

Result<std::string> import_folder_file(const LibrarySettings& settings, std::string_view name) {
  if (!settings.import_path) return fail(std::string(kNoImportFolder));
  return check_import_file_name(*settings.import_path, name);
}

// Loads the stored settings itself and treats a missing folder as "none" without changing them, so
// a folder that is gone for a while is offered again once it returns.
std::optional<std::string> import_dialog_folder() {
  auto settings = load_library_settings();
  if (!settings.import_path || has_nul(*settings.import_path)) return std::nullopt;
  struct stat info {};
  if (::stat(settings.import_path->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return settings.import_path;
}

}  // namespace keltro::core
