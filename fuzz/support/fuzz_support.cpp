/*
 * Gives a fuzz run one folder for its files and the checks that end it. The folder is made on the
 * first call of scratch_folder() and then stays the same for the process, so a name written twice
 * is the same path. write_scratch() reports its own failures through require(), as the targets do.
 * The two narrower checks only phrase a condition for require(), which aborts, so nothing after a
 * failed check runs.
 */
#include "support/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "core/platform/unicode.h"
#include "core/settings/file_io.h"

namespace keltro::fuzz {
namespace {

namespace fs = std::filesystem;

fs::path make_scratch_folder() {
  std::string base = "/tmp";
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') base = tmp;
  // A writable /dev/shm wins even over a set TMPDIR.
  if (::access("/dev/shm", W_OK) == 0) base = "/dev/shm";
  std::string pattern = base + "/keltro-fuzz-XXXXXX";
  // mkdtemp replaces the X characters in place, so afterwards pattern holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("keltro fuzz: mkdtemp");
    std::abort();
  }
  return pattern;
}

}  // namespace

const fs::path& scratch_folder() {
  static const fs::path folder = [] {
    fs::path made = make_scratch_folder();
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(scratch_folder(), ignored);
    });
    return made;
  }();
  return folder;
}

fs::path write_scratch(std::string_view name, std::string_view bytes) {
  fs::path path = scratch_folder() / name;
  ::unlink(path.c_str());
  // O_EXCL refuses an existing name, hence the unlink before it: each input gets a new file, not
  // the last one truncated.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  require(fd >= 0, "the scratch file can be created", path.string());
  core::UniqueFd file(fd);
  require(core::write_all(file.get(), bytes).has_value(), "the scratch file can be written", path.string());
  return path;
}

std::string read_whole(const fs::path& path) {
  auto bytes = core::read_regular_file(path);
  return bytes ? std::move(*bytes) : std::string();
}

void require(bool holds, std::string_view promise, std::string_view detail) {
  if (holds) return;
  // A string_view need not end in NUL, so the length is passed along.
  std::fprintf(stderr, "broken promise: %.*s\n", static_cast<int>(promise.size()), promise.data());
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void require_utf8(std::string_view text, std::string_view what) {
  require(core::is_valid_utf8(text), what, text);
}

void require_no_raw_nul(std::string_view input, std::string_view what) {
  const auto at = input.find('\0');
  if (at != std::string_view::npos) require(false, what, "a NUL byte at offset " + std::to_string(at));
}

}  // namespace keltro::fuzz
