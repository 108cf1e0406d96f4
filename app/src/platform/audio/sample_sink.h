// The device QAudioSource pushes captured bytes into.
#pragma once

#include <QIODevice>

#include <chrono>
#include <optional>
#include <vector>

#include "audio/audio_backend.h"

namespace gk {

// Hands whole frames of 32-bit float samples to the data callback, one call
// per push; a frame split across two pushes is completed first. Lives on the
// stream's capture thread. Open it WriteOnly | Unbuffered before use.
class SampleSink final : public QIODevice {
 public:
  SampleSink(AudioDataCallback on_data, int channels, std::size_t expected_frames);

  // Drops the callback: nothing is delivered afterwards.
  void release() { on_data_ = nullptr; }
  // When bytes last arrived; none before the first push.
  std::optional<std::chrono::steady_clock::time_point> last_data() const { return last_data_; }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* data, qint64 size) override;

 private:
  AudioDataCallback on_data_;
  const std::size_t frame_bytes_;
  std::vector<float> samples_;  // reused: no allocation once grown
  std::vector<char> pending_;   // the start of a split frame
  std::optional<std::chrono::steady_clock::time_point> last_data_;
};

}  // namespace gk
