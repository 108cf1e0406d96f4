// The settings records: defaults, reading rules and both written forms.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "common/json_text.h"
#include "store/settings_records.h"

namespace gk {
namespace {

const char* const kDefaultStoreFile = R"({
  "activeProfile": "Default",
  "profiles": {
    "Default": {
      "microphoneDeviceId": null,
      "sensitivityThreshold": 35,
      "noiseGateThreshold": 6,
      "mouthHoldTimeMs": 200,
      "agcEnabled": false,
      "idleImagePath": null,
      "talkingImagePath": null,
      "idleFrames": [],
      "talkingFrames": [],
      "frameIntervalMs": 150,
      "characterWindow": {
        "x": 100.0,
        "y": 100.0,
        "width": 400.0,
        "height": 400.0,
        "alwaysOnTop": true,
        "opacity": 1.0,
        "locked": false,
        "clickThrough": false,
        "flipped": false,
        "rotationDeg": 0.0,
        "shadowEnabled": false,
        "outlineEnabled": false,
        "physicsEnabled": false,
        "physicsIntensity": 50.0
      },
      "theme": "dark",
      "emotes": [],
      "emoteWindow": {
        "x": null,
        "y": null,
        "width": 500.0,
        "height": 500.0
      }
    }
  }
})";

// The expected text is byte-exact, so any change to field order, indentation, spacing after colons
// or number spelling in write_profile_store_file fails here first; the read-back then checks that
// the same text parses to the defaults.
TEST(SettingsRecordsWrite, DefaultStoreFileFormIsExact) {
  EXPECT_EQ(write_profile_store_file(ProfileStore::defaults()), kDefaultStoreFile);
  // And it reads back as the same store.
  const auto back = read_profile_store(kDefaultStoreFile);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, ProfileStore::defaults());
}

TEST(SettingsRecordsWrite, NestedListsAndEmotesInFileForm) {
  ProfileStore store;
  store.activeProfile = "A";
  Settings s;
  s.idleFrames = {"/f/1.png", "/f/2.png"};
  Emote e;
  e.id = "emote_5";
  e.framePaths = {"/e/1.png"};
  e.hotkeyDigit = 3;
  s.emotes = {e};
  s.emoteWindow.x = 12.5;
  store.profiles.emplace("A", s);
  const std::string text = write_profile_store_file(store);

  // A non-empty array opens "[" on its key's line, puts each element on its own line two spaces
  // deeper, and closes "]" at the key's indent with a comma because more fields follow.
  EXPECT_NE(text.find("      \"idleFrames\": [\n        \"/f/1.png\",\n        \"/f/2.png\"\n      ],\n"),
            std::string::npos)
      << text;
  // Emote fields left unset are written with their defaults, name "New Emote" and durationMs 1500,
  // and a set hotkeyDigit of 3 is written as a plain integer.
  EXPECT_NE(text.find("      \"emotes\": [\n"
                      "        {\n"
                      "          \"id\": \"emote_5\",\n"
                      "          \"name\": \"New Emote\",\n"
                      "          \"framePaths\": [\n"
                      "            \"/e/1.png\"\n"
                      "          ],\n"
                      "          \"durationMs\": 1500,\n"
                      "          \"hotkeyDigit\": 3\n"
                      "        }\n"
                      "      ],\n"),
            std::string::npos)
      << text;
  // A set emoteWindow.x is written as a number instead of null; 12.5 is searched for because
  // characterWindow also has an "x" key, holding 100.0.
  EXPECT_NE(text.find("\"x\": 12.5,\n"), std::string::npos);
  // The file text ends at the closing brace, with no trailing newline.
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(read_profile_store(text), store);
}

TEST(SettingsRecordsWrite, EmptyProfileMapIsWrittenAsBraces) {
  ProfileStore store;
  store.activeProfile = "Gone";
  // An empty profile map is written as "{}" on the key's line instead of an indented block, and
  // activeProfile is written even though it names no profile.
  EXPECT_EQ(write_profile_store_file(store), "{\n  \"activeProfile\": \"Gone\",\n  \"profiles\": {}\n}");
}

TEST(SettingsRecordsWrite, CompactForms) {
  // The compact forms carry no whitespace at all, and ProfileList writes "profiles" before
  // "activeProfile", the reverse of the store file's order.
  EXPECT_EQ(serialize_profile_list(ProfileList{{"Default"}, "Default"}),
            R"({"profiles":["Default"],"activeProfile":"Default"})");
  EXPECT_EQ(serialize_profile_list(ProfileList{{}, "x"}), R"({"profiles":[],"activeProfile":"x"})");

  Emote e;
  e.id = "emote_1";
  e.name = "Wave";
  e.framePaths = {"a", "b"};
  e.durationMs = 200;
  // An unset hotkeyDigit is written as null.
  EXPECT_EQ(serialize_emote(e),
            R"({"id":"emote_1","name":"Wave","framePaths":["a","b"],"durationMs":200,"hotkeyDigit":null})");

  Settings s;
  s.microphoneDeviceId = "Mic";
  s.emotes = {e};
  // The compact Settings form keeps the file form's field order and the same number spellings,
  // such as 100.0; nested emotes are compact too.
  EXPECT_EQ(serialize_settings(s),
            R"({"microphoneDeviceId":"Mic","sensitivityThreshold":35,"noiseGateThreshold":6,)"
            R"("mouthHoldTimeMs":200,"agcEnabled":false,"idleImagePath":null,"talkingImagePath":null,)"
            R"("idleFrames":[],"talkingFrames":[],"frameIntervalMs":150,"characterWindow":{"x":100.0,)"
            R"("y":100.0,"width":400.0,"height":400.0,"alwaysOnTop":true,"opacity":1.0,"locked":false,)"
            R"("clickThrough":false,"flipped":false,"rotationDeg":0.0,"shadowEnabled":false,)"
            R"("outlineEnabled":false,"physicsEnabled":false,"physicsIntensity":50.0},"theme":"dark",)"
            R"("emotes":[{"id":"emote_1","name":"Wave","framePaths":["a","b"],"durationMs":200,)"
            R"("hotkeyDigit":null}],"emoteWindow":{"x":null,"y":null,"width":500.0,"height":500.0}})");
}

// Profiles are written in byte order of their names, not insertion order: inserted as b, a, B,
// they come out as "B" (0x42), then "a" (0x61), then "b" (0x62).
TEST(SettingsRecordsWrite, ProfilesInByteOrder) {
  ProfileStore store;
  for (const char* name : {"b", "a", "B"}) store.profiles.emplace(name, Settings{});
  const std::string text = write_profile_store_file(store);
  const auto pos_B = text.find("\"B\": {");
  const auto pos_a = text.find("\"a\": {");
  const auto pos_b = text.find("\"b\": {");
  ASSERT_NE(pos_B, std::string::npos);
  EXPECT_LT(pos_B, pos_a);
  EXPECT_LT(pos_a, pos_b);
}

// Only the quote, the backslash and control bytes below 0x20 are escaped; "/" and 0x7f pass
// through raw, as do the UTF-8 bytes of non-ASCII text.
TEST(JsonText, StringEscapes) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash/slash", R"("back\\slash/slash")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"Zoë 日本 😀", "\"Zoë 日本 😀\""},
      // Long text, with escapes at different places in eight-byte blocks.
      {"01234567\"abcdefgh\x01ijklmnopqrs\\tuvwxyz\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80........\n",
       "\"01234567\\\"abcdefgh\\u0001ijklmnopqrs\\\\tuvwxyz\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80........\\n\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
  ProfileStore store;
  store.activeProfile = "Line\nQuote\"";
  // The file writer escapes field values the same way, so a newline and a quote in activeProfile
  // appear as \n and \".
  EXPECT_NE(write_profile_store_file(store).find(R"("activeProfile": "Line\nQuote\"")"), std::string::npos);
}

// Doubles get the shortest digits that read back exactly: fixed notation with a ".0" added when
// the value is whole, for magnitudes from 1e-5 up to 9999999999999998.0; below or above that they
// use an exponent with a sign and no leading zeros, such as 1e+16 or 9.9e-6. -0.0 keeps its sign,
// and every non-finite value is written as null.
TEST(JsonText, FloatForms64) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {100.0, "100.0"},
      {0.5, "0.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-12.25, "-12.25"},
      {0.1, "0.1"},
      {1e-5, "0.00001"},
      {9.9e-6, "9.9e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.25e20, "1.25e+20"},
      {-1e300, "-1e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_f64(out, c.value);
    EXPECT_EQ(out, c.text) << c.value;
  }
}

// Floats get the shortest digits that read back as the same float, so 0.7f is written "0.7" rather
// than its longer double spelling; the fixed range ends lower than for doubles, with 1e12f written
// fixed and 1e13f as "1e+13".
TEST(JsonText, FloatForms32) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.7f, "0.7"},
      {12.3f, "12.3"},
      {1.0f, "1.0"},
      {-0.0f, "-0.0"},
      {50.0f, "50.0"},
      {1e-6f, "0.000001"},
      {1.5e-7f, "1.5e-7"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {3.4028235e38f, "3.4028235e+38"},
      {std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_f32(out, c.value);
    EXPECT_EQ(out, c.text) << c.value;
  }
}

// Texts that must fail to read as Settings (and so also as a store).
TEST(SettingsRecordsRead, RefusedSettingsTexts) {
  // The top level must be exactly one object with only whitespace around it, and a leading UTF-8
  // byte order mark is refused. Integer fields take only plain in-range integer tokens, refusing
  // "-0", "35.0" and "1e2". Duplicate keys are refused even for unknown keys and equal values.
  // Required fields refuse null and wrong types, a double that overflows (1e400) is refused, and
  // so is a byte that is not valid UTF-8.
  const char* const cases[] = {
      "",
      "   ",
      "[]",
      "[35]",
      "35",
      "\"text\"",
      "true",
      "null",
      "{} {}",
      "{} x",
      "{",
      "\xEF\xBB\xBF{}",
      R"({"sensitivityThreshold": 256})",
      R"({"sensitivityThreshold": -1})",
      R"({"sensitivityThreshold": -0})",
      R"({"sensitivityThreshold": 35.0})",
      R"({"sensitivityThreshold": 3.5})",
      R"({"sensitivityThreshold": 1e2})",
      R"({"sensitivityThreshold": "35"})",
      R"({"sensitivityThreshold": null})",
      R"({"mouthHoldTimeMs": 4294967296})",
      R"({"mouthHoldTimeMs": 18446744073709551616})",
      R"({"agcEnabled": 1})",
      R"({"agcEnabled": null})",
      R"({"theme": 5})",
      R"({"theme": null})",
      R"({"theme": "a", "theme": "b"})",
      R"({"idleFrames": ["a", 1]})",
      R"({"idleFrames": null})",
      R"({"idleFrames": "a"})",
      R"({"characterWindow": {"x": null}})",
      R"({"characterWindow": {"x": "5"}})",
      R"({"characterWindow": {"opacity": true}})",
      R"({"characterWindow": {"x": 1, "x": 2}})",
      R"({"characterWindow": [100, 100]})",
      R"({"characterWindow": null})",
      R"({"emoteWindow": {"width": null}})",
      R"({"emotes": [{"hotkeyDigit": 256}]})",
      R"({"emotes": [{"durationMs": -5}]})",
      R"({"emotes": [{"id": null}]})",
      R"({"emotes": [{"id": "a", "id": "a"}]})",
      R"({"emotes": {}})",
      R"({"unknown": 1, "unknown": 2})",
      R"({"characterWindow": {"x": 1e400}})",
      "{\"theme\": \"\xff\"}",
  };
  // Every text is tried with both readers, so the store reader is held to the same refusals for
  // the same input.
  for (const char* text : cases) {
    EXPECT_FALSE(read_settings(text).has_value()) << text;
    EXPECT_FALSE(read_profile_store(text).has_value()) << text;
  }
}

// Texts that read as Settings, with what they must yield.
TEST(SettingsRecordsRead, AcceptedSettingsTexts) {
  const struct {
    const char* text;
    std::function<void(Settings&)> expected_change;  // applied to the defaults
  } cases[] = {
      {"{}", [](Settings&) {}},
      {" \t\r\n{ } \n\t", [](Settings&) {}},
      {R"({"sensitivityThreshold": 255, "noiseGateThreshold": 0})",
       [](Settings& s) {
         s.sensitivityThreshold = 255;
         s.noiseGateThreshold = 0;
       }},
      {R"({"mouthHoldTimeMs": 4294967295})", [](Settings& s) { s.mouthHoldTimeMs = 4294967295u; }},
      {R"({"characterWindow": {"x": 5}})", [](Settings& s) { s.characterWindow.x = 5.0; }},
      {R"({"characterWindow": {"opacity": 1, "rotationDeg": -0, "y": -0.0, "width": 2.5e2}})",
       [](Settings& s) {
         s.characterWindow.opacity = 1.0f;
         s.characterWindow.rotationDeg = -0.0f;
         s.characterWindow.y = -0.0;
         s.characterWindow.width = 250.0;
       }},
      {R"({"emoteWindow": {"x": null, "y": 7}})", [](Settings& s) { s.emoteWindow.y = 7.0; }},
      {R"({"microphoneDeviceId": null, "idleImagePath": "a\u00e9\n"})",
       [](Settings& s) { s.idleImagePath = "a\xC3\xA9\n"; }},
      {R"({"emotes": [{}, {"id": "x", "hotkeyDigit": 0}, {"hotkeyDigit": 255, "durationMs": 0}]})",
       [](Settings& s) {
         Emote a, b, c;
         b.id = "x";
         b.hotkeyDigit = 0;
         c.hotkeyDigit = 255;
         c.durationMs = 0;
         s.emotes = {a, b, c};
       }},
      {R"({"future": {"deep": [1, {"a": null}], "x": "x"}, "theme": "light", "other": -0})",
       [](Settings& s) { s.theme = "light"; }},
      {R"({"characterWindow": {"opacity": 7, "physicsIntensity": 1e3, "zoom": 2}})",
       [](Settings& s) {
         s.characterWindow.opacity = 7.0f;
         s.characterWindow.physicsIntensity = 1000.0f;
       }},
  };
  for (const auto& c : cases) {
    Settings expected;
    // Each case starts from a default Settings and applies its lambda, so only the listed fields
    // may differ from what is read.
    c.expected_change(expected);
    const auto got = read_settings(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, expected) << c.text;
  }
  // Negative zero survives reading, for 32-bit and 64-bit fields alike.
  const auto zero = read_settings(R"({"characterWindow": {"rotationDeg": -0, "x": -0}})");
  ASSERT_TRUE(zero.has_value());
  EXPECT_TRUE(std::signbit(zero->characterWindow.rotationDeg));
  EXPECT_TRUE(std::signbit(zero->characterWindow.x));
}

TEST(SettingsRecordsRead, NestingIsBounded) {
  // Unknown values may nest, within reason; absurd depth is refused without
  // exhausting the stack.
  const auto nested = [](int depth) {
    // For example nested(2) is {"future": [[]], "theme": "deep"}; the skipped value must not stop
    // "theme" from being read after it.
    return R"({"future": )" + std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']') + R"(, "theme": "deep"})";
  };
  const auto shallow = read_settings(nested(100));
  ASSERT_TRUE(shallow.has_value());
  EXPECT_EQ(shallow->theme, "deep");
  // 200000 levels must end as a failed read, not a crash.
  EXPECT_FALSE(read_settings(nested(200000)).has_value());
}

TEST(SettingsRecordsRead, Float32RoundsOnceFromTheText) {
  // Just above the midpoint between 1 and the next float: the nearest float
  // is the upper one, while rounding through double first lands exactly on
  // the midpoint and then ties to 1.
  const auto s = read_settings(R"({"characterWindow": {"opacity": 1.0000000596046447753906251}})");
  ASSERT_TRUE(s.has_value());
  // The value std::nextafter(1.0f, 2.0f) is the float just above 1, so this passes only if the
  // text is rounded straight to float.
  EXPECT_EQ(s->characterWindow.opacity, std::nextafter(1.0f, 2.0f));

  // Beyond the float range: the largest float, so the value can be written
  // back as a number and read again.
  const auto huge = read_settings(R"({"characterWindow": {"opacity": 1e39, "rotationDeg": -3.5e38}})");
  ASSERT_TRUE(huge.has_value());
  EXPECT_EQ(huge->characterWindow.opacity, std::numeric_limits<float>::max());
  EXPECT_EQ(huge->characterWindow.rotationDeg, -std::numeric_limits<float>::max());
  // Clamped values are written like 3.4028235e+38 and read back unchanged; the optionals
  // themselves are compared.
  EXPECT_EQ(read_settings(serialize_settings(*huge)), huge);

  // 12.3 as a 32-bit value is written back as 12.3.
  const auto r = read_settings(R"({"characterWindow": {"rotationDeg": 12.3}})");
  ASSERT_TRUE(r.has_value());
  // The trailing comma in the search shows that the written value ends right after "12.3".
  EXPECT_NE(serialize_settings(*r).find(R"("rotationDeg":12.3,)"), std::string::npos);
}

// A store needs both keys, with activeProfile a string and profiles an object. Duplicate top-level
// keys are refused, yet unknown top-level keys such as "x" are ignored and the key order is free.
TEST(SettingsRecordsRead, ProfileStoreRules) {
  EXPECT_FALSE(read_profile_store("{}").has_value());
  EXPECT_FALSE(read_profile_store(R"({"profiles": {}})").has_value());
  EXPECT_FALSE(read_profile_store(R"({"activeProfile": "A"})").has_value());
  EXPECT_FALSE(read_profile_store(R"({"activeProfile": null, "profiles": {}})").has_value());
  EXPECT_FALSE(read_profile_store(R"({"activeProfile": "A", "profiles": []})").has_value());
  EXPECT_FALSE(read_profile_store(R"({"activeProfile": "A", "activeProfile": "A", "profiles": {}})").has_value());
  // One bad value in one profile fails the whole store.
  EXPECT_FALSE(
      read_profile_store(R"({"activeProfile": "A", "profiles": {"A": {}, "B": {"sensitivityThreshold": 300}}})")
          .has_value());

  // activeProfile need not name an existing profile, and an empty profile map is accepted.
  const auto empty = read_profile_store(R"({"activeProfile": "Nobody", "profiles": {}})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->activeProfile, "Nobody");
  EXPECT_TRUE(empty->profiles.empty());

  // A repeated profile name keeps the later value.
  const auto dup = read_profile_store(
      R"({"profiles": {"A": {"theme": "first"}, "B": {}, "A": {"theme": "second"}}, "activeProfile": "A", "x": 1})");
  ASSERT_TRUE(dup.has_value());
  ASSERT_EQ(dup->profiles.size(), 2u);
  EXPECT_EQ(dup->profiles.at("A").theme, "second");
}

// Edge values are mixed in on purpose: the largest 32-bit frame interval, doubles that need the
// exponent form (1e17, 1e16, 1.5e-7), -0.0, an empty theme, repeated frame paths, an escaped
// quote, non-ASCII text and one all-default emote.
TEST(SettingsRecordsRead, RoundTripOfEveryField) {
  Settings s;
  s.microphoneDeviceId = "USB \"Mic\"";
  s.sensitivityThreshold = 200;
  s.noiseGateThreshold = 0;
  s.mouthHoldTimeMs = 0;
  s.agcEnabled = true;
  s.idleImagePath = "/old/idle.png";
  s.talkingImagePath = "/old/talk.png";
  s.idleFrames = {"/a", "/a"};
  s.talkingFrames = {"/b"};
  s.frameIntervalMs = 4294967295u;
  // The braces fill characterWindow in the struct's declaration order, so reordering its fields
  // changes which field each value lands in.
  s.characterWindow = {-3.5, 1e17, 0.1, 2400.0, false, 0.7f, true, true, true, -179.9f, true, true, true, 12.3f};
  s.theme = "";
  Emote e;
  e.id = "emote_1";
  e.name = "Ünïcode";
  e.durationMs = 10000;
  e.hotkeyDigit = 9;
  s.emotes = {e, Emote{}};
  s.emoteWindow = {-0.0, 1.5e-7, 80.0, 1e16};
  ProfileStore store;
  store.activeProfile = "Main";
  store.profiles = {{"Main", s}, {"Other", Settings{}}};

  EXPECT_EQ(read_profile_store(write_profile_store_file(store)), store);
  EXPECT_EQ(read_settings(serialize_settings(s)), s);
}

// Mutated store texts never crash the reader, and whatever reads is written
// in a form that reads back as the same store.
TEST(SettingsRecordsRead, MutatedTextsReadBackStably) {
  ProfileStore seed = ProfileStore::defaults();
  Emote e;
  e.id = "emote_1";
  e.framePaths = {"/a.png"};
  e.hotkeyDigit = 4;
  seed.profiles.at("Default").emotes = {e};
  seed.profiles.at("Default").emoteWindow.x = 3.25;
  // The seed adds an emote and a set emoteWindow.x, so edits can hit nested arrays, nested objects
  // and a non-null optional.
  const std::string base = write_profile_store_file(seed);
  // The pieces are bytes of JSON tokens, which makes the edits likely to leave texts that are
  // still, or nearly, valid.
  const char pieces[] = "0123456789.-+eE\"{}[],: nulltruefalse\\u00e9\x01";

  // A fixed seed and xorshift steps make every run try the same 3000 texts, so a failure repeats.
  std::uint64_t rng = 0x9E3779B97F4A7C15ULL;
  const auto next = [&rng] {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return rng;
  };
  int readable = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = base;
    const int edits = 1 + static_cast<int>(next() % 3);
    for (int k = 0; k < edits; ++k) {
      const std::size_t at = next() % text.size();
      // Taking sizeof pieces - 1 leaves out the terminating NUL byte.
      const char piece = pieces[next() % (sizeof pieces - 1)];
      switch (next() % 3) {
        case 0: text[at] = piece; break;
        case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), piece); break;
        default: text.erase(at, 1 + next() % 4); break;
      }
    }
    const auto store = read_profile_store(text);
    // The result is discarded; this call checks only that reading does not crash.
    read_settings(text);
    if (!store) continue;
    ++readable;
    // The second read is compared with the first, so the writer must reproduce whatever odd values
    // the mutations produced, such as new exponents or escapes.
    EXPECT_EQ(read_profile_store(write_profile_store_file(*store)), store) << text;
  }
  EXPECT_GT(readable, 100);  // the mutations must leave enough valid texts to mean something
}

}  // namespace
}  // namespace gk
