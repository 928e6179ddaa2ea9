/*
 * Wraps the system calls for positioned file access and turns errno into result errors. Reads and
 * writes pass an offset with each call, so the descriptor's own file position is neither used nor
 * moved, and both loops carry on after partial transfers and signals. A read may come back shorter
 * than asked, while a write stores everything or fails.
 */
#include "audio/tags/positioned_io.h"

#include <unistd.h>

#include <cerrno>

namespace keltro::audio {

core::Result<core::UniqueFd> open_regular_file_for_writing(const std::filesystem::path& path) {
  auto file = core::open_regular_file(path, core::FileAccess::write);
  if (!file) return core::fail(file.error().not_regular() ? "not a regular file" : file.error().description);
  return std::move(*file);
}

core::Result<struct stat> file_status(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return core::fail(core::system_description(errno));
  return status;
}

core::Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t size) {
  std::string out(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return core::fail(core::system_description(errno));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  // Cut to what was read: 10 bytes asked for 4 bytes before the end give a string of 4, so callers
  // have to check the size.
  out.resize(done);
  return out;
}

core::Status write_at(int fd, std::uint64_t offset, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t put = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return core::fail(core::system_description(errno));
    }
    // Zero progress would repeat the loop for ever, so it counts as a failure; bytes written
    // before it stay in the file.
    if (put == 0) return core::fail("failed to write whole buffer");
    done += static_cast<std::size_t>(put);
  }
  return core::ok();
}

bool permits_writing(const struct stat& status) {
  const uid_t user = ::geteuid();
  if (user == 0) return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
  if (status.st_uid == user) return (status.st_mode & S_IWUSR) != 0;
  // Group and other rights are left to the system, which enforces them for
  // everyone but the owner and the super-user.
  return true;
}

}  // namespace keltro::audio
