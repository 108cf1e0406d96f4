// The one settings store: the profiles of config.json, the update step that
// every change goes through, and the undo/redo history.
//
// Thread-safety: every member may be called from any thread; the store guards
// itself with its own locks and callers hold none. In the program all callers
// run on the main thread.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/app_services.h"
#include "common/result.h"
#include "store/settings_records.h"

namespace gk {

struct UndoEntry {
  std::string profile_name;
  Settings settings_copy;
};

// Where the store's messages go, one line each without the line break.
// The default writes to standard error.
using StoreLog = std::function<void(const std::string& line)>;

class SettingsManager {
 public:
  static constexpr std::int64_t kSnapshotWindowNs = 500'000'000;
  static constexpr std::size_t kHistoryDepth = 30;

  // Makes sure `app_data_dir` exists, reads config.json (migrating or backing
  // up as needed), repairs frame lists and writes config.json back. Never fails.
  static std::shared_ptr<SettingsManager> load(const std::filesystem::path& app_data_dir,
                                               std::shared_ptr<const MonotonicClock> monotonic,
                                               std::shared_ptr<const WallClock> wall,
                                               StoreLog log = {});

  // Writes the whole store to config.json; failures are only logged.
  void save();

  const std::filesystem::path& config_path() const { return config_path_; }

  // A copy of the active profile's settings, or the defaults when the active
  // name matches no profile (nothing is inserted).
  Settings current_settings() const;

  // The first step of every update; coalesced within 500 ms.
  void push_undo_snapshot();

  // The update step: snapshot, change the active profile (inserted with the
  // defaults when missing), save, and return the new settings.
  Settings update(const std::function<void(Settings&)>& change);

  // Restores the newest history entry; "Nothing to undo." / "Nothing to redo.".
  Expected<Settings> undo();
  Expected<Settings> redo();

  // Change operations, each one update step.
  Settings append_idle_frame(const std::string& path);
  Settings append_talking_frame(const std::string& path);
  Settings replace_idle_frame(std::uint64_t index, const std::string& path);
  Settings replace_talking_frame(std::uint64_t index, const std::string& path);
  Settings remove_idle_frame(std::uint64_t index);
  Settings remove_talking_frame(std::uint64_t index);
  Settings append_emote_frame(const std::string& id, const std::string& path);
  Settings replace_emote_frame(const std::string& id, std::uint64_t index, const std::string& path);
  Settings remove_emote_frame(const std::string& id, std::uint64_t index);
  Settings delete_emote(const std::string& id);
  Settings rename_emote(const std::string& id, const std::string& name);
  Settings set_emote_duration(const std::string& id, std::uint32_t duration_ms);
  Settings set_emote_hotkey(const std::string& id, std::optional<std::uint8_t> hotkey_digit);
  Settings set_frame_interval(std::uint32_t value_ms);
  Settings set_microphone(const std::string& id);
  Settings set_sensitivity(std::uint8_t value);
  Settings set_noise_gate(std::uint8_t value);
  Settings set_hold_time(std::uint32_t value_ms);
  Settings set_agc_enabled(bool value);
  Settings set_character_opacity(float value);
  Settings set_rotation(float value_deg);
  Settings set_physics_intensity(float value);
  Settings set_flipped(bool value);
  Settings set_shadow_enabled(bool value);
  Settings set_outline_enabled(bool value);
  Settings set_physics_enabled(bool value);
  Settings set_locked(bool value);
  Settings set_always_on_top(bool value);
  Settings set_click_through(bool value);
  Settings store_character_position(double x, double y);
  Settings store_character_size(double width, double height);
  Settings store_emote_position(double x, double y);
  Settings store_emote_size(double width, double height);
  Settings prune_missing_paths();

  // Profiles and emotes (no snapshot for the profile operations).
  ProfileList list_profiles() const;
  void create_profile(const std::string& name);
  bool switch_profile(const std::string& name);
  void delete_profile(const std::string& name);
  std::optional<Emote> find_emote(const std::string& id) const;
  Emote add_emote();

  // For tests and benchmarks: a copy of the whole store, and the history sizes.
  ProfileStore store_copy() const;
  std::size_t undo_depth() const;
  std::size_t redo_depth() const;

  SettingsManager(std::filesystem::path config_path, ProfileStore store,
                  std::shared_ptr<const MonotonicClock> monotonic,
                  std::shared_ptr<const WallClock> wall, StoreLog log);

 private:
  const std::filesystem::path config_path_;
  std::shared_ptr<const MonotonicClock> monotonic_;
  std::shared_ptr<const WallClock> wall_;
  StoreLog log_;

  mutable std::mutex store_mutex_;
  ProfileStore store_;
  std::string save_buffer_;  // the file text of the last save, reused (store lock)
  mutable std::mutex undo_mutex_;
  std::deque<UndoEntry> undo_stack_;
  mutable std::mutex redo_mutex_;
  std::deque<UndoEntry> redo_stack_;
  mutable std::mutex last_snapshot_mutex_;
  std::optional<std::int64_t> last_snapshot_ns_;

  // Set when a holder of the matching lock left by an exception; the next
  // use of that lock is then a fatal error rather than a use of data that
  // may be half changed. Each is guarded by its own lock.
  mutable bool store_poisoned_ = false;
  mutable bool undo_poisoned_ = false;
  mutable bool redo_poisoned_ = false;
  mutable bool last_snapshot_poisoned_ = false;
};

// The default StoreLog: one line to standard error.
void log_to_stderr(const std::string& line);

// The operating system's description of an error number followed by
// " (os error N)", e.g. "Permission denied (os error 13)".
std::string os_error_text(int error_number);

// Trims every Unicode White_Space character from both ends of UTF-8 text.
std::string trim_unicode_whitespace(std::string_view text);

}  // namespace gk
