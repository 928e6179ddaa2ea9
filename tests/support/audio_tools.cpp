/*
 * Builds audio and image fixtures with ffmpeg and reads results back as text. program_output
 * starts a program without a shell and collects its standard output through a pipe; audio_md5 and
 * probe_tags are built on it. The two make_ functions write files and mark the running test as
 * failed when the conversion does not succeed, so callers get no return value to check.
 */
#include "support/audio_tools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <gtest/gtest.h>

#include "support/wav_writer.h"

extern char** environ;

namespace keltro::test {
namespace {

namespace fs = std::filesystem;

// Only used for the failure text, so the space after the last argument does no harm.
std::string joined(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) out += a + " ";
  return out;
}

}  // namespace

std::string program_output(const std::vector<std::string>& argv) {
  int pipe_fds[2] = {-1, -1};
  // O_CLOEXEC keeps both pipe ends out of the child; the copy that dup2 places on descriptor 1
  // does not carry the flag.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which outlive the call; posix_spawnp does not write
  // through them.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string output;
  char buffer[65536];
  ssize_t got;
  // Reads to the end before waiting for the child, because a child that fills the pipe would block
  // and never exit. The end comes only once the parent's own write end is closed.
  while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  // If waitpid fails, -1 stays here, which does not decode as a normal exit and so counts as a
  // failure.
  int status = -1;
  if (spawned == 0) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ADD_FAILURE() << "command failed: " << joined(argv);
  return output;
}

void make_audio_file(const fs::path& file, const std::string& ending, const std::vector<std::string>& extra) {
  // "a.mp3" gives "a.mp3.source.wav", so even a wav target never shares its name with its source.
  const fs::path source = file.string() + ".source.wav";
  write_wav(source, WavFormat{44100, 2, WavSample::i16}, sine_wave(44100, 2, 440.0, 44100));
  std::vector<std::string> args;
  if (ending == "mp3") args = {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3"};
  if (ending == "wav") args = {"-c:a", "pcm_s16le", "-fflags", "+bitexact", "-f", "wav"};
  if (ending == "aiff") args = {"-c:a", "pcm_s16be", "-f", "aiff"};
  if (ending == "m4a") args = {"-c:a", "aac", "-b:a", "96k", "-f", "ipod"};
  if (ending == "flac") args = {"-c:a", "flac", "-f", "flac"};
  if (ending == "ogg") args = {"-c:a", "libvorbis", "-q:a", "2", "-f", "ogg"};
  // The extra options follow the codec options; for an ending not listed above they are the only
  // ones.
  args.insert(args.end(), extra.begin(), extra.end());
  EXPECT_TRUE(ffmpeg_convert(source, file, args)) << file;
  fs::remove(source);
}

void make_image_file(const fs::path& file) {
  // The colour source never ends by itself, so one frame is asked for; -update 1 lets ffmpeg write
  // a single image without a numbered file name.
  EXPECT_TRUE(run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=orange:s=8x8",
                           "-frames:v", "1", "-update", "1", file.string()}))
      << file;
}

std::string audio_md5(const fs::path& file) {
  // Mapping only 0:a leaves out an embedded cover, so changes to pictures or tags do not alter the
  // sum.
  return program_output({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-map", "0:a", "-f", "md5", "-"});
}

std::string probe_tags(const fs::path& file) {
  std::string text = program_output({"ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags", "-of",
                      "default=noprint_wrappers=1:nokey=0", file.string()});
  // Vorbis comment names come in upper case; the keys are compared lowered.
  std::size_t line = 0;
  while (line < text.size()) {
    std::size_t equals = text.find('=', line), end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    // Lowers "TAG:TITLE=Big Hit" to "tag:title=Big Hit". Without an equals sign in this line,
    // `equals` is npos or lies in a later line, and `end` is the bound.
    for (std::size_t i = line; i < std::min(equals, end); ++i) {
      if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] + 32);
    }
    line = end + 1;
  }
  return text;
}

std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order; sorting lets tests compare the whole list. Subfolder
  // names are included.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace keltro::test
