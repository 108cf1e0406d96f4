// Turns the byte chunks that the sound server hands over into buffers of
// whole frames of 32-bit float samples.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace gk {

// One per stream, used by its capture thread only. A chunk normally holds
// whole frames; a frame split across two chunks is completed first, so every
// buffer handed on holds whole frames, all channels interleaved.
class SampleFrames {
 public:
  SampleFrames(unsigned channels, std::size_t expected_frames);

  // The samples of every whole frame that `chunk` completes, in order (empty
  // when it completes none). The span stays valid until the next call.
  std::span<const float> take(const void* chunk, std::size_t bytes);

 private:
  const std::size_t frame_bytes_;
  std::vector<float> samples_;  // reused: no allocation once grown
  std::vector<unsigned char> pending_;  // the start of a split frame
};

}  // namespace gk
