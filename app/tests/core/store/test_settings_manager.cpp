// The update step, its snapshot window, undo/redo and every change operation.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/settings_records.h"
#include "store_test_support.h"

namespace gk {
namespace {

using test::read_file;
using test::StoreFixture;
using test::write_file;

// Each test gets a fresh folder and a manager loaded from it with the default store.
class SettingsManagerTest : public ::testing::Test {
 protected:
  StoreFixture f;
  std::shared_ptr<SettingsManager> store = f.load();

  // One update per call, far enough apart to take a snapshot each.
  void set_sensitivity_later(std::uint8_t value) {
    // 600 ms is past the 500 ms window, so every call takes one snapshot.
    f.advance_ms(600);
    store->set_sensitivity(value);
  }
  // This reads the active profile's sensitivity; it does not go through an update and so takes no
  // snapshot.
  std::uint8_t sensitivity() const { return store->current_settings().sensitivityThreshold; }
};

TEST_F(SettingsManagerTest, FirstUpdateSnapshotsAndSaves) {
  // A fresh manager has no earlier snapshot to fall inside the window, so its first update
  // snapshots. The call returns the settings as they are after the change.
  const Settings after = store->set_frame_interval(90);
  EXPECT_EQ(after.frameIntervalMs, 90u);
  EXPECT_EQ(store->undo_depth(), 1u);
  EXPECT_EQ(read_profile_store(read_file(f.config()))->profiles.at("Default").frameIntervalMs, 90u);
}

TEST_F(SettingsManagerTest, SnapshotWindowIsHalfASecond) {
  const struct {
    std::int64_t elapsed_ns;
    std::size_t snapshots;
  } cases[] = {
      {499'999'999, 1},
      {500'000'000, 2},
      {-5'000'000'000, 1},  // a clock reading earlier than the last snapshot
  };
  // 499,999,999 ns after the first update is still inside the window, while exactly 500,000,000 ns
  // is not. A clock that went backwards gives a negative gap, which also counts as inside.
  for (const auto& c : cases) {
    StoreFixture g;
    auto s = g.load();
    s->set_sensitivity(1);
    // now is counted in nanoseconds, while advance_ms takes milliseconds.
    g.mono->now += c.elapsed_ns;
    s->set_sensitivity(2);
    EXPECT_EQ(s->undo_depth(), c.snapshots) << c.elapsed_ns;
  }
}

TEST_F(SettingsManagerTest, ContinuousDragSnapshotsEveryHalfSecond) {
  // A change every 16 ms for 2 s: snapshots at 0, 512, 1024 and 1536 ms.
  for (int step = 0; step < 125; ++step) {
    // Step 31 is at 496 ms, still short of 500, so step 32 at 512 ms is the next to snapshot.
    // Steps 64 and 96 follow the same way.
    store->store_character_position(step + 1, 0);
    f.advance_ms(16);
  }
  EXPECT_EQ(store->undo_depth(), 4u);
  ASSERT_TRUE(store->undo().ok());
  // The snapshot at 1536 ms (step 96) holds the state from before that step.
  EXPECT_EQ(store->current_settings().characterWindow.x, 96.0);
}

TEST_F(SettingsManagerTest, HistoryKeepsThirtyEntries) {
  // The 31 spaced updates take 31 snapshots, one more than the history holds.
  for (int i = 1; i <= 31; ++i) set_sensitivity_later(static_cast<std::uint8_t>(i));
  EXPECT_EQ(store->undo_depth(), 30u);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(store->undo().ok()) << i;
  // The oldest snapshot (the state before the first update) was dropped.
  EXPECT_EQ(sensitivity(), 1);
  // After 30 undos the history is empty, and all 30 undone states sit on the redo side.
  const auto last = store->undo();
  ASSERT_FALSE(last.ok());
  EXPECT_EQ(last.error(), "Nothing to undo.");
  EXPECT_EQ(store->redo_depth(), 30u);
}

TEST_F(SettingsManagerTest, UndoAndRedoWalkTheHistory) {
  EXPECT_EQ(store->undo().error(), "Nothing to undo.");
  EXPECT_EQ(store->redo().error(), "Nothing to redo.");
  for (int i = 1; i <= 10; ++i) set_sensitivity_later(static_cast<std::uint8_t>(i));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(store->undo().ok());
  // 35 is the default sensitivity, the state from before the first of the ten updates.
  EXPECT_EQ(sensitivity(), 35);
  EXPECT_EQ(store->redo_depth(), 10u);

  const auto redone = store->redo();
  ASSERT_TRUE(redone.ok());
  // Redo returns the restored settings and saves them to the file.
  EXPECT_EQ(redone.value().sensitivityThreshold, 1);
  EXPECT_EQ(read_profile_store(read_file(f.config()))->profiles.at("Default").sensitivityThreshold, 1);

  // A change at least 500 ms after the last undo or redo drops the redo side.
  set_sensitivity_later(77);
  EXPECT_EQ(store->redo_depth(), 0u);
  EXPECT_EQ(store->redo().error(), "Nothing to redo.");
  // The undo side now holds the state from before 77, which is the redone value 1.
  ASSERT_TRUE(store->undo().ok());
  EXPECT_EQ(sensitivity(), 1);
}

TEST_F(SettingsManagerTest, ChangeSoonAfterUndoTakesNoSnapshot) {
  set_sensitivity_later(10);
  set_sensitivity_later(20);
  f.advance_ms(600);
  ASSERT_TRUE(store->undo().ok());  // back to 10
  // The window also counts from an undo, so 100 ms after it is still inside.
  f.advance_ms(100);
  store->set_sensitivity(15);  // inside the window: no snapshot, redo kept
  EXPECT_EQ(store->undo_depth(), 1u);
  EXPECT_EQ(store->redo_depth(), 1u);

  // The redo entry holds 20. Redoing pushes the current 15 onto the undo side, so the next undo
  // returns to it.
  ASSERT_TRUE(store->redo().ok());
  EXPECT_EQ(sensitivity(), 20);  // the change of 15 is overwritten...
  ASSERT_TRUE(store->undo().ok());
  EXPECT_EQ(sensitivity(), 15);  // ...and kept in the history
}

TEST_F(SettingsManagerTest, UndoRestoresADeletedProfile) {
  store->create_profile("Stream");
  set_sensitivity_later(60);  // snapshot of Stream at 35
  // This change is inside the window, so the Stream snapshot still holds 35, not 60.
  store->set_sensitivity(61);
  store->switch_profile("Default");
  store->delete_profile("Stream");
  EXPECT_EQ(store->list_profiles().profiles, std::vector<std::string>{"Default"});

  // The undo entry names Stream, so undo recreates that profile, makes it active and fills it with
  // 35.
  ASSERT_TRUE(store->undo().ok());
  EXPECT_EQ(store->list_profiles(), (ProfileList{{"Default", "Stream"}, "Stream"}));
  EXPECT_EQ(sensitivity(), 35);
  // The replaced state was "no such profile": redo brings the defaults.
  store->set_sensitivity(70);  // within the window, redo stays
  ASSERT_TRUE(store->redo().ok());
  EXPECT_EQ(store->current_settings(), Settings{});
}

TEST_F(SettingsManagerTest, UndoSwitchesBackToTheEntrysProfile) {
  set_sensitivity_later(50);
  store->create_profile("Other");
  EXPECT_EQ(store->undo_depth(), 1u);  // profile operations take no snapshot
  // Undo makes Default active again, the profile the snapshot was taken from, and restores its
  // value of 35.
  ASSERT_TRUE(store->undo().ok());
  EXPECT_EQ(store->list_profiles().activeProfile, "Default");
  EXPECT_EQ(sensitivity(), 35);
}

TEST(SettingsManagerMissingProfile, ReadsDefaultsAndFirstUpdateCreatesIt) {
  StoreFixture f;
  write_file(f.config(), R"({"activeProfile": "Ghost", "profiles": {"A": {"theme": "a"}}})");
  auto store = f.load();
  // When the active name matches no profile, reads give the default settings without adding the
  // profile.
  EXPECT_EQ(store->current_settings(), Settings{});
  EXPECT_EQ(store->list_profiles(), (ProfileList{{"A"}, "Ghost"}));  // nothing inserted

  // The first update inserts Ghost with the change applied. It takes no snapshot, since no state
  // existed to copy.
  store->set_noise_gate(9);
  EXPECT_EQ(store->undo_depth(), 0u);  // nothing to copy
  EXPECT_EQ(store->list_profiles(), (ProfileList{{"A", "Ghost"}, "Ghost"}));
  Settings expected;
  expected.noiseGateThreshold = 9;
  EXPECT_EQ(store->current_settings(), expected);
  // The time was recorded: a change right after takes no snapshot, one
  // 500 ms later does.
  f.advance_ms(499);
  store->set_noise_gate(10);
  EXPECT_EQ(store->undo_depth(), 0u);
  f.advance_ms(1);
  store->set_noise_gate(11);
  EXPECT_EQ(store->undo_depth(), 1u);
}

TEST_F(SettingsManagerTest, SameValueStillSnapshotsAndSaves) {
  // This first update snapshots and saves; the marker then shows whether the second one saves.
  store->set_agc_enabled(false);
  write_file(f.config(), "marker");
  f.advance_ms(600);
  store->set_agc_enabled(false);
  // An update that changes nothing is still recorded in the history and saved.
  EXPECT_EQ(store->undo_depth(), 2u);
  EXPECT_EQ(read_file(f.config()), write_profile_store_file(store->store_copy()));
}

TEST_F(SettingsManagerTest, OutOfRangeIndexChangesNothingButSaves) {
  store->append_idle_frame("/a.png");
  write_file(f.config(), "marker");
  // The largest index checks that an index far past the end is ignored, with no wrapping and no
  // failure.
  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
  for (const auto& op : std::vector<std::function<void()>>{
           [&] { store->remove_idle_frame(1); },
           [&] { store->remove_talking_frame(0); },
           [&] { store->replace_idle_frame(1, "/x.png"); },
           [&] { store->replace_talking_frame(big, "/x.png"); },
           [&] { store->remove_idle_frame(big); },
           [&] { store->append_emote_frame("missing", "/x.png"); },
       }) {
    // Each operation still goes through an update, so the file is rewritten even though the
    // settings are unchanged.
    op();
    EXPECT_EQ(store->current_settings().idleFrames, std::vector<std::string>{"/a.png"});
    EXPECT_TRUE(store->current_settings().talkingFrames.empty());
    EXPECT_EQ(read_file(f.config()), write_profile_store_file(store->store_copy()));
    write_file(f.config(), "marker");
  }
}

// Each operation changes exactly its own field(s) of the active profile.
TEST(SettingsManagerOperations, EachOperationChangesItsField) {
  Emote first;
  first.id = "e1";
  first.framePaths = {"/e/a", "/e/b"};
  // twin shares first's id, so the cases below show which operations touch only the first match by
  // id and which touch every match.
  Emote twin = first;
  twin.name = "Twin";
  Emote other;
  other.id = "e2";
  Settings base;
  base.idleFrames = {"/i/0", "/i/1", "/i/2"};
  base.talkingFrames = {"/t/0", "/t/1"};
  base.emotes = {first, twin, other};

  using Op = std::function<void(SettingsManager&)>;
  using Change = std::function<void(Settings&)>;
  // The expected values show clamping: opacity to 0–1, rotation to ±180, physics intensity to
  // 0–100, and emote window width raised to at least 80. Sensitivity 150 and hotkey 200 are stored
  // as given.
  const struct {
    const char* name;
    Op op;
    Change expected;
  } cases[] = {
      {"append_idle_frame", [](SettingsManager& m) { m.append_idle_frame("/i/0"); },
       [](Settings& s) { s.idleFrames.push_back("/i/0"); }},
      {"append_talking_frame", [](SettingsManager& m) { m.append_talking_frame(""); },
       [](Settings& s) { s.talkingFrames.push_back(""); }},
      {"replace_idle_frame", [](SettingsManager& m) { m.replace_idle_frame(2, "/n"); },
       [](Settings& s) { s.idleFrames[2] = "/n"; }},
      {"replace_talking_frame", [](SettingsManager& m) { m.replace_talking_frame(0, "/n"); },
       [](Settings& s) { s.talkingFrames[0] = "/n"; }},
      {"remove_idle_frame", [](SettingsManager& m) { m.remove_idle_frame(0); },
       [](Settings& s) { s.idleFrames = {"/i/1", "/i/2"}; }},
      {"remove_talking_frame", [](SettingsManager& m) { m.remove_talking_frame(1); },
       [](Settings& s) { s.talkingFrames = {"/t/0"}; }},
      {"append_emote_frame", [](SettingsManager& m) { m.append_emote_frame("e1", "/e/c"); },
       [](Settings& s) { s.emotes[0].framePaths.push_back("/e/c"); }},
      {"replace_emote_frame", [](SettingsManager& m) { m.replace_emote_frame("e1", 1, "/e/z"); },
       [](Settings& s) { s.emotes[0].framePaths[1] = "/e/z"; }},
      {"replace_emote_frame past end", [](SettingsManager& m) { m.replace_emote_frame("e1", 2, "/e/z"); },
       [](Settings&) {}},
      {"remove_emote_frame", [](SettingsManager& m) { m.remove_emote_frame("e1", 0); },
       [](Settings& s) { s.emotes[0].framePaths = {"/e/b"}; }},
      {"delete_emote removes every twin", [](SettingsManager& m) { m.delete_emote("e1"); },
       [&](Settings& s) { s.emotes = {other}; }},
      {"delete_emote unknown", [](SettingsManager& m) { m.delete_emote("e9"); }, [](Settings&) {}},
      {"rename_emote", [](SettingsManager& m) { m.rename_emote("e1", "Wave"); },
       [](Settings& s) { s.emotes[0].name = "Wave"; }},
      {"set_emote_duration", [](SettingsManager& m) { m.set_emote_duration("e1", 0); },
       [](Settings& s) { s.emotes[0].durationMs = 0; }},
      {"set_emote_hotkey", [](SettingsManager& m) { m.set_emote_hotkey("e2", 200); },
       [](Settings& s) { s.emotes[2].hotkeyDigit = 200; }},
      {"set_frame_interval", [](SettingsManager& m) { m.set_frame_interval(0); },
       [](Settings& s) { s.frameIntervalMs = 0; }},
      {"set_microphone", [](SettingsManager& m) { m.set_microphone("USB Mic"); },
       [](Settings& s) { s.microphoneDeviceId = "USB Mic"; }},
      {"set_sensitivity unclamped", [](SettingsManager& m) { m.set_sensitivity(150); },
       [](Settings& s) { s.sensitivityThreshold = 150; }},
      {"set_noise_gate", [](SettingsManager& m) { m.set_noise_gate(255); },
       [](Settings& s) { s.noiseGateThreshold = 255; }},
      {"set_hold_time", [](SettingsManager& m) { m.set_hold_time(4000); },
       [](Settings& s) { s.mouthHoldTimeMs = 4000; }},
      {"set_agc_enabled", [](SettingsManager& m) { m.set_agc_enabled(true); },
       [](Settings& s) { s.agcEnabled = true; }},
      {"set_character_opacity", [](SettingsManager& m) { m.set_character_opacity(0.7f); },
       [](Settings& s) { s.characterWindow.opacity = 0.7f; }},
      {"set_character_opacity high", [](SettingsManager& m) { m.set_character_opacity(1.5f); },
       [](Settings& s) { s.characterWindow.opacity = 1.0f; }},
      {"set_character_opacity low", [](SettingsManager& m) { m.set_character_opacity(-0.2f); },
       [](Settings& s) { s.characterWindow.opacity = 0.0f; }},
      {"set_rotation high", [](SettingsManager& m) { m.set_rotation(200.0f); },
       [](Settings& s) { s.characterWindow.rotationDeg = 180.0f; }},
      {"set_rotation low", [](SettingsManager& m) { m.set_rotation(-500.0f); },
       [](Settings& s) { s.characterWindow.rotationDeg = -180.0f; }},
      {"set_rotation inside", [](SettingsManager& m) { m.set_rotation(-12.5f); },
       [](Settings& s) { s.characterWindow.rotationDeg = -12.5f; }},
      {"set_physics_intensity high", [](SettingsManager& m) { m.set_physics_intensity(150.0f); },
       [](Settings& s) { s.characterWindow.physicsIntensity = 100.0f; }},
      {"set_physics_intensity low", [](SettingsManager& m) { m.set_physics_intensity(-1.0f); },
       [](Settings& s) { s.characterWindow.physicsIntensity = 0.0f; }},
      {"set_flipped", [](SettingsManager& m) { m.set_flipped(true); },
       [](Settings& s) { s.characterWindow.flipped = true; }},
      {"set_shadow_enabled", [](SettingsManager& m) { m.set_shadow_enabled(true); },
       [](Settings& s) { s.characterWindow.shadowEnabled = true; }},
      {"set_outline_enabled", [](SettingsManager& m) { m.set_outline_enabled(true); },
       [](Settings& s) { s.characterWindow.outlineEnabled = true; }},
      {"set_physics_enabled", [](SettingsManager& m) { m.set_physics_enabled(true); },
       [](Settings& s) { s.characterWindow.physicsEnabled = true; }},
      {"set_locked", [](SettingsManager& m) { m.set_locked(true); },
       [](Settings& s) { s.characterWindow.locked = true; }},
      {"set_always_on_top", [](SettingsManager& m) { m.set_always_on_top(false); },
       [](Settings& s) { s.characterWindow.alwaysOnTop = false; }},
      {"set_click_through", [](SettingsManager& m) { m.set_click_through(true); },
       [](Settings& s) { s.characterWindow.clickThrough = true; }},
      {"store_character_position", [](SettingsManager& m) { m.store_character_position(-20.5, 1e6); },
       [](Settings& s) {
         s.characterWindow.x = -20.5;
         s.characterWindow.y = 1e6;
       }},
      {"store_character_size", [](SettingsManager& m) { m.store_character_size(10, 3000); },
       [](Settings& s) {
         s.characterWindow.width = 10;
         s.characterWindow.height = 3000;
       }},
      {"store_emote_position", [](SettingsManager& m) { m.store_emote_position(0, -4); },
       [](Settings& s) {
         s.emoteWindow.x = 0.0;
         s.emoteWindow.y = -4.0;
       }},
      {"store_emote_size", [](SettingsManager& m) { m.store_emote_size(50, 600); },
       [](Settings& s) {
         // The width of 50 is raised to 80, while the height of 600 is stored unchanged.
         s.emoteWindow.width = 80;
         s.emoteWindow.height = 600;
       }},
  };
  for (const auto& c : cases) {
    StoreFixture f;
    ProfileStore seeded;
    seeded.activeProfile = "Main";
    // Both profiles start with the same settings, so any write to the wrong profile shows up in
    // the check on Other.
    seeded.profiles = {{"Main", base}, {"Other", base}};
    write_file(f.config(), write_profile_store_file(seeded));
    auto store = f.load();
    c.op(*store);

    Settings expected = base;
    c.expected(expected);
    EXPECT_EQ(store->current_settings(), expected) << c.name;
    EXPECT_EQ(store->store_copy().profiles.at("Other"), base) << c.name;
    // A fresh manager's first update always snapshots, so every case leaves a depth of 1, even one
    // that changes nothing.
    EXPECT_EQ(store->undo_depth(), 1u) << c.name;
    // The file read back matches memory, so every case saved its result.
    EXPECT_EQ(read_profile_store(read_file(f.config())), store->store_copy()) << c.name;
  }
}

TEST_F(SettingsManagerTest, AddAndFindEmotes) {
  const Emote a = store->add_emote();
  // The id is "emote_" followed by the fake wall clock's reading, so moving the clock by 1234
  // moves the id by the same amount.
  f.wall->now += 1234;
  const Emote b = store->add_emote();
  EXPECT_EQ(a.id, "emote_1700000000000000000");
  EXPECT_EQ(b.id, "emote_1700000000000001234");
  EXPECT_EQ(a.name, "New Emote");
  EXPECT_EQ(b.durationMs, 1500u);
  EXPECT_FALSE(b.hotkeyDigit.has_value());
  EXPECT_TRUE(b.framePaths.empty());
  EXPECT_EQ(store->current_settings().emotes, (std::vector<Emote>{a, b}));
  EXPECT_EQ(store->find_emote(b.id), b);
  // Lookup is by exact id: a prefix of an existing id matches nothing.
  EXPECT_EQ(store->find_emote("emote_"), std::nullopt);

  // A negative clock reading gives "emote_0" rather than a minus sign.
  f.wall->now = -5;
  EXPECT_EQ(store->add_emote().id, "emote_0");

  // An emote of another profile is not found.
  store->create_profile("Other");
  // create_profile makes Other active, and lookups search only the active profile's emotes.
  EXPECT_EQ(store->find_emote(a.id), std::nullopt);
}

TEST_F(SettingsManagerTest, FindEmoteGivesTheFirstOfTwins) {
  // update applies any change to the active profile's settings and goes through the same snapshot
  // and save step as the named operations.
  store->update([](Settings& s) {
    Emote one;
    one.id = "same";
    one.name = "one";
    Emote two = one;
    two.name = "two";
    s.emotes = {one, two};
  });
  EXPECT_EQ(store->find_emote("same")->name, "one");
}

TEST_F(SettingsManagerTest, PruneDropsMissingPathsOfTheActiveProfile) {
  const auto here = (f.dir.path() / "here.png").string();
  const auto gone = (f.dir.path() / "gone.png").string();
  const auto link_to_gone = (f.dir.path() / "link.png").string();
  write_file(here, "png");
  // The link points at a path that does not exist, so the link dangles.
  std::filesystem::create_symlink(gone, link_to_gone);
  // A path below a regular file cannot exist.
  const auto under_file = here + "/x.png";

  store->create_profile("Other");
  // Other also holds a missing path, to show that pruning leaves profiles that are not active
  // alone.
  store->update([&](Settings& s) { s.idleFrames = {gone}; });
  store->switch_profile("Default");
  store->update([&](Settings& s) {
    s.idleImagePath = gone;
    s.talkingImagePath = here;
    s.idleFrames = {gone, here, link_to_gone, "", here};
    s.talkingFrames = {under_file};
    Emote e;
    e.id = "x";
    e.framePaths = {gone, here};
    Emote empty;
    empty.id = "y";
    empty.framePaths = {gone};
    s.emotes = {e, empty};
  });
  const Settings before = store->current_settings();
  // Moving past the window makes pruning take its own snapshot, so one undo reverses just the
  // pruning.
  f.advance_ms(600);

  const Settings after = store->prune_missing_paths();
  // A missing single path is cleared to no value, while an existing one stays.
  EXPECT_FALSE(after.idleImagePath.has_value());
  EXPECT_EQ(after.talkingImagePath, here);
  // Missing paths, the dangling link and the empty string are removed. Both copies of the existing
  // path stay, so duplicates are not merged.
  EXPECT_EQ(after.idleFrames, (std::vector<std::string>{here, here}));
  EXPECT_TRUE(after.talkingFrames.empty());
  ASSERT_EQ(after.emotes.size(), 2u);
  EXPECT_EQ(after.emotes[0].framePaths, std::vector<std::string>{here});
  // An emote whose frames all went missing is kept, with an empty frame list.
  EXPECT_TRUE(after.emotes[1].framePaths.empty());
  EXPECT_EQ(store->store_copy().profiles.at("Other").idleFrames, std::vector<std::string>{gone});

  ASSERT_TRUE(store->undo().ok());
  EXPECT_EQ(store->current_settings(), before);
}

TEST(SettingsManagerLocks, OperationLeftByAnExceptionStopsTheStore) {
  StoreFixture f;
  auto store = f.load();
  // The exception thrown inside the change leaves update and reaches the caller.
  EXPECT_THROW(store->update([](Settings&) { throw std::runtime_error("half done"); }), std::runtime_error);
  // The next call finds the lock marked and ends the process with this message. EXPECT_DEATH runs
  // the call in a child process, so the test run itself goes on.
  EXPECT_DEATH(store->current_settings(), "the store lock was left by a failed operation");
}

TEST(TrimUnicodeWhitespace, TrimsEveryWhiteSpaceCharacter) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"  Stream  ", "Stream"},
      {"\t\n\v\f\r Name \r\n", "Name"},
      {"\u3000", ""},
      {"   ", ""},
      {"", ""},
      {"\u0085\u00A0\u1680\u2000\u2005\u200A\u2028\u2029\u202F\u205F\u3000x\u00A0", "x"},
      {"a b\u3000c", "a b\u3000c"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not white space
      {"\u00E9t\u00E9 ", "\u00E9t\u00E9"},
      {"\xFF ", "\xFF"},  // a stray byte is kept
  };
  // The cases cover ASCII white space, the wider Unicode white space set at both ends, inner white
  // space that is kept, U+200B left untrimmed, and non-ASCII letters kept whole.
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace gk
