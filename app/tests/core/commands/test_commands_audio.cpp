/*
 * Checks the audio command bodies against a real settings store in a temporary folder and an audio
 * engine whose command queue the fixture drains itself. Value setters must clamp what reaches the
 * engine's cells but store and broadcast the sent value untouched, without queuing any stream
 * message. The microphone setter and apply_audio_settings must queue a stop followed by a start
 * for the chosen device. Each check reads the stored profile back from the config file on disk and
 * reads broadcasts from the fake app's recorded events, while microphone listing is answered from
 * the fake backend alone.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/fake_audio_backend.h"
#include "commands/commands.h"
#include "store/settings_manager.h"
#include "support/fakes.h"

namespace gk {
namespace {

using test::FakeAudioBackend;

// A store in a temporary folder and an engine whose queue the test reads
// instead of an audio thread.
class AudioCommands : public ::testing::Test {
 protected:
  AudioCommands() {
    // The sender goes into the engine and the receiving end stays with the test, so messages()
    // sees every command the engine queues.
    auto [sender, receiver_end] = make_audio_command_queue();
    receiver = std::make_unique<AudioCommandReceiver>(std::move(receiver_end));
    // The store is built before the engine; its last argument is a callback taking a string, which
    // does nothing here.
    state.settings = SettingsManager::load(dir.path(), std::make_shared<test::FakeMonotonicClock>(),
                                           std::make_shared<test::FakeWallClock>(), [](const std::string&) {});
    state.audio = std::make_shared<AudioEngine>(std::move(sender), AudioCells::make(1, 2, 3, false));
    // Commands reach the backend through the app handle, which points at the fixture's own fake.
    app.audio = &backend;
  }

  // Every queued message as text: "stop", "start", "start <id>".
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    // Drains without blocking: try_receive answers empty once the queue is empty, so a second call
    // straight after returns an empty list.
    while (auto m = receiver->try_receive()) {
      if (m->kind == AudioCommand::Kind::Stop) {
        out.push_back("stop");
      } else {
        // A start with no device id prints as a bare "start"; a present but empty id prints as
        // "start " with a trailing space.
        out.push_back(m->device_id ? "start " + *m->device_id : "start");
      }
    }
    return out;
  }
  nlohmann::json last_broadcast(const std::string& name) {
    // Searches newest first so that, when one name was broadcast several times, the latest payload
    // is the one checked.
    const auto events = app.events.events();
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->name == name) return nlohmann::json::parse(it->payload);
    // A missing event fails the test but lets it go on with an empty JSON value.
    ADD_FAILURE() << "no " << name;
    return {};
  }
  nlohmann::json stored() {
    // Reads the file on disk rather than the in-memory store, so a passing check proves the setter
    // saved; only the Default profile is read.
    return nlohmann::json::parse(test::read_file(state.settings->config_path()))["profiles"]["Default"];
  }

  test::TempDir dir;
  test::FakeApp app;
  FakeAudioBackend backend;
  AppState state;
  std::unique_ptr<AudioCommandReceiver> receiver;
};

TEST_F(AudioCommands, ValueSettersClampTheCellStoreUnclampedAndBroadcast) {
  AudioEngine& engine = *state.audio;
  struct Case {
    const char* key;
    std::function<CommandResult()> run;
    std::function<std::uint64_t()> cell;
    nlohmann::json stored;
    std::uint64_t cell_value;
  };
  // Each case lists the value sent, the value expected in the file and the broadcast, and the
  // value the cell must hold: sensitivity 150 is stored as 150 while the cell holds 100, noise
  // gate 255 becomes 100 in the cell, and a hold time of 4'000'000'000 passes through unclamped.
  const Case cases[] = {
      {"sensitivityThreshold", [&] { return commands::set_sensitivity(app, state, 150); },
       [&] { return engine.sensitivity->load(); }, 150, 100},
      {"sensitivityThreshold", [&] { return commands::set_sensitivity(app, state, 100); },
       [&] { return engine.sensitivity->load(); }, 100, 100},
      {"sensitivityThreshold", [&] { return commands::set_sensitivity(app, state, 0); },
       [&] { return engine.sensitivity->load(); }, 0, 0},
      {"noiseGateThreshold", [&] { return commands::set_noise_gate(app, state, 255); },
       [&] { return engine.noise_gate->load(); }, 255, 100},
      {"noiseGateThreshold", [&] { return commands::set_noise_gate(app, state, 12); },
       [&] { return engine.noise_gate->load(); }, 12, 12},
      {"mouthHoldTimeMs", [&] { return commands::set_hold_time(app, state, 4'000'000'000u); },
       [&] { return engine.hold_time_ms->load(); }, 4'000'000'000u, 4'000'000'000u},
      {"agcEnabled", [&] { return commands::set_agc_enabled(app, state, true); },
       [&] { return engine.agc_enabled->load(); }, true, 1},
      {"agcEnabled", [&] { return commands::set_agc_enabled(app, state, false); },
       [&] { return engine.agc_enabled->load(); }, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " " << c.stored);
    // Cleared for each case so the names check sees exactly the one broadcast from this setter.
    app.events.clear();
    const CommandResult result = c.run();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.json(), "null");
    EXPECT_EQ(c.cell(), c.cell_value);
    EXPECT_EQ(stored()[c.key], c.stored);
    EXPECT_EQ(app.events.names(), (std::vector<std::string>{"settings-updated"}));
    EXPECT_EQ(last_broadcast("settings-updated")[c.key], c.stored);
  }
  EXPECT_TRUE(messages().empty());  // the running stream is not touched
}

TEST_F(AudioCommands, SetMicrophoneStoresReopensAndBroadcasts) {
  // The quoted id is sent twice, so a repeat of the same device still reopens the stream; the
  // empty id is stored and sent as an empty id rather than as the default device.
  const std::string ids[] = {"USB \"Pro\" Mic", "", "USB \"Pro\" Mic"};
  for (const auto& id : ids) {
    app.events.clear();
    ASSERT_EQ(commands::set_microphone(app, state, id).json(), "null");
    EXPECT_EQ(stored()["microphoneDeviceId"], id);
    EXPECT_EQ(messages(), (std::vector<std::string>{"stop", "start " + id}));
    EXPECT_EQ(app.events.names(), (std::vector<std::string>{"settings-updated"}));
    EXPECT_EQ(last_broadcast("settings-updated")["microphoneDeviceId"], id);
  }
}

TEST_F(AudioCommands, ApplyAudioSettingsReopensWithTheStoredDeviceThenWritesTheCells) {
  // Both thresholds above 100 show the clamp applies on this path too: 150 and 101 each land as
  // 100 in the cells.
  state.settings->update([](Settings& s) {
    s.microphoneDeviceId = "Headset";
    s.sensitivityThreshold = 150;
    s.noiseGateThreshold = 101;
    s.mouthHoldTimeMs = 321;
    s.agcEnabled = true;
  });
  app.events.clear();
  // Called directly instead of through a command; it reads the active profile and only drives the
  // engine.
  apply_audio_settings(state);
  EXPECT_EQ(messages(), (std::vector<std::string>{"stop", "start Headset"}));
  EXPECT_EQ(state.audio->sensitivity->load(), 100);
  EXPECT_EQ(state.audio->noise_gate->load(), 100);
  EXPECT_EQ(state.audio->hold_time_ms->load(), 321u);
  EXPECT_TRUE(state.audio->agc_enabled->load());
  EXPECT_TRUE(app.events.events().empty());  // the callers broadcast

  state.settings->update([](Settings& s) {
    // With the id cleared, the reopen request carries no device.
    s.microphoneDeviceId.reset();
    s.sensitivityThreshold = 20;
    s.noiseGateThreshold = 5;
    s.agcEnabled = false;
  });
  apply_audio_settings(state);
  EXPECT_EQ(messages(), (std::vector<std::string>{"stop", "start"}));  // the default device
  EXPECT_EQ(state.audio->sensitivity->load(), 20);
  EXPECT_EQ(state.audio->noise_gate->load(), 5);
  EXPECT_FALSE(state.audio->agc_enabled->load());
}

// Answered from what the backend knows: the main thread never waits for the
// sound system.
TEST_F(AudioCommands, ListMicrophonesNamesEveryReadableDeviceInOrder) {
  // With no devices the answer is an empty array, not an error.
  EXPECT_EQ(commands::list_microphones(app).json(), "[]");
  backend.add_device("Built-in \"Array\"");
  backend.add_device(std::nullopt);  // cannot tell its name: left out
  backend.add_device("Twin");
  backend.add_device("Twin");  // equal names are both listed
  // Marking a device as default neither moves nor changes its entry; it stays last.
  backend.set_default(backend.add_device("Webcam Mic"));
  EXPECT_EQ(commands::list_microphones(app).json(),
            R"([{"id":"Built-in \"Array\"","name":"Built-in \"Array\""},{"id":"Twin","name":"Twin"},)"
            R"({"id":"Twin","name":"Twin"},{"id":"Webcam Mic","name":"Webcam Mic"}])");
  // A listing failure still answers ok, with an empty array.
  backend.set_listing_fails(true);
  const CommandResult failed = commands::list_microphones(app);
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed.json(), "[]");
  // Checked last so it covers all three listing calls above.
  EXPECT_EQ(backend.times_asked(), 0);
}

}  // namespace
}  // namespace gk
