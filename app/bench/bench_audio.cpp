// The capture callback's cost per buffer, and how much audio passes between
// the first loud sample and the switch to talking.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "audio/voice_detection.h"
#include "support/fakes.h"

namespace gk {
namespace {

constexpr int kRateHz = 48000;
constexpr int kFrames = 480;  // 10 ms
constexpr int kChannels = 2;

class CountingSink final : public EventSink {
 public:
  void emit(std::string_view event, std::string_view) override {
    ++count;
    if (event == kStateChangedEvent) ++state_changes;
  }
  std::size_t count = 0;
  std::size_t state_changes = 0;
};

// A 220 Hz tone of the given peak amplitude, stereo interleaved.
std::vector<float> tone(float amplitude, int frames, int first_frame = 0) {
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(frames) * kChannels);
  for (int i = 0; i < frames; ++i) {
    const float v = amplitude * std::sin(6.2831853f * 220.0f * float(first_frame + i) / float(kRateHz));
    for (int c = 0; c < kChannels; ++c) out.push_back(v);
  }
  return out;
}

void BM_OnAudioSamples(benchmark::State& st) {
  const bool agc = st.range(0) != 0;
  CountingSink sink;
  test::FakeMonotonicClock mono;
  test::FakeWallClock wall;
  VadState vad = VadState::create(sink, mono, wall, AudioCells::make(35, 6, 200, agc));
  // Alternating speech and silence so that both events keep firing.
  const std::vector<float> loud = tone(0.4f, kFrames);
  const std::vector<float> quiet = tone(0.0005f, kFrames);
  std::size_t n = 0;
  for (auto _ : st) {
    mono.advance_ms(10);
    on_audio_samples(vad, (n++ / 40) % 2 ? quiet : loud);
    benchmark::DoNotOptimize(vad.smoothed_level);
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()));
  st.counters["events"] = benchmark::Counter(double(sink.count));
  st.counters["buffer_audio_us"] = 1e6 * kFrames / kRateHz;
}
BENCHMARK(BM_OnAudioSamples)->ArgName("agc")->Arg(0)->Arg(1);

// Silence, then a tone starting at `onset_frame` of a buffer: how many 10 ms
// buffers, and how many ms of audio after the first loud sample, until
// "state-changed" is handed to the sink (default sensitivity 35, gate 6).
void BM_DelayToTalking(benchmark::State& st) {
  const float amplitude = float(st.range(0)) / 1000.0f;
  const int onset_frame = int(st.range(1));
  int buffers = 0;
  double delay_ms = 0;
  for (auto _ : st) {
    CountingSink sink;
    test::FakeMonotonicClock mono;
    test::FakeWallClock wall;
    VadState vad = VadState::create(sink, mono, wall, AudioCells::make(35, 6, 200, false));
    const std::vector<float> silence(kFrames * kChannels, 0.0f);
    for (int i = 0; i < 20; ++i) {
      mono.advance_ms(10);
      on_audio_samples(vad, silence);
    }
    buffers = 0;
    int frame = 0;  // frames of tone so far
    while (sink.state_changes == 0 && buffers < 100) {
      std::vector<float> buffer(silence);
      const int start = buffers == 0 ? onset_frame : 0;
      const std::vector<float> t = tone(amplitude, kFrames - start, frame);
      std::copy(t.begin(), t.end(), buffer.begin() + start * kChannels);
      frame += kFrames - start;
      mono.advance_ms(10);
      on_audio_samples(vad, buffer);
      ++buffers;
    }
    delay_ms = 1000.0 * (buffers * kFrames - onset_frame) / kRateHz;
  }
  st.counters["buffers"] = buffers;
  st.counters["audio_ms"] = delay_ms;
}
BENCHMARK(BM_DelayToTalking)
    ->ArgNames({"amp_milli", "onset_frame"})
    ->ArgsProduct({{30, 60, 100, 300, 1000}, {0, 240, 479}})
    ->Iterations(1);

}  // namespace
}  // namespace gk
