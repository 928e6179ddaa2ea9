#pragma once
// Shared set-up of the file benchmarks: a temporary folder removed at exit,
// optionally made the program's data folder, the write+fsync floor that
// atomic saves are measured against, and a full-size board.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "core/board/board.h"

namespace keltro::bench {

class BenchFolder {
 public:
  enum class DataFolder { no, yes };

  // With DataFolder::yes, ProgramData points at the folder, so the program's
  // files (library.json, settings) are written inside it.
  explicit BenchFolder(DataFolder data = DataFolder::no) {
    char pattern[] = "/tmp/keltro-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    root_ = pattern;
    if (data == DataFolder::yes) ::setenv("ProgramData", root_.c_str(), 1);
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// Flushes a file that is already written to the disk; false on failure.
inline bool fsync_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// The floor of a save: one plain write of the bytes and its fsync, with no
// temporary file, rename or folder flush. False on failure.
inline bool write_fsync_floor(const std::filesystem::path& target, std::string_view text) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written =
      ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  return written;
}

// A full board: 16 lists and 9,999 cards spread over them.
inline core::Board large_board() {
  core::Board board;
  board.columns = core::default_columns(1, 16);
  for (int i = 0; i < 9999; ++i) {
    core::Card card;
    card.id = core::new_id();
    card.label = "Station jingle number " + std::to_string(i);
    card.column = board.columns[static_cast<std::size_t>(i) % 16].id;
    card.artist = "Pendrawick Voices";
    card.filePath = "/home/studio/Audio/Jingles/jingle-" + std::to_string(i) + ".mp3";
    card.durationMs = 12345 + static_cast<std::uint64_t>(i);
    card.exists = true;
    card.position = 1000.0 * (i / 16 + 1);
    board.cards.push_back(std::move(card));
  }
  return board;
}

}  // namespace keltro::bench
