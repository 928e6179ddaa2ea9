/*
 * Appends log lines to a file of limited size and shifts the older files up by one number when it
 * is full. append drives the rest: it opens the file when no descriptor is held, writes the whole
 * lines that fit, and rotates when none do. fd_ and size_ belong together: open sets both, write
 * adds to size_, and a rotation or failed write drops the descriptor, so that the next open reads
 * the real length from disk.
 */
#include "core/platform/rotating_log_file.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace keltro::core {

// Two bytes is the least that can hold a cut line: one byte of it and the line feed.
RotatingLogFile::RotatingLogFile(std::filesystem::path folder, std::string name, std::uint64_t max_bytes,
                                 std::size_t files)
    : folder_(std::move(folder)), name_(std::move(name)), max_bytes_(max_bytes < 2 ? 2 : max_bytes),
      files_(files == 0 ? 1 : files) {}

std::filesystem::path RotatingLogFile::path(std::size_t index) const {
  if (index == 0) return folder_ / fmt::format("{}.log", name_);
  return folder_ / fmt::format("{}.{}.log", name_, index);
}

namespace {

// Gives a folder already there the mode a new one gets, never through a link.
Status make_folder_private(const std::filesystem::path& path) {
  constexpr mode_t mode = 0700;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail("{}: {}", path.string(), system_description(errno));
  UniqueFd opened(fd);
  struct stat info {};
  if (::fstat(opened.get(), &info) != 0) return fail("{}: {}", path.string(), system_description(errno));
  if ((info.st_mode & 07777) != mode && ::fchmod(opened.get(), mode) != 0) {
    return fail("{}: make it private: {}", path.string(), system_description(errno));
  }
  return ok();
}

}  // namespace

Status RotatingLogFile::open() {
  if (auto made = create_private_folders(folder_); !made) {
    return fail("{}: {}", folder_.string(), made.error().description);
  }
  if (auto folder = make_folder_private(folder_); !folder) return folder;
  const auto file = path(0);
  // O_NONBLOCK: a FIFO put in the file's place must not hold the writer.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return fail("{}: {}", file.string(), system_description(errno));
  UniqueFd opened(fd);
  struct stat info {};
  if (::fstat(opened.get(), &info) != 0) return fail("{}: {}", file.string(), system_description(errno));
  if (!S_ISREG(info.st_mode)) return fail("{}: not a regular file", file.string());
  // The mode given to open counts only for a new file, and the umask can narrow it, so the mode is
  // checked on the open descriptor.
  if ((info.st_mode & 07777) != 0600 && ::fchmod(opened.get(), 0600) != 0) {
    return fail("{}: make it private: {}", file.string(), system_description(errno));
  }
  // Reached only after every check, so a refused file never becomes fd_. The length of a file
  // already there counts towards the limit.
  fd_ = std::move(opened);
  size_ = static_cast<std::uint64_t>(info.st_size);
  return ok();
}

Status RotatingLogFile::rotate() {
  fd_ = UniqueFd();
  size_ = 0;
  if (files_ == 1) {
    if (::unlink(path(0).c_str()) != 0 && errno != ENOENT) {
      return fail("{}: {}", path(0).string(), system_description(errno));
    }
    return ok();
  }
  // Starts with the oldest, so that no file is overwritten before it has moved on. With files_ at
  // 3, .1 replaces .2, then the current file becomes .1. ENOENT is passed over because the older
  // files may not exist yet.
  for (std::size_t index = files_ - 1; index > 0; --index) {
    if (::rename(path(index - 1).c_str(), path(index).c_str()) != 0 && errno != ENOENT) {
      return fail("{}: {}", path(index - 1).string(), system_description(errno));
    }
  }
  return ok();
}

Status RotatingLogFile::write(std::string_view bytes) {
  if (auto written = write_all(fd_.get(), bytes); !written) {
    fd_ = UniqueFd();  // opened anew by the next call
    return fail("{}: {}", path(0).string(), written.error().description);
  }
  size_ += bytes.size();
  return ok();
}

LogWriteResult RotatingLogFile::append(std::string_view lines) {
  const std::size_t total = lines.size();
  // `lines` is captured by reference and shrinks as it is consumed, so the count is right at
  // whichever step fails.
  const auto failed = [&](Status step) -> LogWriteResult {
    return std::unexpected(LogWriteFailure{std::move(step).error(), total - lines.size()});
  };
  while (!lines.empty()) {
    if (!fd_) {
      if (auto opened = open(); !opened) return failed(std::move(opened));
    }
    const std::uint64_t room = size_ < max_bytes_ ? max_bytes_ - size_ : 0;
    // The whole lines that fit.
    std::size_t take = 0;
    if (lines.size() <= room) {
      take = lines.size();
    } else if (room > 0) {
      // The line feed has to fit as well: with room for 10 bytes the search starts at index 9, so
      // take is at most 10.
      const auto last = lines.rfind('\n', static_cast<std::size_t>(room) - 1);
      if (last != std::string_view::npos) take = last + 1;
    }
    if (take > 0) {
      if (auto written = write(lines.substr(0, take)); !written) return failed(std::move(written));
      lines.remove_prefix(take);
      continue;
    }
    if (size_ > 0) {
      if (auto rotated = rotate(); !rotated) return failed(std::move(rotated));
      continue;
    }
    // One line longer than a whole file: its head, ended as a line.
    std::string head(lines.substr(0, static_cast<std::size_t>(max_bytes_) - 1));
    // The head is one byte short of max_bytes_, so the line feed fills the file exactly. The rest
    // of that line is dropped below.
    head += '\n';
    if (auto written = write(head); !written) return failed(std::move(written));
    const auto end = lines.find('\n');
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
  }
  return {};
}

}  // namespace keltro::core
