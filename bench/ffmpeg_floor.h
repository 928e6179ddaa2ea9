#pragma once
// The floor the decoder is measured against: the least a program does with
// FFmpeg and libsoxr to get the samples the product gets. FFmpeg's own decode
// loop in the bench's process (open, stream analysis, demux, decode), every
// frame turned into interleaved stereo 32-bit floats (mono to both sides, the
// first two of more channels), and, where a rate is asked for, one soxr
// conversion at the product's quality to that rate.
//
// For PCM the WAV demuxer runs every format's probe over the first 32 packets
// of samples (up to 128 KB, in case they hold another codec): tens of
// milliseconds, more than FLAC's whole 7 s decode. PCM's header tells every
// parameter, so the floor lets that probe decide on the first packet, as the
// product does.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <soxr.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace keltro::bench {

namespace floor_detail {

template <class T>
float to_float(T v) {
  if constexpr (std::is_same_v<T, std::uint8_t>) return (static_cast<float>(v) - 128.0f) / 128.0f;
  if constexpr (std::is_same_v<T, std::int16_t>) return static_cast<float>(v) / 32768.0f;
  if constexpr (std::is_same_v<T, std::int32_t>) return static_cast<float>(v / 2147483648.0);
  if constexpr (std::is_same_v<T, float>) return v;
  if constexpr (std::is_same_v<T, double>) return static_cast<float>(v);
}

// Writes the frame's first two channels as interleaved stereo to `out`.
template <class T>
void stereo(const AVFrame* frame, bool planar, int channels, float* out) {
  const int n = frame->nb_samples;
  const int right = channels > 1 ? 1 : 0;
  if (planar) {
    const T* l = reinterpret_cast<const T*>(frame->extended_data[0]);
    const T* r = reinterpret_cast<const T*>(frame->extended_data[right]);
    for (int i = 0; i < n; ++i) {
      out[2 * i] = to_float(l[i]);
      out[2 * i + 1] = to_float(r[i]);
    }
    return;
  }
  const T* in = reinterpret_cast<const T*>(frame->extended_data[0]);
  for (int i = 0; i < n; ++i) {
    out[2 * i] = to_float(in[i * channels]);
    out[2 * i + 1] = to_float(in[i * channels + right]);
  }
}

// Appends the frame as stereo floats; false for a format no decoder here gives.
inline bool append(const AVFrame* frame, std::vector<float>& out) {
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const int channels = frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : 1;
  const std::size_t at = out.size();
  out.resize(at + 2 * static_cast<std::size_t>(frame->nb_samples));
  float* dst = out.data() + at;
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: stereo<std::uint8_t>(frame, planar, channels, dst); return true;
    case AV_SAMPLE_FMT_S16: stereo<std::int16_t>(frame, planar, channels, dst); return true;
    case AV_SAMPLE_FMT_S32: stereo<std::int32_t>(frame, planar, channels, dst); return true;
    case AV_SAMPLE_FMT_FLT: stereo<float>(frame, planar, channels, dst); return true;
    case AV_SAMPLE_FMT_DBL: stereo<double>(frame, planar, channels, dst); return true;
    default: out.resize(at); return false;
  }
}

}  // namespace floor_detail

// Decodes until at least `max_frames` frames came out (or the end), appending
// them to `out` as interleaved stereo floats; answers the frames decoded, -1
// when the file could not be opened. With `rate`, the track's sample rate.
inline std::int64_t ffmpeg_decode(const std::string& path, std::vector<float>& out,
                                  std::int64_t max_frames = std::numeric_limits<std::int64_t>::max(),
                                  int* rate = nullptr) {
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) return -1;
  std::int64_t frames = -1;
  const AVCodec* codec = nullptr;
  AVCodecContext* context = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (av_get_exact_bits_per_sample(format->streams[i]->codecpar->codec_id) > 0) format->probesize = 32;
  }
  const int track = avformat_find_stream_info(format, nullptr) >= 0
                        ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)
                        : -1;
  if (track >= 0 && (context = avcodec_alloc_context3(codec)) != nullptr &&
      avcodec_parameters_to_context(context, format->streams[track]->codecpar) >= 0 &&
      avcodec_open2(context, codec, nullptr) == 0) {
    if (rate != nullptr) *rate = format->streams[track]->codecpar->sample_rate;
    // Room for what is asked and one more block, as the product reserves.
    if (max_frames < (std::int64_t{1} << 23)) out.reserve(out.size() + 2 * static_cast<std::size_t>(max_frames + 8192));
    frames = 0;
    auto drain = [&] {
      while (avcodec_receive_frame(context, frame) == 0) {
        if (floor_detail::append(frame, out)) frames += frame->nb_samples;
        av_frame_unref(frame);
      }
    };
    while (frames < max_frames && av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == track) avcodec_send_packet(context, packet);
      av_packet_unref(packet);
      drain();
    }
    if (frames < max_frames) {
      avcodec_send_packet(context, nullptr);
      drain();
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  avformat_close_input(&format);
  return frames;
}

// As above into a vector of its own.
inline std::int64_t ffmpeg_decode(const std::string& path,
                                  std::int64_t max_frames = std::numeric_limits<std::int64_t>::max()) {
  std::vector<float> out;
  return ffmpeg_decode(path, out, max_frames);
}

// Decodes as above and converts the first `convert_frames` decoded frames (all
// by default) to `to` Hz with one soxr
// converter set as the product's (high quality, stereo, 32-bit float), in
// steps of half a second: given a second at once, soxr grows buffers whose
// first touch costs more than the steps. No end of input is signalled, so the
// converter keeps its delay as the product's does until its flush. Equal
// rates convert nothing. Answers the frames at `to` Hz, -1 when the file
// could not be opened or converted.
inline std::int64_t ffmpeg_decode_to_rate(const std::string& path, std::int64_t max_frames, unsigned to,
                                          std::vector<float>& out,
                                          std::int64_t convert_frames = std::numeric_limits<std::int64_t>::max()) {
  std::vector<float> decoded;
  int from = 0;
  const std::int64_t all = ffmpeg_decode(path, decoded, max_frames, &from);
  if (all < 0 || from <= 0) return -1;
  const std::int64_t frames = std::min(all, convert_frames);
  if (static_cast<unsigned>(from) == to) {
    out = std::move(decoded);
    return frames;
  }
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  soxr_t converter = soxr_create(from, to, 2, &error, &io, &quality, &runtime);
  if (error != nullptr) return -1;
  const auto room = static_cast<std::size_t>(frames) * to / static_cast<unsigned>(from) + 1024;
  out.resize(2 * room);
  const std::size_t step = static_cast<unsigned>(from) / 2;
  std::size_t taken = 0, made = 0;
  while (error == nullptr && taken < static_cast<std::size_t>(frames)) {
    std::size_t used = 0, given = 0;
    error = soxr_process(converter, decoded.data() + 2 * taken,
                         std::min(step, static_cast<std::size_t>(frames) - taken), &used,
                         out.data() + 2 * made, room - made, &given);
    if (used == 0 && given == 0) break;
    taken += used;
    made += given;
  }
  soxr_delete(converter);
  if (error != nullptr) return -1;
  out.resize(2 * made);
  return static_cast<std::int64_t>(made);
}

}  // namespace keltro::bench
