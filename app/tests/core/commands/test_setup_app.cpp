// Start-up: what the setup hook wires together, in which order, and its stop
// when there is no application-data folder.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "audio/audio_engine.h"
#include "commands/dispatch.h"
#include "commands/setup_app.h"
#include "store/settings_manager.h"
#include "support/fakes.h"
#include "windows/window_manager.h"

namespace gk {
namespace {

using namespace std::chrono_literals;

// A device known only by its name; its input config is fixed.
class NamedDevice final : public AudioInputDevice {
 public:
  explicit NamedDevice(std::string name) : name_(std::move(name)) {}
  Expected<std::string> name() const override { return name_; }
  Expected<AudioInputConfig> default_input_config() const override { return AudioInputConfig{1, 48000}; }

 private:
  std::string name_;
};

// A stream that starts without error and delivers no data.
class SilentStream final : public AudioStream {
 public:
  Status play() override { return Status::success(); }
  void close() override {}
};

// Two microphones, the first being the default; records which one the audio
// thread opens.
class TwoMicBackend final : public AudioBackend {
 public:
  // The built-in microphone comes first and is also the default.
  Expected<std::vector<std::shared_ptr<AudioInputDevice>>> input_devices() override {
    return std::vector<std::shared_ptr<AudioInputDevice>>{built_in_, usb_};
  }
  Expected<std::vector<std::shared_ptr<AudioInputDevice>>> known_input_devices() override { return input_devices(); }
  bool has_known_input_devices() const override { return true; }
  std::shared_ptr<AudioInputDevice> default_input_device() override { return built_in_; }
  // Records the device name under the lock and notifies after releasing it. The data and error
  // callbacks are dropped, so no samples ever flow.
  Expected<std::unique_ptr<AudioStream>> build_input_stream(const AudioInputDevice& device, const AudioInputConfig&,
                                                            AudioDataCallback, AudioErrorCallback) override {
    {
      std::lock_guard lock(mutex_);
      opened_.push_back(device.name().value());
    }
    changed_.notify_all();
    return std::unique_ptr<AudioStream>(std::make_unique<SilentStream>());
  }

  // The devices opened so far, once at least one has been (or after 10 s).
  std::vector<std::string> wait_for_open() {
    std::unique_lock lock(mutex_);
    // The predicate covers an open that happened before the wait and any spurious wakeups. After
    // 10 s whatever was opened is returned, even an empty list, so a missing open fails the test
    // instead of hanging it.
    changed_.wait_for(lock, 10s, [&] { return !opened_.empty(); });
    return opened_;
  }
  std::vector<std::string> opened() {
    // Reads without waiting, for tests where nothing may have opened.
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  std::shared_ptr<AudioInputDevice> built_in_ = std::make_shared<NamedDevice>("Built-in Mic");
  std::shared_ptr<AudioInputDevice> usb_ = std::make_shared<NamedDevice>("USB Mic");
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> opened_;
};

// What the world looked like when each shortcut was registered.
struct Registration {
  // Each field is taken at the moment register_shortcut is called.
  Shortcut shortcut;
  bool state_registered = false;
  std::size_t events_before = 0;
  // True only once both the character and emote windows have at least one recorded operation.
  bool windows_placed = false;
};

class FakeHotkeys final : public GlobalHotkeyService {
 public:
  // Holds a reference, so the FakeApp must outlive this object; the fixture declares app before
  // hotkeys.
  explicit FakeHotkeys(test::FakeApp& app) : app_(app) {}
  // Only counts calls, so a test can check that setup never sets the handler.
  void set_handler(std::function<void(const Shortcut&, KeyState)>) override { ++handlers_set; }
  // Records every attempt before checking it, so refused shortcuts are counted too. take() and
  // this check use the same key * 2 + modifier number.
  Status register_shortcut(const Shortcut& shortcut) override {
    const bool placed = !app_.fake_window("character")->ops.empty() && !app_.fake_window("emote")->ops.empty();
    registrations.push_back({shortcut, app_.state() != nullptr, app_.events.events().size(), placed});
    if (taken.count(static_cast<int>(shortcut.key) * 2 + static_cast<int>(shortcut.modifier))) {
      return Status::failure("already grabbed by another client");
    }
    return Status::success();
  }
  void take(const Shortcut& s) { taken.insert(static_cast<int>(s.key) * 2 + static_cast<int>(s.modifier)); }

  std::vector<Registration> registrations;
  std::set<int> taken;
  int handlers_set = 0;

 private:
  test::FakeApp& app_;
};

// The six Ctrl bindings, then Alt+1 to Alt+9.
const std::vector<Shortcut> kRegistrationOrder = {
    {Modifier::Ctrl, Key::Equal},     {Modifier::Ctrl, Key::Minus},     {Modifier::Ctrl, Key::ArrowUp},
    {Modifier::Ctrl, Key::ArrowDown}, {Modifier::Ctrl, Key::ArrowLeft}, {Modifier::Ctrl, Key::ArrowRight},
    {Modifier::Alt, Key::Digit1},     {Modifier::Alt, Key::Digit2},     {Modifier::Alt, Key::Digit3},
    {Modifier::Alt, Key::Digit4},     {Modifier::Alt, Key::Digit5},     {Modifier::Alt, Key::Digit6},
    {Modifier::Alt, Key::Digit7},     {Modifier::Alt, Key::Digit8},     {Modifier::Alt, Key::Digit9},
};

class SetupAppTest : public ::testing::Test {
 protected:
  // Points the application-data folder into the temporary folder, hands over the two-microphone
  // backend and adds the three windows setup expects.
  SetupAppTest() {
    data_dir = dir.path() / "com.glimmerkite.app";
    app.data_dir = data_dir;
    app.audio = &backend;
    app.add_window("control");
    app.add_window("character");
    app.add_window("emote");
  }

  // The audio thread uses the fakes; it must be gone before they are.
  void TearDown() override {
    // The future is copied before the state is dropped, so the wait can outlive the state. The
    // local reference and the app's reference are both released before waiting up to 10 s.
    auto state = app.state();
    if (!state) return;
    std::shared_future<void> ended = state->audio->audio_thread_ended;
    state.reset();
    app.manage(nullptr);
    EXPECT_EQ(ended.wait_for(10s), std::future_status::ready) << "the audio thread did not end";
  }

  void write_config(const std::string& settings_json) {
    // Wraps one profile's settings in a document whose active profile is "Default".
    std::filesystem::create_directories(data_dir);
    test::write_file(data_dir / "config.json",
                     R"({"activeProfile":"Default","profiles":{"Default":)" + settings_json + "}}");
  }

  bool run_setup() {
    // Collects stop messages instead of the default stop, which exits the process.
    return setup_app(app, ShortcutSet::build(), hotkeys, [this](const std::string& message) { stops.push_back(message); });
  }

  std::string answer(const std::string& command) {
    std::string out = "(no answer)";
    // Sends empty arguments. If the callback never runs, "(no answer)" is returned; errors come
    // back with an "error: " prefix.
    dispatch_command(app, command, "{}", [&](const CommandResult& r) { out = r.ok() ? r.json() : "error: " + r.error(); });
    return out;
  }

  test::TempDir dir;
  std::filesystem::path data_dir;
  TwoMicBackend backend;
  test::FakeApp app;
  FakeHotkeys hotkeys{app};
  std::vector<std::string> stops;
};

TEST_F(SetupAppTest, FirstStartUsesDefaultsOpensTheDefaultMicrophoneAndBroadcasts) {
  // With no stored file, setup writes one and starts from defaults.
  ASSERT_TRUE(run_setup());
  EXPECT_TRUE(stops.empty());

  // The store was loaded from (and written to) the application-data folder.
  ASSERT_TRUE(std::filesystem::exists(data_dir / "config.json"));
  const auto state = app.state();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->settings->current_settings(), Settings{});
  EXPECT_EQ(state->windows->settings(), state->settings);

  // No stored microphone: the start carries no name and the default opens.
  EXPECT_EQ(backend.wait_for_open(), std::vector<std::string>{"Built-in Mic"});

  const auto events = app.events.events();
  // Exactly two broadcasts, settings first, then profiles.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (test::RecordedEvent{"settings-updated", serialize_settings(Settings{})}));
  EXPECT_EQ(events[1], (test::RecordedEvent{"profiles-updated", R"({"profiles":["Default"],"activeProfile":"Default"})"}));

  // Commands that take the state are answered from now on.
  EXPECT_EQ(answer("get_settings"), serialize_settings(Settings{}));
}

TEST_F(SetupAppTest, StepsRunInOrder) {
  // The character window moves to the default 100,100 while the control window is left alone.
  // Every registration sees the state and both placed windows, and no broadcast has happened yet.
  ASSERT_TRUE(run_setup());

  // Windows placed from the store before the hotkeys, the state registered
  // before them, the broadcasts after them.
  EXPECT_EQ(app.fake_window("character")->ops.front(), "set_position 100 100");
  EXPECT_TRUE(app.fake_window("control")->ops.empty());
  ASSERT_EQ(hotkeys.registrations.size(), kRegistrationOrder.size());
  for (std::size_t i = 0; i < kRegistrationOrder.size(); ++i) {
    SCOPED_TRACE(i);
    const Registration& r = hotkeys.registrations[i];
    EXPECT_EQ(r.shortcut, kRegistrationOrder[i]);
    EXPECT_TRUE(r.state_registered);
    EXPECT_TRUE(r.windows_placed);
    EXPECT_EQ(r.events_before, 0u);
  }
  // The handler belongs to the program's entry, not to the setup hook.
  EXPECT_EQ(hotkeys.handlers_set, 0);
}

TEST_F(SetupAppTest, AShortcutHeldElsewhereIsSkippedAndTheRestStillRegister) {
  // Two shortcuts are refused. All 15 are still attempted, ending with Alt+9, setup still succeeds
  // and both broadcasts follow.
  hotkeys.take({Modifier::Alt, Key::Digit5});
  hotkeys.take({Modifier::Ctrl, Key::Equal});
  ASSERT_TRUE(run_setup());
  ASSERT_EQ(hotkeys.registrations.size(), 15u);
  EXPECT_EQ(hotkeys.registrations.back().shortcut, (Shortcut{Modifier::Alt, Key::Digit9}));
  EXPECT_EQ(app.events.names(), (std::vector<std::string>{"settings-updated", "profiles-updated"}));
}

TEST_F(SetupAppTest, StoredAudioValuesReachTheEngineUnclampedAndTheStoredMicrophoneOpens) {
  // The stored threshold values reach the engine as stored, and the stored microphone name selects
  // the second device instead of the default.
  write_config(
      R"({"microphoneDeviceId":"USB Mic","sensitivityThreshold":150,"noiseGateThreshold":120,"mouthHoldTimeMs":900,"agcEnabled":true})");
  ASSERT_TRUE(run_setup());
  const auto state = app.state();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->audio->sensitivity->load(), 150);
  EXPECT_EQ(state->audio->noise_gate->load(), 120);
  EXPECT_EQ(state->audio->hold_time_ms->load(), 900u);
  EXPECT_TRUE(state->audio->agc_enabled->load());
  EXPECT_EQ(backend.wait_for_open(), std::vector<std::string>{"USB Mic"});
}

TEST_F(SetupAppTest, MissingFramesArePrunedAsAnUndoableChangeBeforeTheBroadcast) {
  // Only kept.png exists on disk; gone.png is listed in both frame lists.
  std::filesystem::create_directories(data_dir);
  const std::string kept = (dir.path() / "kept.png").string();
  const std::string gone = (dir.path() / "gone.png").string();
  test::write_file(kept, "png");
  write_config(R"({"idleFrames":[")" + kept + R"(",")" + gone + R"("],"talkingFrames":[")" + gone +
               R"("],"characterWindow":{"x":321.5,"y":-40,"width":300,"height":310,"alwaysOnTop":false,"opacity":1,"locked":true,"clickThrough":false,"flipped":false,"rotationDeg":0,"shadowEnabled":false,"outlineEnabled":false,"physicsEnabled":false,"physicsIntensity":50}})");
  // Pruning drops gone.png from both lists as a single undo step and rewrites the file before the
  // first broadcast, which carries the pruned settings.
  ASSERT_TRUE(run_setup());

  const auto state = app.state();
  ASSERT_NE(state, nullptr);
  const Settings now = state->settings->current_settings();
  EXPECT_EQ(now.idleFrames, std::vector<std::string>{kept});
  EXPECT_TRUE(now.talkingFrames.empty());
  EXPECT_EQ(state->settings->undo_depth(), 1u);
  EXPECT_EQ(test::read_file(data_dir / "config.json").find("gone.png"), std::string::npos);

  const auto events = app.events.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], (test::RecordedEvent{"settings-updated", serialize_settings(now)}));

  // The character window took the stored place, size and flags.
  const test::FakeWindow& character = *app.fake_window("character");
  // The stored size, place and flags are applied as they are; "locked": true shows up as a window
  // that is not resizable.
  EXPECT_EQ(character.x, 321.5);
  EXPECT_EQ(character.y, -40);
  EXPECT_EQ(character.width, 300);
  EXPECT_EQ(character.height, 310);
  EXPECT_FALSE(character.always_on_top);
  EXPECT_FALSE(character.resizable);
  EXPECT_FALSE(character.visible);

  // Undo brings the pruned paths back.
  EXPECT_EQ(answer("undo_settings"), "null");
  EXPECT_EQ(state->settings->current_settings().idleFrames, (std::vector<std::string>{kept, gone}));
}

TEST_F(SetupAppTest, NoApplicationDataFolderStopsBeforeAnythingStarts) {
  // No data folder: setup returns false with one stop message, and no state, broadcast, hotkey,
  // window operation or microphone follows.
  app.data_dir.reset();
  EXPECT_FALSE(run_setup());
  EXPECT_EQ(stops, std::vector<std::string>{"failed to resolve app data dir: unknown path"});
  EXPECT_EQ(app.state(), nullptr);
  EXPECT_TRUE(app.events.events().empty());
  EXPECT_TRUE(hotkeys.registrations.empty());
  EXPECT_TRUE(app.fake_window("character")->ops.empty());
  EXPECT_TRUE(backend.opened().empty());
}

TEST(SetupAppDeathTest, TheDefaultStopWritesTheMessageAndExitsWith101) {
  // The threadsafe style re-runs the test in a child process before the expected exit. The
  // anchored pattern requires the message plus a newline and nothing else on stderr.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::FakeApp app;  // no application-data folder
  app.add_window("character");
  app.add_window("emote");
  FakeHotkeys hotkeys(app);
  EXPECT_EXIT(setup_app(app, ShortcutSet::build(), hotkeys), ::testing::ExitedWithCode(101),
              "^failed to resolve app data dir: unknown path\n$");
  // Joins the context and the error with ": ".
  EXPECT_EQ(startup_failure_message("error while running Glimmerkite", "no display"),
            "error while running Glimmerkite: no display");
}

}  // namespace
}  // namespace gk
