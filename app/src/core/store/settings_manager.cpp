/*
 * Keeps the app's settings profiles in memory, persists them to config.json and offers undo and
 * redo of changes to the active profile. load builds the store from disk, migrating or replacing
 * an unusable file, and saves it at once. The setters go through update, which takes an undo
 * snapshot at most once per time window, applies the edit under the store lock, saves and returns
 * a fresh copy. The store, the undo stack, the redo stack and the last snapshot time each have
 * their own mutex, held through a Guard that stops the process once a holder has left by an
 * exception. Saving writes a temporary file and renames it over the config.
 */
#include "store/settings_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <utility>
#include <variant>

namespace gk {

void log_to_stderr(const std::string& line) {
  // One write per line, so lines from different threads do not mix.
  std::cerr << (line + "\n") << std::flush;
}

std::string os_error_text(int error_number) {
  char buffer[256];
  // Assigning the result to a pointer relies on the GNU strerror_r, which returns the message
  // text, not necessarily stored in buffer.
  const char* description = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(error_number) + ")";
}

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Locks
// ---------------------------------------------------------------------------

// Holds one of the store's locks. Leaving the scope by an exception marks the
// lock as poisoned; taking a poisoned lock stops the process.
class Guard {
 public:
  // The mutex is taken before the flag is checked, so the flag is read under its lock. The count
  // of exceptions in flight is recorded so the destructor can tell a throw from inside this scope.
  Guard(std::mutex& mutex, bool& poisoned, const char* name)
      : lock_(mutex), poisoned_(poisoned), exceptions_(std::uncaught_exceptions()) {
    if (poisoned_) {
      log_to_stderr(std::string("settings store: the ") + name +
                    " lock was left by a failed operation; stopping");
      std::abort();
    }
  }
  ~Guard() {
    // Only an exception thrown after construction poisons; a Guard created during unwinding that
    // exits normally leaves the flag alone.
    if (std::uncaught_exceptions() > exceptions_) poisoned_ = true;
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
  // Refers to the manager's flag, so the poison outlives this Guard; lock_ is destroyed after the
  // destructor body, so the flag is set while the lock is still held.
  bool& poisoned_;
  int exceptions_;
};

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

bool is_folder(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `dir` and every missing parent. The error is the one the system
// gives for the first folder that cannot be made.
Status create_folders(const fs::path& dir) {
  if (dir.empty()) return Status::success();
  // The folder itself is tried first; only a missing parent (ENOENT) leads to recursion, so an
  // existing parent costs one call.
  if (::mkdir(dir.c_str(), 0777) == 0) return Status::success();
  int err = errno;
  if (err != ENOENT) {
    // EEXIST and similar errors count as success only when a folder is already there; a file at
    // that path fails.
    if (is_folder(dir)) return Status::success();
    return Status::failure(os_error_text(err));
  }
  const fs::path parent = dir.parent_path();
  // At the root, parent_path returns the path itself, which stops the recursion.
  if (parent == dir) return Status::failure(os_error_text(err));
  if (Status made = create_folders(parent); !made) return made;
  // is_folder also covers another process creating the folder between the two attempts.
  if (::mkdir(dir.c_str(), 0777) == 0 || is_folder(dir)) return Status::success();
  return Status::failure(os_error_text(errno));
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    // Lead bytes 0xC0, 0xC1 and 0xF5 and above are refused, because they can only begin overlong
    // or out-of-range sequences.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      cp = b0 & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong three- and four-byte forms, UTF-16 surrogates and code points above
    // 0x10FFFF; two-byte overlongs were already excluded by the lead-byte range. E0 80 80 decodes
    // to 0 and fails.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += len;
  }
  return true;
}

struct FileMissing {};
struct FileUnreadable {};
using ReadOutcome = std::variant<std::string, FileMissing, FileUnreadable>;

// Reads a whole file as UTF-8 text, telling a missing file apart from one
// that cannot be read or is not UTF-8.
ReadOutcome read_text_file(const fs::path& path) {
  // Any other open error, such as EACCES, counts as unreadable, which load treats like a corrupt
  // file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Under a path that is not a folder no file can exist either.
    if (errno == ENOENT || errno == ENOTDIR) return FileMissing{};
    return FileUnreadable{};
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      // Interrupted reads are retried rather than treated as failure.
      if (errno == EINTR) continue;
      ::close(fd);
      return FileUnreadable{};
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // Invalid UTF-8 is reported as unreadable too, so load backs the file up and starts from
  // defaults.
  if (!valid_utf8(text)) return FileUnreadable{};
  return text;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // Partial writes resume from where they stopped until every byte is out.
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return Status::failure(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return Status::success();
}

// Replaces the file at `path` with `bytes` so that the file always holds
// either its old or its new complete content: the text goes to a temporary
// file beside it, which is then renamed over it. A file that exists but may
// not be written (read-only, a folder) is refused and left as it is. A link
// is followed: the file it points to is replaced and the link stays.
Status replace_file(const fs::path& path, std::string_view bytes) {
  fs::path target = path;
  struct stat link_st{};
  // lstat examines the link itself, and canonical resolves the whole chain. If resolving fails,
  // target stays the link path and the rename replaces the link.
  if (::lstat(path.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (!ec) target = std::move(resolved);
  }

  std::optional<mode_t> keep_mode;
  {
    // Opening for writing proves the file may be written and gives access to its permission bits;
    // O_NONBLOCK keeps the open from waiting on a FIFO. A missing file (ENOENT) is accepted.
    const int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (probe >= 0) {
      struct stat st{};
      if (::fstat(probe, &st) == 0) keep_mode = st.st_mode & 07777;
      ::close(probe);
    } else if (errno != ENOENT) {
      return Status::failure(os_error_text(errno));
    }
  }

  fs::path temp = target;
  // The temporary sits in the same folder as the target, so the rename stays on one filesystem.
  temp += ".tmp";
  // O_NOFOLLOW refuses to write through a link at the temporary name, and O_TRUNC discards
  // anything left there by an earlier failed save.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return Status::failure(os_error_text(errno));
  // Existing permission bits carry over; a new file gets 0666 less the umask.
  if (keep_mode) ::fchmod(fd, *keep_mode);

  Status written = write_all(fd, bytes);
  // close can report a delayed write error, so its failure is recorded unless an earlier error
  // already was.
  if (::close(fd) != 0 && written) written = Status::failure(os_error_text(errno));
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = Status::failure(os_error_text(errno));
  // On any failure the temporary is removed and the target keeps its old content.
  if (!written) ::unlink(temp.c_str());
  return written;
}

bool path_exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// Applies `change` to the first emote of `s` whose id is `id`, if any.
template <class F>
void with_first_emote(Settings& s, const std::string& id, F change) {
  const auto it = std::find_if(s.emotes.begin(), s.emotes.end(), [&](const Emote& e) { return e.id == id; });
  if (it != s.emotes.end()) change(*it);
}

void replace_at(std::vector<std::string>& list, std::uint64_t index, const std::string& path) {
  // Out-of-range indexes are ignored, yet the enclosing update still snapshots and saves.
  if (index < list.size()) list[static_cast<std::size_t>(index)] = path;
}

void remove_at(std::vector<std::string>& list, std::uint64_t index) {
  if (index < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
}

// The lower bound first, then the upper one; fmax/fmin treat a NaN value as
// missing, so NaN ends at the lower bound.
float clamp_f32(float value, float low, float high) { return std::fmin(high, std::fmax(value, low)); }

}  // namespace

// ---------------------------------------------------------------------------
// Construction, load and save
// ---------------------------------------------------------------------------

SettingsManager::SettingsManager(std::filesystem::path config_path, ProfileStore store,
                                 std::shared_ptr<const MonotonicClock> monotonic,
                                 std::shared_ptr<const WallClock> wall, StoreLog log)
    : config_path_(std::move(config_path)),
      monotonic_(monotonic ? std::move(monotonic) : system_monotonic_clock()),
      wall_(wall ? std::move(wall) : system_wall_clock()),
      log_(log ? std::move(log) : StoreLog(log_to_stderr)),
      store_(std::move(store)) {}

std::shared_ptr<SettingsManager> SettingsManager::load(const std::filesystem::path& app_data_dir,
                                                       std::shared_ptr<const MonotonicClock> monotonic,
                                                       std::shared_ptr<const WallClock> wall, StoreLog log) {
  if (!log) log = log_to_stderr;

  // A failure here is only logged, and loading continues with the read and save reporting any
  // later problem.
  if (const Status made = create_folders(app_data_dir); !made) {
    log("Could not create app-data dir: " + made.error());
  }

  const fs::path config_path = app_data_dir / "config.json";
  const fs::path backup_path = app_data_dir / "config.corrupt.json";
  // The rename's result is ignored, and an earlier backup at that name is replaced.
  const auto back_up = [&] { ::rename(config_path.c_str(), backup_path.c_str()); };

  std::optional<ProfileStore> store;
  const ReadOutcome read = read_text_file(config_path);
  // A missing file starts from defaults without making a backup.
  if (std::holds_alternative<FileMissing>(read)) {
    store = ProfileStore::defaults();
  } else if (const auto* text = std::get_if<std::string>(&read)) {
    // When the text is not a profile store, it is tried as one pre-profile Settings object.
    store = read_profile_store(*text);
    if (!store) {
      if (auto single = read_settings(*text)) {
        log("Migrating pre-v1.2 config into a \"Default\" profile.");
        // The old file is kept as config.corrupt.json before the migrated store is saved under the
        // config name.
        back_up();
        store.emplace();
        store->activeProfile = "Default";
        store->profiles.emplace("Default", std::move(*single));
      }
    }
  }
  // Reached for unreadable or non-UTF-8 files and for text that parses as neither format.
  if (!store) {
    log("config.json was corrupt, backing up and using defaults");
    back_up();
    store = ProfileStore::defaults();
  }

  // Older files kept one image per state; such a path seeds an empty list.
  for (auto& [name, settings] : store->profiles) {
    // Only empty frame lists are seeded, so a profile that already has frames keeps them; the
    // single path fields stay as they are.
    if (settings.idleFrames.empty() && settings.idleImagePath) settings.idleFrames = {*settings.idleImagePath};
    if (settings.talkingFrames.empty() && settings.talkingImagePath) {
      settings.talkingFrames = {*settings.talkingImagePath};
    }
  }

  auto manager = std::make_shared<SettingsManager>(config_path, std::move(*store), std::move(monotonic),
                                                   std::move(wall), std::move(log));
  // The immediate save writes the migrated or default store back, so after load config.json holds
  // the current format.
  manager->save();
  return manager;
}

void SettingsManager::save() {
  Guard lock(store_mutex_, store_poisoned_, "store");
  try {
    // save_buffer_ is reused across saves and, in this code, is touched only under the store lock.
    write_profile_store_file(store_, save_buffer_);
  } catch (const std::exception& e) {
    // A serialisation error is logged and the file on disk is left as it was.
    save_buffer_.clear();
    log_("Failed to serialize settings: " + std::string(e.what()));
    return;
  }
  if (const Status written = replace_file(config_path_, save_buffer_); !written) {
    log_("Failed to write config.json: " + written.error());
  }
}

// ---------------------------------------------------------------------------
// Reading, the update step and the history
// ---------------------------------------------------------------------------

Settings SettingsManager::current_settings() const {
  Guard lock(store_mutex_, store_poisoned_, "store");
  const auto it = store_.profiles.find(store_.activeProfile);
  // A missing active profile yields default settings without creating the profile.
  return it == store_.profiles.end() ? Settings{} : it->second;
}

void SettingsManager::push_undo_snapshot() {
  {
    Guard lock(last_snapshot_mutex_, last_snapshot_poisoned_, "last-snapshot");
    const std::int64_t now = monotonic_->now_ns();
    // The window runs from the last snapshot, not the last change. The first change in a burst
    // records the state before it, and later changes within kSnapshotWindowNs record nothing.
    if (last_snapshot_ns_) {
      // A clock reading before the recorded time counts as no time elapsed.
      const std::int64_t elapsed = std::max<std::int64_t>(0, now - *last_snapshot_ns_);
      if (elapsed < kSnapshotWindowNs) return;
    }
    // The time is claimed under its own lock before the snapshot is taken, so two concurrent
    // updates cannot both snapshot.
    last_snapshot_ns_ = now;
  }
  {
    Guard lock(store_mutex_, store_poisoned_, "store");
    const auto it = store_.profiles.find(store_.activeProfile);
    // With no stored active profile there is nothing to snapshot, but the redo stack is still
    // cleared.
    if (it != store_.profiles.end()) {
      // The undo lock is taken while the store lock is held; every other method takes them one at
      // a time, so the order cannot reverse.
      Guard undo_lock(undo_mutex_, undo_poisoned_, "undo");
      undo_stack_.push_back(UndoEntry{it->first, it->second});
      // The oldest entry falls off once kHistoryDepth is exceeded.
      if (undo_stack_.size() > kHistoryDepth) undo_stack_.pop_front();
    }
  }
  // Reached only when a snapshot was due; inside the window the function returns earlier and the
  // redo stack is left as it is.
  Guard lock(redo_mutex_, redo_poisoned_, "redo");
  redo_stack_.clear();
}

Settings SettingsManager::update(const std::function<void(Settings&)>& change) {
  push_undo_snapshot();
  {
    Guard lock(store_mutex_, store_poisoned_, "store");
    // try_emplace creates an empty profile under the active name if it is missing, so change
    // always has a target.
    Settings& active = store_.profiles.try_emplace(store_.activeProfile).first->second;
    change(active);
  }
  // Called after the store lock is released, because save takes that lock itself and std::mutex is
  // not recursive.
  save();
  // Returns a fresh copy, which may already include another thread's later change.
  return current_settings();
}

Expected<Settings> SettingsManager::undo() {
  std::optional<UndoEntry> entry;
  {
    Guard lock(undo_mutex_, undo_poisoned_, "undo");
    if (undo_stack_.empty()) return Expected<Settings>::failure("Nothing to undo.");
    entry = std::move(undo_stack_.back());
    undo_stack_.pop_back();
  }
  Settings replaced;
  {
    Guard lock(store_mutex_, store_poisoned_, "store");
    // operator[] recreates the profile if it was deleted after the snapshot.
    Settings& slot = store_.profiles[entry->profile_name];
    // The displaced settings go onto the redo stack, so redo restores exactly the state undo
    // replaced.
    replaced = std::exchange(slot, std::move(entry->settings_copy));
    // Undo also makes the snapshot's profile the active one again.
    store_.activeProfile = entry->profile_name;
  }
  {
    Guard lock(redo_mutex_, redo_poisoned_, "redo");
    redo_stack_.push_back(UndoEntry{std::move(entry->profile_name), std::move(replaced)});
  }
  {
    Guard lock(last_snapshot_mutex_, last_snapshot_poisoned_, "last-snapshot");
    // Restarting the snapshot window means a change made soon after this records no new snapshot.
    last_snapshot_ns_ = monotonic_->now_ns();
  }
  save();
  return current_settings();
}

Expected<Settings> SettingsManager::redo() {
  std::optional<UndoEntry> entry;
  {
    Guard lock(redo_mutex_, redo_poisoned_, "redo");
    if (redo_stack_.empty()) return Expected<Settings>::failure("Nothing to redo.");
    entry = std::move(redo_stack_.back());
    redo_stack_.pop_back();
  }
  Settings replaced;
  {
    Guard lock(store_mutex_, store_poisoned_, "store");
    Settings& slot = store_.profiles[entry->profile_name];
    replaced = std::exchange(slot, std::move(entry->settings_copy));
    store_.activeProfile = entry->profile_name;
  }
  {
    // No depth limit here: the two stacks together never pass it.
    Guard lock(undo_mutex_, undo_poisoned_, "undo");
    undo_stack_.push_back(UndoEntry{std::move(entry->profile_name), std::move(replaced)});
  }
  {
    Guard lock(last_snapshot_mutex_, last_snapshot_poisoned_, "last-snapshot");
    last_snapshot_ns_ = monotonic_->now_ns();
  }
  save();
  return current_settings();
}

// ---------------------------------------------------------------------------
// Change operations
// ---------------------------------------------------------------------------

Settings SettingsManager::append_idle_frame(const std::string& path) {
  return update([&](Settings& s) { s.idleFrames.push_back(path); });
}
Settings SettingsManager::append_talking_frame(const std::string& path) {
  return update([&](Settings& s) { s.talkingFrames.push_back(path); });
}
Settings SettingsManager::replace_idle_frame(std::uint64_t index, const std::string& path) {
  return update([&](Settings& s) { replace_at(s.idleFrames, index, path); });
}
Settings SettingsManager::replace_talking_frame(std::uint64_t index, const std::string& path) {
  return update([&](Settings& s) { replace_at(s.talkingFrames, index, path); });
}
Settings SettingsManager::remove_idle_frame(std::uint64_t index) {
  return update([&](Settings& s) { remove_at(s.idleFrames, index); });
}
Settings SettingsManager::remove_talking_frame(std::uint64_t index) {
  return update([&](Settings& s) { remove_at(s.talkingFrames, index); });
}
Settings SettingsManager::append_emote_frame(const std::string& id, const std::string& path) {
  // An unknown id leaves the settings unchanged, though update still snapshots and saves.
  return update([&](Settings& s) { with_first_emote(s, id, [&](Emote& e) { e.framePaths.push_back(path); }); });
}
Settings SettingsManager::replace_emote_frame(const std::string& id, std::uint64_t index, const std::string& path) {
  return update([&](Settings& s) { with_first_emote(s, id, [&](Emote& e) { replace_at(e.framePaths, index, path); }); });
}
Settings SettingsManager::remove_emote_frame(const std::string& id, std::uint64_t index) {
  return update([&](Settings& s) { with_first_emote(s, id, [&](Emote& e) { remove_at(e.framePaths, index); }); });
}
Settings SettingsManager::delete_emote(const std::string& id) {
  // Removes every emote with that id, whereas the other emote operations change only the first
  // match.
  return update([&](Settings& s) { std::erase_if(s.emotes, [&](const Emote& e) { return e.id == id; }); });
}
Settings SettingsManager::rename_emote(const std::string& id, const std::string& name) {
  return update([&](Settings& s) { with_first_emote(s, id, [&](Emote& e) { e.name = name; }); });
}
Settings SettingsManager::set_emote_duration(const std::string& id, std::uint32_t duration_ms) {
  return update([&](Settings& s) { with_first_emote(s, id, [&](Emote& e) { e.durationMs = duration_ms; }); });
}
Settings SettingsManager::set_emote_hotkey(const std::string& id, std::optional<std::uint8_t> hotkey_digit) {
  return update([&](Settings& s) { with_first_emote(s, id, [&](Emote& e) { e.hotkeyDigit = hotkey_digit; }); });
}
Settings SettingsManager::set_frame_interval(std::uint32_t value_ms) {
  return update([&](Settings& s) { s.frameIntervalMs = value_ms; });
}
Settings SettingsManager::set_microphone(const std::string& id) {
  return update([&](Settings& s) { s.microphoneDeviceId = id; });
}
Settings SettingsManager::set_sensitivity(std::uint8_t value) {
  return update([&](Settings& s) { s.sensitivityThreshold = value; });
}
Settings SettingsManager::set_noise_gate(std::uint8_t value) {
  return update([&](Settings& s) { s.noiseGateThreshold = value; });
}
Settings SettingsManager::set_hold_time(std::uint32_t value_ms) {
  return update([&](Settings& s) { s.mouthHoldTimeMs = value_ms; });
}
Settings SettingsManager::set_agc_enabled(bool value) {
  return update([&](Settings& s) { s.agcEnabled = value; });
}
Settings SettingsManager::set_character_opacity(float value) {
  // Out-of-range values are pinned, so 1.5 becomes 1.0.
  return update([&](Settings& s) { s.characterWindow.opacity = clamp_f32(value, 0.0f, 1.0f); });
}
Settings SettingsManager::set_rotation(float value_deg) {
  return update([&](Settings& s) { s.characterWindow.rotationDeg = clamp_f32(value_deg, -180.0f, 180.0f); });
}
Settings SettingsManager::set_physics_intensity(float value) {
  return update([&](Settings& s) { s.characterWindow.physicsIntensity = clamp_f32(value, 0.0f, 100.0f); });
}
Settings SettingsManager::set_flipped(bool value) {
  return update([&](Settings& s) { s.characterWindow.flipped = value; });
}
Settings SettingsManager::set_shadow_enabled(bool value) {
  return update([&](Settings& s) { s.characterWindow.shadowEnabled = value; });
}
Settings SettingsManager::set_outline_enabled(bool value) {
  return update([&](Settings& s) { s.characterWindow.outlineEnabled = value; });
}
Settings SettingsManager::set_physics_enabled(bool value) {
  return update([&](Settings& s) { s.characterWindow.physicsEnabled = value; });
}
Settings SettingsManager::set_locked(bool value) {
  return update([&](Settings& s) { s.characterWindow.locked = value; });
}
Settings SettingsManager::set_always_on_top(bool value) {
  return update([&](Settings& s) { s.characterWindow.alwaysOnTop = value; });
}
Settings SettingsManager::set_click_through(bool value) {
  return update([&](Settings& s) { s.characterWindow.clickThrough = value; });
}
Settings SettingsManager::store_character_position(double x, double y) {
  return update([&](Settings& s) {
    s.characterWindow.x = x;
    s.characterWindow.y = y;
  });
}
Settings SettingsManager::store_character_size(double width, double height) {
  return update([&](Settings& s) {
    s.characterWindow.width = width;
    s.characterWindow.height = height;
  });
}
Settings SettingsManager::store_emote_position(double x, double y) {
  return update([&](Settings& s) {
    s.emoteWindow.x = x;
    s.emoteWindow.y = y;
  });
}
Settings SettingsManager::store_emote_size(double width, double height) {
  return update([&](Settings& s) {
    // Neither side of the emote window is stored below 80; a NaN becomes 80.
    s.emoteWindow.width = std::fmax(width, 80.0);
    s.emoteWindow.height = std::fmax(height, 80.0);
  });
}

Settings SettingsManager::prune_missing_paths() {
  return update([](Settings& s) {
    const auto drop_missing = [](std::vector<std::string>& list) {
      // stat runs inside update's change step with the store lock held, so slow file checks delay
      // every other store user.
      std::erase_if(list, [](const std::string& p) { return !path_exists(p); });
    };
    if (s.idleImagePath && !path_exists(*s.idleImagePath)) s.idleImagePath.reset();
    if (s.talkingImagePath && !path_exists(*s.talkingImagePath)) s.talkingImagePath.reset();
    drop_missing(s.idleFrames);
    drop_missing(s.talkingFrames);
    for (Emote& e : s.emotes) drop_missing(e.framePaths);
  });
}

// ---------------------------------------------------------------------------
// Profiles and emotes
// ---------------------------------------------------------------------------

ProfileList SettingsManager::list_profiles() const {
  Guard lock(store_mutex_, store_poisoned_, "store");
  ProfileList list;
  list.profiles.reserve(store_.profiles.size());
  for (const auto& entry : store_.profiles) list.profiles.push_back(entry.first);
  list.activeProfile = store_.activeProfile;
  return list;
}

void SettingsManager::create_profile(const std::string& name) {
  {
    Guard lock(store_mutex_, store_poisoned_, "store");
    // An existing profile of that name keeps its settings and is only made active.
    store_.profiles.try_emplace(name);
    store_.activeProfile = name;
  }
  save();
}

bool SettingsManager::switch_profile(const std::string& name) {
  {
    Guard lock(store_mutex_, store_poisoned_, "store");
    // An unknown name returns false and nothing is saved.
    if (!store_.profiles.contains(name)) return false;
    store_.activeProfile = name;
  }
  save();
  return true;
}

void SettingsManager::delete_profile(const std::string& name) {
  {
    Guard lock(store_mutex_, store_poisoned_, "store");
    // The last profile cannot be deleted.
    if (store_.profiles.size() < 2) return;
    // Erasing an unknown name changes nothing, but the file is still saved.
    store_.profiles.erase(name);
    // The first profile in the map's order becomes active.
    if (store_.activeProfile == name) store_.activeProfile = store_.profiles.begin()->first;
  }
  save();
}

std::optional<Emote> SettingsManager::find_emote(const std::string& id) const {
  // Works on a copy, so the returned emote is detached from the store.
  Settings s = current_settings();
  const auto it = std::find_if(s.emotes.begin(), s.emotes.end(), [&](const Emote& e) { return e.id == id; });
  if (it == s.emotes.end()) return std::nullopt;
  return std::move(*it);
}

Emote SettingsManager::add_emote() {
  const std::int64_t now_ns = wall_->unix_time_ns();
  Emote emote;
  // A wall clock before the epoch gives "emote_0".
  emote.id = "emote_" + std::to_string(now_ns < 0 ? 0 : now_ns);
  // update's result is dropped, and the emote is returned as it was built.
  update([&](Settings& s) { s.emotes.push_back(emote); });
  return emote;
}

// ---------------------------------------------------------------------------
// Inspection
// ---------------------------------------------------------------------------

ProfileStore SettingsManager::store_copy() const {
  Guard lock(store_mutex_, store_poisoned_, "store");
  return store_;
}

std::size_t SettingsManager::undo_depth() const {
  Guard lock(undo_mutex_, undo_poisoned_, "undo");
  return undo_stack_.size();
}

std::size_t SettingsManager::redo_depth() const {
  Guard lock(redo_mutex_, redo_poisoned_, "redo");
  return redo_stack_.size();
}

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

namespace {

// Decodes the code point starting at `i` (the text is valid UTF-8 or the
// byte is taken alone); returns it and its length.
std::pair<std::uint32_t, std::size_t> decode_at(std::string_view t, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(t[i]);
  // Lead-byte patterns 110, 1110 and 11110 give lengths 2 to 4; anything else, including a lone
  // continuation byte, is taken as one byte.
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 1;
  if (i + len > t.size()) return {b0, 1};
  if (len == 1) return {b0, 1};
  // 0x7F >> len keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three and 0x07
  // for four.
  std::uint32_t cp = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(t[i + k]);
    if ((b & 0xC0) != 0x80) return {b0, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

bool is_white_space(std::uint32_t cp) {
  // Covers tab through carriage return, space, NEL, no-break space and the Unicode space
  // separators, including the line and paragraph separators.
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

std::string trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [cp, len] = decode_at(text, begin);
    if (!is_white_space(cp)) break;
    begin += len;
  }
  // Walk forward to find where the trailing white space starts.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    const auto [cp, len] = decode_at(text, i);
    i += len;
    if (!is_white_space(cp)) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace gk
