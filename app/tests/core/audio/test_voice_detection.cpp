#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "audio/voice_detection.h"
#include "support/fakes.h"

namespace gk {
namespace {

using test::FakeMonotonicClock;
using test::FakeWallClock;
using test::RecordedEvent;
using test::RecordingEvents;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::vector<float> constant(float amplitude, std::size_t count = 480) { return std::vector<float>(count, amplitude); }

// ---- level of one buffer ----------------------------------------------------

struct LevelCase {
  const char* name;
  std::vector<float> samples;
  float expected;
  float tolerance;  // 0: exact
};

TEST(BufferLevel, FollowsTheDecibelScale) {
  std::vector<float> alternating;
  for (int i = 0; i < 480; ++i) alternating.push_back(i % 2 ? -0.5f : 0.5f);
  const std::vector<LevelCase> cases = {
      {"full scale", constant(1.0f), 100.0f, 0},
      {"above full scale", constant(2.0f), 100.0f, 0},
      {"half", constant(0.5f), 89.97f, 0.01f},
      {"alternating half (RMS, not mean)", alternating, 89.97f, 0.01f},
      {"a tenth", constant(0.1f), 66.67f, 0.01f},
      {"a hundredth", constant(0.01f), 33.33f, 0.01f},
      {"a thousandth", constant(0.001f), 0.0f, 0.001f},
      {"quieter", constant(0.0001f), 0.0f, 0},
      {"silence", constant(0.0f), 0.0f, 0},
      {"empty buffer", {}, 0.0f, 0},
      {"one sample", {1.0f}, 100.0f, 0},
      {"not a number", {0.5f, kNaN, 0.5f}, 0.0f, 0},
      {"infinite", {0.1f, kInf}, 100.0f, 0},
      {"negative infinite", {-kInf}, 100.0f, 0},
      {"infinite and not a number", {kInf, kNaN}, 0.0f, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const float level = buffer_level(c.samples);
    ASSERT_TRUE(std::isfinite(level));
    if (c.tolerance == 0) {
      EXPECT_EQ(level, c.expected);
    } else {
      EXPECT_NEAR(level, c.expected, c.tolerance);
    }
  }
}

TEST(BufferLevel, SumsSquaresAsARunningSingleFloat) {
  // After a full-scale sample the running sum is 1.0, and each later square
  // (4e-8) is below half a float step there, so it is lost. A wider or
  // reordered sum would keep them and give a different level.
  std::vector<float> with_tiny = {1.0f};
  std::vector<float> with_zero = {1.0f};
  for (int i = 0; i < 1000; ++i) {
    with_tiny.push_back(0.0002f);
    with_zero.push_back(0.0f);
  }
  EXPECT_EQ(buffer_level(with_tiny), buffer_level(with_zero));
  // The same samples summed the other way round do count.
  std::vector<float> reversed(with_tiny.rbegin(), with_tiny.rend());
  EXPECT_GT(buffer_level(reversed), buffer_level(with_zero));
}

// ---- automatic gain ---------------------------------------------------------

TEST(AutomaticGain, WorkedExamplesFromAFreshAverage) {
  float average = 65.0f;
  EXPECT_NEAR(apply_automatic_gain(30.0f, average), 30.013f, 0.001f);
  EXPECT_NEAR(average, 64.972f, 0.0001f);  // falls slowly (0.0008)

  average = 65.0f;
  EXPECT_NEAR(apply_automatic_gain(80.0f, average), 78.55f, 0.01f);
  EXPECT_NEAR(average, 66.2f, 0.0001f);  // rises fast (0.08)

  average = 65.0f;
  EXPECT_EQ(apply_automatic_gain(65.0f, average), 65.0f);  // equal: slow rate, no move
  EXPECT_EQ(average, 65.0f);
}

TEST(AutomaticGain, GainStaysBetweenHalfAndFour) {
  struct Case {
    const char* name;
    float level;
    float average;
    float expected;
  };
  const Case cases[] = {
      // average 16.245 after the step: 65/16.245 > 4, held at 4
      {"upper bound", 10.0f, 16.25f, 40.0f},
      // average below the floor of 5: gain 13 held at 4
      {"average floor", 20.0f, 1.0f, 80.0f},
      // average 139.968: gain 0.464 held at 0.5
      {"lower bound", 100.0f, 140.0f, 50.0f},
      {"never above 100", 90.0f, 10.0f, 100.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    float average = c.average;
    EXPECT_FLOAT_EQ(apply_automatic_gain(c.level, average), c.expected);
  }
}

// ---- the data callback ------------------------------------------------------

class VoiceDetection : public ::testing::Test {
 protected:
  void SetUp() override { state = VadState::create(events, mono, wall, cells); }

  // Feeds one buffer `after_ms` after the previous one (or the stream's build).
  void feed(float amplitude, std::int64_t after_ms = 10) {
    mono.advance_ms(after_ms);
    const auto samples = constant(amplitude);
    on_audio_samples(state, samples);
  }
  std::vector<RecordedEvent> state_changes() const {
    std::vector<RecordedEvent> out;
    for (const auto& e : events.events())
      if (e.name == "state-changed") out.push_back(e);
    return out;
  }
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& e : state_changes())
      out.push_back(e.payload.find("talking") != std::string::npos ? "talking" : "idle");
    return out;
  }

  RecordingEvents events;
  FakeMonotonicClock mono;
  FakeWallClock wall;
  AudioCells cells = AudioCells::make(/*sensitivity*/ 45, /*gate*/ 0, /*hold*/ 200, /*agc*/ false);
  VadState state;
};

TEST_F(VoiceDetection, FreshStateStartsIdleWithTheDefaultAverage) {
  EXPECT_FALSE(state.talking);
  EXPECT_EQ(state.agc_average, 65.0f);
  EXPECT_EQ(state.smoothed_level, 0.0f);
  EXPECT_EQ(state.last_state_change_ns, mono.now);
  EXPECT_EQ(state.last_level_emit_ns, mono.now);
}

TEST_F(VoiceDetection, SmoothingRisesByHalfAndFallsByAFifth) {
  cells.sensitivity->store(255);  // keep the decision out of the way
  const float expected[] = {50.0f, 75.0f, 87.5f};
  for (float e : expected) {
    feed(1.0f);
    EXPECT_EQ(state.smoothed_level, e);
  }
  // Silence: a factor of 0.8 per buffer, never snapped to zero.
  float level = state.smoothed_level;
  for (int i = 0; i < 40; ++i) {
    feed(0.0f);
    EXPECT_FLOAT_EQ(state.smoothed_level, level * 0.8f);
    level = state.smoothed_level;
  }
  EXPECT_GT(state.smoothed_level, 0.0f);
}

TEST_F(VoiceDetection, GateAndThresholdCompareWithEqualityPassing) {
  // A full-scale buffer has level exactly 100 and smooths to exactly 50.
  struct Case {
    std::uint8_t gate;
    std::uint8_t sensitivity;
    float smoothed;
    bool talking;
  };
  const Case cases[] = {
      {0, 50, 50.0f, true},      // smoothed level equal to the threshold talks
      {0, 51, 50.0f, false},     // just above it does not
      {100, 50, 50.0f, true},    // level equal to the gate passes
      {101, 0, 0.0f, true},      // gated to 0; threshold 0 still talks
      {200, 50, 0.0f, false},    // a gate above 100 gates everything
      {0, 150, 50.0f, false},    // a threshold above 100 never talks
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "gate " << int(c.gate) << " sensitivity " << int(c.sensitivity));
    cells.noise_gate->store(c.gate);
    cells.sensitivity->store(c.sensitivity);
    state = VadState::create(events, mono, wall, cells);
    feed(1.0f);
    EXPECT_EQ(state.smoothed_level, c.smoothed);
    EXPECT_EQ(state.talking, c.talking);
  }
}

TEST_F(VoiceDetection, GateActsOnTheLevelAfterTheGain) {
  // A level of ~33.33 is gated at 34 without the gain; with a low running
  // average (20 -> 21.07) the gain of ~3 lifts it to 100 before the gate.
  cells.noise_gate->store(34);
  cells.sensitivity->store(255);
  feed(0.01f);
  EXPECT_EQ(state.smoothed_level, 0.0f);
  cells.agc_enabled->store(true);
  state.agc_average = 20.0f;
  feed(0.01f);
  EXPECT_EQ(state.smoothed_level, 50.0f);
}

TEST_F(VoiceDetection, HoldTimeCountsFromTheSwitchToTalking) {
  // Talking at 10 ms; quiet enough to go idle from 20 ms on.
  feed(1.0f);  // smoothed 50 >= 45: talking
  ASSERT_EQ(states(), (std::vector<std::string>{"talking"}));
  feed(0.0f);  // 40, 10 ms after the switch
  for (int ms = 20; ms < 200; ms += 10) feed(0.0f);
  EXPECT_EQ(states(), (std::vector<std::string>{"talking"}));  // 190 ms: still held
  feed(0.0f, 9);                                                 // 199 ms
  EXPECT_EQ(states(), (std::vector<std::string>{"talking"}));
  feed(0.0f, 1);  // exactly 200 ms after the switch
  EXPECT_EQ(states(), (std::vector<std::string>{"talking", "idle"}));
  // Back to talking at once, however soon.
  feed(1.0f, 1);
  feed(1.0f, 1);
  EXPECT_EQ(states(), (std::vector<std::string>{"talking", "idle", "talking"}));
}

TEST_F(VoiceDetection, LongSpeechGoesIdleOnTheFirstQuietBuffer) {
  // Loud for 300 ms, then silence: idle as soon as the smoothed level drops
  // below the threshold, only 40 ms after the last loud buffer.
  for (int i = 0; i < 30; ++i) feed(1.0f);
  const std::size_t quiet_buffers_needed = 4;  // ~100 -> 80, 64, 51.2, 40.96
  for (std::size_t i = 1; i < quiet_buffers_needed; ++i) feed(0.0f);
  EXPECT_EQ(states(), (std::vector<std::string>{"talking"}));
  feed(0.0f);
  EXPECT_EQ(states(), (std::vector<std::string>{"talking", "idle"}));
}

TEST_F(VoiceDetection, ZeroHoldAndZeroThreshold) {
  cells.hold_time_ms->store(0);
  feed(1.0f);
  feed(0.0f);  // 40 < 45: idle at once
  EXPECT_EQ(states(), (std::vector<std::string>{"talking", "idle"}));

  events.clear();
  cells.sensitivity->store(0);
  state = VadState::create(events, mono, wall, cells);
  feed(0.0f);  // silence already reaches a threshold of 0
  for (int i = 0; i < 50; ++i) feed(0.0f);
  EXPECT_EQ(states(), (std::vector<std::string>{"talking"}));
}

TEST_F(VoiceDetection, StateChangedCarriesTheWallClockInMilliseconds) {
  wall.now = 1'700'000'000'123'999'999;
  feed(1.0f);
  ASSERT_EQ(state_changes().size(), 1u);
  EXPECT_EQ(state_changes()[0].payload, R"({"state":"talking","timestampMs":1700000000123})");

  wall.now = -5'000'000;  // before the epoch
  cells.hold_time_ms->store(0);
  for (int i = 0; i < 3; ++i) feed(0.0f);
  ASSERT_EQ(state_changes().size(), 2u);
  EXPECT_EQ(state_changes()[1].payload, R"({"state":"idle","timestampMs":0})");
}

TEST_F(VoiceDetection, LevelIsReportedAtMostEvery50Ms) {
  cells.sensitivity->store(255);
  // Buffer times since the stream was built, in microseconds. The interval
  // restarts at each report: after a late report at 230 ms the next is due at
  // 280 ms, not on a fixed 50 ms grid (250 ms).
  struct Step {
    std::int64_t at_us;
    bool report;
  };
  const Step steps[] = {{49'999, false}, {50'000, true},  {75'000, false},  {99'999, false}, {100'000, true},
                        {230'000, true}, {250'000, false}, {279'999, false}, {280'000, true}};
  const std::int64_t built = mono.now;
  std::size_t reports = 0;
  for (const auto& step : steps) {
    mono.now = built + step.at_us * 1'000;
    const auto samples = constant(0.5f);
    on_audio_samples(state, samples);
    if (step.report) ++reports;
    EXPECT_EQ(events.events().size(), reports) << "at " << step.at_us << " us";
  }
  for (const auto& e : events.events()) EXPECT_EQ(e.name, "volume-level");
}

TEST_F(VoiceDetection, OneBufferCanSendBothEventsStateFirst) {
  feed(1.0f, 50);
  EXPECT_EQ(events.events(), (std::vector<RecordedEvent>{
                                 {"state-changed", R"({"state":"talking","timestampMs":1700000000000})"},
                                 {"volume-level", R"({"level":50.0})"},
                             }));
}

TEST_F(VoiceDetection, ClockGoingBackwardsCountsAsNoTimeElapsed) {
  feed(1.0f);  // talking
  cells.hold_time_ms->store(1);
  mono.now -= 1'000'000'000;
  for (int i = 0; i < 5; ++i) {
    const auto samples = constant(0.0f);
    on_audio_samples(state, samples);
  }
  EXPECT_TRUE(state.talking);
  EXPECT_EQ(events.names(), (std::vector<std::string>{"state-changed"}));
}

TEST_F(VoiceDetection, BadSamplesKeepTheStateFinite) {
  cells.agc_enabled->store(true);
  const std::vector<std::vector<float>> buffers = {{kNaN, kNaN}, {kInf}, {-kInf, 0.5f}, {kNaN, kInf}, {}};
  for (const auto& b : buffers) {
    on_audio_samples(state, b);
    EXPECT_TRUE(std::isfinite(state.smoothed_level));
    EXPECT_TRUE(std::isfinite(state.agc_average));
    EXPECT_GE(state.smoothed_level, 0.0f);
    EXPECT_LE(state.smoothed_level, 100.0f);
  }
}

TEST_F(VoiceDetection, SwitchingTheGainOffKeepsTheAverage) {
  cells.sensitivity->store(255);
  cells.agc_enabled->store(true);
  feed(1.0f);  // level 100 pulls the average up fast
  const float average = state.agc_average;
  EXPECT_FLOAT_EQ(average, 67.8f);

  cells.agc_enabled->store(false);
  for (int i = 0; i < 10; ++i) feed(0.1f);
  EXPECT_EQ(state.agc_average, average);
  EXPECT_NEAR(state.smoothed_level, 66.67f, 0.1f);  // the ungained level

  cells.agc_enabled->store(true);
  feed(0.1f);  // 66.67 < 67.8: slow fall from where it stopped
  EXPECT_NEAR(state.agc_average, average + (66.667f - average) * 0.0008f, 0.0001f);
}

// ---- payloads and the error callback ----------------------------------------

TEST(AudioPayloads, WrittenCompactly) {
  EXPECT_EQ(serialize_volume_level_payload(42.5f), R"({"level":42.5})");
  EXPECT_EQ(serialize_volume_level_payload(0.0f), R"({"level":0.0})");
  EXPECT_EQ(serialize_volume_level_payload(-0.0f), R"({"level":0.0})");
  EXPECT_EQ(serialize_volume_level_payload(100.0f), R"({"level":100.0})");
  EXPECT_EQ(serialize_volume_level_payload(89.96575f), R"({"level":89.96575})");
  EXPECT_EQ(serialize_volume_level_payload(0.1f), R"({"level":0.1})");  // shortest float form, not 0.10000000149
  EXPECT_EQ(serialize_volume_level_payload(kNaN), R"({"level":null})");
  EXPECT_EQ(serialize_volume_level_payload(kInf), R"({"level":null})");
  EXPECT_EQ(serialize_state_changed_payload(VoiceState::Idle, 0), R"({"state":"idle","timestampMs":0})");
  EXPECT_EQ(serialize_state_changed_payload(VoiceState::Talking, 18446744073709551615u),
            R"({"state":"talking","timestampMs":18446744073709551615})");
  EXPECT_EQ(serialize_device_error_payload(DeviceErrorReason::NoDevice), R"({"reason":"no-device"})");
  EXPECT_EQ(serialize_device_error_payload(DeviceErrorReason::Disconnected), R"({"reason":"disconnected"})");
}

TEST_F(VoiceDetection, StreamErrorReportsAndLeavesTheDecisionAlone) {
  feed(1.0f);
  events.clear();
  std::vector<std::string> lines;
  on_audio_stream_error(events, [&](const std::string& line) { lines.push_back(line); }, "device unplugged");
  EXPECT_EQ(lines, (std::vector<std::string>{"Audio stream error: device unplugged"}));
  EXPECT_EQ(events.events(), (std::vector<RecordedEvent>{{"device-error", R"({"reason":"disconnected"})"}}));
  EXPECT_TRUE(state.talking);
}

}  // namespace
}  // namespace gk
