#pragma once
// Ending the process: the log sinks, standard output and error are flushed
// (a log file's queue waits at most 2 s), then the process
// ends at once. Static destructors must not run while the audio, pump and
// saver threads still use what they would destroy.

namespace keltro::shell {

[[noreturn]] void exit_process(int code);

}  // namespace keltro::shell
