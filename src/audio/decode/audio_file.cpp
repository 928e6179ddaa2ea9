#include "audio/decode/audio_file.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
}

#include "core/platform/unicode.h"
#include "core/settings/file_io.h"

namespace keltro::audio {
namespace {

constexpr int kReadAheadBytes = 65536;

std::string av_error_text(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// FFmpeg writes its own diagnostics to stderr unless told otherwise; this
// library reports through error texts and its own log targets instead.
void quiet_ffmpeg() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace

// The container reader over our own file descriptor.
class Demuxer {
 public:
  Demuxer() = default;
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;
  ~Demuxer() {
    if (format != nullptr) avformat_close_input(&format);
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }

  static int read(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<Demuxer*>(opaque);
    for (;;) {
      const ssize_t n = ::read(self->file.get(), buffer, static_cast<std::size_t>(size));
      if (n > 0) return static_cast<int>(n);
      if (n == 0) return AVERROR_EOF;
      if (errno != EINTR) return AVERROR(errno);
    }
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<Demuxer*>(opaque);
    if ((whence & AVSEEK_SIZE) != 0) {
      struct stat info {};
      if (::fstat(self->file.get(), &info) != 0) return AVERROR(errno);
      return info.st_size;
    }
    const off_t at = ::lseek(self->file.get(), offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
  }

  // Containers that point at other files or URLs (playlists, references)
  // are never followed: a file decodes from its own bytes only.
  static int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int,
                                AVDictionary**) {
    return AVERROR(EPERM);
  }

  core::UniqueFd file;  // closed after the reader is gone
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  int track = -1;
};

namespace {

// Fills the fields from the dictionary's title and artist entries, the first
// non-empty value of each kind winning.
void take_tags(const AVDictionary* dict, std::optional<std::string>& title,
               std::optional<std::string>& artist) {
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(dict, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    std::optional<std::string>* field = nullptr;
    if (av_strcasecmp(entry->key, "title") == 0) field = &title;
    if (av_strcasecmp(entry->key, "artist") == 0) field = &artist;
    if (field == nullptr || field->has_value() || entry->value == nullptr) continue;
    std::string text = core::trim_white_space(core::to_valid_utf8(entry->value));
    if (!text.empty()) *field = std::move(text);
  }
}

// Reads the chosen track's packets and decodes them into interleaved floats.
class FfmpegSource final : public DecodeSource {
 public:
  FfmpegSource(std::unique_ptr<Demuxer> demuxer, AVCodecContext* codec)
      : demuxer_(std::move(demuxer)), codec_(codec), packet_(av_packet_alloc()),
        frame_(av_frame_alloc()) {}
  ~FfmpegSource() override {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
  }
  FfmpegSource(const FfmpegSource&) = delete;
  FfmpegSource& operator=(const FfmpegSource&) = delete;

  bool valid() const { return packet_ != nullptr && frame_ != nullptr; }

  Read read_packet(std::string& error) override {
    const int r = av_read_frame(demuxer_->format, packet_);
    if (r >= 0) {
      if (packet_->stream_index != demuxer_->track) {
        av_packet_unref(packet_);
        return Read::other_track;
      }
      return Read::packet;
    }
    if (r == AVERROR(EAGAIN)) return Read::other_track;  // nothing this time; read again
    if (r == AVERROR_EOF || r == AVERROR(EIO) ||
        (demuxer_->format->pb != nullptr && demuxer_->format->pb->error != 0)) {
      return Read::end;
    }
    error = av_error_text(r);
    return Read::failed;
  }

  Decoded decode_packet(const BlockSink& sink, std::string& error) override {
    const int sent = avcodec_send_packet(codec_, packet_);
    av_packet_unref(packet_);
    if (sent < 0 && sent != AVERROR(EAGAIN)) return classify(sent, error);
    return receive(sink, error);
  }

  void drain(const BlockSink& sink) override {
    if (avcodec_send_packet(codec_, nullptr) < 0) return;
    std::string ignored;
    receive(sink, ignored);
  }

 private:
  static Decoded classify(int r, std::string& error) {
    if (r == AVERROR_INVALIDDATA) return Decoded::damaged;
    error = av_error_text(r);
    return Decoded::failed;
  }

  Decoded receive(const BlockSink& sink, std::string& error) {
    for (;;) {
      const int r = avcodec_receive_frame(codec_, frame_);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return Decoded::ok;
      if (r < 0) return classify(r, error);
      deliver(sink);
      av_frame_unref(frame_);
    }
  }

  template <class T>
  static float scale(T v) {
    if constexpr (std::is_same_v<T, std::uint8_t>) return (static_cast<float>(v) - 128.0f) / 128.0f;
    if constexpr (std::is_same_v<T, std::int16_t>) return static_cast<float>(v) / 32768.0f;
    if constexpr (std::is_same_v<T, std::int32_t>) return static_cast<float>(v / 2147483648.0);
    if constexpr (std::is_same_v<T, std::int64_t>) return static_cast<float>(v / 9223372036854775808.0);
    if constexpr (std::is_same_v<T, float>) return v;
    if constexpr (std::is_same_v<T, double>) return static_cast<float>(v);
  }

  template <class T>
  void interleave(std::size_t frames, std::size_t channels, bool planar) {
    float* out = buffer_.data();
    if (!planar) {
      const T* in = reinterpret_cast<const T*>(frame_->extended_data[0]);
      for (std::size_t i = 0; i < frames * channels; ++i) out[i] = scale(in[i]);
      return;
    }
    for (std::size_t c = 0; c < channels; ++c) {
      const T* in = reinterpret_cast<const T*>(frame_->extended_data[c]);
      for (std::size_t i = 0; i < frames; ++i) out[i * channels + c] = scale(in[i]);
    }
  }

  void deliver(const BlockSink& sink) {
    int layout_channels = frame_->ch_layout.nb_channels;
    if (layout_channels <= 0) layout_channels = codec_->ch_layout.nb_channels;
    const std::size_t channels = layout_channels > 0 ? static_cast<std::size_t>(layout_channels) : 1;
    const std::size_t frames = frame_->nb_samples > 0 ? static_cast<std::size_t>(frame_->nb_samples) : 0;
    if (frames == 0) return;
    // Sized by the first block; a larger block later grows it.
    if (buffer_.size() < frames * channels) buffer_.resize(frames * channels);
    const auto format = static_cast<AVSampleFormat>(frame_->format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    switch (av_get_packed_sample_fmt(format)) {
      case AV_SAMPLE_FMT_U8: interleave<std::uint8_t>(frames, channels, planar); break;
      case AV_SAMPLE_FMT_S16: interleave<std::int16_t>(frames, channels, planar); break;
      case AV_SAMPLE_FMT_S32: interleave<std::int32_t>(frames, channels, planar); break;
      case AV_SAMPLE_FMT_S64: interleave<std::int64_t>(frames, channels, planar); break;
      case AV_SAMPLE_FMT_FLT: interleave<float>(frames, channels, planar); break;
      case AV_SAMPLE_FMT_DBL: interleave<double>(frames, channels, planar); break;
      default: return;  // no audio format FFmpeg decoders produce
    }
    sink(std::span<const float>(buffer_.data(), frames * channels), channels);
  }

  std::unique_ptr<Demuxer> demuxer_;
  AVCodecContext* codec_;
  AVPacket* packet_;
  AVFrame* frame_;
  std::vector<float> buffer_;
};

}  // namespace

OpenedAudio::OpenedAudio() = default;
OpenedAudio::OpenedAudio(OpenedAudio&&) noexcept = default;
OpenedAudio& OpenedAudio::operator=(OpenedAudio&&) noexcept = default;
OpenedAudio::~OpenedAudio() = default;

core::Result<OpenedAudio> open_audio(const std::string& path) {
  quiet_ffmpeg();
  auto demuxer = std::make_unique<Demuxer>();

  // A FIFO or a device must never block this thread: refuse anything that is
  // not a regular file before reading from it.
  auto file = core::open_regular_file(path);
  if (!file) {
    return core::fail("open {}: {}", path, file.error().not_regular() ? "not a regular file" : file.error().description);
  }
  demuxer->file = std::move(*file);

  auto* buffer = static_cast<unsigned char*>(av_malloc(kReadAheadBytes));
  if (buffer == nullptr) return core::fail("open {}: out of memory", path);
  demuxer->io = avio_alloc_context(buffer, kReadAheadBytes, 0, demuxer.get(), &Demuxer::read,
                                   nullptr, &Demuxer::seek);
  if (demuxer->io == nullptr) {
    av_free(buffer);
    return core::fail("open {}: out of memory", path);
  }
  demuxer->format = avformat_alloc_context();
  if (demuxer->format == nullptr) return core::fail("open {}: out of memory", path);
  demuxer->format->pb = demuxer->io;
  demuxer->format->io_open = &Demuxer::refuse_nested_open;

  // The path gives the extension as a hint; the content decides.
  // No protocol at all for anything the container names (a concat list, a
  // playlist): our own reader is the only source of bytes.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "none", 0);
  const int opened = avformat_open_input(&demuxer->format, path.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) {
    return core::fail("unrecognized audio format for {}: {}", path, av_error_text(opened));
  }
  AVFormatContext* format = demuxer->format;

  // Lengths as the container's header announces them, taken before the
  // stream analysis adds estimates (from the bit rate) of its own.
  std::vector<std::int64_t> announced;
  for (unsigned i = 0; i < format->nb_streams; ++i) announced.push_back(format->streams[i]->duration);

  // For 16-bit PCM the WAV demuxer runs every format's probe over the first
  // 32 packets of samples, in case they hold another codec: tens of
  // milliseconds before the first sound. PCM's header tells all there is, so
  // the probe decides on the first packet (which still finds MP3 frames
  // behind a PCM header).
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (av_get_exact_bits_per_sample(format->streams[i]->codecpar->codec_id) > 0) format->probesize = 32;
  }
  // MP3, MP2, ADTS AAC and FLAC tell their sample rate only after this.
  avformat_find_stream_info(format, nullptr);

  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* par = format->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE) {
      demuxer->track = static_cast<int>(i);
      break;
    }
  }
  if (demuxer->track < 0) return core::fail("no decodable audio track in {}", path);

  OpenedAudio result;
  const AVStream* stream = format->streams[demuxer->track];
  const int announced_rate = stream->codecpar->sample_rate;
  if (announced_rate > 0 && (static_cast<std::uint32_t>(announced_rate) < kMinSampleRate ||
                             static_cast<std::uint32_t>(announced_rate) > kMaxSampleRate)) {
    return core::fail("{}: unsupported sample rate {} Hz", path, announced_rate);
  }
  result.sample_rate = announced_rate > 0 ? static_cast<std::uint32_t>(announced_rate) : 0;
  const auto track = static_cast<std::size_t>(demuxer->track);
  if (track < announced.size() && announced[track] != AV_NOPTS_VALUE && announced[track] > 0 &&
      result.sample_rate > 0) {
    const std::int64_t frames = av_rescale_q(announced[track], stream->time_base,
                                             AVRational{1, static_cast<int>(result.sample_rate)});
    if (frames > 0) result.total_frames = static_cast<std::uint64_t>(frames);
  }

  // Title and artist: the file's own tags first (ID3v2, MP4 items, Vorbis
  // comments of FLAC), then, when those gave neither, the track's.
  take_tags(format->metadata, result.title, result.artist);
  if (!result.title && !result.artist) take_tags(stream->metadata, result.title, result.artist);

  result.demuxer = std::move(demuxer);
  return result;
}

core::Result<std::unique_ptr<DecodeSource>> make_decode_source(OpenedAudio opened,
                                                               const std::string& path) {
  const AVStream* stream = opened.demuxer->format->streams[opened.demuxer->track];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) {
    return core::fail("unsupported codec in {}: no decoder for {}", path,
                      avcodec_get_name(stream->codecpar->codec_id));
  }
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (context == nullptr) return core::fail("unsupported codec in {}: out of memory", path);
  int r = avcodec_parameters_to_context(context, stream->codecpar);
  if (r >= 0) {
    context->pkt_timebase = stream->time_base;
    r = avcodec_open2(context, codec, nullptr);
  }
  if (r < 0) {
    avcodec_free_context(&context);
    return core::fail("unsupported codec in {}: {}", path, av_error_text(r));
  }
  auto source = std::make_unique<FfmpegSource>(std::move(opened.demuxer), context);
  if (!source->valid()) return core::fail("unsupported codec in {}: out of memory", path);
  return std::unique_ptr<DecodeSource>(std::move(source));
}

}  // namespace keltro::audio
