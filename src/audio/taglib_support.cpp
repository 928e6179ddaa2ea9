/*
 * Opens a tag library stream on a duplicate descriptor, so closing the stream leaves the caller's
 * `fd` open.
 */
#include "audio/taglib_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "audio/positioned_io.h"
#include "core/file_io.h"

namespace keltro::audio {

core::Result<std::unique_ptr<TagLib::FileStream>> stream_over(int fd, bool read_only) {
  // The duplicate shares its file offset with `fd` and is closed on exec.
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return core::fail(core::system_description(errno));
  auto stream = std::make_unique<TagLib::FileStream>(copy, read_only);
  if (!stream->isOpen()) {
    ::close(copy);
    return core::fail("could not open the file stream");
  }
  return stream;
}

}  // namespace keltro::audio
