// Reading the named arguments of a page command from its JSON argument
// object. Each reader answers the value, or the whole rejection text of the
// request ("invalid args `key` for command `name`: reason").
//
// Types and what they accept:
//   string       a JSON string
//   boolean      true or false
//   u8, u32      an integer literal in range (no fraction, no exponent, even
//                when the value would be integral: 1.0 and 1e2 are refused)
//   index        an integer literal from 0 to 2^64 - 1
//   f32          any JSON number, rounded once from its text to the nearest
//                float; a magnitude beyond the float range is refused
//   f64          any JSON number
//   u8 or null   as u8, or null, or the key left out (none)
// Keys are matched exactly; keys no reader asks for are ignored. When the
// text is not a JSON object (also when it is not JSON at all, or when more
// than whitespace follows the object, a NUL byte included), every key counts
// as missing.
//
// Thread-safe: the readers are pure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace gk {

// One member value of the argument object, as read from the JSON text.
struct ArgValue {
  enum class Kind { Null, Boolean, Unsigned, Negative, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;  // Unsigned
  std::int64_t negative_value = 0;   // Negative (an integer below zero)
  // Float: the number exactly as written; String: the decoded text.
  std::string text;
};

class CommandArgs {
 public:
  // Parses the argument text. Never fails: anything but a JSON object gives
  // an argument set without members.
  static CommandArgs parse(std::string_view args_json);

  bool is_object() const { return is_object_; }
  // The member under `key` (exact bytes), or nullptr. A key given twice
  // keeps its last value.
  const ArgValue* find(std::string_view key) const;

  Expected<std::string> string(std::string_view command, std::string_view key) const;
  Expected<bool> boolean(std::string_view command, std::string_view key) const;
  Expected<std::uint8_t> u8(std::string_view command, std::string_view key) const;
  Expected<std::uint32_t> u32(std::string_view command, std::string_view key) const;
  Expected<std::uint64_t> index(std::string_view command, std::string_view key) const;
  Expected<float> f32(std::string_view command, std::string_view key) const;
  Expected<double> f64(std::string_view command, std::string_view key) const;
  Expected<std::optional<std::uint8_t>> optional_u8(std::string_view command, std::string_view key) const;

 private:
  friend class ArgObjectReader;
  bool is_object_ = false;
  std::map<std::string, ArgValue, std::less<>> members_;
};

// The rejection of a command that takes the application state while none is
// registered yet.
std::string state_not_managed_text(std::string_view command);
// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
// "command {command} missing required key {key}"
std::string missing_key_reason(std::string_view command, std::string_view key);

}  // namespace gk
