// Decoding a 3-minute MP3 and FLAC to stereo float, next to FFmpeg's own
// decoding of the same file in the same program (goal: at least 0.8x its
// speed). "Keltro_Decode" decodes at the file's rate; "Keltro_ToDevice"
// also converts to a 48000 Hz device rate, as play and the refill do.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "audio/decode/decoder.h"
#include "audio/decode/resampler.h"
#include "audio_fixtures.h"

namespace {

using namespace keltro::audio;

std::string fixture(int64_t which) {
  auto& f = keltro::bench::AudioFixtures::instance();
  return which == 0 ? f.file("three-minutes.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}).string()
                    : f.file("three-minutes.flac", {"-c:a", "flac"}).string();
}

void label(benchmark::State& state) { state.SetLabel(state.range(0) == 0 ? "MP3" : "FLAC"); }

void BM_Keltro_Decode(benchmark::State& state) {
  const auto path = fixture(state.range(0));
  for (auto _ : state) {
    auto start = decode_initial(path, 7.0);
    std::size_t frames = start->samples.size() / 2;
    while (start->decoder) {
      auto piece = decode_next(*start->decoder, 2.0);
      frames += piece->samples.size() / 2;
      if (piece->reached_end) start->decoder.reset();
    }
    benchmark::DoNotOptimize(frames);
  }
  label(state);
}
BENCHMARK(BM_Keltro_Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Keltro_ToDevice(benchmark::State& state) {
  const auto path = fixture(state.range(0));
  for (auto _ : state) {
    auto start = decode_initial(path, 7.0);
    auto resampler = Resampler::create(start->sample_rate, 48000);
    std::size_t frames = resampler->process(start->samples)->size() / 2;
    while (start->decoder) {
      auto piece = decode_next(*start->decoder, 2.0);
      frames += resampler->process(piece->samples)->size() / 2;
      if (piece->reached_end) start->decoder.reset();
    }
    frames += resampler->flush()->size() / 2;
    benchmark::DoNotOptimize(frames);
  }
  label(state);
}
BENCHMARK(BM_Keltro_ToDevice)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// FFmpeg's own decode loop: demux, decode, touch every frame; no conversion.
void BM_FFmpeg_Decode(benchmark::State& state) {
  const auto path = fixture(state.range(0));
  av_log_set_level(AV_LOG_QUIET);
  for (auto _ : state) {
    AVFormatContext* format = nullptr;
    avformat_open_input(&format, path.c_str(), nullptr, nullptr);
    avformat_find_stream_info(format, nullptr);
    const int track = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(format->streams[track]->codecpar->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, format->streams[track]->codecpar);
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::int64_t frames = 0;
    auto drain = [&] {
      while (avcodec_receive_frame(context, frame) == 0) {
        frames += frame->nb_samples;
        benchmark::DoNotOptimize(frame->extended_data[0][0]);
        av_frame_unref(frame);
      }
    };
    while (av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == track) avcodec_send_packet(context, packet);
      av_packet_unref(packet);
      drain();
    }
    avcodec_send_packet(context, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    benchmark::DoNotOptimize(frames);
  }
  label(state);
}
BENCHMARK(BM_FFmpeg_Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
