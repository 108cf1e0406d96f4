/*
 * Converts the profile store, one profile's settings, an emote and a profile list between C++
 * records and JSON text. Reading takes two passes: a SAX handler builds a Node tree that keeps how
 * each number was written, then typed read functions walk that tree. Any mismatch throws
 * ReadFailure, which read_top_level turns into an empty optional, so one bad value rejects the
 * whole document. Each reader starts from a default record, so absent keys keep their defaults and
 * unknown keys are skipped. Writing goes through JsonWriter, which puts every field in a fixed key
 * order, indented for config.json and compact for the serialize functions.
 */
#include "store/settings_records.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/json_numbers.h"
#include "common/json_reader.h"
#include "common/json_text.h"

namespace gk {

// A fresh store holds one default profile, and that profile is active, so lookups by the active
// name find it.
ProfileStore ProfileStore::defaults() {
  ProfileStore store;
  store.activeProfile = "Default";
  store.profiles.emplace("Default", Settings{});
  return store;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------
namespace {

// A parsed JSON value. Numbers keep how they were written: plain digits
// (Unsigned), a leading minus without fraction or exponent (Integer), or
// anything with a fraction or exponent (Float, with its text).
struct Node {
  enum class Kind { Null, Bool, Unsigned, Integer, Float, String, Object, Array };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t integer_value = 0;
  double float_value = 0.0;
  std::string text;  // String: the value; Float: the number as written
  // Members stay in source order with repeats kept, so read_record can see a duplicated key that a
  // map would silently merge.
  std::vector<std::pair<std::string, Node>> members;
  std::vector<Node> elements;
};

// Records nest six levels; anything far deeper is refused rather than
// recursed into.
constexpr std::size_t kMaxDepth = 128;

// Receives the JSON library's parse events and grows a Node tree; stack_ points at the containers
// still open, innermost last. A handler returning false asks the library to stop parsing.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  Node root;

  bool null() override { return put(Node{}); }
  bool boolean(bool value) override {
    Node n;
    n.kind = Node::Kind::Bool;
    n.boolean = value;
    return put(std::move(n));
  }
  bool number_integer(number_integer_t value) override {
    Node n;
    n.kind = Node::Kind::Integer;
    n.integer_value = value;
    return put(std::move(n));
  }
  bool number_unsigned(number_unsigned_t value) override {
    Node n;
    n.kind = Node::Kind::Unsigned;
    n.unsigned_value = value;
    return put(std::move(n));
  }
  // The text is kept so that read_f32 can round it straight to float instead of rounding it a
  // second time through the double.
  bool number_float(number_float_t value, const string_t& text) override {
    Node n;
    n.kind = Node::Kind::Float;
    n.float_value = value;
    n.text = json_number_text(text);
    return put(std::move(n));
  }
  bool string(string_t& value) override {
    Node n;
    n.kind = Node::Kind::String;
    n.text = std::move(value);
    return put(std::move(n));
  }
  // Binary values have no place in these records, so they end the parse.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Node::Kind::Object); }
  // The key waits here until place() consumes it for the member value or container that follows.
  bool key(string_t& name) override {
    pending_key_ = std::move(name);
    return true;
  }
  // Pairs with the push in open(); the library sends an end event only for a container it opened.
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Node::Kind::Array); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  // Returning false makes a syntax error end the parse without an exception.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // The first value becomes root; every later value is appended to the innermost open container,
  // taking pending_key_ when that container is an object. The returned pointer points into the
  // parent's vector.
  Node* place(Node&& n) {
    if (stack_.empty()) {
      root = std::move(n);
      return &root;
    }
    Node* parent = stack_.back();
    if (parent->kind == Node::Kind::Object) {
      parent->members.emplace_back(std::move(pending_key_), std::move(n));
      return &parent->members.back().second;
    }
    parent->elements.push_back(std::move(n));
    return &parent->elements.back();
  }
  bool put(Node&& n) {
    place(std::move(n));
    return true;
  }
  bool open(Node::Kind kind) {
    // Only containers count toward the depth: with 128 already open, the 129th nested object or
    // array is refused.
    if (stack_.size() >= kMaxDepth) return false;
    Node n;
    n.kind = kind;
    // The parent's container does not grow while this child is open, so the
    // pointer stays valid until the matching end.
    stack_.push_back(place(std::move(n)));
    return true;
  }

  std::vector<Node*> stack_;
  std::string pending_key_;
};

std::optional<Node> parse_tree(std::string_view text) {
  // The JSON library skips a UTF-8 byte-order mark; this program's files
  // never carry one, and a file that does is not taken as JSON.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return std::nullopt;
  }
  TreeBuilder builder;
  if (!read_json_text(text, builder)) return std::nullopt;
  // Any kind of root comes back here; read_top_level refuses everything but an object.
  return std::move(builder.root);
}

// A failed read of one value anywhere fails the whole record.
struct ReadFailure {};

// Every read function below may throw; read_top_level is the one place that catches it.
[[noreturn]] void fail() { throw ReadFailure{}; }

template <class T>
T read_unsigned(const Node& n) {
  // Only plain non-negative digits pass: "5.0" arrives as Float and "-1" as Integer, so both fail,
  // and 300 fails for a uint8_t because it exceeds 255.
  if (n.kind != Node::Kind::Unsigned || n.unsigned_value > std::numeric_limits<T>::max()) fail();
  return static_cast<T>(n.unsigned_value);
}

double read_f64(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Unsigned: return static_cast<double>(n.unsigned_value);
    // Plain digits arrive as Unsigned, so an Integer zero was written "-0".
    case Node::Kind::Integer: return n.integer_value == 0 ? -0.0 : static_cast<double>(n.integer_value);
    case Node::Kind::Float: return n.float_value;
    default: fail();
  }
}

float read_f32(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Unsigned: return static_cast<float>(n.unsigned_value);
    case Node::Kind::Integer: return n.integer_value == 0 ? -0.0f : static_cast<float>(n.integer_value);
    case Node::Kind::Float: {
      const float value = nearest_float(n.text);
      // A number beyond the float range takes the largest float rather than
      // infinity, which could not be written back as a number.
      if (std::isinf(value)) return std::copysign(std::numeric_limits<float>::max(), value);
      return value;
    }
    default: fail();
  }
}

bool read_bool(const Node& n) {
  if (n.kind != Node::Kind::Bool) fail();
  return n.boolean;
}

std::string read_text(const Node& n) {
  if (n.kind != Node::Kind::String) fail();
  return n.text;
}

// One element that is not a string, null included, fails the whole list.
std::vector<std::string> read_text_list(const Node& n) {
  if (n.kind != Node::Kind::Array) fail();
  std::vector<std::string> out;
  out.reserve(n.elements.size());
  for (const Node& e : n.elements) out.push_back(read_text(e));
  return out;
}

// JSON null becomes an empty optional; any other value must pass `read`, so "x": "a" fails instead
// of counting as absent.
template <class F>
auto read_optional(const Node& n, F read) -> std::optional<decltype(read(n))> {
  if (n.kind == Node::Kind::Null) return std::nullopt;
  return read(n);
}

// Checks that `n` is an object without a repeated key, then hands each
// member to `field`; members it does not know are left alone.
template <class F>
void read_record(const Node& n, F field) {
  // Keys are compared as views into n's own strings, which outlive this call; after sorting, a
  // repeat sits next to its twin, so {"x":1,"x":2} fails.
  if (n.kind != Node::Kind::Object) fail();
  std::vector<std::string_view> keys;
  keys.reserve(n.members.size());
  for (const auto& m : n.members) keys.emplace_back(m.first);
  std::sort(keys.begin(), keys.end());
  if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) fail();
  // Callbacks match keys with an if/else chain that has no final branch, which is how unknown keys
  // are ignored.
  for (const auto& [key, value] : n.members) field(key, value);
}

CharacterWindowState read_character_window(const Node& n) {
  CharacterWindowState w;
  read_record(n, [&](const std::string& k, const Node& v) {
    if (k == "x") w.x = read_f64(v);
    else if (k == "y") w.y = read_f64(v);
    else if (k == "width") w.width = read_f64(v);
    else if (k == "height") w.height = read_f64(v);
    else if (k == "alwaysOnTop") w.alwaysOnTop = read_bool(v);
    else if (k == "opacity") w.opacity = read_f32(v);
    else if (k == "locked") w.locked = read_bool(v);
    else if (k == "clickThrough") w.clickThrough = read_bool(v);
    else if (k == "flipped") w.flipped = read_bool(v);
    else if (k == "rotationDeg") w.rotationDeg = read_f32(v);
    else if (k == "shadowEnabled") w.shadowEnabled = read_bool(v);
    else if (k == "outlineEnabled") w.outlineEnabled = read_bool(v);
    else if (k == "physicsEnabled") w.physicsEnabled = read_bool(v);
    else if (k == "physicsIntensity") w.physicsIntensity = read_f32(v);
  });
  return w;
}

EmoteWindowState read_emote_window(const Node& n) {
  EmoteWindowState w;
  read_record(n, [&](const std::string& k, const Node& v) {
    // The emote window's x and y may be null to mean unset; width and height must be numbers.
    if (k == "x") w.x = read_optional(v, read_f64);
    else if (k == "y") w.y = read_optional(v, read_f64);
    else if (k == "width") w.width = read_f64(v);
    else if (k == "height") w.height = read_f64(v);
  });
  return w;
}

Emote read_emote(const Node& n) {
  Emote e;
  read_record(n, [&](const std::string& k, const Node& v) {
    if (k == "id") e.id = read_text(v);
    else if (k == "name") e.name = read_text(v);
    else if (k == "framePaths") e.framePaths = read_text_list(v);
    else if (k == "durationMs") e.durationMs = read_unsigned<std::uint32_t>(v);
    else if (k == "hotkeyDigit") e.hotkeyDigit = read_optional(v, read_unsigned<std::uint8_t>);
  });
  return e;
}

Settings read_settings_node(const Node& n) {
  Settings s;
  read_record(n, [&](const std::string& k, const Node& v) {
    if (k == "microphoneDeviceId") s.microphoneDeviceId = read_optional(v, read_text);
    else if (k == "sensitivityThreshold") s.sensitivityThreshold = read_unsigned<std::uint8_t>(v);
    else if (k == "noiseGateThreshold") s.noiseGateThreshold = read_unsigned<std::uint8_t>(v);
    else if (k == "mouthHoldTimeMs") s.mouthHoldTimeMs = read_unsigned<std::uint32_t>(v);
    else if (k == "agcEnabled") s.agcEnabled = read_bool(v);
    else if (k == "idleImagePath") s.idleImagePath = read_optional(v, read_text);
    else if (k == "talkingImagePath") s.talkingImagePath = read_optional(v, read_text);
    else if (k == "idleFrames") s.idleFrames = read_text_list(v);
    else if (k == "talkingFrames") s.talkingFrames = read_text_list(v);
    else if (k == "frameIntervalMs") s.frameIntervalMs = read_unsigned<std::uint32_t>(v);
    else if (k == "characterWindow") s.characterWindow = read_character_window(v);
    else if (k == "theme") s.theme = read_text(v);
    else if (k == "emotes") {
      // The list is cleared first so it holds exactly the file's emotes, whatever a default
      // Settings starts with.
      if (v.kind != Node::Kind::Array) fail();
      s.emotes.clear();
      s.emotes.reserve(v.elements.size());
      for (const Node& e : v.elements) s.emotes.push_back(read_emote(e));
    } else if (k == "emoteWindow") s.emoteWindow = read_emote_window(v);
  });
  return s;
}

ProfileStore read_store_node(const Node& n) {
  ProfileStore store;
  bool have_active = false;
  bool have_profiles = false;
  read_record(n, [&](const std::string& k, const Node& v) {
    if (k == "activeProfile") {
      store.activeProfile = read_text(v);
      have_active = true;
    } else if (k == "profiles") {
      if (v.kind != Node::Kind::Object) fail();
      store.profiles.clear();
      // A repeated profile name is no failure: the later one wins.
      for (const auto& [name, settings] : v.members) store.profiles.insert_or_assign(name, read_settings_node(settings));
      have_profiles = true;
    }
  });
  // Both keys are required. An empty profiles object passes, and activeProfile is not checked
  // against the profile names.
  if (!have_active || !have_profiles) fail();
  return store;
}

template <class F>
auto read_top_level(std::string_view text, F read) -> std::optional<decltype(read(std::declval<const Node&>()))> {
  const auto tree = parse_tree(text);
  if (!tree || tree->kind != Node::Kind::Object) return std::nullopt;
  try {
    return read(*tree);
  } catch (const ReadFailure&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<ProfileStore> read_profile_store(std::string_view json_text) {
  return read_top_level(json_text, read_store_node);
}

std::optional<Settings> read_settings(std::string_view json_text) {
  return read_top_level(json_text, read_settings_node);
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------
namespace {

// Emits JSON tokens in either form. In the file form every member or element
// stands on its own line, indented two spaces per level.
class JsonWriter {
 public:
  // depth_ drives the indentation and first_ tells whether the next item needs a comma before it;
  // both only make sense when open and close calls pair up.
  explicit JsonWriter(bool pretty) : pretty_(pretty) {}
  // Writes into `buffer`, which is emptied first and handed back by take().
  JsonWriter(bool pretty, std::string&& buffer) : pretty_(pretty), out_(std::move(buffer)) { out_.clear(); }

  std::string take() { return std::move(out_); }
  void reserve(std::size_t n) { out_.reserve(n); }

  void open_object() { open('{'); }
  void close_object() { close('}'); }
  void open_array() { open('['); }
  void close_array() { close(']'); }

  // Gives the comma and, in the file form, the newline and indent before the key, e.g. `,\n
  // "x": ` at depth 2.
  void key(std::string_view name) {
    next_item();
    append_json_string(out_, name);
    out_ += pretty_ ? ": " : ":";
  }
  // Starts a list element (the value follows).
  void element() { next_item(); }

  void raw(std::string_view text) { out_ += text; }
  void text(std::string_view value) { append_json_string(out_, value); }
  void optional_text(const std::optional<std::string>& value) {
    if (value) text(*value);
    else raw("null");
  }
  void boolean(bool value) { raw(value ? "true" : "false"); }
  void unsigned_number(std::uint64_t value) { out_ += std::to_string(value); }
  void f64(double value) { append_json_f64(out_, value); }
  void optional_f64(const std::optional<double>& value) {
    if (value) f64(*value);
    else raw("null");
  }
  void f32(float value) { append_json_f32(out_, value); }

  void text_list(const std::vector<std::string>& list) {
    // An empty list is written as "[]" in both forms; open and close would give "[" followed by a
    // newline, the indent and "]" in the file form.
    if (list.empty()) {
      raw("[]");
      return;
    }
    open_array();
    for (const auto& item : list) {
      element();
      text(item);
    }
    close_array();
  }

 private:
  void open(char bracket) {
    out_.push_back(bracket);
    ++depth_;
    first_ = true;
  }
  // The depth drops before the newline so the closing bracket lines up with the line that opened
  // it. first_ becomes false so the container's next sibling gets a comma.
  void close(char bracket) {
    --depth_;
    newline();
    out_.push_back(bracket);
    first_ = false;
  }
  void next_item() {
    if (!first_) out_.push_back(',');
    first_ = false;
    newline();
  }
  // Two spaces per open level: depth 3 adds a line break and six spaces.
  void newline() {
    if (!pretty_) return;
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }

  bool pretty_;
  int depth_ = 0;
  bool first_ = true;
  std::string out_;
};

// The keys match those read_emote accepts, so written text reads back to an equal emote.
void write_emote(JsonWriter& w, const Emote& e) {
  w.open_object();
  w.key("id");
  w.text(e.id);
  w.key("name");
  w.text(e.name);
  w.key("framePaths");
  w.text_list(e.framePaths);
  w.key("durationMs");
  w.unsigned_number(e.durationMs);
  w.key("hotkeyDigit");
  // The digit is widened to uint64_t and written as a number, not as a character.
  if (e.hotkeyDigit) w.unsigned_number(*e.hotkeyDigit);
  else w.raw("null");
  w.close_object();
}

// Every field is written every time, with optional ones as null, in an order that never changes,
// so the same settings always give the same text.
void write_settings(JsonWriter& w, const Settings& s) {
  w.open_object();
  w.key("microphoneDeviceId");
  w.optional_text(s.microphoneDeviceId);
  w.key("sensitivityThreshold");
  w.unsigned_number(s.sensitivityThreshold);
  w.key("noiseGateThreshold");
  w.unsigned_number(s.noiseGateThreshold);
  w.key("mouthHoldTimeMs");
  w.unsigned_number(s.mouthHoldTimeMs);
  w.key("agcEnabled");
  w.boolean(s.agcEnabled);
  w.key("idleImagePath");
  w.optional_text(s.idleImagePath);
  w.key("talkingImagePath");
  w.optional_text(s.talkingImagePath);
  w.key("idleFrames");
  w.text_list(s.idleFrames);
  w.key("talkingFrames");
  w.text_list(s.talkingFrames);
  w.key("frameIntervalMs");
  w.unsigned_number(s.frameIntervalMs);

  const CharacterWindowState& c = s.characterWindow;
  w.key("characterWindow");
  w.open_object();
  w.key("x");
  w.f64(c.x);
  w.key("y");
  w.f64(c.y);
  w.key("width");
  w.f64(c.width);
  w.key("height");
  w.f64(c.height);
  w.key("alwaysOnTop");
  w.boolean(c.alwaysOnTop);
  w.key("opacity");
  w.f32(c.opacity);
  w.key("locked");
  w.boolean(c.locked);
  w.key("clickThrough");
  w.boolean(c.clickThrough);
  w.key("flipped");
  w.boolean(c.flipped);
  w.key("rotationDeg");
  w.f32(c.rotationDeg);
  w.key("shadowEnabled");
  w.boolean(c.shadowEnabled);
  w.key("outlineEnabled");
  w.boolean(c.outlineEnabled);
  w.key("physicsEnabled");
  w.boolean(c.physicsEnabled);
  w.key("physicsIntensity");
  w.f32(c.physicsIntensity);
  w.close_object();

  w.key("theme");
  w.text(s.theme);
  w.key("emotes");
  // Empty emote lists get the same one-line "[]" as empty text lists.
  if (s.emotes.empty()) {
    w.raw("[]");
  } else {
    w.open_array();
    for (const Emote& e : s.emotes) {
      w.element();
      write_emote(w, e);
    }
    w.close_array();
  }

  const EmoteWindowState& ew = s.emoteWindow;
  w.key("emoteWindow");
  w.open_object();
  w.key("x");
  w.optional_f64(ew.x);
  w.key("y");
  w.optional_f64(ew.y);
  w.key("width");
  w.f64(ew.width);
  w.key("height");
  w.f64(ew.height);
  w.close_object();

  w.close_object();
}

}  // namespace

// The caller's buffer is moved in and handed back through take(), so its capacity survives from
// save to save. reserve only grows it: 3 profiles ask for 2048 × 4 = 8192 bytes.
void write_profile_store_file(const ProfileStore& store, std::string& out) {
  JsonWriter w(true, std::move(out));
  // About 21 kB per profile with many frames; a reused buffer keeps its size.
  w.reserve(2048 * (store.profiles.size() + 1));
  w.open_object();
  w.key("activeProfile");
  w.text(store.activeProfile);
  w.key("profiles");
  if (store.profiles.empty()) {
    w.raw("{}");
  } else {
    w.open_object();
    for (const auto& [name, settings] : store.profiles) {
      w.key(name);
      write_settings(w, settings);
    }
    w.close_object();
  }
  w.close_object();
  out = w.take();
}

// Same text, built in a fresh buffer for callers that keep none.
std::string write_profile_store_file(const ProfileStore& store) {
  std::string out;
  write_profile_store_file(store, out);
  return out;
}

// The compact form has no line breaks, with ":" and "," and no spaces.
std::string serialize_settings(const Settings& settings) {
  JsonWriter w(false);
  w.reserve(512);
  write_settings(w, settings);
  return w.take();
}

// In this object profiles comes before activeProfile, the reverse of the file's order.
std::string serialize_profile_list(const ProfileList& list) {
  JsonWriter w(false);
  w.open_object();
  w.key("profiles");
  w.text_list(list.profiles);
  w.key("activeProfile");
  w.text(list.activeProfile);
  w.close_object();
  return w.take();
}

// Uses the same layout as an emote inside config.json, on one line.
std::string serialize_emote(const Emote& emote) {
  JsonWriter w(false);
  write_emote(w, emote);
  return w.take();
}

}  // namespace gk
