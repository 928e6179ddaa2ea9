#pragma once
// A point inside every atomic write of a data file, after the new content is
// flushed and before it is renamed over the target, at which a test can hold
// the write in progress (as a slow disk would). The product never sets it;
// the testing target's WriteGate does.

#include <filesystem>

namespace keltro::core {

// Called with the write's target on the writing thread; must return for the
// write to go on.
using WritePause = void (*)(const std::filesystem::path& target);

// Installs the pause (nullptr removes it).
void set_write_pause(WritePause pause);

// Runs the installed pause, if any. For the atomic writers.
void pause_before_rename(const std::filesystem::path& target);

}  // namespace keltro::core
