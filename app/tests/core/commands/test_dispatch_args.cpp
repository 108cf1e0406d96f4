// Reading command arguments: every type's accepted and refused values, the
// exact rejection texts, keys, and argument texts that are not objects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>

#include "commands/dispatch_args.h"

namespace gk {
namespace {

// Every reader in this file is called with this command name, and invalid() writes the same name
// into its expected text, so the two must be changed together or every refusal comparison fails.
constexpr std::string_view kCommand = "some_command";

// Builds the full refusal a reader returns, with the key and the command in backticks followed by
// the reason; invalid("value", "r") gives "invalid args `value` for command `some_command`: r".
std::string invalid(std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `some_command`: " + std::string(reason);
}

// Pastes the raw JSON text in as the only member "value" without checking it, so "1.5" becomes
// {"value":1.5}. This lets rows carry numbers too large for any integer type.
std::string args_with_value(const std::string& value_json) { return R"({"value":)" + value_json + "}"; }

// One row: the JSON text of `value`, and either the value read or the exact
// reason of the refusal.
struct Refused {
  // Only the part after the colon; check_rows adds the key and command prefix through invalid().
  std::string reason;
};
template <class T>
struct Row {
  std::string json;
  // Holds the value the reader must give, or Refused when the reader must fail with that reason.
  std::variant<T, Refused> expected;
};

// Parses each row's object, reads it with the given callable, and compares either the value or the
// exact error text. The ASSERTs sit inside the loop, so the first bad row ends the test, and
// SCOPED_TRACE names that row's JSON.
template <class T, class Read>
void check_rows(const std::vector<Row<T>>& rows, Read read) {
  for (const auto& row : rows) {
    SCOPED_TRACE("value " + row.json);
    const CommandArgs args = CommandArgs::parse(args_with_value(row.json));
    const Expected<T> got = read(args);
    if (std::holds_alternative<T>(row.expected)) {
      // The error text is streamed here, so an unexpected refusal shows its reason.
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got.value(), std::get<T>(row.expected));
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), invalid("value", std::get<Refused>(row.expected).reason));
    }
  }
}

// Out-of-range integers are refused as "invalid value", while any non-integer is "invalid type",
// including 1.0 and 1e2, which hold whole numbers. "-0" reads as 0. The refusal quotes the number
// as written, even 18446744073709551616, which is beyond u64.
TEST(CommandArgs, U8AcceptsIntegersFrom0To255Only) {
  check_rows<std::uint8_t>(
      {
          {"0", std::uint8_t{0}},
          {"255", std::uint8_t{255}},
          {"-0", std::uint8_t{0}},
          {"256", Refused{"invalid value: integer `256`, expected u8"}},
          {"-1", Refused{"invalid value: integer `-1`, expected u8"}},
          {"18446744073709551616", Refused{"invalid value: integer `18446744073709551616`, expected u8"}},
          {"1.5", Refused{"invalid type: floating point `1.5`, expected u8"}},
          {"1.0", Refused{"invalid type: floating point `1.0`, expected u8"}},
          {"1e2", Refused{"invalid type: floating point `1e2`, expected u8"}},
          {R"("1")", Refused{R"(invalid type: string "1", expected u8)"}},
          {"true", Refused{"invalid type: boolean `true`, expected u8"}},
          {"null", Refused{"invalid type: null, expected u8"}},
          {"[1]", Refused{"invalid type: sequence, expected u8"}},
          {R"({"a":1})", Refused{"invalid type: map, expected u8"}},
      },
      [](const CommandArgs& a) { return a.u8(kCommand, "value"); });
}

// 4294967295 (2^32 - 1) is the last u32 accepted and one more is refused. The index() reader names
// u64 in its refusals and accepts up to the u64 maximum. Negative numbers are "invalid value",
// whether they fit i64 or not.
TEST(CommandArgs, U32AndIndexBoundaries) {
  check_rows<std::uint32_t>(
      {
          {"0", std::uint32_t{0}},
          {"4294967295", std::uint32_t{4294967295u}},
          {"4294967296", Refused{"invalid value: integer `4294967296`, expected u32"}},
          {"-5", Refused{"invalid value: integer `-5`, expected u32"}},
          {"150.5", Refused{"invalid type: floating point `150.5`, expected u32"}},
      },
      [](const CommandArgs& a) { return a.u32(kCommand, "value"); });
  check_rows<std::uint64_t>(
      {
          {"0", std::uint64_t{0}},
          {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
          {"18446744073709551616", Refused{"invalid value: integer `18446744073709551616`, expected u64"}},
          {"-9223372036854775808", Refused{"invalid value: integer `-9223372036854775808`, expected u64"}},
          {"-99999999999999999999", Refused{"invalid value: integer `-99999999999999999999`, expected u64"}},
          {"2.5", Refused{"invalid type: floating point `2.5`, expected u64"}},
          {R"("0")", Refused{R"(invalid type: string "0", expected u64)"}},
      },
      [](const CommandArgs& a) { return a.index(kCommand, "value"); });
}

// 16777217 (2^24 + 1) lies halfway between the floats 16777216 and 16777218, and ties go to the
// even one, 16777216. The long row is just above the midpoint of 1 and 1 + 2^-23, so it rounds up.
// Through double it would first become exactly 1 + 2^-24, a tie, and then drop to 1.0. Underflow
// to 0 is accepted, but overflow past the float maximum is refused.
TEST(CommandArgs, F32RoundsOnceFromTheWrittenNumber) {
  check_rows<float>(
      {
          {"1", 1.0f},
          {"-3", -3.0f},
          {"0.1", 0.1f},
          // Halfway cases between two floats where a detour through double
          // would round twice: the text decides.
          {"1.00000005960464477539062500000001", 1.00000011920928955078125f},
          {"16777217", 16777216.0f},
          {"1e-50", 0.0f},
          {"3.4028235e38", std::numeric_limits<float>::max()},
          {"1e39", Refused{"invalid value: floating point `1e39`, expected f32"}},
          {"-1e39", Refused{"invalid value: floating point `-1e39`, expected f32"}},
          {R"("0.5")", Refused{R"(invalid type: string "0.5", expected f32)"}},
          {"null", Refused{"invalid type: null, expected f32"}},
      },
      [](const CommandArgs& a) { return a.f32(kCommand, "value"); });
}

// Any JSON number is accepted, even an integer beyond u64 such as 2^64, which double holds
// exactly; only values that are not numbers are refused.
TEST(CommandArgs, F64TakesAnyNumber) {
  check_rows<double>(
      {
          {"-10", -10.0},
          {"10", 10.0},
          {"0.1", 0.1},
          {"1E+300", 1e300},
          {"18446744073709551616", 18446744073709551616.0},
          {"false", Refused{"invalid type: boolean `false`, expected f64"}},
      },
      [](const CommandArgs& a) { return a.f64(kCommand, "value"); });
}

TEST(CommandArgs, StringsAndBooleans) {
  check_rows<std::string>(
      {
          {R"("C:\\frames\\a.png")", std::string(R"(C:\frames\a.png)")},
          {R"("")", std::string()},
          {R"("caf\u00e9 \ud83d\ude00")", std::string("caf\xc3\xa9 \xf0\x9f\x98\x80")},
          {"7", Refused{"invalid type: integer `7`, expected a string"}},
          {"null", Refused{"invalid type: null, expected a string"}},
      },
      [](const CommandArgs& a) { return a.string(kCommand, "value"); });
  // 1 is not taken as true. In the refusal, the string is shown again in JSON form, so its inner
  // quotes stay escaped.
  check_rows<bool>(
      {
          {"true", true},
          {"false", false},
          {"1", Refused{"invalid type: integer `1`, expected a boolean"}},
          {R"("x")", Refused{R"(invalid type: string "x", expected a boolean)"}},
          {R"("say \"hi\"")", Refused{R"(invalid type: string "say \"hi\"", expected a boolean)"}},
      },
      [](const CommandArgs& a) { return a.boolean(kCommand, "value"); });
}

TEST(CommandArgs, OptionalU8TreatsNullAndMissingAsNone) {
  using O = std::optional<std::uint8_t>;
  // null gives an empty optional, while 0 is a real value distinct from it. Refusals say "u8 or
  // null".
  check_rows<O>(
      {
          {"null", O{}},
          {"3", O{3}},
          {"0", O{0}},
          {"256", Refused{"invalid value: integer `256`, expected u8 or null"}},
          {R"("3")", Refused{R"(invalid type: string "3", expected u8 or null)"}},
      },
      [](const CommandArgs& a) { return a.optional_u8(kCommand, "value"); });

  // An absent key counts as none and is not an error, unlike the required readers below.
  const auto missing = CommandArgs::parse("{}").optional_u8(kCommand, "value");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing.value(), std::nullopt);
}

TEST(CommandArgs, MissingKeysAndArgumentsThatAreNoObject) {
  // The text as a whole can be empty, not JSON, cut short, followed by garbage, or not an object,
  // or the key can differ in case or by a space, or sit nested. In every one of these cases the
  // read fails with this same missing-key text. parse() itself reports nothing; the failure shows
  // only when a key is read.
  const std::string missing = invalid("value", "command some_command missing required key value");
  // Not an object, not JSON at all, or an object without the exact key.
  for (const std::string text : {"", "null", "[]", "[true]", "true", "\"value\"", "{\"value\":", "{value:true}",
                                 "{\"value\":true} x", "{\"Value\":true}", "{\"value \":true}",
                                 "{\"nested\":{\"value\":true}}"}) {
    SCOPED_TRACE(text);
    const auto got = CommandArgs::parse(text).boolean(kCommand, "value");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), missing);
  }
}

// Only whitespace may follow the argument object. The JSON library takes a NUL
// byte for the end of its input; the text goes on past it.
TEST(CommandArgs, OnlyWhitespaceMayFollowTheObject) {
  using namespace std::string_literals;
  const std::string missing = invalid("value", "command some_command missing required key value");
  struct Case {
    std::string text;
    bool reads;
  };
  // A NUL anywhere, stray text or an extra brace makes the whole text a non-object. Only a
  // trailing space, tab, CR or LF is accepted.
  const Case cases[] = {
      {R"({"value":40})"s + "\0"s, false},
      {R"({"value":40})"s + "\0garbage"s, false},
      {R"({"value":40})"s + "\0}"s, false},
      {"\0"s + R"({"value":40})"s, false},
      {R"({"value":40} garbage)"s, false},
      {R"({"value":40}})"s, false},
      {R"({"value":40} )"s + "\t\r\n"s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    const CommandArgs args = CommandArgs::parse(c.text);
    const auto got = args.u8(kCommand, "value");
    if (c.reads) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got.value(), 40);
    } else {
      // The entire argument text is refused, not only the key, so is_object() is false as well.
      EXPECT_FALSE(args.is_object());
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), missing);
    }
  }
}

TEST(CommandArgs, ExtraKeysAreIgnoredAndTheLastOfARepeatedKeyCounts) {
  // A "value" nested inside another member is not looked at; of the two top-level "value" members,
  // the last one (true) is the one read.
  const CommandArgs args =
      CommandArgs::parse(R"({"other":[1,{"value":false}],"value":false,"x":{"y":[]},"value":true})");
  ASSERT_TRUE(args.is_object());
  const auto got = args.boolean(kCommand, "value");
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got.value());
}

TEST(CommandArgs, DeeplyNestedValuesAreReadWithoutRecursion) {
  // 200000 nested arrays as a member that is never read; the value after it must still be found.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const CommandArgs args = CommandArgs::parse(R"({"junk":)" + deep + R"(,"value":true})");
  const auto got = args.boolean(kCommand, "value");
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got.value());
  // The deep member keeps its type, so reading it as a boolean names it "sequence".
  EXPECT_EQ(args.boolean(kCommand, "junk").error(), invalid("junk", "invalid type: sequence, expected a boolean"));
}

TEST(CommandArgs, StateTextNamesTheCommand) {
  // Only the command name changes in this text; the field name `state` is fixed.
  EXPECT_EQ(state_not_managed_text("get_settings"),
            "state not managed for field `state` on command `get_settings`. You must call `.manage()` before "
            "using this command");
}

}  // namespace
}  // namespace gk
