#pragma once
// The floor the decoder is measured against: FFmpeg's own decode loop in the
// bench's process (open, stream analysis, demux, decode, touch every frame;
// no conversion), up to a number of frames or to the end of the file.
//
// For PCM the WAV demuxer runs every format's probe over the first 32 packets
// of samples (up to 128 KB, in case they hold another codec): tens of
// milliseconds, more than FLAC's whole 7 s decode. PCM's header tells every
// parameter, so the floor lets that probe decide on the first packet.

#include <cstdint>
#include <limits>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace keltro::bench {

// Decodes until at least `max_frames` frames came out (or the end); answers
// the frames decoded, -1 when the file could not be opened.
inline std::int64_t ffmpeg_decode(const std::string& path,
                                  std::int64_t max_frames = std::numeric_limits<std::int64_t>::max()) {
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
    frames = 0;
    volatile float sink = 0.0f;
    auto drain = [&] {
      while (avcodec_receive_frame(context, frame) == 0) {
        frames += frame->nb_samples;
        sink = sink + static_cast<float>(frame->extended_data[0][0]);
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

}  // namespace keltro::bench
