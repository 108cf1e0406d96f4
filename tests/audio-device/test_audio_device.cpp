// The audio engine on the real capture backend, against the private
// PulseAudio server that run.sh starts (scripts/virtual-mic.sh). The tests
// share the one server and run in the order written; each leaves the virtual
// microphone as the server's only input and its default.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/pulse_audio_backend.h"
#include "audio/sample_frames.h"
#include "commands/commands.h"

extern char** environ;

namespace gk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr const char* kMicName = "Glimmerkite Virtual Microphone";
constexpr const char* kSecondMicName = "Glimmerkite Second Microphone";

long long ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

struct Event {
  std::string name;
  std::string payload;
  Clock::time_point at;
};

// An application handle with the real capture backend and clocks that records
// every event.
class DeviceTestApp final : public AppHandle {
 public:
  explicit DeviceTestApp(AudioBackend& backend) : backend_(backend) {}

  void emit(std::string_view event, std::string_view payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(event), std::string(payload), Clock::now()});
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

  // Waits (bounded) for an event with this name and payload (any payload
  // when empty), and returns the index of the first one at or after `from`,
  // or -1.
  int wait_for(const std::string& name, const std::string& payload, std::size_t from,
               std::chrono::milliseconds timeout) {
    return wait_for_match(name, [&](const std::string& p) { return payload.empty() || p == payload; }, from,
                          timeout);
  }
  // The same with a payload that contains `part`.
  int wait_for_containing(const std::string& name, const std::string& part, std::size_t from,
                          std::chrono::milliseconds timeout) {
    return wait_for_match(name, [&](const std::string& p) { return p.find(part) != std::string::npos; }, from,
                          timeout);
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
  int wait_for_match(const std::string& name, const std::function<bool(const std::string&)>& matches,
                     std::size_t from, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    int found = -1;
    changed_.wait_for(lock, timeout, [&] {
      for (std::size_t i = from; i < events_.size(); ++i) {
        if (events_[i].name == name && matches(events_[i].payload)) {
          found = static_cast<int>(i);
          return true;
        }
      }
      return false;
    });
    return found;
  }

  AudioBackend& backend_;
  std::shared_ptr<const WallClock> wall_ = system_wall_clock();
  std::shared_ptr<const MonotonicClock> mono_ = system_monotonic_clock();
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

AudioBackend* g_backend = nullptr;

int virtual_mic(const std::string& args) {
  const char* script = std::getenv("GK_VIRTUAL_MIC_SCRIPT");
  if (!script) return -1;
  return std::system(("'" + std::string(script) + "' " + args).c_str());
}

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The standard output of a shell command.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// The index of the server module whose arguments hold `match`, or "".
std::string module_index(const std::string& match) {
  std::istringstream lines(output_of("pactl list short modules"));
  for (std::string line; std::getline(lines, line);)
    if (line.find(match) != std::string::npos) return line.substr(0, line.find('\t'));
  return "";
}

// Server modules loaded for one test, unloaded again however it ends.
class LoadedModules {
 public:
  LoadedModules() = default;
  LoadedModules(const LoadedModules&) = delete;
  LoadedModules& operator=(const LoadedModules&) = delete;
  ~LoadedModules() {
    for (auto id = ids_.rbegin(); id != ids_.rend(); ++id)
      (void)std::system(("pactl unload-module " + *id + " >/dev/null 2>&1").c_str());
  }
  // `pactl load-module` with these arguments; answers whether it worked.
  bool load(const std::string& arguments) {
    std::string id = output_of("pactl load-module " + arguments);
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) return false;
    ids_.push_back(id);
    return true;
  }

 private:
  std::vector<std::string> ids_;
};

// The microphones as the server lists them when asked.
std::vector<std::string> microphone_names() {
  std::vector<std::string> names;
  auto devices = g_backend->input_devices();
  if (devices)
    for (const auto& d : devices.value())
      if (auto n = d->name()) names.push_back(n.value());
  return names;
}

// The microphones as the program lists them to the pages.
std::vector<std::string> listed_microphone_names() {
  DeviceTestApp lister(*g_backend);
  std::vector<std::string> names;
  for (const auto& microphone : nlohmann::json::parse(commands::list_microphones(lister).json()))
    names.push_back(microphone.at("name").get<std::string>());
  return names;
}

std::shared_ptr<AudioInputDevice> find_device(const std::string& name) {
  auto devices = g_backend->input_devices();
  if (devices)
    for (const auto& d : devices.value())
      if (auto n = d->name(); n && n.value() == name) return d;
  return nullptr;
}

// Waits (bounded) until the server's device list and the program's both do or
// both do not hold `name`.
bool wait_for_microphone(bool present, const std::string& name = kMicName, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = Clock::now() + timeout;
  const auto holds = [&](const std::vector<std::string>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  for (;;) {
    if (holds(microphone_names()) == present && holds(listed_microphone_names()) == present) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);  // polling the device list, not timing the test
  }
}

// The pid of the private sound server.
std::string server_pid() {
  std::string pid = output_of("cat \"$GK_VIRTUAL_MIC_DIR/pid\"");
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  return pid;
}

// The sound server stopped (SIGSTOP: still there, answering nothing) while
// this lives, and resumed however the test ends.
class StoppedServer {
 public:
  StoppedServer() : pid_(server_pid()) {
    stopped_ = !pid_.empty() && std::system(("kill -STOP " + pid_).c_str()) == 0;
  }
  ~StoppedServer() { resume(); }
  StoppedServer(const StoppedServer&) = delete;
  StoppedServer& operator=(const StoppedServer&) = delete;
  bool stopped() const { return stopped_; }
  void resume() {
    if (stopped_) (void)std::system(("kill -CONT " + pid_).c_str());
    stopped_ = false;
  }

 private:
  std::string pid_;
  bool stopped_ = false;
};

// list_microphones as the pages get it, and how long it took.
struct TimedListing {
  std::vector<std::string> names;
  double ms = 0;
};
TimedListing timed_listing() {
  const auto started = Clock::now();
  TimedListing out{listed_microphone_names(), 0};
  out.ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  return out;
}

// Waits (bounded) until list_microphones answers exactly `names`; answers the
// time taken in ms, or -1.
double wait_for_listing(const std::vector<std::string>& names, std::chrono::milliseconds timeout = 10s) {
  const auto started = Clock::now();
  while (listed_microphone_names() != names) {
    if (Clock::now() - started > timeout) return -1;
    std::this_thread::sleep_for(200us);  // polling the list, not timing the test
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

// A program started in the background (paplay through the script), stopped
// when this goes.
class Background {
 public:
  explicit Background(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Background() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

Background play_on_second(const std::string& file) {
  return Background({"bash", env_or_empty("GK_VIRTUAL_MIC_SCRIPT"), "play-second", file});
}

// Buffers from a stream opened on the backend directly.
struct Capture {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<float>> buffers;
  std::vector<std::string> errors;

  AudioDataCallback data() {
    return [this](std::span<const float> s) {
      {
        std::lock_guard lock(mutex);
        buffers.emplace_back(s.begin(), s.end());
      }
      changed.notify_all();
    };
  }
  AudioErrorCallback error() {
    return [this](const std::string& e) {
      {
        std::lock_guard lock(mutex);
        errors.push_back(e);
      }
      changed.notify_all();
    };
  }
  // Waits (bounded) until some buffer satisfies `check`.
  bool wait_for(const std::function<bool(const std::vector<float>&)>& check, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout,
                            [&] { return std::any_of(buffers.begin(), buffers.end(), check); });
  }
};

bool loud(const std::vector<float>& b) {
  return std::any_of(b.begin(), b.end(), [](float s) { return std::fabs(s) > 0.1f; });
}

// A float WAV file of interleaved samples.
void write_float_wav(const std::string& path, unsigned channels, unsigned rate, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary);
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(samples.size() * sizeof(float));
  out.write("RIFF", 4);
  u32(36 + data_bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(3);  // IEEE float
  u16(static_cast<std::uint16_t>(channels));
  u32(rate);
  u32(rate * channels * 4);
  u16(static_cast<std::uint16_t>(channels * 4));
  u16(32);
  out.write("data", 4);
  u32(data_bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), data_bytes);
}

// Everything written to standard error while it lives, by anyone in the
// process (the sound server's client library included).
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    const std::string dir = env_or_empty("TMPDIR").empty() ? "/tmp" : env_or_empty("TMPDIR");
    std::snprintf(path_, sizeof path_, "%s/gk-stderr-XXXXXX", dir.c_str());
    file_ = ::mkstemp(path_);
    saved_ = ::dup(2);
    ::dup2(file_, 2);
  }
  ~StderrCapture() { restore(); }
  // Stops capturing and answers what was written.
  std::string restore() {
    if (saved_ < 0) return text_;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    text_ = all.str();
    ::close(file_);
    ::unlink(path_);
    return text_;
  }

 private:
  char path_[512];
  int file_ = -1;
  int saved_ = -1;
  std::string text_;
};

// No server needed: how chunks from the server become buffers of whole frames.
TEST(SampleFrames, DeliversWholeFramesAndCompletesSplitOnes) {
  SampleFrames frames(2, 4);
  const float samples[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const char* bytes = reinterpret_cast<const char*>(samples);
  // 2 frames + half a sample; the rest of that frame; 1 frame + 3 bytes; the rest.
  const std::vector<int> chunks = {18, 6, 11, 5};
  std::vector<std::vector<float>> buffers;
  int at = 0;
  for (int n : chunks) {
    const auto taken = frames.take(bytes + at, static_cast<std::size_t>(n));
    if (!taken.empty()) buffers.emplace_back(taken.begin(), taken.end());
    at += n;
  }
  EXPECT_EQ(buffers, (std::vector<std::vector<float>>{{1, 2, 3, 4}, {5, 6}, {7, 8}, {9, 10}}));
  // An unaligned chunk is read all the same.
  alignas(float) char shifted[sizeof(float) * 2 + 1];
  std::memcpy(shifted + 1, samples, sizeof(float) * 2);
  const auto taken = frames.take(shifted + 1, sizeof(float) * 2);
  EXPECT_EQ(std::vector<float>(taken.begin(), taken.end()), (std::vector<float>{1, 2}));
}

class AudioDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through tests/audio-device/run.sh";
    app = std::make_unique<DeviceTestApp>(*g_backend);
  }
  void TearDown() override {
    stop_engine();
    app.reset();
    // Back to the one virtual microphone, running and the default, whatever
    // the test did to the server.
    EXPECT_EQ(virtual_mic("start >/dev/null && pactl suspend-source glimmerkite_mic 0 2>/dev/null; "
                          "\"$GK_VIRTUAL_MIC_SCRIPT\" remove-second-source && \"$GK_VIRTUAL_MIC_SCRIPT\" add-source"),
              0);
  }
  // Ends the engine and waits (bounded) for its audio thread to close the
  // stream and end.
  void stop_engine() {
    if (!engine) return;
    auto ended = engine->audio_thread_ended;
    engine.reset();
    EXPECT_EQ(ended.wait_for(10s), std::future_status::ready) << "the audio thread did not end";
  }
  void start_engine(std::optional<std::string> device) {
    engine = start_audio_engine(*app, /*sensitivity*/ 40, /*gate*/ 5, /*hold*/ 250, /*agc*/ false,
                                [this](const std::string& line) {
                                  std::lock_guard lock(lines_mutex);
                                  lines.push_back(line);
                                });
    send_audio_command(*engine, AudioCommand::start(std::move(device)));
  }
  std::vector<std::string> logged() {
    std::lock_guard lock(lines_mutex);
    return lines;
  }
  // Plays a file into the virtual microphone and waits (bounded) for the
  // state to turn talking and back to idle; answers the two event indexes.
  std::pair<int, int> expect_talking_then_idle(const std::string& file, std::size_t from) {
    if (virtual_mic("play '" + file + "'") != 0) ADD_FAILURE() << "could not play " << file;
    const int talking = app->wait_for("state-changed", "", from, 10s);
    if (talking < 0) {
      ADD_FAILURE() << "the sound never turned the state to talking";
      return {-1, -1};
    }
    EXPECT_NE(app->events()[talking].payload.find(R"("state":"talking")"), std::string::npos);
    const int idle = app->wait_for("state-changed", "", static_cast<std::size_t>(talking) + 1, 10s);
    if (idle < 0) {
      ADD_FAILURE() << "the state never returned to idle";
      return {talking, -1};
    }
    EXPECT_NE(app->events()[idle].payload.find(R"("state":"idle")"), std::string::npos);
    return {talking, idle};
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

  // Only inputs: the speaker's monitor is not listed.
  const CommandResult listed = commands::list_microphones(*app);
  EXPECT_EQ(listed.json(),
            R"([{"id":"Glimmerkite Virtual Microphone","name":"Glimmerkite Virtual Microphone"}])");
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
  EXPECT_EQ(microphone_names(), (std::vector<std::string>{kMicName, "Second Mic"}));
  EXPECT_EQ(std::system("pactl set-default-source glimmerkite_mic"), 0);
  EXPECT_EQ(default_name(), kMicName);
  // A sink's monitor as the default: the first input stands in.
  EXPECT_EQ(std::system("pactl set-default-source glimmerkite_sink.monitor"), 0);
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

  const auto played_at = Clock::now();
  const auto [talking, idle] = expect_talking_then_idle(env_or_empty("GK_SPEECH_WAV"), 0);
  ASSERT_GE(idle, 0);
  const auto events = app->events();
  std::printf("play command to talking: %lld ms; to idle: %lld ms\n", ms_between(played_at, events[talking].at),
              ms_between(played_at, events[idle].at));
  EXPECT_TRUE(logged().empty());
}

// Sources with more channels than two: the level is taken over every
// interleaved sample, and buffers always hold whole frames.
TEST_F(AudioDevice, CapturesSourcesWithSixAndEightChannels) {
  for (const unsigned channels : {6u, 8u}) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    const std::string sink = "gk_sink_" + std::to_string(channels);
    const std::string mic = "gk_mic_" + std::to_string(channels);
    const std::string name = "Glimmerkite " + std::to_string(channels) + "-Channel Microphone";
    LoadedModules modules;
    ASSERT_TRUE(modules.load("module-null-sink sink_name=" + sink + " rate=48000 channels=" + std::to_string(channels)));
    ASSERT_TRUE(modules.load("module-remap-source source_name=" + mic + " master=" + sink +
                             ".monitor channels=" + std::to_string(channels) +
                             " source_properties=\"'device.description=\\\"" + name + "\\\"'\""));
    ASSERT_TRUE(wait_for_microphone(true, name));
    auto device = find_device(name);
    ASSERT_NE(device, nullptr);
    auto config = device->default_input_config();
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config.value().channels, channels);

    // Through the engine, and straight from the backend on a second stream
    // to see the buffers.
    const std::size_t from = app->count();
    start_engine(name);
    ASSERT_GE(app->wait_for("volume-level", "", from, 10s), 0) << "no level report from the stream";
    Capture capture;
    auto stream = g_backend->build_input_stream(*device, config.value(), capture.data(), capture.error());
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE(stream.value()->play());
    const std::string play = "paplay --device=" + sink + " '" + env_or_empty("GK_SPEECH_WAV") + "'";
    ASSERT_EQ(std::system(play.c_str()), 0);
    // The speech turns the state to talking and back.
    const int talking = app->wait_for_containing("state-changed", R"("state":"talking")", from, 10s);
    ASSERT_GE(talking, 0) << "the speech never turned the state to talking";
    EXPECT_GE(app->wait_for_containing("state-changed", R"("state":"idle")", static_cast<std::size_t>(talking) + 1,
                                       10s),
              0)
        << "the state never returned to idle";
    // Every buffer is whole frames.
    EXPECT_TRUE(capture.wait_for(loud, 10s)) << "the speech never arrived";
    stream.value()->close();
    {
      std::lock_guard lock(capture.mutex);
      EXPECT_TRUE(capture.errors.empty());
      for (const auto& buffer : capture.buffers) {
        ASSERT_FALSE(buffer.empty());
        ASSERT_EQ(buffer.size() % channels, 0u) << buffer.size();
      }
    }
    stop_engine();
  }
  EXPECT_TRUE(logged().empty());
}

// Samples that are not numbers or far out of range reach the program as they
// are and upset nothing: every level stays a number in 0..100 and sound that
// follows is detected as usual.
TEST_F(AudioDevice, NotANumberAndOutOfRangeSamplesLeaveDetectionWorking) {
  LoadedModules modules;
  ASSERT_TRUE(modules.load("module-null-sink sink_name=gk_float_sink rate=48000 channels=2 format=float32le"));
  ASSERT_TRUE(modules.load("module-remap-source source_name=gk_float_mic master=gk_float_sink.monitor "
                           "format=float32le rate=48000 channels=2 "
                           "source_properties=\"'device.description=\\\"Glimmerkite Float Microphone\\\"'\""));
  ASSERT_TRUE(wait_for_microphone(true, "Glimmerkite Float Microphone"));

  constexpr unsigned kRate = 48000;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Stereo, the same sample in both channels.
  const auto add = [&](std::vector<float>& to, double seconds, const std::function<float(std::size_t)>& sample) {
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    for (std::size_t i = 0; i < frames; ++i) to.insert(to.end(), 2, sample(i));
  };
  const auto silence = [](std::size_t) { return 0.0f; };
  std::vector<float> junk;
  add(junk, 0.3, silence);
  add(junk, 0.2, [&](std::size_t) { return nan; });
  add(junk, 0.2, [&](std::size_t i) { return i % 2 ? inf : -inf; });
  add(junk, 0.2, [&](std::size_t i) { return i % 2 ? 3.0e30f : -7.5f; });
  add(junk, 0.8, silence);
  const std::string junk_file = env_or_empty("GK_WORK_DIR") + "/junk.wav";
  write_float_wav(junk_file, 2, kRate, junk);
  std::vector<float> tone;
  add(tone, 0.3, silence);
  add(tone, 0.5, [](std::size_t i) { return 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / kRate)); });
  add(tone, 0.8, silence);
  const std::string tone_file = env_or_empty("GK_WORK_DIR") + "/float-tone.wav";
  write_float_wav(tone_file, 2, kRate, tone);
  const std::string play = "paplay --device=gk_float_sink ";

  // The samples arrive unchanged.
  auto device = find_device("Glimmerkite Float Microphone");
  ASSERT_NE(device, nullptr);
  auto config = device->default_input_config();
  ASSERT_TRUE(config) << config.error();
  Capture capture;
  auto stream = g_backend->build_input_stream(*device, config.value(), capture.data(), capture.error());
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE(stream.value()->play());
  ASSERT_EQ(std::system((play + junk_file).c_str()), 0);
  const auto has = [](float wanted) {
    return [wanted](const std::vector<float>& b) {
      return std::any_of(b.begin(), b.end(), [&](float s) { return std::isnan(wanted) ? std::isnan(s) : s == wanted; });
    };
  };
  EXPECT_TRUE(capture.wait_for(has(nan), 10s)) << "no NaN sample arrived";
  EXPECT_TRUE(capture.wait_for(has(inf), 10s)) << "no infinite sample arrived";
  EXPECT_TRUE(capture.wait_for(has(3.0e30f), 10s)) << "no out-of-range sample arrived";
  stream.value()->close();

  start_engine(std::string("Glimmerkite Float Microphone"));
  ASSERT_GE(app->wait_for("volume-level", "", 0, 10s), 0) << "no level report from the stream";
  ASSERT_EQ(std::system((play + junk_file).c_str()), 0);
  ASSERT_GE(app->wait_for_containing("state-changed", R"("state":"talking")", 0, 10s), 0)
      << "the huge samples did not count as loud";
  ASSERT_GE(app->wait_for_containing("state-changed", R"("state":"idle")", 0, 10s), 0)
      << "the state never returned to idle after the junk";
  const std::size_t before_tone = app->count();
  ASSERT_EQ(std::system((play + tone_file).c_str()), 0);
  EXPECT_GE(app->wait_for_containing("state-changed", R"("state":"talking")", before_tone, 10s), 0)
      << "the tone after the junk was not detected";
  for (const Event& e : app->events()) {
    if (e.name != "volume-level") continue;
    const auto colon = e.payload.find(':');
    ASSERT_NE(colon, std::string::npos) << e.payload;
    const std::string number = e.payload.substr(colon + 1, e.payload.size() - colon - 2);
    ASSERT_NE(number, "null") << "a level that is not a number";
    const double level = std::stod(number);
    EXPECT_GE(level, 0.0);
    EXPECT_LE(level, 100.0);
  }
  EXPECT_EQ(app->wait_for("device-error", "", 0, 0ms), -1);
  stop_engine();
  EXPECT_TRUE(logged().empty());
}

// close() ends capture: no callback runs once it has returned, not even for
// the removal of the source right after, and the callbacks (with what they
// hold) are released by then.
TEST_F(AudioDevice, ClosingAStreamEndsItsCallbacks) {
  ASSERT_TRUE(wait_for_microphone(true));
  auto device = g_backend->default_input_device();
  ASSERT_NE(device, nullptr);
  auto config = device->default_input_config();
  ASSERT_TRUE(config) << config.error();
  auto held = std::make_shared<int>(0);
  std::atomic<bool> closed{false};
  std::atomic<int> buffers{0};
  std::atomic<int> after_close{0};
  auto stream = g_backend->build_input_stream(
      *device, config.value(),
      [held, &closed, &buffers, &after_close](std::span<const float>) {
        if (closed) ++after_close;
        ++buffers;
      },
      [held, &closed, &after_close](const std::string&) {
        if (closed) ++after_close;
      });
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE(stream.value()->play());
  const auto deadline = Clock::now() + 10s;
  while (buffers < 20 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);  // polling the counter
  ASSERT_GE(buffers, 20) << "the stream delivered nothing";

  stream.value()->close();
  closed = true;
  EXPECT_EQ(held.use_count(), 1) << "the callbacks were not released";
  ASSERT_EQ(virtual_mic("remove-source"), 0);
  ASSERT_TRUE(wait_for_microphone(false));
  stream.value().reset();
  EXPECT_EQ(after_close, 0);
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
  EXPECT_EQ(logged(), (std::vector<std::string>{"Audio stream error: the audio device stopped delivering sound"}));
}

// The chosen microphone goes while another one, the server's default,
// carries sound: the stream is not moved to the other one. The failure is
// reported at once and once, none of the other microphone's sound gets
// through, and choosing a microphone again works. Three times over, as the
// moment of a removal varies.
TEST_F(AudioDevice, RemovingTheChosenSourceNeverCapturesAnother) {
  ASSERT_TRUE(wait_for_microphone(true));
  ASSERT_EQ(virtual_mic("add-second-source"), 0);
  ASSERT_TRUE(wait_for_microphone(true, kSecondMicName));

  // The other microphone carries a tone (watched on a stream of its own).
  auto second = find_device(kSecondMicName);
  ASSERT_NE(second, nullptr);
  Capture other;
  auto watch = g_backend->build_input_stream(*second, second->default_input_config().value(), other.data(),
                                             other.error());
  ASSERT_TRUE(watch) << watch.error();
  ASSERT_TRUE(watch.value()->play());
  Background tone = play_on_second(env_or_empty("GK_TONE_WAV"));
  ASSERT_TRUE(other.wait_for(loud, 10s)) << "the tone never reached the second microphone";

  start_engine(std::nullopt);  // the second microphone, the default: the tone is heard
  ASSERT_GE(app->wait_for_containing("state-changed", R"("state":"talking")", 0, 10s), 0);
  std::vector<std::string> expected_lines;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 1) {
      ASSERT_EQ(virtual_mic("add-source && pactl set-default-source glimmerkite_mic2"), 0);
      ASSERT_TRUE(wait_for_microphone(true));
    }
    const std::size_t opened = app->count();
    send_audio_command(*engine, AudioCommand::start(std::string(kMicName)));
    ASSERT_GE(app->wait_for("volume-level", "", opened, 10s), 0) << "no level report from the stream";
    EXPECT_EQ(app->wait_for("state-changed", "", opened, 0ms), -1) << "the chosen microphone is silent";

    const std::string module = module_index("source_name=glimmerkite_mic ");
    ASSERT_FALSE(module.empty());
    const std::size_t before = app->count();
    const auto unload_started = Clock::now();
    ASSERT_EQ(std::system(("pactl unload-module " + module).c_str()), 0);
    const auto unload_returned = Clock::now();
    const int error = app->wait_for("device-error", "", before, 10s);
    ASSERT_GE(error, 0) << "no failure reported";
    const auto reported = app->events()[error].at;
    std::printf("removal to \"disconnected\": %lld ms after the unload command returned (%lld ms after it started)\n",
                ms_between(unload_returned, reported), ms_between(unload_started, reported));
    // A few ms in practice; the bound leaves room for a loaded machine.
    EXPECT_LT(ms_between(unload_started, reported), 500);

    // Half a second more, with the tone still playing on the other microphone.
    EXPECT_EQ(app->wait_for("state-changed", "", before, 500ms), -1) << "the other microphone's sound got through";
    EXPECT_TRUE(tone.running());
    const auto events = app->events();
    int errors = 0;
    for (std::size_t i = before; i < events.size(); ++i) {
      if (events[i].name == "device-error") {
        ++errors;
        EXPECT_EQ(events[i].payload, R"({"reason":"disconnected"})");
      }
      if (events[i].name == "volume-level") {
        EXPECT_EQ(events[i].payload, R"({"level":0.0})");
      }
      EXPECT_NE(events[i].name, "state-changed") << events[i].payload;
    }
    EXPECT_EQ(errors, 1);
    expected_lines.push_back("Audio stream error: the audio device was removed");
    EXPECT_EQ(logged(), expected_lines);

    // Choosing the gone microphone again opens the default, the one left.
    const std::size_t again = app->count();
    send_audio_command(*engine, AudioCommand::start(std::string(kMicName)));
    EXPECT_GE(app->wait_for_containing("state-changed", R"("state":"talking")", again, 10s), 0)
        << "the remaining microphone's tone was not detected";
  }
  watch.value()->close();
}

TEST_F(AudioDevice, RemovingTheSourceWhileCapturingReportsDisconnected) {
  ASSERT_TRUE(wait_for_microphone(true));
  start_engine(std::nullopt);
  ASSERT_GE(app->wait_for("volume-level", "", 0, 10s), 0) << "no level report from the stream";

  ASSERT_EQ(virtual_mic("remove-source"), 0);
  const int error = app->wait_for("device-error", R"({"reason":"disconnected"})", 0, 10s);
  ASSERT_GE(error, 0) << "no disconnect reported";
  EXPECT_EQ(logged(), (std::vector<std::string>{"Audio stream error: the audio device was removed"}));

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

// The pages' microphone list follows the server's own notifications: a
// source added or removed shows in the next answers, in the server's
// order, and while the server answers nothing (stopped) the list is still
// answered at once, as the server last gave it.
TEST_F(AudioDevice, TheMicrophoneListFollowsTheServerAndNeverWaitsForIt) {
  ASSERT_TRUE(wait_for_microphone(true));
  StderrCapture noise;
  LoadedModules modules;
  struct Step {
    std::string change;
    std::function<bool()> make;
    std::vector<std::string> listed;
  };
  const std::vector<Step> steps = {
      {"added",
       [&] {
         return modules.load("module-remap-source source_name=gk_third_mic master=glimmerkite_sink.monitor "
                             "source_properties=\"'device.description=\\\"Glimmerkite Third Microphone\\\"'\"");
       },
       {kMicName, "Glimmerkite Third Microphone"}},
      {"removed",
       [] {
         const std::string module = module_index("source_name=gk_third_mic ");
         return !module.empty() && std::system(("pactl unload-module " + module).c_str()) == 0;
       },
       {kMicName}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE("a source " + step.change);
    ASSERT_TRUE(step.make());
    const double shown_ms = wait_for_listing(step.listed);
    ASSERT_GE(shown_ms, 0) << "the list never showed the change";
    std::printf("a source %s: in the list %.1f ms after pactl returned\n", step.change.c_str(), shown_ms);

    StoppedServer server;
    ASSERT_TRUE(server.stopped());
    double slowest_ms = 0;
    for (int i = 0; i < 5; ++i) {
      const TimedListing listing = timed_listing();
      EXPECT_EQ(listing.names, step.listed);
      slowest_ms = std::max(slowest_ms, listing.ms);
    }
    std::printf("  with the server stopped: the slowest of 5 listings took %.3f ms\n", slowest_ms);
    // Microseconds in practice; the bound is the most a user may wait.
    EXPECT_LT(slowest_ms, 50.0);
  }
  EXPECT_EQ(noise.restore(), "");
}

// A backend runs one thread for its microphone list, and destroying the
// backend ends that thread at once, also while the server answers nothing:
// with a connection that is listing and with one that waits to be accepted.
TEST_F(AudioDevice, DestroyingTheBackendEndsItsListThreadWithoutWaitingForTheServer) {
  const auto list_threads = [] {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name == "audio devices") ++count;
    }
    return count;
  };
  // Destroys on a thread of its own so that a hang fails the test instead of
  // stopping it; answers how long it took, or -1.
  const auto destroy = [](std::unique_ptr<AudioBackend> backend) {
    auto done = std::make_shared<std::promise<long long>>();
    auto ended = done->get_future();
    std::thread([backend = std::move(backend), done]() mutable {
      const auto started = Clock::now();
      backend.reset();
      done->set_value(ms_between(started, Clock::now()));
    }).detach();
    return ended.wait_for(5s) == std::future_status::ready ? ended.get() : -1LL;
  };
  ASSERT_TRUE(wait_for_microphone(true));
  const int before = list_threads();

  // A new thread names itself once it runs.
  const auto wait_for_list_threads = [&](int count) {
    const auto deadline = Clock::now() + 5s;
    while (list_threads() != count && Clock::now() < deadline)
      std::this_thread::sleep_for(1ms);  // polling the thread list, not timing the test
    return list_threads();
  };
  auto listing = make_pulse_audio_backend();
  EXPECT_EQ(wait_for_list_threads(before + 1), before + 1);
  DeviceTestApp lister(*listing);
  const auto deadline = Clock::now() + 10s;
  while (commands::list_microphones(lister).json() == "[]" && Clock::now() < deadline)
    std::this_thread::sleep_for(2ms);  // polling the list, not timing the test
  ASSERT_NE(commands::list_microphones(lister).json(), "[]") << "the new backend never listed the microphone";

  StoppedServer server;
  ASSERT_TRUE(server.stopped());
  auto waiting = make_pulse_audio_backend();  // the server cannot accept it now
  EXPECT_EQ(wait_for_list_threads(before + 2), before + 2);
  EXPECT_EQ(commands::list_microphones(lister).json(),
            R"([{"id":"Glimmerkite Virtual Microphone","name":"Glimmerkite Virtual Microphone"}])");

  for (auto* backend : {&listing, &waiting}) {
    const long long took = destroy(std::move(*backend));
    ASSERT_GE(took, 0) << "destroying the backend hung";
    std::printf("destroying a backend with the server stopped: %lld ms\n", took);
  }
  EXPECT_EQ(list_threads(), before);
}

// A sound server that stops answering (stopped, not gone) is given up on
// after about 2 s everywhere it is asked: listing the devices (as the audio
// thread does), starting, and a running stream, which stalls. The pages'
// microphone list asks nothing and keeps the last one. Nothing but the
// program's own lines reaches standard error.
TEST_F(AudioDevice, AServerThatDoesNotAnswerIsGivenUpOn) {
  ASSERT_TRUE(wait_for_microphone(true));
  start_engine(std::nullopt);
  ASSERT_GE(app->wait_for("volume-level", "", 0, 10s), 0) << "no level report from the stream";

  StderrCapture noise;
  StoppedServer server;
  ASSERT_TRUE(server.stopped());

  const auto listing = Clock::now();
  const auto asked = g_backend->input_devices();
  const auto asked_after = ms_between(listing, Clock::now());
  EXPECT_FALSE(asked);
  EXPECT_GE(asked_after, 1900);
  EXPECT_LT(asked_after, 4000);
  EXPECT_EQ(commands::list_microphones(*app).json(),
            R"([{"id":"Glimmerkite Virtual Microphone","name":"Glimmerkite Virtual Microphone"}])");

  // The running stream stalls: reported once.
  EXPECT_GE(app->wait_for("device-error", R"({"reason":"disconnected"})", 0, 10s), 0);
  // A new start closes it without waiting for the server, finds no device
  // within the time limit, and the next command is handled.
  const std::size_t before = app->count();
  const auto started = Clock::now();
  send_audio_command(*engine, AudioCommand::start(std::nullopt));
  const int no_device = app->wait_for("device-error", R"({"reason":"no-device"})", before, 10s);
  ASSERT_GE(no_device, 0);
  std::printf("start against a stopped server: no-device after %lld ms\n",
              ms_between(started, app->events()[no_device].at));
  EXPECT_LT(ms_between(started, app->events()[no_device].at), 4000);

  server.resume();
  const std::size_t resumed = app->count();
  send_audio_command(*engine, AudioCommand::start(std::nullopt));
  EXPECT_GE(app->wait_for("volume-level", "", resumed, 10s), 0) << "no capture once the server answers again";
  EXPECT_EQ(noise.restore(), "");
  EXPECT_EQ(logged(), (std::vector<std::string>{"Audio stream error: the audio device stopped delivering sound"}));
}

// A backend that has never listed the server waits for its first list, at
// most the 2 s that a one-off question waits: a server that answers late (held
// with SIGSTOP, as one still starting at login) is listed as soon as it
// answers, one that does not answer within the bound gives an empty list, and
// with no server at all the empty list comes at once. Only a list that came
// counts as known (the dispatcher then stops running the listing as a task).
// Runs late: its last case stops the server, and the next start makes a new
// one.
TEST_F(AudioDevice, AFirstListingWaitsForASlowServerButNotForAMissingOne) {
  ASSERT_TRUE(wait_for_microphone(true));
  StderrCapture noise;
  struct Case {
    std::string server;
    bool stopped;  // held with SIGSTOP when the backend is made
    std::optional<std::chrono::milliseconds> resume_after;  // after the listing began
    bool gone;     // no server at all
    std::vector<std::string> listed;
    double at_least_ms;
    double below_ms;  // catches a wait for the whole bound where none is due
  };
  const std::vector<Case> cases = {
      {"answering 500 ms late", true, 500ms, false, {kMicName}, 0, 1500},
      {"not answering", true, std::nullopt, false, {}, 1900, 4000},
      {"gone", false, std::nullopt, true, {}, 0, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("a server " + c.server);
    if (c.gone) {
      ASSERT_EQ(virtual_mic("stop"), 0);
    }
    std::optional<StoppedServer> server;
    if (c.stopped) {
      server.emplace();
      ASSERT_TRUE(server->stopped());
    }
    auto backend = make_pulse_audio_backend();
    DeviceTestApp lister(*backend);
    const auto started = Clock::now();
    // The server's late answer: a pause that stands for it, not a wait for a
    // condition. Joined before `server` resumes the server however this ends.
    std::jthread resumer;
    if (c.resume_after)
      resumer = std::jthread([&server, after = *c.resume_after] {
        std::this_thread::sleep_for(after);
        server->resume();
      });
    std::vector<std::string> names;
    for (const auto& microphone : nlohmann::json::parse(commands::list_microphones(lister).json()))
      names.push_back(microphone.at("name").get<std::string>());
    const double took_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    std::printf("first listing, a server %s: %zu microphone(s) after %.1f ms\n", c.server.c_str(), names.size(),
                took_ms);
    EXPECT_EQ(names, c.listed);
    EXPECT_GE(took_ms, c.at_least_ms);
    EXPECT_LT(took_ms, c.below_ms);
    EXPECT_EQ(backend->has_known_input_devices(), !c.listed.empty());
  }
  EXPECT_EQ(noise.restore(), "");
}

// The server goes away while capturing: reported at once, and a server that
// comes back is used again. Runs last: it restarts the server.
TEST_F(AudioDevice, ALostServerIsReportedAndANewOneIsUsed) {
  ASSERT_TRUE(wait_for_microphone(true));
  start_engine(std::nullopt);
  ASSERT_GE(app->wait_for("volume-level", "", 0, 10s), 0) << "no level report from the stream";

  StderrCapture noise;
  const std::size_t before = app->count();
  const auto stopping = Clock::now();
  ASSERT_EQ(virtual_mic("stop"), 0);
  const int error = app->wait_for("device-error", R"({"reason":"disconnected"})", before, 10s);
  ASSERT_GE(error, 0);
  std::printf("server stop to \"disconnected\": %lld ms\n", ms_between(stopping, app->events()[error].at));
  EXPECT_EQ(logged(), (std::vector<std::string>{"Audio stream error: the connection to the sound server was lost"}));

  EXPECT_GE(wait_for_listing({}), 0) << "the list kept the microphones of a server that is gone";
  const std::size_t without = app->count();
  send_audio_command(*engine, AudioCommand::start(std::nullopt));
  EXPECT_GE(app->wait_for("device-error", R"({"reason":"no-device"})", without, 10s), 0);

  ASSERT_EQ(virtual_mic("start >/dev/null"), 0);
  ASSERT_TRUE(wait_for_microphone(true));
  const std::size_t back = app->count();
  send_audio_command(*engine, AudioCommand::start(std::nullopt));
  EXPECT_GE(app->wait_for("volume-level", "", back, 10s), 0) << "no capture from the new server";
  EXPECT_EQ(noise.restore(), "");
}

// The server goes and a new one starts on the same socket: the list empties,
// then follows the new server. Runs last: it restarts the server.
TEST_F(AudioDevice, TheMicrophoneListFollowsANewServer) {
  ASSERT_TRUE(wait_for_microphone(true));
  StderrCapture noise;
  ASSERT_EQ(virtual_mic("stop"), 0);
  const double emptied_ms = wait_for_listing({});
  ASSERT_GE(emptied_ms, 0) << "the list kept the microphones of a server that is gone";
  std::printf("server gone: the list empty %.1f ms after the stop command returned\n", emptied_ms);

  ASSERT_EQ(virtual_mic("start >/dev/null"), 0);
  const double connected_ms = wait_for_listing({kMicName});
  ASSERT_GE(connected_ms, 0) << "the list never showed the new server's microphone";
  std::printf("new server: its microphone in the list %.1f ms after the start command returned\n", connected_ms);
  // And the new connection hears of changes.
  ASSERT_EQ(virtual_mic("add-second-source"), 0);
  const std::vector<std::string> both = {kMicName, kSecondMicName};
  ASSERT_GE(wait_for_listing(both), 0) << "the list never showed the new server's second microphone";

  StoppedServer server;
  ASSERT_TRUE(server.stopped());
  const TimedListing listing = timed_listing();
  EXPECT_EQ(listing.names, both);
  std::printf("  with the new server stopped: listing took %.3f ms\n", listing.ms);
  EXPECT_LT(listing.ms, 50.0);
  server.resume();
  EXPECT_EQ(noise.restore(), "");
}

}  // namespace
}  // namespace gk

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto backend = gk::make_pulse_audio_backend();
  gk::g_backend = backend.get();
  const int result = RUN_ALL_TESTS();
  // Leave like the program does: the engines' detached audio threads may
  // still hold open streams, so nothing is torn down under them.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(result);
}
