/*
 * Gives the tag library byte-level access to an open descriptor: reading, overwriting, and
 * inserting or removing bytes in the middle of the file. Data is written through write_at_offset
 * and the length is cut by truncate, and both refuse on a read-only stream. The library's write
 * calls return nothing, so a failure is recorded and the operation stops there; whoever owns the
 * stream has to ask failure() once the library is done.
 */
#include "audio/tags/taglib_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "audio/tags/positioned_io.h"

namespace keltro::audio {
namespace {

constexpr std::uint64_t move_chunk = 1 << 20;

}  // namespace

FdStream::FdStream(int fd, bool read_only, std::string name) : fd_(fd), read_only_(read_only), name_(std::move(name)) {}

void FdStream::record(std::string text) {
  if (!failure_) failure_ = std::move(text);
}

TagLib::ByteVector FdStream::readBlock(unsigned long length) {
  const long size = this->length();
  // At or past the end the subtraction below would give zero or a negative number, which turns
  // into a huge unsigned one.
  if (position_ >= size || length == 0) return TagLib::ByteVector();
  // Never allocate more than the file can give (a damaged size field may ask
  // for gigabytes).
  const auto wanted = std::min<std::uint64_t>(length, static_cast<std::uint64_t>(size - position_));
  auto bytes = read_at(fd_, static_cast<std::uint64_t>(position_), static_cast<std::size_t>(wanted));
  if (!bytes) {
    record(bytes.error());
    return TagLib::ByteVector();
  }
  position_ += static_cast<long>(bytes->size());
  return to_byte_vector(*bytes);
}

bool FdStream::write_at_offset(std::uint64_t offset, std::string_view bytes) {
  if (read_only_) {
    record(core::system_description(EBADF));
    return false;
  }
  if (auto written = write_at(fd_, offset, bytes); !written) {
    record(written.error());
    return false;
  }
  return true;
}

void FdStream::writeBlock(const TagLib::ByteVector& data) {
  if (write_at_offset(static_cast<std::uint64_t>(position_), std::string_view(data.data(), data.size()))) {
    position_ += static_cast<long>(data.size());
  }
}

// Copies `count` bytes from `from` to `to` within the file, in pieces taken
// in the order that never overwrites bytes still to be moved.
bool FdStream::move_bytes(std::uint64_t from, std::uint64_t to, std::uint64_t count) {
  if (from == to || count == 0) return true;
  std::uint64_t done = 0;
  while (done < count) {
    // Moving 2.5 MiB towards the end takes 1 MiB at 1.5, 1 MiB at 0.5 and the last half at 0;
    // towards the start the offsets are 0, 1 and 2.
    const std::uint64_t piece = std::min(move_chunk, count - done);
    // Moving towards the end: work from the back.
    const std::uint64_t offset = to > from ? count - done - piece : done;
    auto bytes = read_at(fd_, from + offset, static_cast<std::size_t>(piece));
    if (!bytes) {
      record(bytes.error());
      return false;
    }
    if (bytes->size() != piece) {
      record("the file changed size while it was written");
      return false;
    }
    if (!write_at_offset(to + offset, *bytes)) return false;
    done += piece;
  }
  return true;
}

// Shorter data is written first and the rest of the replaced range is then cut out. Longer data
// needs the tail shifted up before it is written, or it would overwrite bytes still needed: 10
// bytes replacing 4 at 100 in a file of 500 first move bytes 104 to 499 up by 6.
void FdStream::insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) {
  const std::string_view bytes(data.data(), data.size());
  if (bytes.size() < replace) {
    if (write_at_offset(start, bytes)) removeBlock(start + bytes.size(), replace - bytes.size());
    return;
  }
  const auto size = static_cast<std::uint64_t>(length());
  const std::uint64_t tail = start + replace;
  const std::uint64_t grow = bytes.size() - replace;
  if (grow > 0 && tail < size && !move_bytes(tail, tail + grow, size - tail)) return;
  if (!write_at_offset(start, bytes)) return;
  position_ = static_cast<long>(start + bytes.size());
}

// Moves what follows the range down to `start` and cuts the file only once that has succeeded, so
// a failed move leaves the length as it was. Removing 50 bytes at 480 from a file of 500 takes
// just the last 20.
void FdStream::removeBlock(unsigned long start, unsigned long count) {
  const auto size = static_cast<std::uint64_t>(length());
  if (count == 0 || start >= size) return;
  const std::uint64_t end = std::min<std::uint64_t>(size, start + count);
  if (!move_bytes(end, start, size - end)) return;
  truncate(static_cast<long>(size - (end - start)));
}

void FdStream::seek(long offset, Position p) {
  switch (p) {
    case Beginning: position_ = offset; break;
    case Current: position_ += offset; break;
    case End: position_ = length() + offset; break;
  }
  // A position before the start becomes 0; one past the end is kept, and readBlock gives nothing
  // there.
  if (position_ < 0) position_ = 0;
}

long FdStream::length() {
  auto status = file_status(fd_);
  if (!status) {
    record(status.error());
    return 0;
  }
  return static_cast<long>(status->st_size);
}

void FdStream::truncate(long length) {
  if (read_only_) {
    record(core::system_description(EBADF));
    return;
  }
  if (::ftruncate(fd_, length) != 0) record(core::system_description(errno));
}

}  // namespace keltro::audio
