// Decoding real files of every supported format, made at test time.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "audio/decode/autocue.h"
#include "audio/decode/decoder.h"
#include "audio/decode/probe.h"
#include "core/testing/log_capture.h"
#include "support/temp_dir.h"
#include "support/wav_writer.h"

namespace keltro::audio {
namespace {

namespace fs = std::filesystem;
using test::WavFormat;
using test::WavSample;

constexpr std::uint32_t kRate = 44100;

// One second of stereo: a 440 Hz sine at 0.5 on the left and 0.25 on the
// right, so that a swapped or dropped channel shows.
std::vector<float> stereo_tone(std::size_t frames) {
  // Samples are interleaved: frame i takes slots 2i (left) and 2i + 1 (right), so the buffer holds
  // two floats for each frame.
  std::vector<float> s(frames * 2);
  auto mono = test::sine_wave(frames, 1, 440, kRate, 0.5f);
  for (std::size_t i = 0; i < frames; ++i) {
    s[2 * i] = mono[i];
    s[2 * i + 1] = mono[i] * 0.5f;
  }
  return s;
}

// Root mean square of one channel of interleaved stereo; channel must be 0 or 1. The first and
// last 2048 frames are left out, so that codec delay, padding and ramps at the edges do not weigh
// on the level. For 44100 frames (88200 samples) channel 0 runs from index 4096 to 84102, which is
// 40004 values. A buffer of 8192 samples or fewer leaves nothing to sum and gives 0.
double rms(const std::vector<float>& s, std::size_t channel) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 2 * 2048 + channel; i + 2 * 2048 < s.size(); i += 2, ++n) sum += double(s[i]) * s[i];
  return n ? std::sqrt(sum / n) : 0.0;
}

// The tests share one temporary directory and one source file, tone.wav, and derive their other
// files from it. File names are therefore shared by the whole suite: two tests that use the same
// name for different content would disturb each other.
class DecoderFiles : public ::testing::Test {
 protected:
  // Runs once, before the first test. dir_ has to be set before source() is called, because
  // source() dereferences it.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    test::write_wav(source(), WavFormat{kRate, 2, WavSample::i16}, stereo_tone(kRate));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path source() { return *dir_ / "tone.wav"; }
  static fs::path path(const std::string& name) { return *dir_ / name; }
  // Converts the source with ffmpeg the first time a name is asked for and reuses the file after
  // that. On a later call with the same name the arguments are ignored, so a name must stand for
  // one set of arguments. The path is returned even when the conversion failed.
  static fs::path make(const std::string& name, const std::vector<std::string>& args) {
    const fs::path out = path(name);
    if (!fs::exists(out)) {
      // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile in
      // a function that returns a path.
      EXPECT_TRUE(test::ffmpeg_convert(source(), out, args)) << name;
    }
    return out;
  }

  // A pointer, so that the directory is made in SetUpTestSuite and released in TearDownTestSuite
  // and not during static initialization.
  static test::TempDir* dir_;
};
test::TempDir* DecoderFiles::dir_ = nullptr;

TEST_F(DecoderFiles, EveryFormatDecodesToStereoAtItsRate) {
  // These three sample formats are written directly, without ffmpeg. They must exist before the
  // loop, which only looks up their paths.
  test::write_wav(path("i24.wav"), WavFormat{kRate, 2, WavSample::i24}, stereo_tone(kRate));
  test::write_wav(path("f32.wav"), WavFormat{kRate, 2, WavSample::f32}, stereo_tone(kRate));
  test::write_wav(path("u8.wav"), WavFormat{kRate, 2, WavSample::u8}, stereo_tone(kRate));
  const struct {
    std::string name;
    std::vector<std::string> args;  // empty: written above
  } cases[] = {
      {"tone.wav", {}},
      {"i24.wav", {}},
      {"f32.wav", {}},
      {"u8.wav", {}},
      {"adpcm.wav", {"-c:a", "adpcm_ima_wav"}},
      {"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
      {"tone.mp2", {"-c:a", "mp2", "-b:a", "256k"}},
      {"tone.m4a", {"-c:a", "aac", "-b:a", "192k"}},
      {"tone.mp4", {"-c:a", "aac", "-b:a", "192k"}},
      {"tone.aac", {"-c:a", "aac", "-b:a", "192k"}},
      {"tone.flac", {"-c:a", "flac"}},
      {"tone.ogg", {"-c:a", "libvorbis", "-q:a", "6"}},
      {"tone.mka", {"-c:a", "flac"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = c.args.empty() ? path(c.name) : make(c.name, c.args);

    // An infinite length sets no limit, so everything is in the first result and no decoder is
    // left for a continuation.
    auto whole = decode_initial(file, std::numeric_limits<double>::infinity());
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->sample_rate, kRate);
    EXPECT_FALSE(whole->decoder);
    EXPECT_EQ(whole->lead_in_ms, 0u);
    const std::size_t frames = whole->samples.size() / 2;
    // Codec frames may add up to about 50 ms at the end.
    EXPECT_GE(frames, kRate - 200);
    // 2300 frames at 44100 Hz are about 52 ms. The lower bound allows only 200 frames, about 4.5
    // ms, to be lost.
    EXPECT_LE(frames, kRate + 2300);
    // A sine has an RMS of its amplitude divided by the square root of 2: about 0.354 on the left
    // and 0.177 on the right. Swapped or averaged channels miss these by far more than the
    // tolerances of 0.03 and 0.02.
    EXPECT_NEAR(rms(whole->samples, 0), 0.5 / std::sqrt(2.0), 0.03);
    EXPECT_NEAR(rms(whole->samples, 1), 0.25 / std::sqrt(2.0), 0.02);

    // The head and its continuation give exactly the whole decode.
    auto head = decode_initial(file, 0.25);
    ASSERT_TRUE(head) << head.error();
    ASSERT_TRUE(head->decoder);
    // A quarter of a second is 11025 frames. This is a lower bound only, so the head may run past
    // the requested length.
    EXPECT_GE(head->samples.size() / 2, kRate / 4);
    std::vector<float> joined = head->samples;
    // The piece is appended before its end flag is looked at, so samples that arrive together with
    // reached_end are kept. An error leaves the test through ASSERT, so the loop does not go on
    // after one.
    for (bool end = false; !end;) {
      auto piece = decode_next(*head->decoder, 0.1);
      ASSERT_TRUE(piece) << piece.error();
      joined.insert(joined.end(), piece->samples.begin(), piece->samples.end());
      end = piece->reached_end;
    }
    // The floats are compared exactly. A decoder that lost state, or dropped or repeated a sample
    // between two calls, would fail here even if the result sounded the same.
    EXPECT_EQ(joined, whole->samples);

    // The probed duration is what plays, within one codec frame.
    auto probe = probe_file(file);
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_NEAR(static_cast<double>(probe->duration_ms), frames * 1000.0 / kRate, 50.0);
  }
}

TEST_F(DecoderFiles, MonoGoesToBothSidesAndSurroundKeepsChannelsOneAndTwo) {
  test::write_wav(path("mono.wav"), WavFormat{kRate, 1, WavSample::f32}, test::sine_wave(1000, 1, 440, kRate));
  // A length of 0 asks for the whole file; 1000 mono frames become 1000 stereo frames, that is
  // 2000 samples.
  auto mono = decode_initial(path("mono.wav"), 0);
  ASSERT_TRUE(mono);
  ASSERT_EQ(mono->samples.size(), 2000u);
  for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(mono->samples[2 * i], mono->samples[2 * i + 1]);

  std::vector<float> six(1000 * 6);
  // Channel k, counted from 0, holds the constant 0.125 * (k + 1), so the six channels carry 0.125
  // to 0.75. These multiples of 1/8 are exact in a float, which allows the equality checks below.
  // Mixing any other channel into the first two would change 0.125 or 0.25.
  for (std::size_t i = 0; i < six.size(); ++i) six[i] = 0.125f * static_cast<float>(i % 6 + 1);
  test::write_wav(path("six.wav"), WavFormat{kRate, 6, WavSample::f32}, six);
  auto surround = decode_initial(path("six.wav"), 0);
  ASSERT_TRUE(surround);
  ASSERT_EQ(surround->samples.size(), 2000u);
  for (std::size_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(surround->samples[2 * i], 0.125f);
    ASSERT_EQ(surround->samples[2 * i + 1], 0.25f);
  }
}

TEST_F(DecoderFiles, SecondsThatAreNotFinitePositiveDecodeEverything) {
  // 5.0 is an ordinary length, but longer than the one-second source, so it has to end in the same
  // state as the special values: all 88200 samples and no decoder left.
  for (double seconds : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(), 5.0}) {
    auto start = decode_initial(source(), seconds);
    ASSERT_TRUE(start) << seconds;
    EXPECT_EQ(start->samples.size(), kRate * 2u) << seconds;
    EXPECT_FALSE(start->decoder) << seconds;
  }
}

TEST_F(DecoderFiles, BadInputGivesItsErrorText) {
  const fs::path missing = path("missing.mp3");
  const fs::path empty = path("empty.mp3");
  const fs::path text = path("notes.wav");
  const fs::path cut = path("cut.wav");
  const fs::path fifo = path("pipe.mp3");
  test::write_text(empty, "");
  test::write_text(text, "This is not audio at all, only a few words of text.\n");
  // 30 bytes end inside the fmt chunk: its fields start at byte 20, and the four-byte byte rate at
  // offset 28 is cut in half. The file begins as a WAV but never states its full format.
  std::string header = test::read_text(source()).substr(0, 30);
  test::write_text(cut, header);
  // No writer is ever attached to this pipe. A plain blocking open for reading would wait for one
  // and hang the test, so the decoder has to turn the pipe away without waiting.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // Only the start of each message is compared. The texts that end in a colon and a space are
  // followed by a reason that the test does not fix.
  const struct {
    fs::path file;
    std::string prefix;
  } cases[] = {
      {missing, "open " + missing.string() + ": No such file or directory"},
      {fifo, "open " + fifo.string() + ": not a regular file"},
      {*dir_ / ".", "open " + (*dir_ / ".").string() + ": not a regular file"},
      {empty, "unrecognized audio format for " + empty.string() + ": "},
      {text, "unrecognized audio format for " + text.string() + ": "},
      {cut, "unrecognized audio format for " + cut.string() + ": "},
  };
  for (const auto& c : cases) {
    auto start = decode_initial(c.file, 7.0);
    ASSERT_FALSE(start) << c.file;
    EXPECT_EQ(start.error().substr(0, c.prefix.size()), c.prefix);
    // Probing must report the same text as decoding, so that a file is refused in the same words
    // by either route.
    auto probe = probe_file(c.file);
    ASSERT_FALSE(probe) << c.file;
    EXPECT_EQ(probe.error().substr(0, c.prefix.size()), c.prefix);
  }
}

// A WAV header may claim any rate; a head decode of seven seconds must never
// size its buffer from an absurd one.
TEST_F(DecoderFiles, SampleRatesOutsideTheSaneRangeAreRefusedAtOpening) {
  // Copies the source and overwrites two little-endian header fields: the sample rate at bytes 24
  // to 27 and the byte rate at 28 to 31. The byte rate is the rate times 4, for two channels of
  // two bytes, so the header stays consistent and the sample rate alone is at fault. The audio
  // data is unchanged.
  auto with_rate = [&](const std::string& name, std::uint32_t rate) {
    std::string bytes = test::read_text(source());
    for (int i = 0; i < 4; ++i) {
      bytes[24 + i] = static_cast<char>(rate >> (8 * i));                // sample rate
      bytes[28 + i] = static_cast<char>((std::uint64_t{rate} * 4) >> (8 * i));  // byte rate
    }
    test::write_text(path(name), bytes);
    return path(name);
  };
  // One absurd rate, then the nearest values beyond each limit. The limits themselves, 768000 and
  // 1000, are accepted in the second loop.
  for (std::uint32_t rate : {500000000u, 768001u, 999u}) {
    const fs::path file = with_rate("rate-" + std::to_string(rate) + ".wav", rate);
    const std::string expected = file.string() + ": unsupported sample rate " + std::to_string(rate) + " Hz";
    // The refusal must be the same with and without autocue, since either path opens the file
    // first.
    for (bool autocue : {false, true}) {
      auto start = decode_for_play(file, 7.0, autocue, -60.0f);
      ASSERT_FALSE(start) << rate;
      EXPECT_EQ(start.error(), expected);
    }
    EXPECT_EQ(probe_file(file).error(), expected);
  }
  for (std::uint32_t rate : {768000u, 1000u}) {
    const fs::path file = path("edge-" + std::to_string(rate) + ".wav");
    // Only the header's rate and the frame count matter here, so the tone is a mere 100 frames.
    // That is far less than seven seconds at both rates, and all 200 samples come back at once.
    test::write_wav(file, WavFormat{rate, 2, WavSample::i16}, stereo_tone(100));
    auto start = decode_for_play(file, 7.0, false, -60.0f);
    ASSERT_TRUE(start) << start.error();
    EXPECT_EQ(start->sample_rate, rate);
    EXPECT_EQ(start->samples.size(), 200u);
  }
}

TEST_F(DecoderFiles, PlaylistsNeverReachOtherFiles) {
  // Containers that name other files are not followed: a file plays from its
  // own bytes only.
  const std::string target = source().filename().string();  // beside the list
  test::write_text(path("list.m3u8"), "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1,\n" + target +
                                          "\n#EXT-X-ENDLIST\n");
  test::write_text(path("list.ffconcat"), "ffconcat version 1.0\nfile '" + target + "'\n");
  for (const char* name : {"list.m3u8", "list.ffconcat"}) {
    auto start = decode_initial(path(name), 0);
    // The streamed message is evaluated only when the expectation fails, and then start holds a
    // value, so reading its sample count is valid.
    EXPECT_FALSE(start) << name << " decoded " << start->samples.size() << " samples";
    EXPECT_FALSE(probe_file(path(name))) << name;
  }
}

TEST_F(DecoderFiles, ContentDecidesOverTheExtension) {
  const fs::path flac = make("real.flac", {"-c:a", "flac"});
  // copy_file throws when the destination exists, so these names must not be used by another test.
  fs::copy_file(flac, path("looks-like.mp3"));
  fs::copy_file(source(), path("looks-like.flac"));
  fs::copy_file(source(), path("no-extension"));
  for (const char* name : {"looks-like.mp3", "looks-like.flac", "no-extension"}) {
    auto start = decode_initial(path(name), 0);
    ASSERT_TRUE(start) << name << ": " << start.error();
    // WAV and FLAC are lossless and add no padding, so the count is exact: 44100 frames of two
    // samples.
    EXPECT_EQ(start->samples.size(), kRate * 2u) << name;
  }
  // MP3 frames behind a WAV header that says 16-bit PCM play as MP3, not as
  // a second of noise.
  const std::string frames = test::read_text(make("inner.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}));
  // The four dots hold the place of the RIFF size, which is filled in once the lengths are known.
  std::string header = "RIFF....WAVEfmt ";
  // Appends the lowest bytes of value to header, low byte first, as WAV requires.
  const auto le = [&](std::uint32_t value, int bytes) {
    for (int b = 0; b < bytes; ++b) header.push_back(static_cast<char>((value >> (8 * b)) & 0xff));
  };
  // The fmt chunk in order: chunk size 16, format tag 1 for PCM, 2 channels, sample rate, byte
  // rate 176400, 4 bytes per frame, 16 bits per sample.
  le(16, 4), le(1, 2), le(2, 2), le(kRate, 4), le(kRate * 4, 4), le(4, 2), le(16, 2);
  header += "data";
  le(static_cast<std::uint32_t>(frames.size()), 4);
  // The RIFF size leaves out the first 8 bytes of the file. With this 44-byte header it is 36 plus
  // the length of the MP3 data.
  const auto riff = static_cast<std::uint32_t>(header.size() - 8 + frames.size());
  for (int b = 0; b < 4; ++b) header[4 + b] = static_cast<char>((riff >> (8 * b)) & 0xff);
  test::write_text(path("mislabelled.wav"), header + frames);
  auto start = decode_initial(path("mislabelled.wav"), 0);
  ASSERT_TRUE(start) << start.error();
  // One second at 128 kbit/s is about 16000 bytes. Taken as 16-bit stereo that would be only some
  // 4000 frames, far outside 44100 plus or minus 4410, so the count tells MP3 decoding from PCM.
  EXPECT_NEAR(start->samples.size() / 2.0, kRate, kRate / 10.0);
}

TEST_F(DecoderFiles, DamagedFilesDecodeWhatTheyHold) {
  const fs::path mp3 = make("whole.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"});
  std::string bytes = test::read_text(mp3);
  // Cut in the middle of a frame.
  test::write_text(path("half.mp3"), bytes.substr(0, bytes.size() / 2 + 77));
  // Noise over a stretch in the middle.
  std::string noisy = bytes;
  // Overwrites the tenth of the file from 40 to 50 percent. The bytes are computed from the index
  // and not drawn at random, so each run damages the file in the same way.
  for (std::size_t i = noisy.size() * 4 / 10; i < noisy.size() * 5 / 10; ++i) {
    noisy[i] = static_cast<char>((i * 7919) ^ (i >> 3));
  }
  test::write_text(path("noisy.mp3"), noisy);

  // Has to exist before the decodes below, or their warnings would not be captured.
  core::LogCapture log;
  auto half = decode_initial(path("half.mp3"), 0);
  ASSERT_TRUE(half) << half.error();
  // Half of the bytes should give about half a second: 22050 frames, within 4410.
  EXPECT_NEAR(half->samples.size() / 2.0, kRate / 2.0, kRate / 10.0);
  auto noisy_start = decode_initial(path("noisy.mp3"), 0);
  ASSERT_TRUE(noisy_start) << noisy_start.error();
  // Decoding must carry on after the noise. Stopping where it begins would give only about 40
  // percent of the frames, less than the half required here.
  EXPECT_GT(noisy_start->samples.size() / 2, kRate / 2);
  // At most one summary per file.
  std::size_t warnings = 0;
  for (const auto& r : log.records()) warnings += r.target == "keltro_audio::decode";
  EXPECT_LE(warnings, 2u);
}

TEST_F(DecoderFiles, CoverArtBeforeTheAudioIsSkipped) {
  const fs::path cover = path("cover.png");
  ASSERT_TRUE(test::run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                 "color=c=red:s=16x16:d=1", "-frames:v", "1", cover.string()}));
  const fs::path mkv = path("video-first.mka");
  // The video stream is mapped first, so the audio is not stream 0 and a decoder that simply took
  // the first stream would fail.
  ASSERT_TRUE(test::run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", cover.string(), "-i",
                                 source().string(), "-map", "0:v", "-map", "1:a", "-c:v", "mjpeg",
                                 "-c:a", "flac", "-f", "matroska", mkv.string()}));
  const fs::path mp3 = path("with-cover.mp3");
  // Here the picture is stored as attached cover art in the ID3 tag, ahead of the MP3 frames.
  ASSERT_TRUE(test::run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", source().string(), "-i",
                                 cover.string(), "-map", "0:a", "-map", "1:v", "-c:a", "libmp3lame",
                                 "-c:v", "png", "-disposition:v", "attached_pic", "-id3v2_version",
                                 "3", mp3.string()}));
  for (const fs::path& file : {mkv, mp3}) {
    auto start = decode_initial(file, 0);
    ASSERT_TRUE(start) << file << ": " << start.error();
    EXPECT_NEAR(start->samples.size() / 2.0, kRate, 2300.0) << file;
  }
}

TEST_F(DecoderFiles, ProbeReadsTitleAndArtist) {
  // The title has blanks and a tab around it; the probe must return it trimmed, whichever
  // container stored it.
  const std::vector<std::string> tags{"-metadata", "title=  Morning Jingle \t", "-metadata", "artist=Studio Two"};
  const struct {
    std::string name;
    std::vector<std::string> codec;
  } cases[] = {
      {"tagged.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "3"}},
      {"tagged.flac", {"-c:a", "flac"}},
      {"tagged.m4a", {"-c:a", "aac"}},
      {"tagged.ogg", {"-c:a", "libvorbis"}},
      {"tagged.wav", {"-c:a", "pcm_s16le"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.codec;
    args.insert(args.end(), tags.begin(), tags.end());
    auto probe = probe_file(make(c.name, args));
    ASSERT_TRUE(probe) << c.name << ": " << probe.error();
    EXPECT_EQ(probe->title.value_or("<none>"), "Morning Jingle") << c.name;
    EXPECT_EQ(probe->artist.value_or("<none>"), "Studio Two") << c.name;
  }
  // Blank tags count as missing.
  auto blank = probe_file(make("blank.mp3", {"-c:a", "libmp3lame", "-metadata", "title=   "}));
  ASSERT_TRUE(blank);
  EXPECT_FALSE(blank->title);
  EXPECT_FALSE(blank->artist);
}

TEST_F(DecoderFiles, ProbeFallsBackToALeadingId3TagTheContainerIgnores) {
  // A FLAC file whose title and artist sit only in a leading ID3v2 tag (some
  // taggers write one): the demuxer drops that tag, the ID3 reader finds it.
  const std::string mp3 = test::read_text(
      make("id3-source.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "3", "-metadata",
                              "title= Top of the Hour ", "-metadata", "artist=Night Desk"}));
  // The size bytes read next mean something only if the file really begins with an ID3v2 tag.
  ASSERT_EQ(mp3.substr(0, 3), "ID3");
  // An ID3v2 size uses 7 bits of each byte and does not count the 10-byte header. Size bytes 0, 0,
  // 2, 1 give 2 * 128 + 1 = 257, so the tag takes 267 bytes in the file.
  const std::size_t tag_size = 10 + ((std::size_t(mp3[6]) & 0x7f) << 21 | (std::size_t(mp3[7]) & 0x7f) << 14 |
                                     (std::size_t(mp3[8]) & 0x7f) << 7 | (std::size_t(mp3[9]) & 0x7f));
  // Mapping metadata from -1 drops the source's tags, so the title and artist can come only from
  // the ID3 tag put in front.
  const std::string flac = test::read_text(make("untagged.flac", {"-c:a", "flac", "-map_metadata", "-1"}));
  test::write_text(path("id3-then.flac"), mp3.substr(0, tag_size) + flac);
  auto probe = probe_file(path("id3-then.flac"));
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->title.value_or("<none>"), "Top of the Hour");
  EXPECT_EQ(probe->artist.value_or("<none>"), "Night Desk");
  // The duration still comes from the FLAC data: exactly one second, not disturbed by the tag
  // before it.
  EXPECT_EQ(probe->duration_ms, 1000u);
}

TEST_F(DecoderFiles, ProbeDurationFromTheHeaderOrFromDecoding) {
  // A WAV announces its frames: 12345 frames at 8000 Hz.
  test::write_wav(path("short.wav"), WavFormat{8000, 2, WavSample::i16}, test::sine_wave(12345, 2, 300, 8000));
  auto wav = probe_file(path("short.wav"));
  ASSERT_TRUE(wav);
  // Integer division drops the fraction: 12345000 / 8000 is 1543.125, so 1543 ms is expected.
  EXPECT_EQ(wav->duration_ms, 12345u * 1000 / 8000);
  // ADTS AAC and an MP3 without a Xing header announce nothing: the whole
  // file is decoded and counted.
  for (const auto& [name, args] : {std::pair<std::string, std::vector<std::string>>{
                                       "plain.aac", {"-c:a", "aac"}},
                                   {"cbr.mp3", {"-c:a", "libmp3lame", "-write_xing", "0"}}}) {
    const fs::path file = make(name, args);
    auto probe = probe_file(file);
    ASSERT_TRUE(probe) << name;
    auto whole = decode_initial(file, 0);
    ASSERT_TRUE(whole);
    // Equality, not a tolerance: the probe must count the same frames as a full decode and round
    // down in the same way. For example, 45056 frames would give 1021 ms.
    EXPECT_EQ(probe->duration_ms, whole->samples.size() / 2 * 1000 / kRate) << name;
  }
}

}  // namespace
}  // namespace keltro::audio
