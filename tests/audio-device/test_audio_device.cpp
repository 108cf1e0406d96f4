// The audio engine on the real Qt capture backend, against the private
// PulseAudio server that run.sh starts (scripts/virtual-mic.sh). The tests run
// on a worker thread while the main thread runs the Qt event loop, as in the
// program. They share the one server and run in the order written.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_engine.h"
#include "commands/commands.h"
#include "audio/qt_audio_backend.h"
#include "audio/sample_sink.h"

namespace gk {
namespace {

using namespace std::chrono_literals;
constexpr const char* kMicName = "Glimmerkite Virtual Microphone";

struct Event {
  std::string name;
  std::string payload;
  std::chrono::steady_clock::time_point at;
};

// An application handle with the real capture backend and clocks that records
// every event.
class DeviceTestApp final : public AppHandle {
 public:
  explicit DeviceTestApp(AudioBackend& backend) : backend_(backend) {}

  void emit(std::string_view event, std::string_view payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(event), std::string(payload), std::chrono::steady_clock::now()});
    }
    changed_.notify_all();
  }
  WindowHandle* window(std::string_view) override { return nullptr; }
  Expected<std::filesystem::path> app_data_dir() override {
    return Expected<std::filesystem::path>::failure("unknown path");
  }
  ImageDecoder& image_decoder() override { std::abort(); }
  FileDialog& file_dialog() override { std::abort(); }
  AudioBackend& audio_backend() override { return backend_; }
  void spawn_task(std::function<void()> task) override { task(); }
  const WallClock& wall_clock() override { return *wall_; }
  const MonotonicClock& monotonic_clock() override { return *mono_; }

  // Waits (bounded) for an event with this name and payload, and returns the
  // index of the first one at or after `from`, or -1.
  int wait_for(const std::string& name, const std::string& payload, std::size_t from,
               std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    int found = -1;
    changed_.wait_for(lock, timeout, [&] {
      for (std::size_t i = from; i < events_.size(); ++i) {
        if (events_[i].name == name && (payload.empty() || events_[i].payload == payload)) {
          found = static_cast<int>(i);
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  AudioBackend& backend_;
  std::shared_ptr<const WallClock> wall_ = system_wall_clock();
  std::shared_ptr<const MonotonicClock> mono_ = system_monotonic_clock();
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

AudioBackend* g_backend = nullptr;  // made on the main thread

int virtual_mic(const std::string& args) {
  const char* script = std::getenv("GK_VIRTUAL_MIC_SCRIPT");
  if (!script) return -1;
  return std::system(("'" + std::string(script) + "' " + args).c_str());
}

std::vector<std::string> microphone_names() {
  std::vector<std::string> names;
  auto devices = g_backend->input_devices();
  if (devices)
    for (const auto& d : devices.value())
      if (auto n = d->name()) names.push_back(n.value());
  return names;
}

// Waits (bounded) until the backend's device list does or does not hold the
// virtual microphone; the list follows the server with a short delay.
bool wait_for_microphone(bool present, const std::string& name = kMicName, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto names = microphone_names();
    const bool has = std::find(names.begin(), names.end(), name) != names.end();
    if (has == present) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);  // polling the device list, not timing the test
  }
}

// No server needed: how pushed bytes become buffers of whole frames.
TEST(SampleSink, DeliversWholeFramesAndCompletesSplitOnes) {
  std::vector<std::vector<float>> buffers;
  SampleSink sink([&](std::span<const float> s) { buffers.emplace_back(s.begin(), s.end()); }, 2, 4);
  ASSERT_TRUE(sink.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
  EXPECT_FALSE(sink.last_data());
  const float samples[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const char* bytes = reinterpret_cast<const char*>(samples);
  // 2 frames + half a sample; the rest of that frame; 1 frame + 3 bytes; the rest.
  const std::vector<int> pushes = {18, 6, 11, 5};
  int at = 0;
  for (int n : pushes) {
    EXPECT_EQ(sink.write(bytes + at, n), n);
    at += n;
  }
  EXPECT_EQ(buffers, (std::vector<std::vector<float>>{{1, 2, 3, 4}, {5, 6}, {7, 8}, {9, 10}}));
  EXPECT_TRUE(sink.last_data());
  sink.release();
  sink.write(bytes, 8);
  EXPECT_EQ(buffers.size(), 4u);
}

class AudioDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through tests/audio-device/run.sh";
    app = std::make_unique<DeviceTestApp>(*g_backend);
  }
  void TearDown() override {
    if (engine) {
      auto ended = engine->audio_thread_ended;
      engine.reset();
      EXPECT_EQ(ended.wait_for(10s), std::future_status::ready) << "the audio thread did not end";
    }
    app.reset();
  }
  void start_engine(std::optional<std::string> device) {
    engine = start_audio_engine(*app, /*sensitivity*/ 40, /*gate*/ 5, /*hold*/ 250, /*agc*/ false,
                                [this](const std::string& line) {
                                  std::lock_guard lock(lines_mutex);
                                  lines.push_back(line);
                                  std::fprintf(stderr, "%s\n", line.c_str());
                                });
    send_audio_command(*engine, AudioCommand::start(std::move(device)));
  }

  std::unique_ptr<DeviceTestApp> app;
  std::shared_ptr<AudioEngine> engine;
  std::mutex lines_mutex;
  std::vector<std::string> lines;
};

TEST_F(AudioDevice, ListsTheVirtualMicrophoneAsTheDefault) {
  ASSERT_TRUE(wait_for_microphone(true));
  auto device = g_backend->default_input_device();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->name().value(), kMicName);
  auto config = device->default_input_config();
  ASSERT_TRUE(config) << config.error();
  EXPECT_GT(config.value().channels, 0);
  EXPECT_EQ(config.value().sample_rate_hz, 48000u);

  const CommandResult listed = commands::list_microphones(*app);
  EXPECT_NE(listed.json().find(R"({"id":"Glimmerkite Virtual Microphone","name":"Glimmerkite Virtual Microphone"})"),
            std::string::npos)
      << listed.json();
}

TEST_F(AudioDevice, FollowsTheServersDefaultInput) {
  ASSERT_TRUE(wait_for_microphone(true));
  ASSERT_EQ(std::system("pactl load-module module-remap-source source_name=second_mic "
                        "master=glimmerkite_sink.monitor "
                        "source_properties=\"'device.description=\\\"Second Mic\\\"'\" >/dev/null"),
            0);
  ASSERT_TRUE(wait_for_microphone(true, "Second Mic"));
  const auto default_name = [] {
    auto device = g_backend->default_input_device();
    return device ? device->name().value() : std::string("(none)");
  };
  // Listed after the virtual microphone, made the default: chosen.
  EXPECT_EQ(std::system("pactl set-default-source second_mic"), 0);
  EXPECT_EQ(default_name(), "Second Mic");
  EXPECT_EQ(std::system("pactl set-default-source glimmerkite_mic"), 0);
  EXPECT_EQ(default_name(), kMicName);
  EXPECT_EQ(std::system("pactl unload-module module-remap-source >/dev/null; "
                        "\"$GK_VIRTUAL_MIC_SCRIPT\" add-source"),
            0);
}

TEST_F(AudioDevice, SpeechTurnsTheStateToTalkingAndBackToIdle) {
  ASSERT_TRUE(wait_for_microphone(true));
  start_engine(std::string(kMicName));
  // The stream runs once levels come in (silence: level 0.0).
  ASSERT_GE(app->wait_for("volume-level", "", 0, 10s), 0) << "no level report from the stream";
  EXPECT_EQ(app->wait_for("state-changed", "", 0, 0ms), -1) << "talking in silence";

  const auto played_at = std::chrono::steady_clock::now();
  ASSERT_EQ(virtual_mic(std::string("play '") + std::getenv("GK_SPEECH_WAV") + "'"), 0);
  const int talking = app->wait_for("state-changed", "", 0, 10s);
  ASSERT_GE(talking, 0) << "the speech never turned the state to talking";
  const auto events = app->events();
  EXPECT_NE(events[talking].payload.find(R"("state":"talking")"), std::string::npos) << events[talking].payload;
  const int idle = app->wait_for("state-changed", "", static_cast<std::size_t>(talking) + 1, 10s);
  ASSERT_GE(idle, 0) << "the state never returned to idle after the speech";
  EXPECT_NE(app->events()[idle].payload.find(R"("state":"idle")"), std::string::npos);
  std::printf("play command to talking: %lld ms; to idle: %lld ms\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(events[talking].at - played_at).count()),
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(app->events()[idle].at - played_at).count()));
  std::lock_guard lock(lines_mutex);
  EXPECT_TRUE(lines.empty());
}

TEST_F(AudioDevice, ASourceThatStopsDeliveringReportsDisconnected) {
  ASSERT_TRUE(wait_for_microphone(true));
  start_engine(std::nullopt);
  ASSERT_GE(app->wait_for("volume-level", "", 0, 10s), 0) << "no level report from the stream";
  // Still listed, but no more sound comes.
  ASSERT_EQ(std::system("pactl suspend-source glimmerkite_mic 1"), 0);
  const int error = app->wait_for("device-error", R"({"reason":"disconnected"})", 0, 10s);
  EXPECT_EQ(std::system("pactl suspend-source glimmerkite_mic 0"), 0);
  ASSERT_GE(error, 0) << "no failure reported";
  std::lock_guard lock(lines_mutex);
  EXPECT_EQ(lines, (std::vector<std::string>{"Audio stream error: the audio device stopped delivering sound"}));
}

TEST_F(AudioDevice, RemovingTheSourceWhileCapturingReportsDisconnected) {
  ASSERT_TRUE(wait_for_microphone(true));
  start_engine(std::nullopt);
  ASSERT_GE(app->wait_for("volume-level", "", 0, 10s), 0) << "no level report from the stream";

  ASSERT_EQ(virtual_mic("remove-source"), 0);
  const int error = app->wait_for("device-error", R"({"reason":"disconnected"})", 0, 10s);
  ASSERT_GE(error, 0) << "no disconnect reported";
  {
    std::lock_guard lock(lines_mutex);
    EXPECT_EQ(lines, (std::vector<std::string>{"Audio stream error: the audio device was removed"}));
  }

  // The engine keeps serving: a new start finds no microphone at all.
  ASSERT_TRUE(wait_for_microphone(false));
  const std::size_t before = app->count();
  send_audio_command(*engine, AudioCommand::start(std::nullopt));
  EXPECT_GE(app->wait_for("device-error", R"({"reason":"no-device"})", before, 10s), 0);
}

TEST_F(AudioDevice, WithNoSourceAtAllStartingReportsNoDevice) {
  ASSERT_EQ(virtual_mic("remove-source"), 0);
  ASSERT_TRUE(wait_for_microphone(false));
  EXPECT_EQ(g_backend->default_input_device(), nullptr);
  EXPECT_EQ(commands::list_microphones(*app).json(), "[]");
  start_engine(std::string(kMicName));
  EXPECT_GE(app->wait_for("device-error", R"({"reason":"no-device"})", 0, 10s), 0);

  // Back again: the next start captures.
  ASSERT_EQ(virtual_mic("add-source"), 0);
  ASSERT_TRUE(wait_for_microphone(true));
  const std::size_t before = app->count();
  send_audio_command(*engine, AudioCommand::start(std::nullopt));
  EXPECT_GE(app->wait_for("volume-level", "", before, 10s), 0);
}

}  // namespace
}  // namespace gk

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  auto backend = gk::make_qt_audio_backend();
  gk::g_backend = backend.get();
  int result = 1;
  std::thread tests([&] {
    result = RUN_ALL_TESTS();
    QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  });
  app.exec();
  tests.join();
  // Leave like the program does: the engines' detached audio threads may
  // still hold open streams, so nothing is torn down under them.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(result);
}
