/*
 * Wraps POSIX calls so that failures come back as errno values, with a text in FileError, and
 * descriptors close on each way out. Opening checks the file type on the open descriptor, and
 * reading builds on that. A writer uses the pieces in order: create the folders, write the bytes,
 * then flush the folder once its entry has changed.
 */
#include "core/settings/file_io.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keltro::core {

std::string system_description(int error_number) {
  return std::generic_category().message(error_number);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far would leak if it were overwritten; the self test keeps a move
    // onto itself from closing it.
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() { close(); }

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  // fd_ becomes -1 before the call, so a later close or the destructor does nothing and cannot hit
  // a number the system has handed out again.
  int result = ::close(std::exchange(fd_, -1));
  // EINTR after close still releases the descriptor on Linux.
  return result == 0 || errno == EINTR ? 0 : errno;
}

namespace {
constexpr std::string_view kNotRegularText = "not a regular file";
}  // namespace

bool FileError::missing() const { return error == ENOENT; }

bool FileError::not_regular() const {
  // EINVAL can also come from a system call, so the text tells a refused FIFO, socket or device
  // from such a failure.
  return error == EISDIR || (error == EINVAL && description == kNotRegularText);
}

namespace {

FileError from_errno(int error_number) { return FileError{error_number, system_description(error_number)}; }

}  // namespace

std::expected<UniqueFd, FileError> open_regular_file(const std::filesystem::path& path, FileAccess access) {
  const int mode = access == FileAccess::write ? O_WRONLY : O_RDONLY;
  int fd;
  do {
    // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer; O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    fd = ::open(path.c_str(), mode | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(from_errno(errno));
  UniqueFd file(fd);
  struct stat info {};
  // Asking the descriptor, not the path, means the file checked is the file opened, even if the
  // path is replaced meanwhile.
  if (::fstat(file.get(), &info) != 0) return std::unexpected(from_errno(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(from_errno(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(FileError{EINVAL, std::string(kNotRegularText)});
  // Reads and writes of a regular file never block; clear the flag all the same.
  int flags = ::fcntl(file.get(), F_GETFL);
  if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

std::expected<std::string, FileError> read_regular_file(const std::filesystem::path& path,
                                                        std::uint64_t max_bytes) {
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  struct stat info {};
  if (::fstat(file->get(), &info) != 0) return std::unexpected(from_errno(errno));
  auto announced = static_cast<std::uint64_t>(info.st_size);
  if (announced > max_bytes) return std::unexpected(from_errno(EFBIG));

  std::string bytes;
  bytes.resize(static_cast<std::size_t>(announced));
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      // The file may have grown since fstat: keep reading in steps.
      if (bytes.size() >= max_bytes) {
        // At the limit one spare byte is asked for: end of file means the content fits exactly, a
        // byte means it is too large.
        char probe;
        ssize_t extra = ::read(file->get(), &probe, 1);
        if (extra < 0 && errno == EINTR) continue;
        if (extra < 0) return std::unexpected(from_errno(errno));
        if (extra == 0) break;
        return std::unexpected(from_errno(EFBIG));
      }
      // With no size limit, a 100-byte file fills its buffer at once, so the buffer grows to 65536
      // just to see the end of file and is cut back to 100 after the loop.
      std::uint64_t grown = std::max<std::uint64_t>(bytes.size() * 2, 64 * 1024);
      bytes.resize(static_cast<std::size_t>(std::min(grown, max_bytes)));
    }
    ssize_t got = ::read(file->get(), bytes.data() + used, bytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(from_errno(errno));
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  bytes.resize(used);
  return bytes;
}

std::expected<void, FileError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(from_errno(errno));
    }
    // Nothing would shrink bytes here, so going on could loop forever.
    if (written == 0) return std::unexpected(FileError{EIO, "failed to write whole buffer"});
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, FileError> sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(from_errno(errno));
  UniqueFd owned(fd);
  if (::fsync(owned.get()) != 0) return std::unexpected(from_errno(errno));
  return {};
}

std::expected<void, FileError> create_private_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return std::unexpected(from_errno(EEXIST));
  }
  if (errno != ENOENT) return std::unexpected(from_errno(errno));
  auto parent = folder.parent_path();
  // For a/b/c with only a present, the calls go up to a, then make a/b and a/b/c in turn. The
  // parent of / is / itself, which would recurse without end.
  if (parent != folder && !parent.empty()) {
    auto made = create_private_folders(parent);
    if (!made) return made;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(from_errno(errno));
  // A concurrent creator may have won the race: only a folder will do.
  if (::stat(folder.c_str(), &info) != 0) return std::unexpected(from_errno(errno));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(from_errno(EEXIST));
  return {};
}

}  // namespace keltro::core
