#pragma once
// Audio files for the benchmarks, made once per run with Debian's ffmpeg in a
// temporary folder that is removed at exit.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace keltro::bench {

class AudioFixtures {
 public:
  static AudioFixtures& instance() {
    static AudioFixtures fixtures;
    return fixtures;
  }

  // A file of `seconds` of music-like stereo at `rate` Hz in the format
  // given by the extension and codec arguments; made on first request.
  std::filesystem::path file(const std::string& name, const std::vector<std::string>& codec,
                             int seconds = 180, int rate = 44100) {
    const auto path = dir_ / name;
    if (made_.count(name)) return path;
    // Two detuned tones plus pink noise, so that lossy codecs have work to do.
    std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"sine=f=220:r=" + std::to_string(rate) + ":d=" +
                          std::to_string(seconds) + "\" -f lavfi -i \"anoisesrc=c=pink:r=" + std::to_string(rate) + ":a=0.1:d=" +
                          std::to_string(seconds) +
                          "\" -filter_complex \"[0][1]amix=inputs=2,aformat=channel_layouts=stereo\"";
    for (const auto& a : codec) command += " " + a;
    command += " '" + path.string() + "'";
    if (std::system(command.c_str()) != 0) std::abort();
    made_[name] = true;
    return path;
  }

  ~AudioFixtures() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  AudioFixtures() {
    std::string pattern = (std::filesystem::temp_directory_path() / "keltro-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
  }
  std::filesystem::path dir_;
  std::map<std::string, bool> made_;
};

}  // namespace keltro::bench
