// The settings records with their defaults, and their JSON forms: the
// indented file form of config.json and the compact form of replies and
// event payloads. Fields are named by their JSON keys, in key order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gk {

struct CharacterWindowState {
  double x = 100.0;
  double y = 100.0;
  double width = 400.0;
  double height = 400.0;
  bool alwaysOnTop = true;
  float opacity = 1.0f;
  bool locked = false;
  bool clickThrough = false;
  bool flipped = false;
  float rotationDeg = 0.0f;
  bool shadowEnabled = false;
  bool outlineEnabled = false;
  bool physicsEnabled = false;
  float physicsIntensity = 50.0f;

  bool operator==(const CharacterWindowState&) const = default;
};

struct EmoteWindowState {
  std::optional<double> x;
  std::optional<double> y;
  double width = 500.0;
  double height = 500.0;

  bool operator==(const EmoteWindowState&) const = default;
};

struct Emote {
  std::string id;
  std::string name = "New Emote";
  std::vector<std::string> framePaths;
  std::uint32_t durationMs = 1500;
  std::optional<std::uint8_t> hotkeyDigit;

  bool operator==(const Emote&) const = default;
};

struct Settings {
  std::optional<std::string> microphoneDeviceId;
  std::uint8_t sensitivityThreshold = 35;
  std::uint8_t noiseGateThreshold = 6;
  std::uint32_t mouthHoldTimeMs = 200;
  bool agcEnabled = false;
  std::optional<std::string> idleImagePath;
  std::optional<std::string> talkingImagePath;
  std::vector<std::string> idleFrames;
  std::vector<std::string> talkingFrames;
  std::uint32_t frameIntervalMs = 150;
  CharacterWindowState characterWindow;
  std::string theme = "dark";
  std::vector<Emote> emotes;
  EmoteWindowState emoteWindow;

  bool operator==(const Settings&) const = default;
};

// Profile names ordered by their UTF-8 bytes (std::string compares as
// unsigned bytes).
using ProfileMap = std::map<std::string, Settings>;

struct ProfileStore {
  std::string activeProfile = "Default";
  ProfileMap profiles;

  bool operator==(const ProfileStore&) const = default;
  // "Default" active, with one "Default" profile holding the default Settings.
  static ProfileStore defaults();
};

struct ProfileList {
  std::vector<std::string> profiles;
  std::string activeProfile;

  bool operator==(const ProfileList&) const = default;
};

// Reading. A failure is std::nullopt and carries no text.
std::optional<ProfileStore> read_profile_store(std::string_view json_text);
std::optional<Settings> read_settings(std::string_view json_text);

// The file form (two-space indentation, no trailing line break).
std::string write_profile_store_file(const ProfileStore& store);
// The same into `out`, replacing its content but keeping its capacity, so a
// caller that saves often can reuse one buffer.
void write_profile_store_file(const ProfileStore& store, std::string& out);

// The compact forms.
std::string serialize_settings(const Settings& settings);
std::string serialize_profile_list(const ProfileList& list);
std::string serialize_emote(const Emote& emote);

}  // namespace gk
