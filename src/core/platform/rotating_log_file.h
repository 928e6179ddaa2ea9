#pragma once
// The log file on disk: "{name}.log" in a folder, moved aside when the next
// line would take it over its size ("{name}.log" becomes "{name}.1.log",
// that one "{name}.2.log", ...), keeping a fixed number of files. The folder
// is created private to the user (0700) and a new file is 0600; a path that
// is not a regular file is refused without blocking on it.
//
// A folder or file already there with wider modes is made private as well.
//
// Not thread-safe: one writer thread owns it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/platform/log_write.h"
#include "core/platform/result.h"
#include "core/settings/file_io.h"

namespace keltro::core {

class RotatingLogFile {
 public:
  // `files` counts the current file and the older ones (at least 1).
  RotatingLogFile(std::filesystem::path folder, std::string name, std::uint64_t max_bytes, std::size_t files);

  // Appends whole lines ("...\n"), opening the file first and moving it
  // aside whenever the next line would not fit. A line longer than a whole
  // file is cut to fit. Fails with "{path}: {cause}" and the bytes of
  // `lines` written before the failing step; a later call tries again.
  LogWriteResult append(std::string_view lines);

  // The path of the file `index` steps old (0: the current one).
  std::filesystem::path path(std::size_t index) const;

 private:
  Status open();
  Status rotate();
  Status write(std::string_view bytes);

  std::filesystem::path folder_;
  std::string name_;
  std::uint64_t max_bytes_;
  std::size_t files_;
  UniqueFd fd_;
  std::uint64_t size_ = 0;
};

}  // namespace keltro::core
