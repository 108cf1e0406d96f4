/*
 * Implements SampleFrames::take. Bytes left over from a frame split across chunks wait in pending_
 * and are completed from the start of the next chunk. They are then copied, ahead of that chunk's
 * whole frames, into the reused samples_ buffer, whose span is returned.
 */
#include "sample_frames.h"

#include <algorithm>
#include <cstring>

namespace gk {

// Zero channels counts as one, so frame_bytes_ is never zero and the divisions in take() stay
// defined.
SampleFrames::SampleFrames(unsigned channels, std::size_t expected_frames)
    : frame_bytes_(sizeof(float) * std::max(channels, 1u)) {
  samples_.reserve(expected_frames * (frame_bytes_ / sizeof(float)) * 2);
  pending_.reserve(frame_bytes_);
}

std::span<const float> SampleFrames::take(const void* chunk, std::size_t bytes) {
  const auto* data = static_cast<const unsigned char*>(chunk);
  std::size_t offset = 0;
  if (!pending_.empty()) {
    const std::size_t fill = std::min(frame_bytes_ - pending_.size(), bytes);
    pending_.insert(pending_.end(), data, data + fill);
    offset = fill;
  }
  const std::size_t pending_bytes = pending_.size() == frame_bytes_ ? frame_bytes_ : 0;
  // Example with 2 channels (8-byte frames), 3 pending bytes and a 20-byte chunk: 5 bytes complete
  // the pending frame and 8 more form one whole frame, so count is 4 floats; the last 7 bytes
  // start a new pending frame.
  const std::size_t whole_bytes = (bytes - offset) / frame_bytes_ * frame_bytes_;
  const std::size_t count = (pending_bytes + whole_bytes) / sizeof(float);
  if (samples_.size() < count) samples_.resize(count);
  // Copied rather than viewed in place: the server's memory need not be
  // aligned for floats.
  auto* out = reinterpret_cast<unsigned char*>(samples_.data());
  if (pending_bytes) {
    std::memcpy(out, pending_.data(), pending_bytes);
    pending_.clear();
  }
  if (whole_bytes) std::memcpy(out + pending_bytes, data + offset, whole_bytes);
  offset += whole_bytes;
  if (offset < bytes) pending_.insert(pending_.end(), data + offset, data + bytes);
  return {samples_.data(), count};
}

}  // namespace gk
