// Profile operations of the store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/settings_records.h"
#include "store_test_support.h"

namespace gk {
namespace {

using test::read_file;
using test::StoreFixture;
using test::write_file;

// A store holding the profiles B, a and b (each with its own theme), `active`
// active, and a marker in config.json to see whether a save happened.
std::shared_ptr<SettingsManager> three_profiles(StoreFixture& f, const std::string& active) {
  // The names are inserted as b, a, B, so the listing test shows that the order comes from
  // sorting, not insertion.
  ProfileStore seeded;
  seeded.activeProfile = active;
  for (const char* name : {"b", "a", "B"}) {
    Settings s;
    s.theme = name;
    seeded.profiles.emplace(name, s);
  }
  write_file(f.config(), write_profile_store_file(seeded));
  auto store = f.load();
  // The load itself rewrites config.json, so the marker is written afterwards and any later save
  // replaces it.
  write_file(f.config(), "marker");
  return store;
}

bool saved(const StoreFixture& f) { return read_file(f.config()) != "marker"; }

TEST(Profiles, ListedInByteOrder) {
  StoreFixture f;
  auto store = three_profiles(f, "a");
  // Byte order puts the capital B before both lower-case names.
  EXPECT_EQ(store->list_profiles(), (ProfileList{{"B", "a", "b"}, "a"}));
}

TEST(Profiles, CreateAddsOrActivates) {
  StoreFixture f;
  auto store = three_profiles(f, "a");
  // A new name becomes active with default settings and is saved.
  store->create_profile("New");
  EXPECT_TRUE(saved(f));
  EXPECT_EQ(store->list_profiles(), (ProfileList{{"B", "New", "a", "b"}, "New"}));
  EXPECT_EQ(store->current_settings(), Settings{});

  // An existing name is activated with its settings kept.
  store->create_profile("b");
  EXPECT_EQ(store->list_profiles().activeProfile, "b");
  EXPECT_EQ(store->current_settings().theme, "b");
  // Names are taken exactly: the store does not trim.
  store->create_profile(" b");
  EXPECT_EQ(store->list_profiles().profiles.size(), 5u);
  EXPECT_EQ(store->current_settings(), Settings{});
  // None of the three create calls took an undo snapshot.
  EXPECT_EQ(store->undo_depth(), 0u);
}

TEST(Profiles, SwitchOnlyToAnExactName) {
  StoreFixture f;
  auto store = three_profiles(f, "a");
  EXPECT_FALSE(store->switch_profile(" B"));
  EXPECT_FALSE(store->switch_profile("A"));
  // A failed switch leaves both the active name and the file as they were.
  EXPECT_FALSE(saved(f));
  EXPECT_EQ(store->list_profiles().activeProfile, "a");

  EXPECT_TRUE(store->switch_profile("B"));
  EXPECT_TRUE(saved(f));
  EXPECT_EQ(store->current_settings().theme, "B");
  EXPECT_EQ(read_profile_store(read_file(f.config()))->activeProfile, "B");
}

TEST(Profiles, DeleteRules) {
  const struct {
    const char* active;
    const char* deleted;
    std::vector<std::string> remaining;
    const char* active_after;
  } cases[] = {
      {"a", "a", {"B", "b"}, "B"},
      {"b", "a", {"B", "b"}, "b"},
      {"B", "B", {"a", "b"}, "a"},
      {"a", "zzz", {"B", "a", "b"}, "a"},      // no such profile: nothing removed, still saved
      {"Ghost", "Ghost", {"B", "a", "b"}, "B"},  // active names no profile
  };
  // Deleting the active profile makes the first remaining name in byte order active, while
  // deleting another profile keeps the active name. Every case here saves, even when nothing was
  // removed.
  for (const auto& c : cases) {
    StoreFixture f;
    auto store = three_profiles(f, c.active);
    store->delete_profile(c.deleted);
    EXPECT_EQ(store->list_profiles(), (ProfileList{c.remaining, c.active_after})) << c.deleted;
    EXPECT_TRUE(saved(f)) << c.deleted;
    EXPECT_EQ(read_profile_store(read_file(f.config())), store->store_copy());
  }
}

TEST(Profiles, LastProfileStays) {
  StoreFixture f;
  auto store = f.load();
  write_file(f.config(), "marker");
  // The only profile is not removed, and nothing is saved.
  store->delete_profile("Default");
  EXPECT_EQ(store->list_profiles(), (ProfileList{{"Default"}, "Default"}));
  EXPECT_FALSE(saved(f));
}

TEST(Profiles, ProfileOperationsLeaveTheHistoryAlone) {
  StoreFixture f;
  auto store = three_profiles(f, "a");
  store->set_sensitivity(1);
  f.advance_ms(600);
  store->set_sensitivity(2);
  f.advance_ms(600);
  ASSERT_TRUE(store->undo().ok());
  ASSERT_EQ(store->undo_depth(), 1u);
  ASSERT_EQ(store->redo_depth(), 1u);
  // The clock moves past the snapshot window first, so any profile operation that did take a
  // snapshot would change the depths.
  f.advance_ms(600);

  store->create_profile("x");
  store->switch_profile("B");
  store->delete_profile("x");
  store->list_profiles();
  store->find_emote("none");
  EXPECT_EQ(store->undo_depth(), 1u);
  EXPECT_EQ(store->redo_depth(), 1u);
}

}  // namespace
}  // namespace gk
