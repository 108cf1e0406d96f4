/*
 * Table tests for the shell's pure helpers: each case gives one function a string or a fake
 * environment and compares the result, naming the input on failure. The environments are lambdas
 * over a case's values, so unset and empty variables differ and the real environment is never
 * read.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_data_dir.h"
#include "shell/drop_payload.h"
#include "shell/log_rules.h"
#include "shell/page_serving.h"
#include "shell/event_names.h"

namespace gk {
namespace {

TEST(PageResourceKey, NamesOnlyFilesUnderTheRoot) {
  // A key is the path with one leading slash dropped; a path naming no file (empty, or ending in a
  // slash) or one that could leave the root or be read two ways (dot segments, an empty segment,
  // backslashes, a NUL) gives none. The NUL case is built with an explicit length of 7 so the byte
  // stays in the string.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/index.html", "index.html"},
      {"/character-window/render.js", "character-window/render.js"},
      {"index.html", "index.html"},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"/character-window/", std::nullopt},
      {"/../CMakeLists.txt", std::nullopt},
      {"/character-window/../index.html", std::nullopt},
      {"/./index.html", std::nullopt},
      {"/a//b.js", std::nullopt},
      {"/a\\..\\b.js", std::nullopt},
      {std::string("/a\0b.js", 7), std::nullopt},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(page_resource_key(path), expected) << "path: " << path;
  }
}

TEST(ContentType, FollowsTheExtensionIgnoringCase) {
  // Only the extension after the last dot of the last segment counts, in any case:
  // 'folder.png/file' has none, a trailing dot leaves an empty one, and gz has no type of its own,
  // so all three fall back to application/octet-stream.
  const std::map<std::string, std::string> cases = {
      {"index.html", "text/html"},
      {"a/INDEX.HTM", "text/html"},
      {"render.js", "text/javascript"},
      {"styles.css", "text/css"},
      {"/frames/frame_1.PnG", "image/png"},
      {"photo.jpeg", "image/jpeg"},
      {"photo.JPG", "image/jpeg"},
      {"anim.webp", "image/webp"},
      {"noextension", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"folder.png/file", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    EXPECT_EQ(content_type_for_path(path), type) << "path: " << path;
  }
}

TEST(PageUrl, JoinsThePagePathToTheOrigin) {
  EXPECT_EQ(page_origin(), "glimmerkite://app");
  // A page path with or without a leading slash joins the origin with exactly one slash.
  EXPECT_EQ(page_url("index.html"), "glimmerkite://app/index.html");
  EXPECT_EQ(page_url("/emote-window/index.html"), "glimmerkite://app/emote-window/index.html");
}

TEST(AppDataDir, PrefersAnAbsoluteXdgDataHomeThenHome) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> expected;  // none: "unknown path"
  };
  // XDG_DATA_HOME is used only when set to an absolute path; unset, empty or relative, it falls
  // through to HOME plus .local/share, and a HOME that is unset, empty or relative gives the error
  // instead.
  const std::vector<Case> cases = {
      {"/data", "/home/u", "/data/com.glimmerkite.app"},
      {std::nullopt, "/home/u", "/home/u/.local/share/com.glimmerkite.app"},
      {"", "/home/u", "/home/u/.local/share/com.glimmerkite.app"},
      {"relative/dir", "/home/u", "/home/u/.local/share/com.glimmerkite.app"},
      {"/data", std::nullopt, "/data/com.glimmerkite.app"},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt},
      {"relative", "also-relative", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto env = [&c](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_DATA_HOME") return c.xdg;
      if (name == "HOME") return c.home;
      return std::nullopt;
    };
    const auto dir = resolve_app_data_dir("com.glimmerkite.app", env);
    const std::string label = "XDG_DATA_HOME=" + c.xdg.value_or("<unset>") + " HOME=" + c.home.value_or("<unset>");
    if (c.expected) {
      ASSERT_TRUE(dir.ok()) << label;
      EXPECT_EQ(dir.value(), std::filesystem::path(*c.expected)) << label;
    } else {
      ASSERT_FALSE(dir.ok()) << label;
      EXPECT_EQ(dir.error(), "unknown path") << label;
    }
  }
}

TEST(DropPayload, CarriesPathsAndPositionByKind) {
  const std::vector<std::string> paths = {"/tmp/a b.png", "/tmp/quote\"back\\slash/\xc3\xa9.png"};
  // The second path holds a quote, a backslash and a two-byte UTF-8 letter: the JSON escapes the
  // first two and passes the UTF-8 bytes through. Those bytes sit in an ordinary literal between
  // the raw ones, since inside a raw string \x would stay as text.
  EXPECT_EQ(drop_payload_json(DropKind::Enter, paths, 10, 20),
            R"({"type":"enter","paths":["/tmp/a b.png","/tmp/quote\"back\\slash/)"
            "\xc3\xa9"
            R"(.png"],"position":{"x":10,"y":20}})");
  // Only enter and drop carry paths, an empty list as []; over carries just the position, and
  // leave only its type.
  EXPECT_EQ(drop_payload_json(DropKind::Over, paths, -3, 7), R"({"type":"over","position":{"x":-3,"y":7}})");
  EXPECT_EQ(drop_payload_json(DropKind::Drop, {}, 0, 0), R"({"type":"drop","paths":[],"position":{"x":0,"y":0}})");
  EXPECT_EQ(drop_payload_json(DropKind::Leave, paths, 5, 5), R"({"type":"leave"})");
}

TEST(EventNames, AllowLettersDigitsAndFourMarks) {
  // The four marks are hyphen, slash, colon and underscore; letters mean ASCII ones only, so the
  // bytes of an accented letter are refused.
  for (const char* ok : {"settings-updated", "volume-level", "a", "ns/event:name_1", "X9"}) {
    EXPECT_TRUE(is_valid_event_name(ok)) << ok;
  }
  for (const char* bad : {"", "with space", "quote\"", "dot.name", "new\nline", "\xc3\xa9v\xc3\xa9nement"}) {
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  }
}

TEST(StartupLogRules, KeepTheWebEngineReportBackAndHonourQsgInfo) {
  // The web engine context info rule is always off, even where QT_LOGGING_RULES turns it on;
  // QSG_INFO that is set, even to an empty value, adds the scene graph debug rule on a second
  // line.
  const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
      {{}, "qt.webenginecontext.info=false"},
      {{{"QT_LOGGING_RULES", "qt.webenginecontext.info=true"}}, "qt.webenginecontext.info=false"},
      {{{"QSG_INFO", "1"}}, "qt.webenginecontext.info=false\nqt.scenegraph.general.debug=true"},
      {{{"QSG_INFO", ""}}, "qt.webenginecontext.info=false\nqt.scenegraph.general.debug=true"},
  };
  for (const auto& [vars, rules] : cases) {
    const auto env = [&vars](std::string_view name) -> std::optional<std::string> {
      const auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(startup_log_rules(env), rules) << (vars.empty() ? "<no variables>" : vars.begin()->first);
  }
}

}  // namespace
}  // namespace gk
