/*
 * Turns JSON files into values and values into files. Reading goes from bytes through a size limit
 * and a nesting check to the parser, and the failure kind is kept so that a caller can treat
 * damaged text unlike an unreadable file. Writing checks and serialises the whole value first,
 * then fills a temporary file, flushes it and renames it over the target, so a failure before the
 * rename leaves the target as it was.
 */
#include "core/settings/json_file.h"

#include <cerrno>
#include <cmath>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/settings/data_dir.h"
#include "core/settings/file_io.h"
#include "core/settings/json_depth.h"
#include "core/settings/write_pause.h"
#include "core/platform/json_read.h"
#include "core/platform/json_writer.h"
#include "core/platform/log.h"
#include "core/platform/log_targets.h"
#include "core/platform/unicode.h"

namespace keltro::core {
namespace {

std::string path_text(const std::filesystem::path& path) { return path.string(); }

}  // namespace

Result<nlohmann::json> parse_json_text(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  // Runs before the parser, so 1000 open brackets pass and the 1001st is refused before a value is
  // built.
  if (json_too_deep_offset(text, kMaxJsonNesting) != std::string_view::npos) {
    return fail("nesting deeper than {} levels", kMaxJsonNesting);
  }
  // The parser quotes the bytes it read last, which need not be UTF-8 (a
  // file saved in another encoding): the text is made valid before it
  // travels on, into answers that are JSON themselves.
  auto value = parse_json(text);
  if (!value) return fail(to_valid_utf8(value.error()));
  return value;
}

std::expected<std::optional<nlohmann::json>, JsonFileError> load_json_file(
    const std::filesystem::path& path) {
  auto bytes = read_regular_file(path, kMaxDataFileBytes);
  if (!bytes) {
    struct stat entry {};
    // Opening follows links, so a missing file and a link to nothing both give ENOENT; lstat looks
    // at the entry itself and succeeds for the second.
    const bool dangling = bytes.error().missing() && ::lstat(path.c_str(), &entry) == 0;
    if (bytes.error().missing() && !dangling) return std::optional<nlohmann::json>{};
    std::string cause = bytes.error().description;
    if (dangling) cause = "symbolic link to a missing file";
    if (bytes.error().error == EFBIG) cause = fmt::format("larger than {} MiB", kMaxDataFileBytes >> 20);
    return std::unexpected(JsonFileError{JsonFileError::Kind::read,
                                         to_valid_utf8(fmt::format("read {}: {}", path_text(path), cause))});
  }
  auto value = parse_json_text(*bytes);
  if (!value) {
    return std::unexpected(
        JsonFileError{JsonFileError::Kind::parse, to_valid_utf8(fmt::format("parse {}: {}", path_text(path), value.error()))});
  }
  return std::optional<nlohmann::json>(std::move(*value));
}

Result<std::optional<nlohmann::json>> read_json_file(const std::filesystem::path& path) {
  auto loaded = load_json_file(path);
  if (!loaded) return fail(std::move(loaded.error().text));
  return std::move(*loaded);
}

Result<std::optional<nlohmann::json>> read_library_file() {
  // An entry that is there, even a link to nothing, is the one to read.
  struct stat info {};
  auto library = library_file_path();
  if (::lstat(library.c_str(), &info) == 0) return read_json_file(library);
  // Reached only when lstat on library.json fails; a damaged or unreadable library.json answers
  // its error and does not fall back to board.json.
  auto board = board_file_path();
  if (::lstat(board.c_str(), &info) == 0) {
    logger(log_target::config).info("library.json not found — reading {} (pre-rename install)", path_text(board));
    return read_json_file(board);
  }
  return std::optional<nlohmann::json>{};
}

Result<std::string> to_pretty_json(const nlohmann::json& value) {
  // Walk without recursion: refuse what the text form cannot hold before
  // the (recursive) serialiser runs.
  struct Item {
    const nlohmann::json* value;
    std::size_t depth;
    const std::string* key;
  };
  // Items point into value, which must stay unchanged during the walk. The root has depth 0, so
  // 1000 nested arrays end at depth 999 and pass, while a 1001st sits at depth 1000 and is
  // refused, the same bound as on reading.
  std::vector<Item> pending{{&value, 0, nullptr}};
  while (!pending.empty()) {
    Item item = pending.back();
    pending.pop_back();
    const auto& node = *item.value;
    if (node.is_number_float() && !std::isfinite(node.get_ref<const double&>())) {
      if (item.key != nullptr) return fail("non-finite number in \"{}\" cannot be written as JSON", *item.key);
      return fail("non-finite number cannot be written as JSON");
    }
    if (node.is_structured() && item.depth >= kMaxJsonNesting) {
      return fail("nesting deeper than {} levels", kMaxJsonNesting);
    }
    if (node.is_object()) {
      for (auto it = node.begin(); it != node.end(); ++it) {
        pending.push_back({&it.value(), item.depth + 1, &it.key()});
      }
    } else if (node.is_array()) {
      // Elements inherit the key of their array, so a NaN inside the array under "a" is reported
      // under "a"; a bare NaN has no key to name.
      for (const auto& child : node) pending.push_back({&child, item.depth + 1, item.key});
    }
  }
  JsonWriter out(JsonWriter::Layout::pretty);
  out.value(value);
  if (!out.text_valid()) return fail("text that is not valid UTF-8 cannot be written as JSON");
  return out.take();
}

std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) name = "data.json";
  // For settings.json in process 4321 this gives settings.json.4321.tmp. The same folder keeps the
  // rename within one file system, where it can be atomic. The name is the same for each write by
  // one process, so overlapping writes of a target would share it.
  return path.parent_path() / fmt::format("{}.{}.tmp", name, ::getpid());
}

Status write_atomic(const std::filesystem::path& path, std::string_view bytes) {
  auto folder = path.parent_path();
  if (folder.empty()) return fail("{}: no parent directory", path_text(path));
  if (auto made = create_private_folders(folder); !made) {
    return fail("create {}: {}", path_text(folder), made.error().description);
  }

  auto temporary = temporary_path_for(path);
  // A stale temporary from an earlier failed write is removed, never followed.
  ::unlink(temporary.c_str());
  mode_t mode = 0600;
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;
  // O_EXCL makes the open fail if an entry has appeared since the unlink, so only a newly created
  // file is written.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("create {}: {}", path_text(temporary), system_description(errno));
  UniqueFd file(fd);
  // From here on a failed write removes its temporary, so that the next
  // write (on a folder where it could not be removed) reports its own cause.
  auto failed = [&](Status failure) {
    file.close();
    ::unlink(temporary.c_str());
    return failure;
  };
  // The mode given to open is cut by the umask, while fchmod sets it exactly; until here the file
  // stays private.
  if (mode != 0600) ::fchmod(file.get(), mode);

  if (auto written = write_all(file.get(), bytes); !written) {
    return failed(fail("write {}: {}", path_text(temporary), written.error().description));
  }
  // Flushing before the rename keeps a crash from leaving the target's name on content that never
  // reached the disk.
  if (::fsync(file.get()) != 0) {
    return failed(fail("sync {}: {}", path_text(temporary), system_description(errno)));
  }
  // Some file systems report a failed write only at close, so this result is checked before the
  // target is replaced.
  if (int closed = file.close(); closed != 0) {
    return failed(fail("write {}: {}", path_text(temporary), system_description(closed)));
  }
  pause_before_rename(path);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    return failed(fail("rename to {}: {}", path_text(path), system_description(errno)));
  }
  // The target already holds the new content, so a failed flush is logged and the write still
  // counts as done.
  if (auto synced = sync_folder(folder); !synced) {
    logger(log_target::config).warn("sync {}: {}", path_text(folder), synced.error().description);
  }
  return ok();
}

Status write_json_atomic(const std::filesystem::path& path, const nlohmann::json& value) {
  auto text = to_pretty_json(value);
  if (!text) return fail(std::move(text.error()));
  if (auto written = write_atomic(path, *text); !written) return written;
  logger(log_target::config).info("saved {}", path_text(path));
  return ok();
}

Status write_library_file(const nlohmann::json& value) { return write_json_atomic(library_file_path(), value); }

}  // namespace keltro::core
