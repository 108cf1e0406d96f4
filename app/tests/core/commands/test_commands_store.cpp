// The settings broadcast and the profile, history and look commands.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/voice_detection.h"
#include "commands/commands.h"
#include "store/settings_manager.h"
#include "store/settings_records.h"
#include "store/store_test_support.h"
#include "support/fakes.h"

namespace gk {
namespace {

using test::RecordedEvent;
using test::StoreFixture;
using test::write_file;
using Names = std::vector<std::string>;

// The engine's queue is split so the test keeps the receiving end, and the store comes from
// StoreFixture.
class StoreCommandsTest : public ::testing::Test {
 protected:
  StoreCommandsTest() {
    auto [sender, receiver] = make_audio_command_queue();
    audio_queue = std::make_unique<AudioCommandReceiver>(std::move(receiver));
    state.audio = std::make_shared<AudioEngine>(std::move(sender), AudioCells::make(1, 1, 1, false));
    state.settings = f.load();
  }

  // Every audio command queued since the last call, as text.
  std::vector<std::string> audio_commands() {
    std::vector<std::string> out;
    while (auto c = audio_queue->try_receive()) {
      // A start with no device prints as "<default>" here.
      out.push_back(c->kind == AudioCommand::Kind::Stop ? "stop" : "start " + c->device_id.value_or("<default>"));
    }
    return out;
  }

  // Both event helpers serialize the store as it is when called, so they must run after the
  // command.
  RecordedEvent settings_event() const {
    return {"settings-updated", serialize_settings(state.settings->current_settings())};
  }
  RecordedEvent profiles_event() const {
    return {"profiles-updated", serialize_profile_list(state.settings->list_profiles())};
  }

  StoreFixture f;
  test::FakeApp app;
  AppState state;
  std::unique_ptr<AudioCommandReceiver> audio_queue;
};

TEST_F(StoreCommandsTest, GetSettingsAndListProfiles) {
  state.settings->set_hold_time(321);
  const CommandResult settings = commands::get_settings(state);
  ASSERT_TRUE(settings.ok());
  Settings expected;
  expected.mouthHoldTimeMs = 321;
  // Only the hold time changed, so the answer parses back to defaults with that one field set.
  EXPECT_EQ(read_settings(settings.json()), expected);

  const CommandResult profiles = commands::list_profiles(state);
  ASSERT_TRUE(profiles.ok());
  EXPECT_EQ(profiles.json(), R"({"profiles":["Default"],"activeProfile":"Default"})");
  EXPECT_TRUE(app.events.events().empty());
}

TEST(StoreBroadcast, MissingActiveProfileBroadcastsTheDefaults) {
  StoreFixture f;
  // The active profile names one missing from profiles.
  write_file(f.config(), R"({"activeProfile": "Ghost", "profiles": {"A": {"theme": "a"}}})");
  auto store = f.load();
  test::RecordingEvents events;
  // Sent twice to show the result repeats; the settings are the defaults, while the profile list
  // still names Ghost as active.
  emit_settings_updated(events, *store);
  emit_settings_updated(events, *store);
  emit_profiles_updated(events, *store);
  const std::string defaults = serialize_settings(Settings{});
  EXPECT_EQ(events.events(), (std::vector<RecordedEvent>{{"settings-updated", defaults},
                                                         {"settings-updated", defaults},
                                                         {"profiles-updated",
                                                          R"({"profiles":["A"],"activeProfile":"Ghost"})"}}));
}

TEST_F(StoreCommandsTest, CreateProfileTrimsActivatesAndBroadcasts) {
  // The mic is set on Default before creating, so switching back later shows each profile keeps
  // its own device.
  state.settings->set_microphone("USB Mic");
  // Ideographic and ASCII whitespace are trimmed from both ends.
  const CommandResult r = commands::create_profile(app, state, " \u3000 Stream  \n");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.json(), "null");
  EXPECT_EQ(state.settings->list_profiles(), (ProfileList{{"Default", "Stream"}, "Stream"}));
  // The profile list goes out before the settings, and the new profile starts from defaults rather
  // than a copy of Default.
  EXPECT_EQ(app.events.events(),
            (std::vector<RecordedEvent>{
                {"profiles-updated", R"({"profiles":["Default","Stream"],"activeProfile":"Stream"})"},
                {"settings-updated", serialize_settings(Settings{})}}));
  // The new profile's audio values reach the engine.
  EXPECT_EQ(audio_commands(), (Names{"stop", "start <default>"}));
  // The cells hold 35, 6 and 200 after creation, not the 1, 1, 1 the engine was built with.
  EXPECT_EQ(state.audio->sensitivity->load(), 35);
  EXPECT_EQ(state.audio->noise_gate->load(), 6);
  EXPECT_EQ(state.audio->hold_time_ms->load(), 200u);

  // An existing name is activated and broadcast as well.
  app.events.clear();
  // Creating an existing name switches to it and reopens with that profile's stored mic.
  ASSERT_TRUE(commands::create_profile(app, state, "Default").ok());
  EXPECT_EQ(state.settings->list_profiles().activeProfile, "Default");
  EXPECT_EQ(app.events.names(), (Names{"profiles-updated", "settings-updated"}));
  EXPECT_EQ(audio_commands(), (Names{"stop", "start USB Mic"}));
}

TEST_F(StoreCommandsTest, BlankProfileNameDoesNothing) {
  // The config is overwritten with plain text so an unchanged file afterwards proves nothing was
  // saved.
  write_file(f.config(), "marker");
  for (const char* name : {"", "   ", "\u3000", "\t\r\n"}) {
    const CommandResult r = commands::create_profile(app, state, name);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.json(), "null");
  }
  EXPECT_EQ(state.settings->list_profiles(), (ProfileList{{"Default"}, "Default"}));
  EXPECT_TRUE(app.events.events().empty());
  EXPECT_TRUE(audio_commands().empty());
  EXPECT_EQ(test::read_file(f.config()), "marker");
}

TEST_F(StoreCommandsTest, SwitchProfile) {
  state.settings->create_profile("Loud");
  // create_profile made Loud active, so this update lands on Loud.
  state.settings->update([](Settings& s) {
    s.microphoneDeviceId = "Headset";
    s.sensitivityThreshold = 150;
    s.noiseGateThreshold = 101;
    s.mouthHoldTimeMs = 900;
    s.agcEnabled = true;
  });
  state.settings->switch_profile("Default");

  // The leading space is not trimmed by this command, so " Loud" matches nothing and the answer is
  // false, with no events or audio.
  const CommandResult missing = commands::switch_profile(app, state, " Loud");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing.json(), "false");
  EXPECT_TRUE(app.events.events().empty());
  EXPECT_TRUE(audio_commands().empty());

  const CommandResult found = commands::switch_profile(app, state, "Loud");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.json(), "true");
  EXPECT_EQ(app.events.events(), (std::vector<RecordedEvent>{profiles_event(), settings_event()}));
  EXPECT_EQ(state.settings->list_profiles().activeProfile, "Loud");
  EXPECT_EQ(audio_commands(), (Names{"stop", "start Headset"}));
  // 150 and 101 are both clamped to 100 in the cells.
  EXPECT_EQ(state.audio->sensitivity->load(), 100);
  EXPECT_EQ(state.audio->noise_gate->load(), 100);
  EXPECT_EQ(state.audio->hold_time_ms->load(), 900u);
  EXPECT_TRUE(state.audio->agc_enabled->load());
}

TEST_F(StoreCommandsTest, DeleteProfileAlwaysBroadcasts) {
  // The only profile stays, yet the audio settings and both events go out.
  const CommandResult r = commands::delete_profile(app, state, "Default");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.json(), "null");
  EXPECT_EQ(state.settings->list_profiles(), (ProfileList{{"Default"}, "Default"}));
  EXPECT_EQ(app.events.events(), (std::vector<RecordedEvent>{profiles_event(), settings_event()}));
  EXPECT_EQ(audio_commands(), (Names{"stop", "start <default>"}));

  app.events.clear();
  // Deleting a non-active profile also broadcasts both events.
  state.settings->create_profile("Other");
  ASSERT_TRUE(commands::delete_profile(app, state, "Other").ok());
  EXPECT_EQ(state.settings->list_profiles(), (ProfileList{{"Default"}, "Default"}));
  EXPECT_EQ(app.events.names(), (Names{"profiles-updated", "settings-updated"}));
}

TEST_F(StoreCommandsTest, UndoAndRedo) {
  const struct {
    const char* text;
    std::function<CommandResult()> run;
  } empty[] = {
      {"Nothing to undo.", [&] { return commands::undo_settings(app, state); }},
      {"Nothing to redo.", [&] { return commands::redo_settings(app, state); }},
  };
  for (const auto& c : empty) {
    const CommandResult r = c.run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.text);
  }
  EXPECT_TRUE(app.events.events().empty());
  EXPECT_TRUE(audio_commands().empty());

  state.settings->set_microphone("Desk Mic");
  state.settings->create_profile("Other");

  const CommandResult undone = commands::undo_settings(app, state);
  ASSERT_TRUE(undone.ok());
  EXPECT_EQ(undone.json(), "null");
  // Back in the profile the entry came from, with its earlier settings.
  EXPECT_EQ(state.settings->list_profiles().activeProfile, "Default");
  EXPECT_FALSE(state.settings->current_settings().microphoneDeviceId.has_value());
  // Undo and redo broadcast settings before profiles, the opposite order to create, switch and
  // delete.
  EXPECT_EQ(app.events.events(), (std::vector<RecordedEvent>{settings_event(), profiles_event()}));
  EXPECT_EQ(audio_commands(), (Names{"stop", "start <default>"}));

  app.events.clear();
  const CommandResult redone = commands::redo_settings(app, state);
  ASSERT_TRUE(redone.ok());
  EXPECT_EQ(state.settings->current_settings().microphoneDeviceId, "Desk Mic");
  EXPECT_EQ(app.events.events(), (std::vector<RecordedEvent>{settings_event(), profiles_event()}));
  EXPECT_EQ(audio_commands(), (Names{"stop", "start Desk Mic"}));
}

TEST_F(StoreCommandsTest, LookSettersStoreThenBroadcast) {
  // Opacity 2.0 is stored as 1.0 and intensity -3.0 as 0.0, so both are clamped before storing.
  const struct {
    const char* name;
    std::function<CommandResult()> run;
    std::function<void(Settings&)> expected;
  } cases[] = {
      {"set_frame_interval", [&] { return commands::set_frame_interval(app, state, 75); },
       [](Settings& s) { s.frameIntervalMs = 75; }},
      {"set_character_opacity", [&] { return commands::set_character_opacity(app, state, 2.0f); },
       [](Settings& s) { s.characterWindow.opacity = 1.0f; }},
      {"set_character_opacity low", [&] { return commands::set_character_opacity(app, state, 0.25f); },
       [](Settings& s) { s.characterWindow.opacity = 0.25f; }},
      {"set_shadow_enabled", [&] { return commands::set_shadow_enabled(app, state, true); },
       [](Settings& s) { s.characterWindow.shadowEnabled = true; }},
      {"set_physics_enabled", [&] { return commands::set_physics_enabled(app, state, true); },
       [](Settings& s) { s.characterWindow.physicsEnabled = true; }},
      {"set_physics_intensity", [&] { return commands::set_physics_intensity(app, state, -3.0f); },
       [](Settings& s) { s.characterWindow.physicsIntensity = 0.0f; }},
  };
  // expected builds up each case's change, since the store keeps the earlier ones.
  Settings expected;
  for (const auto& c : cases) {
    app.events.clear();
    const CommandResult r = c.run();
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r.json(), "null") << c.name;
    c.expected(expected);
    EXPECT_EQ(state.settings->current_settings(), expected) << c.name;
    EXPECT_EQ(app.events.events(), (std::vector<RecordedEvent>{{"settings-updated", serialize_settings(expected)}}))
        << c.name;
  }
  // Storing the same value again still broadcasts.
  app.events.clear();
  commands::set_shadow_enabled(app, state, true);
  commands::set_shadow_enabled(app, state, true);
  EXPECT_EQ(app.events.names(), (Names{"settings-updated", "settings-updated"}));
  // Look setters queue no audio commands.
  EXPECT_TRUE(audio_commands().empty());
}

}  // namespace
}  // namespace gk
