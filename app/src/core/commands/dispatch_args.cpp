/*
 * Turns a command's JSON argument text into a flat map of its top-level members, then converts one
 * member at a time into the typed parameter a command asks for. CommandArgs::parse streams the
 * text through ArgObjectReader, a SAX handler that records only members directly inside a
 * top-level object, keeping nested arrays and objects as bare kind markers. The typed getters find
 * a member, check its kind and range, and on failure build the text from invalid_args_text,
 * describe and the expected type name. Numbers the parser reports as floating point are kept as
 * text, which each getter converts itself.
 */
#include "commands/dispatch_args.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/json_numbers.h"
#include "common/json_reader.h"
#include "common/json_text.h"

namespace gk {

// Collects the members of a top-level JSON object. Nested values are only
// noted as an array or an object: no argument type accepts them.
class ArgObjectReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit ArgObjectReader(CommandArgs& out) : out_(out) {}

  bool null() override { return put(ArgValue{}); }
  bool boolean(bool val) override {
    ArgValue v;
    v.kind = ArgValue::Kind::Boolean;
    v.boolean = val;
    return put(std::move(v));
  }
  // Negative integers get their own kind so read_unsigned can reject them quoting the value, e.g.
  // -1 for a u8 gives "invalid value: integer `-1`, expected u8"; non-negative ones share the
  // Unsigned kind with number_unsigned so one max check covers both.
  bool number_integer(number_integer_t val) override {
    ArgValue v;
    if (val < 0) {
      v.kind = ArgValue::Kind::Negative;
      v.negative_value = val;
    } else {
      v.kind = ArgValue::Kind::Unsigned;
      v.unsigned_value = static_cast<std::uint64_t>(val);
    }
    return put(std::move(v));
  }
  bool number_unsigned(number_unsigned_t val) override {
    ArgValue v;
    v.kind = ArgValue::Kind::Unsigned;
    v.unsigned_value = val;
    return put(std::move(v));
  }
  // The parsed double is dropped and only the number's text is kept, which f32 and f64 each
  // convert on their own. nlohmann also reports integers too large for 64 bits here, which is why
  // is_integer_literal exists.
  bool number_float(number_float_t, const string_t& s) override {
    ArgValue v;
    v.kind = ArgValue::Kind::Float;
    v.text = json_number_text(s);
    return put(std::move(v));
  }
  bool string(string_t& val) override {
    ArgValue v;
    v.kind = ArgValue::Kind::String;
    v.text = std::move(val);
    return put(std::move(v));
  }
  // Returning false stops the parse, so parse then returns empty args.
  bool binary(binary_t&) override { return false; }
  // put runs before ++depth_, so a nested object directly under the top object is stored at depth
  // 1 under the current key; everything inside it sits at depth 2 or more and is never stored.
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      top_is_object_ = true;
    } else {
      ArgValue v;
      v.kind = ArgValue::Kind::Object;
      put(std::move(v));
    }
    ++depth_;
    return true;
  }
  // Only keys of the top object are kept; the value that follows at depth 1 is stored under it.
  bool key(string_t& val) override {
    if (depth_ == 1) key_ = std::move(val);
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  // A top-level array only raises the depth and leaves top_is_object_ false, so parse rejects it;
  // its elements sit at depth 1 but put ignores them because the top is not an object.
  bool start_array(std::size_t) override {
    if (depth_ > 0) {
      ArgValue v;
      v.kind = ArgValue::Kind::Array;
      put(std::move(v));
    }
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool top_is_object() const { return top_is_object_; }

 private:
  // A repeated key overwrites, so {"value":true,"value":false} reads as false.
  bool put(ArgValue v) {
    if (depth_ == 1 && top_is_object_) out_.members_[key_] = std::move(v);
    return true;
  }

  CommandArgs& out_;
  int depth_ = 0;
  bool top_is_object_ = false;
  std::string key_;
};

CommandArgs CommandArgs::parse(std::string_view args_json) {
  CommandArgs args;
  ArgObjectReader reader(args);
  // A parse failure returns a new CommandArgs, dropping members collected before the error; a
  // valid scalar such as 5 parses but is not an object.
  if (!read_json_text(args_json, reader) || !reader.top_is_object()) return CommandArgs{};
  args.is_object_ = true;
  return args;
}

// Every lookup on args that were not an object misses, so each required getter reports its key as
// missing.
const ArgValue* CommandArgs::find(std::string_view key) const {
  if (!is_object_) return nullptr;
  auto it = members_.find(key);
  return it == members_.end() ? nullptr : &it->second;
}

// For example ("set_locked", "value", "x") gives "invalid args `value` for command `set_locked`:
// x".
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return out;
}

std::string state_not_managed_text(std::string_view command) {
  std::string out = "state not managed for field `state` on command `";
  out.append(command).append("`. You must call `.manage()` before using this command");
  return out;
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  std::string out = "command ";
  out.append(command).append(" missing required key ").append(key);
  return out;
}

namespace {

// How a value is named in a mismatch: `string "x"`, `integer `5``, `map`.
std::string describe(const ArgValue& v) {
  // Numbers keep their digits and strings are quoted through append_json_string, so passing the
  // string "5" to a u8 reads: invalid type: string "5", expected u8.
  switch (v.kind) {
    case ArgValue::Kind::Null:
      return "null";
    case ArgValue::Kind::Boolean:
      return v.boolean ? "boolean `true`" : "boolean `false`";
    case ArgValue::Kind::Unsigned:
      return "integer `" + std::to_string(v.unsigned_value) + "`";
    case ArgValue::Kind::Negative:
      return "integer `" + std::to_string(v.negative_value) + "`";
    case ArgValue::Kind::Float:
      return "floating point `" + v.text + "`";
    case ArgValue::Kind::String: {
      std::string out = "string ";
      append_json_string(out, v.text);
      return out;
    }
    case ArgValue::Kind::Array:
      return "sequence";
    case ArgValue::Kind::Object:
      return "map";
  }
  return "value";
}

// A number written without fraction and exponent that did not fit 64 bits.
bool is_integer_literal(const std::string& text) {
  // Applied only to Float-kind text: 18446744073709551616 has no '.', 'e' or 'E' and counts as an
  // oversized integer, while 1.0 or 1e2 count as floating point and fail as the wrong type.
  return text.find_first_of(".eE") == std::string::npos;
}

template <class T>
Expected<T> fail(std::string_view command, std::string_view key, const std::string& reason) {
  return Expected<T>::failure(invalid_args_text(command, key, reason));
}

template <class T>
Expected<T> wrong_type(std::string_view command, std::string_view key, const ArgValue& v, std::string_view expected) {
  return fail<T>(command, key, "invalid type: " + describe(v) + ", expected " + std::string(expected));
}

template <class T>
Expected<T> out_of_range(std::string_view command, std::string_view key, const std::string& what,
                         std::string_view expected) {
  return fail<T>(command, key, "invalid value: " + what + ", expected " + std::string(expected));
}

// max is inclusive and expected is the type name shown in the error; a fractional value such as
// 2.5 is a type mismatch, not a range error.
Expected<std::uint64_t> read_unsigned(const ArgValue& v, std::string_view command, std::string_view key,
                                      std::uint64_t max, std::string_view expected) {
  using R = std::uint64_t;
  switch (v.kind) {
    case ArgValue::Kind::Unsigned:
      if (v.unsigned_value > max) return out_of_range<R>(command, key, describe(v), expected);
      return v.unsigned_value;
    case ArgValue::Kind::Negative:
      return out_of_range<R>(command, key, describe(v), expected);
    case ArgValue::Kind::Float:
      // The overflowed integer is shown with its text, e.g. "invalid value: integer
      // `18446744073709551616`, expected u64".
      if (is_integer_literal(v.text)) return out_of_range<R>(command, key, "integer `" + v.text + "`", expected);
      return wrong_type<R>(command, key, v, expected);
    default:
      return wrong_type<R>(command, key, v, expected);
  }
}

// The nearest double of a number's text. The reader has already refused
// numbers beyond the double range, so a range error here is an underflow.
double text_to_double(const std::string& text) {
  double d = 0.0;
  const char* first = text.data();
  const char* last = first + text.size();
  // std::from_chars does not accept a leading '+', so it is skipped.
  if (*first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, d);
  // On out-of-range from_chars leaves d unchanged, so the signed zero is chosen here: 1e-400 gives
  // 0.0 and -1e-400 gives -0.0.
  if (ec == std::errc::result_out_of_range) return text[0] == '-' ? -0.0 : 0.0;
  return d;
}

}  // namespace

Expected<std::string> CommandArgs::string(std::string_view command, std::string_view key) const {
  const ArgValue* v = find(key);
  if (!v) return fail<std::string>(command, key, missing_key_reason(command, key));
  // No coercion: the number 5 fails with "invalid type: integer `5`, expected a string".
  if (v->kind != ArgValue::Kind::String) return wrong_type<std::string>(command, key, *v, "a string");
  return v->text;
}

Expected<bool> CommandArgs::boolean(std::string_view command, std::string_view key) const {
  const ArgValue* v = find(key);
  if (!v) return fail<bool>(command, key, missing_key_reason(command, key));
  if (v->kind != ArgValue::Kind::Boolean) return wrong_type<bool>(command, key, *v, "a boolean");
  return v->boolean;
}

Expected<std::uint8_t> CommandArgs::u8(std::string_view command, std::string_view key) const {
  const ArgValue* v = find(key);
  if (!v) return fail<std::uint8_t>(command, key, missing_key_reason(command, key));
  auto r = read_unsigned(*v, command, key, 255, "u8");
  if (!r) return Expected<std::uint8_t>::failure(r.error());
  // The cast cannot truncate because read_unsigned already limited the value to 255.
  return static_cast<std::uint8_t>(r.value());
}

Expected<std::uint32_t> CommandArgs::u32(std::string_view command, std::string_view key) const {
  const ArgValue* v = find(key);
  if (!v) return fail<std::uint32_t>(command, key, missing_key_reason(command, key));
  auto r = read_unsigned(*v, command, key, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!r) return Expected<std::uint32_t>::failure(r.error());
  return static_cast<std::uint32_t>(r.value());
}

// No narrowing is needed; only negatives, non-integers and integers beyond 64 bits fail.
Expected<std::uint64_t> CommandArgs::index(std::string_view command, std::string_view key) const {
  const ArgValue* v = find(key);
  if (!v) return fail<std::uint64_t>(command, key, missing_key_reason(command, key));
  return read_unsigned(*v, command, key, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Expected<float> CommandArgs::f32(std::string_view command, std::string_view key) const {
  const ArgValue* v = find(key);
  if (!v) return fail<float>(command, key, missing_key_reason(command, key));
  // Integer kinds convert without a range check; a large one rounds to the nearest float, e.g.
  // 16777217 becomes 16777216.
  switch (v->kind) {
    case ArgValue::Kind::Unsigned:
      return static_cast<float>(v->unsigned_value);
    case ArgValue::Kind::Negative:
      return static_cast<float>(v->negative_value);
    case ArgValue::Kind::Float: {
      const float f = nearest_float(v->text);
      // Infinity means the text lay beyond the float range, e.g. 1e39, which is refused rather
      // than passed on.
      if (std::isinf(f)) return out_of_range<float>(command, key, describe(*v), "f32");
      return f;
    }
    default:
      return wrong_type<float>(command, key, *v, "f32");
  }
}

Expected<double> CommandArgs::f64(std::string_view command, std::string_view key) const {
  const ArgValue* v = find(key);
  if (!v) return fail<double>(command, key, missing_key_reason(command, key));
  switch (v->kind) {
    case ArgValue::Kind::Unsigned:
      return static_cast<double>(v->unsigned_value);
    case ArgValue::Kind::Negative:
      return static_cast<double>(v->negative_value);
    case ArgValue::Kind::Float:
      // No infinity check here: per the reader, texts beyond the double range never reach this
      // point, and an underflow becomes a signed zero.
      return text_to_double(v->text);
    default:
      return wrong_type<double>(command, key, *v, "f64");
  }
}

Expected<std::optional<std::uint8_t>> CommandArgs::optional_u8(std::string_view command, std::string_view key) const {
  using R = std::optional<std::uint8_t>;
  const ArgValue* v = find(key);
  // A missing key is not an error here, unlike in the other getters.
  if (!v || v->kind == ArgValue::Kind::Null) return R{};
  // The expected name reads "u8 or null", e.g. "invalid type: boolean `true`, expected u8 or
  // null".
  auto r = read_unsigned(*v, command, key, 255, "u8 or null");
  if (!r) return Expected<R>::failure(r.error());
  return R{static_cast<std::uint8_t>(r.value())};
}

}  // namespace gk
