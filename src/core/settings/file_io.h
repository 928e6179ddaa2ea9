#pragma once
// Small POSIX file helpers shared by every writer and reader of files: an
// owning descriptor, reading a regular file without ever blocking on a FIFO or
// device, writing a whole buffer, flushing a folder, creating private folders.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace keltro::core {

// The system's description of an errno value ("No such file or directory").
std::string system_description(int error_number);

// An owned file descriptor, closed when the object goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; answers the errno of close (0 when it succeeded).
  int close();

 private:
  int fd_ = -1;
};

// Why opening or reading a file failed: `error` is the errno value (ENOENT when
// the file does not exist) and `description` the system's text for it.
struct FileError {
  int error = 0;
  std::string description;
  bool missing() const;
  // The path names a folder, FIFO, socket or device.
  bool not_regular() const;
};

enum class FileAccess { read, write };

// Opens a file for reading (or writing, without creating or truncating it)
// and refuses anything that is not a regular file (a folder answers EISDIR, a
// FIFO, socket or device "not a regular file") without blocking on it.
// Symbolic links are followed. The one way every reader and tag writer opens
// a file a user named.
[[nodiscard]] std::expected<UniqueFd, FileError> open_regular_file(const std::filesystem::path& path,
                                                                   FileAccess access = FileAccess::read);

inline constexpr std::uint64_t kNoSizeLimit = std::numeric_limits<std::uint64_t>::max();

// Reads a whole regular file. A file larger than max_bytes fails with EFBIG
// ("File too large") without reading it whole.
[[nodiscard]] std::expected<std::string, FileError> read_regular_file(
    const std::filesystem::path& path, std::uint64_t max_bytes = kNoSizeLimit);

// Writes every byte, repeating writes interrupted by a signal. A write that
// accepts no byte fails with the description "failed to write whole buffer".
[[nodiscard]] std::expected<void, FileError> write_all(int fd, std::string_view bytes);

// Flushes a folder's entries (after a rename or unlink inside it).
[[nodiscard]] std::expected<void, FileError> sync_folder(const std::filesystem::path& folder);

// Creates the folder and every missing folder above it, each new one private
// to the user (0700). An existing folder (or link to one) is accepted as is.
[[nodiscard]] std::expected<void, FileError> create_private_folders(const std::filesystem::path& folder);

}  // namespace keltro::core
