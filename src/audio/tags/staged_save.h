#pragma once
// Staged saves of users' audio files: the file is copied beside itself as
// "{name}.{pid}.keltro-tmp", the tag is written into the copy, the copy is
// flushed and renamed over the file. The audio file is either untouched or
// wholly replaced, and no staging copy outlives a save.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/platform/result.h"

namespace keltro::audio {

// "{file name}.{pid}.keltro-tmp"; the name is "cart" when the path has none
// or it is not valid UTF-8.
std::string staging_name(const std::filesystem::path& path);

// Writes the tag into the staging copy, open for reading and writing as
// `fd` (the callee may dup it, never close it). The error is the cause,
// without the path or label.
using StagedTagWriter = std::function<core::Status(int fd, const std::filesystem::path& staging)>;

// Reads the staging copy back after the write, before it is published, and
// answers whether the value written is there. The tag library reports some
// saves done that wrote nothing or left a file it cannot read again; this
// is where they are caught. The error is the cause.
using StagedReadBack = std::function<core::Status(const std::filesystem::path& staging)>;

// Runs the staged save of `path`; errors read "{path}: could not stage
// {label} write: {cause}", "{path}: failed to write {label}: {cause}" (also
// for a copy that does not read back), "{path}: flush staged {label}:
// {cause}", "{path}: could not publish {label}: {cause}" and "{path}: no
// parent directory". A file without any write permission is refused at the
// write step. The file is untouched unless every step succeeded.
core::Status save_staged(const std::filesystem::path& path, std::string_view label,
                         const StagedTagWriter& write_tag, const StagedReadBack& read_back);

// Serialises the writes to one file within the process: two writes of the
// same file would share the staging name, and a read-modify-write must not
// lose a change made meanwhile. Held for the whole of one tag write.
class FileWriteLock {
 public:
  explicit FileWriteLock(const std::filesystem::path& path);
  ~FileWriteLock();
  FileWriteLock(const FileWriteLock&) = delete;
  FileWriteLock& operator=(const FileWriteLock&) = delete;

 private:
  std::string key_;
  std::shared_ptr<std::recursive_mutex> mutex_;
};

}  // namespace keltro::audio
