#include "audio/tags/staged_save.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "audio/tags/positioned_io.h"
#include "core/settings/file_io.h"
#include "core/platform/unicode.h"

namespace keltro::audio {
namespace {

namespace fs = std::filesystem;

// Copies the whole of `from` to `to` from the start, in the kernel where it
// can.
core::Status copy_contents(int from, int to, std::uint64_t size) {
  std::uint64_t done = 0;
  bool kernel_copy = true;
  while (done < size && kernel_copy) {
    loff_t in = static_cast<loff_t>(done), out = static_cast<loff_t>(done);
    ssize_t n = ::copy_file_range(from, &in, to, &out, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
        kernel_copy = false;
        break;
      }
      return core::fail(core::system_description(errno));
    }
    if (n == 0) break;  // the file shrank meanwhile
    done += static_cast<std::uint64_t>(n);
  }
  if (kernel_copy) return core::ok();
  std::string buffer(1 << 20, '\0');
  while (true) {
    ssize_t got = ::pread(from, buffer.data(), buffer.size(), static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return core::fail(core::system_description(errno));
    }
    if (got == 0) return core::ok();
    if (auto put = write_at(to, done, std::string_view(buffer.data(), static_cast<std::size_t>(got))); !put) return put;
    done += static_cast<std::uint64_t>(got);
  }
}

// The folder whose entries change, for the rename and its flush.
fs::path folder_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Creates the staging copy of `path` at `staging` and answers it open for
// reading and writing, with the source's status. A stale entry of that name
// is removed first without following it, and the new one is created
// exclusively, so a planted link cannot redirect the write.
core::Result<std::pair<core::UniqueFd, struct stat>> stage_copy(const fs::path& path, const fs::path& staging) {
  auto source = core::open_regular_file(path);
  if (!source) return core::fail(source.error().description);
  auto status = file_status(source->get());
  if (!status) return core::fail(status.error());
  struct stat folder_status {};
  if (::stat(folder_of(path).c_str(), &folder_status) == 0 && !permits_writing(folder_status)) {
    return core::fail(core::system_description(EACCES));
  }
  if (::unlink(staging.c_str()) != 0 && errno != ENOENT) return core::fail(core::system_description(errno));
  int fd = ::open(staging.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return core::fail(core::system_description(errno));
  core::UniqueFd copy(fd);
  if (auto copied = copy_contents(source->get(), copy.get(), static_cast<std::uint64_t>(status->st_size)); !copied) {
    return core::fail(copied.error());
  }
  // The copy takes the file's owner where the system allows it (a process
  // may give its files away only with the rights to do so), then its mode.
  if (::fchown(copy.get(), status->st_uid, status->st_gid) != 0 && errno != EPERM) {
    return core::fail(core::system_description(errno));
  }
  if (::fchmod(copy.get(), status->st_mode & 07777) != 0) return core::fail(core::system_description(errno));
  return std::pair{std::move(copy), *status};
}

struct LockRegistry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<std::recursive_mutex>> locks;
};

LockRegistry& lock_registry() {
  static auto* registry = new LockRegistry();  // lives for the process
  return *registry;
}

}  // namespace

std::string staging_name(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !core::is_valid_utf8(name)) name = "cart";
  return name + "." + std::to_string(::getpid()) + ".keltro-tmp";
}

core::Status save_staged(const fs::path& path, std::string_view label, const StagedTagWriter& write_tag,
                         const StagedReadBack& read_back) {
  if (path.empty() || !path.has_relative_path()) return core::fail("{}: no parent directory", path.string());
  FileWriteLock serialise(path);
  const fs::path staging = path.parent_path() / staging_name(path);

  auto staged = stage_copy(path, staging);
  if (!staged) {
    ::unlink(staging.c_str());
    return core::fail("{}: could not stage {} write: {}", path.string(), label, staged.error());
  }
  auto& [copy, source_status] = *staged;
  auto discard = [&](std::string text) {
    copy.close();
    ::unlink(staging.c_str());
    return core::fail(std::move(text));
  };

  if (!permits_writing(source_status)) {
    return discard(fmt::format("{}: failed to write {}: {}", path.string(), label, core::system_description(EACCES)));
  }
  core::Status written = core::fail("tag writer failed");
  try {
    written = write_tag(copy.get(), staging);
    if (written) written = read_back(staging);
  } catch (const std::exception& e) {
    written = core::fail(e.what());
  } catch (...) {
    written = core::fail("tag writer failed");
  }
  if (!written) return discard(fmt::format("{}: failed to write {}: {}", path.string(), label, written.error()));

  if (::fsync(copy.get()) != 0) {
    return discard(fmt::format("{}: flush staged {}: {}", path.string(), label, core::system_description(errno)));
  }
  if (int error = copy.close(); error != 0) {
    return discard(fmt::format("{}: flush staged {}: {}", path.string(), label, core::system_description(error)));
  }
  if (::rename(staging.c_str(), path.c_str()) != 0) {
    return discard(fmt::format("{}: could not publish {}: {}", path.string(), label, core::system_description(errno)));
  }
  (void)core::sync_folder(folder_of(path));  // the file itself is already published
  return core::ok();
}

FileWriteLock::FileWriteLock(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  key_ = (error ? path : absolute).lexically_normal().string();
  auto& registry = lock_registry();
  {
    std::lock_guard guard(registry.mutex);
    auto& slot = registry.locks[key_];
    mutex_ = slot.lock();
    if (!mutex_) {
      mutex_ = std::make_shared<std::recursive_mutex>();
      slot = mutex_;
    }
  }
  mutex_->lock();
}

FileWriteLock::~FileWriteLock() {
  mutex_->unlock();
  auto& registry = lock_registry();
  std::lock_guard guard(registry.mutex);
  mutex_.reset();
  auto it = registry.locks.find(key_);
  if (it != registry.locks.end() && it->second.expired()) registry.locks.erase(it);
}

}  // namespace keltro::audio
