// The image, frame and emote command bodies: answers, error texts, files in the
// frames folder, store changes and broadcasts.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "images/file_dialog.h"
#include "images/image_decoder.h"
#include "store/settings_manager.h"
#include "support/fakes.h"
#include "windows/window_manager.h"

namespace gk {
namespace {

namespace fs = std::filesystem;
using test::FakeApp;
using test::RecordedEvent;
using test::TempDir;

// Decodes by looking at the file's first bytes: "GOOD" decodes, anything else
// (or a missing file) fails. Records the formats it was asked for.
class FakeDecoder final : public ImageDecoder {
 public:
  // The format is recorded before the file is read, so calls for bad or missing files also show up
  // in formats.
  Status decode_file(const fs::path& path, ImageFormat format) override {
    formats.push_back(format);
    if (test::read_file(path).rfind("GOOD", 0) != 0) return Status::failure("bad image");
    return Status::success();
  }
  std::vector<ImageFormat> formats;
};

// Answers with whatever the test put in; a dialog dropped without an answer
// leaves the channel broken.
class FakeDialog final : public FileDialog {
 public:
  // Keeps only the latest call's filters and counts calls. With answer unset the promise is
  // destroyed unsatisfied when the function returns, so reading the future reports a broken
  // promise.
  std::future<std::optional<std::string>> open_file(std::vector<FileDialogFilter> f) override {
    filters = std::move(f);
    ++opened;
    std::promise<std::optional<std::string>> promise;
    auto future = promise.get_future();
    if (answer) promise.set_value(*answer);
    return future;
  }
  // Set to an empty inner optional, it stands for a dialog closed without choosing a file.
  std::optional<std::optional<std::string>> answer;  // unset: broken channel
  std::vector<FileDialogFilter> filters;
  int opened = 0;
};

class ImageCommands : public ::testing::Test {
 protected:
  // The app and the store both use the data folder under the temporary folder, and the window
  // manager shares the same store; state is built mutable, then held as const so commands only get
  // read access.
  void SetUp() override {
    app.data_dir = dir.path() / "data";
    app.decoder = &decoder;
    app.dialog = &dialog;
    settings = SettingsManager::load(dir.path() / "data", mono, wall, [](const std::string&) {});
    auto s = std::make_shared<AppState>();
    s->settings = settings;
    s->windows = std::make_shared<WindowManager>(app, settings);
    state = s;
  }

  fs::path frames() const { return dir.path() / "data" / "frames"; }
  // Files made here sit inside the frames folder, which is the only place the commands delete
  // from.
  fs::path make_frame(const std::string& name) {
    fs::create_directories(frames());
    test::write_file(frames() / name, "png");
    return frames() / name;
  }
  // Files made here sit beside the data folder, so commands must leave them on disk even when they
  // drop them from a list.
  fs::path make_outside(const std::string& name) {
    test::write_file(dir.path() / name, "png");
    return dir.path() / name;
  }
  // Serializes the store as it is at call time, so it must be called after the command under test.
  RecordedEvent settings_event() const { return {"settings-updated", serialize_settings(settings->current_settings())}; }
  // A new emote; ids come from the wall clock, so it moves on for each.
  std::string emote_id(const std::vector<std::string>& frames_of_emote = {}) {
    wall->now += 1;
    const Emote e = settings->add_emote();
    for (const auto& f : frames_of_emote) settings->append_emote_frame(e.id, f);
    return e.id;
  }
  // Paths in these tests hold no quote or backslash, so wrapping them in quotes matches the JSON
  // answer.
  static std::string quoted(const std::string& s) { return "\"" + s + "\""; }

  TempDir dir;
  FakeDecoder decoder;
  FakeDialog dialog;
  FakeApp app;
  std::shared_ptr<test::FakeMonotonicClock> mono = std::make_shared<test::FakeMonotonicClock>();
  std::shared_ptr<test::FakeWallClock> wall = std::make_shared<test::FakeWallClock>();
  std::shared_ptr<SettingsManager> settings;
  std::shared_ptr<const AppState> state;
};

// ------------------------------------------------------ validate and read

TEST_F(ImageCommands, ValidateAnswersThePathUnchangedOrTheOneErrorText) {
  test::write_file(dir.path() / "Shot.PNG", "GOOD");
  test::write_file(dir.path() / "bad.png", "JPEG");
  test::write_file(dir.path() / "pic.avif", "GOOD");
  test::write_file(dir.path() / "notes.txt", "GOOD");
  test::write_file(dir.path() / "noext", "GOOD");
  // A path with a "./" segment and an upper-case extension: it is accepted and answered exactly as
  // sent.
  const std::string odd = (dir.path() / "." / "Shot.PNG").string();

  const auto ok = commands::validate_image_path(app, odd);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.json(), quoted(odd));  // not normalised
  // Checked before the loop because the failing paths may also reach the decoder.
  EXPECT_EQ(decoder.formats, std::vector<ImageFormat>{ImageFormat::Png});

  // Bad content, an unsupported extension, a text file, no extension and a missing file all
  // produce the same single message.
  for (const char* name : {"bad.png", "pic.avif", "notes.txt", "noext", "missing.png"}) {
    const auto r = commands::validate_image_path(app, (dir.path() / name).string());
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), "Unsupported image format.") << name;
  }
  // Validation broadcasts nothing.
  EXPECT_TRUE(app.events.events().empty());
}

TEST_F(ImageCommands, ReadImageAsDataUrl) {
  // Neither the content nor the .jpg name is PNG, yet the answer below is still labelled
  // image/png.
  test::write_file(dir.path() / "photo.jpg", "\xff\xd8\xff");
  test::write_file(dir.path() / "empty.png", "");
  auto r = commands::read_image_as_data_url((dir.path() / "photo.jpg").string());
  ASSERT_TRUE(r.ok());
  // Three bytes give exactly four Base64 characters, so there is no padding.
  EXPECT_EQ(r.json(), "\"data:image/png;base64,/9j/\"");
  r = commands::read_image_as_data_url((dir.path() / "empty.png").string());
  // An empty file gives an empty payload after the comma, not an error.
  EXPECT_EQ(r.json(), "\"data:image/png;base64,\"");

  r = commands::read_image_as_data_url((dir.path() / "missing.png").string());
  // Errors are a fixed prefix followed by the system message and the OS error number.
  EXPECT_EQ(r.error(), "Could not read image: No such file or directory (os error 2)");
  r = commands::read_image_as_data_url(dir.path().string());
  EXPECT_EQ(r.error(), "Could not read image: Is a directory (os error 21)");
}

// ---------------------------------------------------- save_processed_frame

TEST_F(ImageCommands, SaveAcceptsDataUrlsAndBareBase64Alike) {
  // The part up to the comma is dropped; the file name carries the fake wall clock's value, so
  // bumping it by one gives the next name.
  const auto a = commands::save_processed_frame(app, "data:image/png;base64,iVBORw==");
  ASSERT_TRUE(a.ok()) << a.error();
  const fs::path first = frames() / "frame_1700000000000000000.png";
  EXPECT_EQ(a.json(), quoted(first.string()));
  // The decoded bytes are written as they are, with no re-encoding.
  EXPECT_EQ(test::read_file(first), "\x89PNG");

  app.wall.now += 1;
  const auto b = commands::save_processed_frame(app, "iVBORw==");
  const fs::path second = frames() / "frame_1700000000000000001.png";
  EXPECT_EQ(b.json(), quoted(second.string()));
  EXPECT_EQ(test::read_file(second), "\x89PNG");

  // Text after the last comma only; a trailing comma is an empty file.
  app.wall.now += 1;
  const auto c = commands::save_processed_frame(app, "junk,more junk,");
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(test::read_file(frames() / "frame_1700000000000000002.png"), "");
  // Saving a frame neither broadcasts nor changes the store.
  EXPECT_TRUE(app.events.events().empty());
}

TEST_F(ImageCommands, SaveBeforeTheEpochWritesFrameZeroReplacingIt) {
  // A clock before the epoch makes every name frame_0, so the second save overwrites the first and
  // only its content remains.
  app.wall.now = -1'000;
  ASSERT_TRUE(commands::save_processed_frame(app, "QUFB").ok());
  ASSERT_TRUE(commands::save_processed_frame(app, "Qg==").ok());
  EXPECT_EQ(test::read_file(frames() / "frame_0.png"), "B");
}

TEST_F(ImageCommands, SaveChecksDecodeFirstThenFolderThenWrite) {
  // Bad Base64: rejected before any folder is made, even without a data dir.
  app.data_dir.reset();
  auto r = commands::save_processed_frame(app, "data:image/png;base64,iVBORw");
  EXPECT_EQ(r.error(), "Could not decode edited image: missing padding");
  // The space in "iVBO Rw==" is at index 4, counted from the start of the Base64 text.
  r = commands::save_processed_frame(app, "iVBO Rw==");
  EXPECT_EQ(r.error(), "Could not decode edited image: invalid character at offset 4");

  // Valid text now reaches the folder step, which fails because data_dir is unset.
  r = commands::save_processed_frame(app, "iVBORw==");
  EXPECT_EQ(r.error(), "Could not resolve app data directory: unknown path");

  // A regular file where the data folder should be stops even root.
  test::write_file(dir.path() / "blocker", "");
  app.data_dir = dir.path() / "blocker";
  r = commands::save_processed_frame(app, "iVBORw==");
  EXPECT_EQ(r.error(), "Could not create frames folder: Not a directory (os error 20)");

  // A folder where the frame file should be.
  app.data_dir = dir.path() / "data";
  fs::create_directories(frames() / "frame_1700000000000000000.png");
  r = commands::save_processed_frame(app, "iVBORw==");
  EXPECT_EQ(r.error(), "Could not save edited image: Is a directory (os error 21)");
  // A failed save leaves no corrupt-config backup in the data folder.
  EXPECT_FALSE(fs::exists(dir.path() / "data" / "config.corrupt.json"));
}

TEST_F(ImageCommands, SaveReportsAFullDisk) {
  // A file size limit stands in for a full disk; SIGXFSZ is ignored so the
  // write fails with EFBIG instead of ending the process.
  const std::string big(4096, 'A');
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  // Both the limit and the handler are put back right after the call and before any assertion, so
  // a failing check cannot leave the process limited.
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered; the hard limit stays, so raising it back to the old value
  // afterwards is allowed.
  small.rlim_cur = 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  const auto r = commands::save_processed_frame(app, big);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(r.error(), "Could not save edited image: File too large (os error 27)");
}

// ---------------------------------------------------------- pick_image_file

TEST_F(ImageCommands, PickImageFileAnswers) {
  test::write_file(dir.path() / "me.png", "GOOD");
  test::write_file(dir.path() / "me.bmp", "GOOD");
  test::write_file(dir.path() / "broken.png", "JPEG");
  test::write_file(dir.path() / "spaced name.png", "GOOD");
  const struct {
    std::optional<std::optional<std::string>> answer;
    bool ok;
    std::string text;
  } cases[] = {
      {std::nullopt, false, "Dialog was closed unexpectedly."},
      {std::optional<std::string>{}, false, "No file selected."},
      {(dir.path() / "me.png").string(), true, quoted((dir.path() / "me.png").string())},
      // The filter only narrows the listing: another accepted format still counts.
      {(dir.path() / "me.bmp").string(), true, quoted((dir.path() / "me.bmp").string())},
      {"file://" + (dir.path() / "spaced%20name.png").string(), true,
       quoted((dir.path() / "spaced name.png").string())},
      {(dir.path() / "broken.png").string(), false, "Unsupported image format."},
      {"https://example.org/me.png", false, "Unsupported image format."},
  };
  // The dialog is reused across cases and keeps only the latest filters, which the checks after
  // the loop read.
  for (const auto& c : cases) {
    dialog.answer = c.answer;
    const auto r = commands::pick_image_file(app);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    EXPECT_EQ(c.ok ? r.json() : r.error(), c.text);
  }
  // Exactly one filter is offered, and it lists only png.
  ASSERT_EQ(dialog.filters.size(), 1u);
  EXPECT_EQ(dialog.filters[0].name, "PNG Image");
  EXPECT_EQ(dialog.filters[0].extensions, std::vector<std::string>{"png"});
}

TEST_F(ImageCommands, PickedPathWithoutTextFormIsAnsweredWithReplacementCharacters) {
  // The file name holds a byte that is not valid UTF-8; the real file is found and validated, but
  // the answer carries the UTF-8 replacement character in its place.
  const fs::path odd = dir.path() / "bad\xff.png";
  test::write_file(odd, "GOOD");
  dialog.answer = std::optional<std::string>(odd.string());
  const auto r = commands::pick_image_file(app);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.json(), quoted((dir.path() / "bad\xef\xbf\xbd.png").string()));
}

// ------------------------------------------------------------ frame lists

TEST_F(ImageCommands, AppendStoresAnyPathAndBroadcasts) {
  // Paths are stored without any existence check, and a duplicate is kept as a second entry.
  ASSERT_TRUE(commands::append_idle_frame(app, *state, "/nowhere/a.png").ok());
  ASSERT_TRUE(commands::append_idle_frame(app, *state, "/nowhere/a.png").ok());
  ASSERT_TRUE(commands::append_talking_frame(app, *state, "b.png").ok());
  const Settings s = settings->current_settings();
  EXPECT_EQ(s.idleFrames, (std::vector<std::string>{"/nowhere/a.png", "/nowhere/a.png"}));
  EXPECT_EQ(s.talkingFrames, std::vector<std::string>{"b.png"});
  // Each append broadcasts once, and the last broadcast carries the final settings.
  EXPECT_EQ(app.events.names(), std::vector<std::string>(3, "settings-updated"));
  EXPECT_EQ(app.events.events().back(), settings_event());
}

// Bundles the idle and talking variants so each list test runs the same steps on both; append goes
// straight to the store, bypassing commands and broadcasts.
struct ListCase {
  const char* name;
  std::function<CommandResult(AppHandle&, const AppState&, std::uint64_t)> remove;
  std::function<CommandResult(AppHandle&, const AppState&, std::uint64_t, const std::string&)> replace;
  std::function<void(SettingsManager&, const std::string&)> append;
  std::function<std::vector<std::string>(const Settings&)> list;
};

std::vector<ListCase> list_cases() {
  return {
      {"idle", commands::remove_idle_frame, commands::replace_idle_frame,
       [](SettingsManager& s, const std::string& p) { s.append_idle_frame(p); },
       [](const Settings& s) { return s.idleFrames; }},
      {"talking", commands::remove_talking_frame, commands::replace_talking_frame,
       [](SettingsManager& s, const std::string& p) { s.append_talking_frame(p); },
       [](const Settings& s) { return s.talkingFrames; }},
  };
}

TEST_F(ImageCommands, RemovingAndReplacingDeleteOnlyOwnedFiles) {
  for (const ListCase& c : list_cases()) {
    SCOPED_TRACE(c.name);
    // Appended in order owned, kept, owned2, giving indices 0, 1 and 2.
    const fs::path owned = make_frame(std::string("owned_") + c.name + ".png");
    const fs::path kept = make_outside(std::string("kept_") + c.name + ".png");
    const fs::path owned2 = make_frame(std::string("owned2_") + c.name + ".png");
    c.append(*settings, owned.string());
    c.append(*settings, kept.string());
    c.append(*settings, owned2.string());
    app.events.clear();

    ASSERT_TRUE(c.remove(app, *state, 1).ok());  // the outside file: listed no more, still there
    EXPECT_TRUE(fs::exists(kept));
    // Once index 1 is gone the list is owned then owned2, so index 0 is now the owned file, and it
    // is deleted.
    ASSERT_TRUE(c.remove(app, *state, 0).ok());
    EXPECT_FALSE(fs::exists(owned));
    EXPECT_EQ(c.list(settings->current_settings()), std::vector<std::string>{owned2.string()});

    // Replacing deletes the file previously at that index, because it lies in the frames folder.
    ASSERT_TRUE(c.replace(app, *state, 0, "/new.png").ok());
    EXPECT_FALSE(fs::exists(owned2));
    EXPECT_EQ(c.list(settings->current_settings()), std::vector<std::string>{"/new.png"});
    // Two removes and one replace give three broadcasts; the appends went to the store directly,
    // and events were cleared after them.
    EXPECT_EQ(app.events.names(), std::vector<std::string>(3, "settings-updated"));
    EXPECT_EQ(app.events.events().back(), settings_event());
  }
}

TEST_F(ImageCommands, ReplacingAnEntryByItsOwnPathKeepsTheFile) {
  const fs::path frame = make_frame("same.png");
  settings->append_idle_frame(frame.string());
  settings->append_talking_frame(frame.string());
  const std::string id = emote_id({frame.string()});
  // Replacing an entry with its own path must not delete the file, for the idle, talking and emote
  // lists alike.
  ASSERT_TRUE(commands::replace_idle_frame(app, *state, 0, frame.string()).ok());
  ASSERT_TRUE(commands::replace_talking_frame(app, *state, 0, frame.string()).ok());
  ASSERT_TRUE(commands::replace_emote_frame(app, *state, id, 0, frame.string()).ok());
  EXPECT_TRUE(fs::exists(frame));
  EXPECT_EQ(settings->current_settings().idleFrames, std::vector<std::string>{frame.string()});
}

TEST_F(ImageCommands, IndexOutOfRangeChangesNothingButStillSavesAndBroadcasts) {
  for (const ListCase& c : list_cases()) {
    SCOPED_TRACE(c.name);
    const fs::path owned = make_frame(std::string("f_") + c.name + ".png");
    c.append(*settings, owned.string());
    const auto before = c.list(settings->current_settings());
    // The config file is deleted first so that its return shows even a command that changes
    // nothing saves again.
    fs::remove(settings->config_path());
    app.events.clear();
    // 1 is just past the end of this one-entry list; the largest index is expected to behave the
    // same.
    for (std::uint64_t index : {std::uint64_t{1}, std::uint64_t{UINT64_MAX}}) {
      EXPECT_EQ(c.remove(app, *state, index).json(), "null");
      EXPECT_EQ(c.replace(app, *state, index, "/x.png").json(), "null");
    }
    EXPECT_TRUE(fs::exists(owned));
    EXPECT_EQ(c.list(settings->current_settings()), before);
    EXPECT_TRUE(fs::exists(settings->config_path()));  // the update step saved
    // Two indices times remove and replace give four broadcasts.
    EXPECT_EQ(app.events.names(), std::vector<std::string>(4, "settings-updated"));
  }
}

// ------------------------------------------------------------------ emotes

TEST_F(ImageCommands, AddEmoteAnswersTheNewEmoteAndBroadcasts) {
  const auto r = commands::add_emote(app, *state);
  ASSERT_TRUE(r.ok());
  const auto emotes = settings->current_settings().emotes;
  ASSERT_EQ(emotes.size(), 1u);
  // The answer is the serialized new emote, equal to the one the store now holds.
  EXPECT_EQ(r.json(), serialize_emote(emotes[0]));
  EXPECT_EQ(app.events.events(), std::vector<RecordedEvent>{settings_event()});
}

TEST_F(ImageCommands, EmoteFramesFollowTheListRules) {
  const fs::path a = make_frame("e_a.png"), b = make_frame("e_b.png");
  const fs::path outside = make_outside("e_out.png");
  const std::string id = emote_id();
  ASSERT_TRUE(commands::append_emote_frame(app, *state, id, a.string()).ok());
  ASSERT_TRUE(commands::append_emote_frame(app, *state, id, outside.string()).ok());
  ASSERT_TRUE(commands::append_emote_frame(app, *state, id, b.string()).ok());
  // Index 1 is the outside file, so replacing it leaves it on disk.
  ASSERT_TRUE(commands::replace_emote_frame(app, *state, id, 1, "/n.png").ok());
  EXPECT_TRUE(fs::exists(outside));
  // Index 0 is a, inside the frames folder, so removing it deletes the file.
  ASSERT_TRUE(commands::remove_emote_frame(app, *state, id, 0).ok());
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(settings->find_emote(id)->framePaths, (std::vector<std::string>{"/n.png", b.string()}));

  // An id that matches no emote, or an index past the end: nothing changes or
  // is deleted, but the broadcast still follows.
  app.events.clear();
  EXPECT_EQ(commands::replace_emote_frame(app, *state, "emote_0", 1, "/z.png").json(), "null");
  EXPECT_EQ(commands::remove_emote_frame(app, *state, "emote_0", 0).json(), "null");
  // Index 2 is past the end of the two-frame list.
  EXPECT_EQ(commands::remove_emote_frame(app, *state, id, 2).json(), "null");
  EXPECT_TRUE(fs::exists(b));
  EXPECT_EQ(settings->find_emote(id)->framePaths, (std::vector<std::string>{"/n.png", b.string()}));
  EXPECT_EQ(app.events.names(), std::vector<std::string>(3, "settings-updated"));
}

TEST_F(ImageCommands, DeleteEmoteRemovesItsOwnedFilesAfterTheStoreChange) {
  const fs::path a = make_frame("d_a.png"), b = make_frame("d_b.png"), c = make_frame("d_c.png");
  const fs::path outside = make_outside("d_out.png");
  // The other emote also lists a, yet deleting the first emote still deletes a: only the folder
  // decides, not whether another emote uses the file.
  const std::string id = emote_id({a.string(), b.string(), c.string(), outside.string()});
  const std::string other = emote_id({a.string()});
  ASSERT_TRUE(commands::delete_emote(app, *state, id).ok());
  EXPECT_FALSE(settings->find_emote(id).has_value());
  EXPECT_TRUE(settings->find_emote(other).has_value());
  for (const auto& p : {a, b, c}) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(app.events.events(), std::vector<RecordedEvent>{settings_event()});

  app.events.clear();
  // An unknown id still answers null and broadcasts once.
  EXPECT_EQ(commands::delete_emote(app, *state, "emote_missing").json(), "null");
  EXPECT_EQ(app.events.names(), std::vector<std::string>{"settings-updated"});
}

TEST_F(ImageCommands, RenameTrimsAndIgnoresBlankNames) {
  const std::string id = emote_id();
  // Profiles and undo depth are saved first so blank names can be shown to leave no change and no
  // history entry.
  const ProfileStore before = settings->store_copy();
  const std::size_t depth = settings->undo_depth();
  for (const char* blank : {"", "   ", "\t\n", "\xe3\x80\x80"}) {  // U+3000 ideographic space
    EXPECT_EQ(commands::rename_emote(app, *state, id, blank).json(), "null");
  }
  EXPECT_TRUE(app.events.events().empty());
  EXPECT_EQ(settings->undo_depth(), depth);
  EXPECT_EQ(settings->store_copy().profiles, before.profiles);

  mono->advance_ms(1000);
  // The trailing no-break space is trimmed too, so whitespace beyond ASCII counts.
  ASSERT_TRUE(commands::rename_emote(app, *state, id, "  Wave \xc2\xa0").ok());
  EXPECT_EQ(settings->find_emote(id)->name, "Wave");
  EXPECT_EQ(app.events.events(), std::vector<RecordedEvent>{settings_event()});
}

TEST_F(ImageCommands, DurationIsClampedAsUnsigned) {
  const std::string id = emote_id();
  // Durations are unsigned 32-bit and clamped to 200..10000; 4294967295 lands at 10000 instead of
  // wrapping to a small value.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 200}, {199, 200}, {200, 200}, {1500, 1500}, {10000, 10000}, {10001, 10000}, {4294967295u, 10000}};
  for (const auto& [sent, stored] : cases) {
    ASSERT_TRUE(commands::set_emote_duration(app, *state, id, sent).ok());
    EXPECT_EQ(settings->find_emote(id)->durationMs, stored) << sent;
  }
  // Every call broadcasts, including those that store an unchanged value.
  EXPECT_EQ(app.events.names().size(), std::size(cases));
}

TEST_F(ImageCommands, HotkeyDigitIsStoredAsSent) {
  const std::string id = emote_id();
  const std::string other = emote_id();
  settings->set_emote_hotkey(other, 3);
  // 12 is stored although it is more than one digit.
  ASSERT_TRUE(commands::set_emote_hotkey(app, *state, id, 12).ok());
  EXPECT_EQ(settings->find_emote(id)->hotkeyDigit, std::optional<std::uint8_t>(12));
  // Giving id digit 3 leaves other with digit 3 as well, so two emotes may share one.
  ASSERT_TRUE(commands::set_emote_hotkey(app, *state, id, 3).ok());
  EXPECT_EQ(settings->find_emote(other)->hotkeyDigit, std::optional<std::uint8_t>(3));
  // nullopt clears the digit.
  ASSERT_TRUE(commands::set_emote_hotkey(app, *state, id, std::nullopt).ok());
  EXPECT_FALSE(settings->find_emote(id)->hotkeyDigit.has_value());
  EXPECT_EQ(app.events.events().back(), settings_event());
}

TEST_F(ImageCommands, TriggerEmote) {
  const std::string empty = emote_id();
  // Frame order is kept as given, and the quote in a path is escaped in the payload.
  const std::string full = emote_id({"/b.png", "/a \"q\".png"});
  settings->set_emote_duration(full, 750);
  app.events.clear();

  // An emote with no frames and an unknown id are errors, and neither broadcasts.
  auto r = commands::trigger_emote(app, *state, empty);
  EXPECT_EQ(r.error(), "This emote has no images yet.");
  r = commands::trigger_emote(app, *state, "emote_404");
  EXPECT_EQ(r.error(), "That emote no longer exists.");
  EXPECT_TRUE(app.events.events().empty());

  // Triggering sends only emote-triggered, carrying the frames and duration, and no settings
  // broadcast.
  r = commands::trigger_emote(app, *state, full);
  EXPECT_EQ(r.json(), "null");
  EXPECT_EQ(app.events.events(),
            (std::vector<RecordedEvent>{
                {"emote-triggered", R"({"framePaths":["/b.png","/a \"q\".png"],"durationMs":750})"}}));
}

}  // namespace
}  // namespace gk
