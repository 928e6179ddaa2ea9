#pragma once
// What a log destination answers when a write fails: the cause, and how many
// of the bytes it was given were written before it failed (whole records up
// to there are kept; the rest are lost).

#include <cstddef>
#include <expected>
#include <string>

namespace keltro::core {

struct LogWriteFailure {
  std::string cause;
  std::size_t written = 0;
};

using LogWriteResult = std::expected<void, LogWriteFailure>;

}  // namespace keltro::core
