// config.json: load, migration, backup and save.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "store/settings_records.h"
#include "store_test_support.h"

namespace gk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::StoreFixture;
using test::write_file;

// These are the exact log lines the store sends through the fixture's callback. The tests compare
// the whole captured list, so any extra or reworded line fails them.
const char* const kCorrupt = "config.json was corrupt, backing up and using defaults";
const char* const kMigrating = "Migrating pre-v1.2 config into a \"Default\" profile.";

using Lines = std::vector<std::string>;

// Loading into a folder that does not exist creates every missing level, writes the default store
// and logs nothing. Loading takes no undo snapshot, so the depth starts at 0.
TEST(ConfigFileLoad, FirstStartWritesTheDefaults) {
  StoreFixture f;
  const fs::path folder = f.dir.path() / "a" / "b" / "com.glimmerkite.app";
  auto manager = f.load(folder);
  EXPECT_EQ(*f.lines, Lines{});
  EXPECT_EQ(read_file(folder / "config.json"), write_profile_store_file(ProfileStore::defaults()));
  EXPECT_FALSE(fs::exists(folder / "config.corrupt.json"));
  EXPECT_EQ(manager->config_path(), folder / "config.json");
  EXPECT_EQ(manager->store_copy(), ProfileStore::defaults());
  EXPECT_EQ(manager->undo_depth(), 0u);
}

TEST(ConfigFileLoad, UnusableTextIsBackedUpAndReplacedByDefaults) {
  // Each entry is text the loader must reject as a whole: empty or blank input, a top level that
  // is not an object, text after the object, a key given twice, a number field holding a string,
  // and undecodable bytes.
  const std::string cases[] = {
      "",
      "  \n\t ",
      "\xEF\xBB\xBF{\"activeProfile\": \"Default\", \"profiles\": {}}",
      "[1, 2, 3]",
      "{\"activeProfile\": \"A\", \"profiles\": {}} {}",
      "{\"activeProfile\": \"A\", \"profiles\": {}}x",
      "{\"theme\": \"\xC3\x28\"}",
      "\xFF\xFE{}",
      "{\"sensitivityThreshold\": \"loud\"}",
      "{\"theme\": \"a\", \"theme\": \"b\"}",
      "null",
  };
  // A fresh fixture is used for each case, so one case's backup or log line cannot leak into the
  // next.
  for (const std::string& text : cases) {
    StoreFixture f;
    write_file(f.config(), text);
    auto manager = f.load();
    EXPECT_EQ(*f.lines, Lines{kCorrupt}) << text;
    // The backup keeps the rejected text byte for byte, and config.json is then rewritten with the
    // defaults.
    EXPECT_EQ(read_file(f.backup()), text);
    EXPECT_EQ(read_file(f.config()), write_profile_store_file(ProfileStore::defaults()));
    EXPECT_EQ(manager->store_copy(), ProfileStore::defaults());
  }
}

// The JSON library stops reading at a NUL byte; the file's text goes on past
// it, so only whitespace may follow the store, NUL included.
TEST(ConfigFileLoad, OnlyWhitespaceMayFollowTheStore) {
  const std::string store = R"({"activeProfile": "Stream", "profiles": {"Default": {}, "Stream": {}}})";
  const std::string single = R"({"sensitivityThreshold": 50})";
  using namespace std::string_literals;
  struct Case {
    std::string text;
    bool loads;
  };
  // NUL bytes or junk are placed around the store, and only the case with trailing ASCII
  // whitespace may load. Even the old single-profile form is rejected rather than migrated once a
  // NUL follows it.
  const Case cases[] = {
      {store + "\0"s, false},
      {store + "\0garbage"s, false},
      {store + "\0\0\n"s, false},
      {store + " \0"s, false},
      {"\0"s + store, false},
      {store + "garbage", false},
      {single + "\0garbage"s, false},
      {store + " \t\r\n  ", true},
  };
  for (const Case& c : cases) {
    // PrintToString escapes the NUL bytes, so a failing case stays readable in the test output.
    SCOPED_TRACE(::testing::PrintToString(c.text));
    StoreFixture f;
    write_file(f.config(), c.text);
    auto manager = f.load();
    if (c.loads) {
      EXPECT_EQ(*f.lines, Lines{});
      EXPECT_FALSE(fs::exists(f.backup()));
      // A loaded case keeps the written active name and both profiles, which shows the trailing
      // whitespace was ignored rather than the store being replaced by defaults.
      EXPECT_EQ(manager->store_copy().activeProfile, "Stream");
      EXPECT_EQ(manager->store_copy().profiles.size(), 2u);
    } else {
      EXPECT_EQ(*f.lines, Lines{kCorrupt});
      EXPECT_EQ(read_file(f.backup()), c.text);
      EXPECT_EQ(read_file(f.config()), write_profile_store_file(ProfileStore::defaults()));
      EXPECT_EQ(manager->store_copy(), ProfileStore::defaults());
    }
  }
}

TEST(ConfigFileLoad, UnreadableFileIsBackedUp) {
  StoreFixture f;
  fs::create_directory(f.config());  // cannot be read as a file
  auto manager = f.load();
  EXPECT_EQ(*f.lines, Lines{kCorrupt});
  // The directory itself is moved to the backup name, and a regular config.json holding the
  // defaults takes its place.
  EXPECT_TRUE(fs::is_directory(f.backup()));
  EXPECT_EQ(read_file(f.config()), write_profile_store_file(ProfileStore::defaults()));
}

TEST(ConfigFileLoad, SingleProfileFormIsMigrated) {
  StoreFixture f;
  // The old form holds the settings at the top level. Unknown keys such as oldKey are dropped, and
  // the original text still goes to the backup.
  const std::string old = R"({"sensitivityThreshold": 50, "idleImagePath": "/img/idle.png", "oldKey": true})";
  write_file(f.config(), old);
  auto manager = f.load();
  // Migration logs its own message instead of kCorrupt.
  EXPECT_EQ(*f.lines, Lines{kMigrating});
  EXPECT_EQ(read_file(f.backup()), old);

  Settings expected;
  expected.sensitivityThreshold = 50;
  expected.idleImagePath = "/img/idle.png";
  // The frame list is filled from the single image path, the same filling the frame-list test
  // shows for stored profiles.
  expected.idleFrames = {"/img/idle.png"};
  // The expected store is default-constructed, so the migrated settings sit under the name
  // "Default" and the active name is the store's default.
  ProfileStore store;
  store.profiles.emplace("Default", expected);
  EXPECT_EQ(manager->store_copy(), store);
  EXPECT_EQ(read_file(f.config()), write_profile_store_file(store));
}

TEST(ConfigFileLoad, StoreWithOneBadProfileBecomesOneDefaultProfile) {
  StoreFixture f;
  // One entry of the profiles map fails to read, so the whole store is replaced. The test expects
  // the migration message, a backup of the original and the default store, and the Main profile is
  // not kept.
  const std::string text =
      R"({"activeProfile": "Main", "profiles": {"Main": {"theme": "x"}, "Loud": {"sensitivityThreshold": 300}}})";
  write_file(f.config(), text);
  auto manager = f.load();
  EXPECT_EQ(*f.lines, Lines{kMigrating});
  EXPECT_EQ(read_file(f.backup()), text);
  EXPECT_EQ(manager->store_copy(), ProfileStore::defaults());
}

TEST(ConfigFileLoad, FrameListsAreFilledForEveryProfile) {
  StoreFixture f;
  write_file(f.config(), R"({"activeProfile": "A", "profiles": {
      "A": {"idleImagePath": "/a/idle.png", "talkingImagePath": "/a/talk.png"},
      "B": {"idleImagePath": "/b/idle.png", "talkingImagePath": "/b/talk.png", "talkingFrames": ["/b/t1.png"]},
      "C": {"idleImagePath": null}}})");
  // A has neither list and gets one-element lists from its two paths. B keeps its own
  // talkingFrames rather than its talkingImagePath. C's null path leaves its idle list empty.
  auto manager = f.load();
  EXPECT_EQ(*f.lines, Lines{});
  const ProfileStore store = manager->store_copy();
  const Settings& a = store.profiles.at("A");
  EXPECT_EQ(a.idleFrames, std::vector<std::string>{"/a/idle.png"});
  EXPECT_EQ(a.talkingFrames, std::vector<std::string>{"/a/talk.png"});
  EXPECT_EQ(a.idleImagePath, "/a/idle.png");
  const Settings& b = store.profiles.at("B");
  EXPECT_EQ(b.idleFrames, std::vector<std::string>{"/b/idle.png"});
  EXPECT_EQ(b.talkingFrames, std::vector<std::string>{"/b/t1.png"});
  EXPECT_TRUE(store.profiles.at("C").idleFrames.empty());
  // Reading config.json back gives the filled store, so the filled lists were saved during the
  // load.
  EXPECT_EQ(read_profile_store(read_file(f.config())), store);
}

TEST(ConfigFileLoad, RewritesTheFileInItsOwnForm) {
  StoreFixture f;
  // Unknown keys dropped, missing keys filled, numbers in their written form,
  // and an active name that matches no profile kept as it is.
  write_file(f.config(),
             R"({"zoom": 3, "profiles": {"A": {"characterWindow": {"opacity": 1, "x": 1e1}, "extra": [1]}},)"
             R"( "activeProfile": "Nobody"})");
  // Loading a readable store still rewrites it: x written as 1e1 comes back as 10, and the zoom
  // and extra keys are gone. No backup is made because nothing was rejected.
  auto manager = f.load();
  EXPECT_EQ(*f.lines, Lines{});
  ProfileStore expected;
  expected.activeProfile = "Nobody";
  Settings a;
  a.characterWindow.x = 10.0;
  expected.profiles.emplace("A", a);
  EXPECT_EQ(read_file(f.config()), write_profile_store_file(expected));
  EXPECT_EQ(read_file(f.config()).find("zoom"), std::string::npos);
  EXPECT_FALSE(fs::exists(f.backup()));
}

TEST(ConfigFileLoad, SecondBackupReplacesTheFirst) {
  StoreFixture f;
  // Text that is not JSON counts as corrupt, so each of the two loads backs it up.
  write_file(f.config(), "first");
  f.load();
  write_file(f.config(), "second");
  f.load();
  // The second backup overwrites the first instead of failing or choosing a new name.
  EXPECT_EQ(read_file(f.backup()), "second");
  EXPECT_EQ(*f.lines, (Lines{kCorrupt, kCorrupt}));
}

TEST(ConfigFileLoad, FolderThatCannotBeMadeLeavesTheStoreInMemory) {
  StoreFixture f;
  write_file(f.dir.path() / "plain-file", "x");
  // The parent is a regular file, so the folder cannot be made. The load still returns a working
  // manager with the defaults, after logging the folder failure and then the failed write.
  auto manager = f.load(f.dir.path() / "plain-file" / "app");
  EXPECT_EQ(*f.lines, (Lines{"Could not create app-data dir: Not a directory (os error 20)",
                             "Failed to write config.json: Not a directory (os error 20)"}));
  EXPECT_EQ(manager->store_copy(), ProfileStore::defaults());
  // Changes still apply in memory. Each change tries to save again and logs the same write error.
  manager->set_sensitivity(90);
  EXPECT_EQ(manager->current_settings().sensitivityThreshold, 90);
  EXPECT_EQ(f.lines->back(), "Failed to write config.json: Not a directory (os error 20)");

  StoreFixture g;
  write_file(g.dir.path() / "taken", "x");
  // Here the folder path itself names an existing file, which gives a different error text.
  g.load(g.dir.path() / "taken");
  EXPECT_EQ(g.lines->front(), "Could not create app-data dir: File exists (os error 17)");
}

// A save replaces config.json as a whole: whatever fails on the way, the file
// holds the previous complete store and no temporary file stays behind.
TEST(ConfigFileSave, FailedWriteKeepsThePreviousFile) {
  StoreFixture f;
  auto manager = f.load();
  manager->set_sensitivity(40);
  const std::string before = read_file(f.config());
  const fs::path temp = f.dir.path() / "config.json.tmp";

  // A directory at the temporary path makes the save fail before config.json is touched.
  fs::create_directory(temp);
  f.lines->clear();
  manager->set_sensitivity(41);
  EXPECT_EQ(*f.lines, Lines{"Failed to write config.json: Is a directory (os error 21)"});
  EXPECT_EQ(read_file(f.config()), before);
  EXPECT_TRUE(fs::is_directory(temp));  // not ours to remove

  // With the path free again, the next save succeeds and no temporary file remains.
  fs::remove(temp);
  f.lines->clear();
  manager->set_sensitivity(42);
  EXPECT_EQ(*f.lines, Lines{});
  EXPECT_EQ(read_profile_store(read_file(f.config()))->profiles.at("Default").sensitivityThreshold, 42);
  EXPECT_FALSE(fs::exists(temp));
}

TEST(ConfigFileSave, DiskFullMidWriteKeepsThePreviousFile) {
  StoreFixture f;
  auto manager = f.load();
  manager->set_sensitivity(40);
  const std::string before = read_file(f.config());
  // The 200-byte limit has to fall inside the new file's text, or the write would not stop part
  // way.
  ASSERT_GT(before.size(), 200u);

  // In a child process: the file size limit stops the write part way.
  const auto save_with_small_limit = [&] {
    // Without ignoring this signal, going over the size limit would end the child process instead
    // of making the write return an error.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = 200;
    setrlimit(RLIMIT_FSIZE, &limit);
    f.lines->clear();
    manager->set_sensitivity(99);
    const bool ok = *f.lines == Lines{"Failed to write config.json: File too large (os error 27)"} &&
                    read_file(f.config()) == before && !fs::exists(f.dir.path() / "config.json.tmp") &&
                    manager->current_settings().sensitivityThreshold == 99;
    std::exit(ok ? 0 : 1);
  };
  // EXPECT_EXIT runs the lambda in a child process, so the lowered limit stays out of the rest of
  // the run. The empty pattern accepts any error output.
  EXPECT_EXIT(save_with_small_limit(), ::testing::ExitedWithCode(0), "");
}

TEST(ConfigFileSave, ReadOnlyConfigKeepsItsContent) {
  StoreFixture f;
  auto manager = f.load();
  const std::string before = read_file(f.config());
  // The folder is open to every user, so a temporary file could be made there; only config.json
  // itself is read-only.
  fs::permissions(f.dir.path(), fs::perms::all);
  fs::permissions(f.config(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  // Permission bits do not stop root, so the child drops to an ordinary user
  // who may write the folder but not the file.
  const auto save_as_ordinary_user = [&] {
    // Exit code 2 marks a failed switch of user, so that failure cannot pass as a successful save
    // check.
    if (geteuid() == 0 && setuid(65534) != 0) std::exit(2);
    f.lines->clear();
    manager->set_sensitivity(99);
    const bool ok = *f.lines == Lines{"Failed to write config.json: Permission denied (os error 13)"} &&
                    read_file(f.config()) == before && !fs::exists(f.dir.path() / "config.json.tmp");
    std::exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(save_as_ordinary_user(), ::testing::ExitedWithCode(0), "");
}

TEST(ConfigFileSave, KeepsLinkAndFileMode) {
  StoreFixture f;
  const fs::path real = f.dir.path() / "real.json";
  write_file(real, R"({"activeProfile": "Default", "profiles": {}})");
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  // config.json is a link to real.json, whose store has no Default profile yet.
  fs::create_symlink(real, f.config());
  auto manager = f.load();
  // The first update creates the missing active profile, and the save writes into the link's
  // target.
  manager->set_noise_gate(9);
  EXPECT_TRUE(fs::is_symlink(f.config()));
  EXPECT_EQ(read_profile_store(read_file(real))->profiles.at("Default").noiseGateThreshold, 9);
  // The target keeps its owner-only read and write mode after the save replaced its content.
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(*f.lines, Lines{});
}

}  // namespace
}  // namespace gk
