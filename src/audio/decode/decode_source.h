#pragma once
// What the decode loop needs of a container reader and its decoder: read the
// next packet, decode the packet just read into blocks of interleaved floats,
// and hand out what the decoder still holds at the end of the stream. The
// FFmpeg reader is the real one; tests drive the loop with scripted sources.

#include <cstddef>
#include <functional>
#include <span>
#include <string>

namespace keltro::audio {

// One decoded block: interleaved float samples with `channels` per frame.
using BlockSink = std::function<void(std::span<const float> samples, std::size_t channels)>;

class DecodeSource {
 public:
  enum class Read {
    packet,       // a packet of the chosen track, ready for decode_packet
    other_track,  // a packet of another track, already dropped
    end,          // end of the stream (an I/O error or a reset also ends it)
    failed,       // any other read error; `error` tells which
  };
  enum class Decoded {
    ok,       // the packet decoded (possibly into no block yet)
    damaged,  // the decoder found the packet damaged
    failed,   // any other decoder error; `error` tells which
  };

  virtual ~DecodeSource() = default;

  virtual Read read_packet(std::string& error) = 0;
  virtual Decoded decode_packet(const BlockSink& sink, std::string& error) = 0;
  // Called once when the stream has ended: blocks the decoder still holds.
  virtual void drain(const BlockSink& sink) = 0;
};

}  // namespace keltro::audio
