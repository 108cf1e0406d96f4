/*
 * Does the same frame assembly as SampleFrames, inside QIODevice::writeData. Each push from
 * QAudioSource is time-stamped for the stall watchdog. The whole frames a push completes go to the
 * data callback in one call.
 */
#include "sample_sink.h"

#include <algorithm>
#include <cstring>

namespace gk {

SampleSink::SampleSink(AudioDataCallback on_data, int channels, std::size_t expected_frames)
    : on_data_(std::move(on_data)), frame_bytes_(sizeof(float) * static_cast<std::size_t>(std::max(channels, 1))) {
  samples_.reserve(expected_frames * (frame_bytes_ / sizeof(float)) * 2);
  pending_.reserve(frame_bytes_);
}

qint64 SampleSink::writeData(const char* data, qint64 size) {
  // An empty push neither updates last_data_ nor calls back.
  if (size <= 0) return 0;
  last_data_ = std::chrono::steady_clock::now();
  const auto total = static_cast<std::size_t>(size);
  std::size_t offset = 0;
  if (!pending_.empty()) {
    const std::size_t take = std::min(frame_bytes_ - pending_.size(), total);
    pending_.insert(pending_.end(), data, data + take);
    offset = take;
  }
  const std::size_t pending_bytes = pending_.size() == frame_bytes_ ? frame_bytes_ : 0;
  const std::size_t whole_bytes = (total - offset) / frame_bytes_ * frame_bytes_;
  const std::size_t count = (pending_bytes + whole_bytes) / sizeof(float);
  // A push that completes no frame only grows pending_, so no empty span is ever handed on.
  if (count > 0) {
    if (samples_.size() < count) samples_.resize(count);
    char* out = reinterpret_cast<char*>(samples_.data());
    if (pending_bytes) {
      std::memcpy(out, pending_.data(), pending_bytes);
      pending_.clear();
    }
    std::memcpy(out + pending_bytes, data + offset, whole_bytes);
    if (on_data_) on_data_(std::span<const float>(samples_.data(), count));
  }
  offset += whole_bytes;
  if (offset < total) pending_.insert(pending_.end(), data + offset, data + total);
  // The whole push is reported as written, including the bytes held back in pending_.
  return size;
}

}  // namespace gk
