// The frames folder: which files the program owns and may delete, frame file
// names, and the text forms of paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "images/frame_files.h"
#include "support/fakes.h"

namespace gk {
namespace {

namespace fs = std::filesystem;
using test::FakeApp;
using test::TempDir;

// Names are "frame_", the nanosecond count and ".png". Negative counts are clamped to 0, so -5 and
// 0 give the same name. frames_folder appends "frames" to the data directory.
TEST(FrameFiles, FileNamesUseWallClockNanoseconds) {
  EXPECT_EQ(frame_file_name(1'700'000'000'123'456'789), "frame_1700000000123456789.png");
  EXPECT_EQ(frame_file_name(0), "frame_0.png");
  EXPECT_EQ(frame_file_name(-5), "frame_0.png");  // before 1970
  EXPECT_EQ(frames_folder("/data/app"), fs::path("/data/app/frames"));
}

// Containment is decided by whole path components, not by text prefix. "/d/frames-old" and
// "/d/framesX" begin with the text "/d/frames" yet are outside. A trailing slash on the folder
// changes nothing. The folder itself does not count as inside itself.
TEST(FrameFiles, InsideIsDecidedComponentByComponent) {
  const struct {
    const char* file;
    const char* folder;
    bool inside;
  } cases[] = {
      {"/d/frames/a.png", "/d/frames", true},
      {"/d/frames/sub/a.png", "/d/frames", true},
      {"/d/frames/a.png", "/d/frames/", true},
      {"/d/frames-old/a.png", "/d/frames", false},
      {"/d/framesX", "/d/frames", false},
      {"/d/frames", "/d/frames", false},
      {"/d/a.png", "/d/frames", false},
      {"/e/frames/a.png", "/d/frames", false},
      {"/", "/d/frames", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_is_inside(c.file, c.folder), c.inside) << c.file << " in " << c.folder;
  }
}

class OwnedFiles : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary tree with data/frames already created, and the fake app's
  // data_dir points at data, which is where delete_frame_file_if_owned looks for the frames
  // folder.
  void SetUp() override {
    app.data_dir = dir.path() / "data";
    fs::create_directories(frames());
  }
  fs::path frames() const { return dir.path() / "data" / "frames"; }
  // Creates any missing parent folders, writes a one-byte file and returns its path, so the test
  // can later check whether the file still exists.
  fs::path make(const fs::path& p) {
    fs::create_directories(p.parent_path());
    test::write_file(p, "x");
    return p;
  }

  TempDir dir;
  FakeApp app;
};

TEST_F(OwnedFiles, DeletesOnlyFilesInsideTheFramesFolder) {
  const fs::path inside = make(frames() / "frame_1.png");
  const fs::path nested = make(frames() / "sub" / "frame_2.png");
  const fs::path sibling = make(dir.path() / "data" / "frames-old" / "frame_3.png");
  const fs::path beside = make(dir.path() / "data" / "config.json");
  const fs::path elsewhere = make(dir.path() / "pictures" / "me.png");

  delete_frame_file_if_owned(app, inside.string());
  delete_frame_file_if_owned(app, nested.string());
  delete_frame_file_if_owned(app, sibling.string());
  delete_frame_file_if_owned(app, beside.string());
  delete_frame_file_if_owned(app, elsewhere.string());
  // ".." that leads out of the folder, and one that stays inside it.
  delete_frame_file_if_owned(app, (frames() / ".." / "config.json").string());
  // This path climbs from sub past frames into data and then into frames-old, so once resolved it
  // names the sibling file, which must survive.
  delete_frame_file_if_owned(app, (frames() / "sub" / ".." / ".." / "frames-old" / "frame_3.png").string());

  EXPECT_FALSE(fs::exists(inside));
  EXPECT_FALSE(fs::exists(nested));
  EXPECT_TRUE(fs::exists(sibling));
  EXPECT_TRUE(fs::exists(beside));
  EXPECT_TRUE(fs::exists(elsewhere));

  const fs::path again = make(frames() / "frame_4.png");
  // The text passes through sub and back up with "..", but it resolves inside frames, so the file
  // is removed. Ownership is judged on the resolved path, not on the text given.
  delete_frame_file_if_owned(app, (frames() / "sub" / ".." / "frame_4.png").string());
  EXPECT_FALSE(fs::exists(again));
}

// Only files are removed: an empty folder inside frames is passed and must still exist afterwards.
TEST_F(OwnedFiles, AFolderInsideIsNeverRemoved) {
  const fs::path empty = frames() / "empty";
  fs::create_directories(empty);
  delete_frame_file_if_owned(app, empty.string());
  EXPECT_TRUE(fs::is_directory(empty));
}

TEST_F(OwnedFiles, SymlinksAreResolvedBeforeDeciding) {
  // A link inside the folder that points outside: the target is not owned.
  const fs::path outside = make(dir.path() / "pictures" / "me.png");
  // create_symlink takes the target first and the new link second, so link.png inside frames
  // points at the picture outside.
  fs::create_symlink(outside, frames() / "link.png");
  delete_frame_file_if_owned(app, (frames() / "link.png").string());
  EXPECT_TRUE(fs::exists(outside));

  // A link outside that points at a frame: the frame itself is removed.
  const fs::path frame = make(frames() / "frame_5.png");
  fs::create_symlink(frame, dir.path() / "shortcut.png");
  delete_frame_file_if_owned(app, (dir.path() / "shortcut.png").string());
  EXPECT_FALSE(fs::exists(frame));

  // A frames folder that is itself a link: files reached through it are owned.
  TempDir real;
  // The real frames folder is removed and replaced by a directory link to a second temporary
  // folder. The file is then named by its real path, not through frames, and is still owned, so
  // the frames folder's own link is resolved before comparing too.
  fs::remove_all(frames());
  fs::create_directory_symlink(real.path(), frames());
  const fs::path linked = make(real.path() / "frame_6.png");
  delete_frame_file_if_owned(app, linked.string());
  EXPECT_FALSE(fs::exists(linked));
}

// None of these calls reports an error. A missing file, an empty path and a relative path each
// leave the existing frame untouched.
TEST_F(OwnedFiles, EndsSilentlyWhenNothingCanBeResolved) {
  const fs::path frame = make(frames() / "frame_7.png");
  delete_frame_file_if_owned(app, (frames() / "gone.png").string());
  delete_frame_file_if_owned(app, "");
  delete_frame_file_if_owned(app, "relative/path.png");
  EXPECT_TRUE(fs::exists(frame));

  // With no data directory there is no frames folder to compare against, so nothing is deleted,
  // even a real frame.
  app.data_dir.reset();  // "unknown path"
  delete_frame_file_if_owned(app, frame.string());
  EXPECT_TRUE(fs::exists(frame));

  // A data directory that has no frames folder cannot be resolved either, so the frame is again
  // kept.
  app.data_dir = dir.path() / "nowhere";  // no frames folder
  delete_frame_file_if_owned(app, frame.string());
  EXPECT_TRUE(fs::exists(frame));
}

// Each bad sequence becomes U+FFFD, whose UTF-8 form is the three bytes EF BF BD. A lone or
// cut-short sequence gives one replacement, while "\xc0\xaf" gives two, one per byte. Surrogates,
// values above U+10FFFF and overlong forms are refused. An embedded NUL passes through because the
// strings carry their length.
TEST(FrameFiles, Utf8LossyReplacesInvalidSequences) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain/ascii.png", "plain/ascii.png"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"\xc3", "\xef\xbf\xbd"},
      {"\xe2\x82", "\xef\xbf\xbd"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},             // overlong lead byte
      {"\xed\xa0\x80", "\xef\xbf\xbd"},                       // surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd"},                   // above U+10FFFF
      {"\xe0\x80\x80", "\xef\xbf\xbd"},                       // overlong three-byte
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

// Plain absolute paths are taken as they are, even when "://" appears later in them. file URLs are
// accepted only with an empty host or "localhost", and percent escapes are decoded into raw bytes.
// A bad escape, a cut-off escape and %00 are refused, and so are other hosts, other schemes and
// empty text.
TEST(FrameFiles, DialogAnswersBecomeLocalPaths) {
  const struct {
    const char* answer;
    std::optional<fs::path> path;
  } cases[] = {
      {"/home/me/a.png", fs::path("/home/me/a.png")},
      {"file:///home/me/a%20b.png", fs::path("/home/me/a b.png")},
      {"file://localhost/tmp/x.png", fs::path("/tmp/x.png")},
      {"file:///tmp/%C3%A9.png", fs::path("/tmp/\xc3\xa9.png")},
      {"file://server/share/x.png", std::nullopt},
      {"file:///tmp/%zz.png", std::nullopt},
      {"file:///tmp/%00.png", std::nullopt},
      {"file:///tmp/%2", std::nullopt},
      {"smb://server/x.png", std::nullopt},
      {"https://example.org/x.png", std::nullopt},
      {"", std::nullopt},
      {"/odd/dir://x.png", fs::path("/odd/dir://x.png")},
  };
  for (const auto& c : cases) EXPECT_EQ(local_path_from_dialog_answer(c.answer), c.path) << c.answer;
}

}  // namespace
}  // namespace gk
