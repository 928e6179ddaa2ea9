#pragma once
// Audio fixtures made at test time with Debian's ffmpeg, and outside checks
// with ffprobe and metaflac.

#include <filesystem>
#include <string>
#include <vector>

namespace keltro::test {

// Runs a program (no shell) and answers its standard output; fails the
// calling test (ADD_FAILURE) when it does not exit with 0.
std::string program_output(const std::vector<std::string>& argv);

// A one-second stereo tone in the format of `ending` ("mp3", "wav", "aiff",
// "m4a", "flac", "ogg"), converted by ffmpeg into `file`, with any extra
// output options (such as {"-metadata", "comment=Great jingle"}).
void make_audio_file(const std::filesystem::path& file, const std::string& ending,
                     const std::vector<std::string>& extra_options = {});

// A small real image (8x8) made by ffmpeg; the format follows the ending
// (".png", ".jpg").
void make_image_file(const std::filesystem::path& file);

// The MD5 of the decoded audio ("MD5=..."), as `ffmpeg -i FILE -map 0:a -f md5 -`.
std::string audio_md5(const std::filesystem::path& file);

// The container and stream tags as ffprobe reports them, one "tag:key=value"
// per line, keys in lower case.
std::string probe_tags(const std::filesystem::path& file);

// Names of files in `folder` (for spotting left-over staging copies).
std::vector<std::string> folder_entries(const std::filesystem::path& folder);

}  // namespace keltro::test
