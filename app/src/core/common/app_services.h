// The outside world as the core sees it. The platform layer implements these
// interfaces on Qt/X11; tests implement them with fakes (app/tests/core/support).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace gk {

class SettingsManager;
class AudioEngine;
class WindowManager;
class ImageDecoder;
class FileDialog;
class AudioBackend;

// Monotonic time in nanoseconds from an arbitrary origin. Any thread.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual std::int64_t now_ns() const = 0;
};

// Wall-clock time in nanoseconds since the Unix epoch; negative before 1970.
// Any thread.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual std::int64_t unix_time_ns() const = 0;
};

// Real clocks (std::chrono::steady_clock and system_clock).
std::shared_ptr<const MonotonicClock> system_monotonic_clock();
std::shared_ptr<const WallClock> system_wall_clock();

// Where events go: every page. Thread-safe: called from the main thread, the
// audio thread and the capture callback. Failures are dropped by the sink.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is compact JSON.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
};

// A monitor as the platform reports it, in physical pixels.
struct MonitorInfo {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1.0;
};

// A window event as handed to the move/resize handlers, in physical pixels.
struct WindowEvent {
  enum class Kind { Moved, Resized, Other };
  Kind kind = Kind::Other;
  std::int32_t x = 0;            // Moved
  std::int32_t y = 0;            // Moved
  std::uint32_t width = 0;       // Resized (inner size)
  std::uint32_t height = 0;      // Resized (inner size)
};

// One top-level window of the program. Main thread only. Sizes and positions
// taken here are logical pixels; failures carry the platform's own error text.
class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual std::string label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status focus() = 0;
  virtual Status center() = 0;
  virtual Status set_size(double width, double height) = 0;     // logical, inner size
  virtual Status set_position(double x, double y) = 0;          // logical
  virtual Status set_always_on_top(bool on) = 0;
  virtual Status set_resizable(bool on) = 0;
  virtual Status set_ignore_cursor_events(bool on) = 0;
  virtual Expected<double> scale_factor() = 0;
  // The monitor the window is on, or none.
  virtual Expected<std::optional<MonitorInfo>> current_monitor() = 0;
  // Replaces the window's event handler. Events are delivered on the main thread.
  virtual void on_window_event(std::function<void(const WindowEvent&)> handler) = 0;
};

// The managed application state that 44 of the 49 commands receive.
struct AppState {
  std::shared_ptr<SettingsManager> settings;
  std::shared_ptr<AudioEngine> audio;
  std::shared_ptr<WindowManager> windows;
};

// The application handle (`app`): broadcasts, windows by label, the
// application-data folder, the registered state and the platform services the
// command bodies need.
class AppHandle : public EventSink {
 public:
  // Main thread. nullptr when no window has the label.
  virtual WindowHandle* window(std::string_view label) = 0;
  // The per-user application-data folder for com.glimmerkite.app, or the
  // error text ("unknown path" when the system reports none). Any thread.
  virtual Expected<std::filesystem::path> app_data_dir() = 0;
  // Image decoding for validate_image_path and pick_image_file. Any thread.
  virtual ImageDecoder& image_decoder() = 0;
  // The native open dialog used by pick_image_file.
  virtual FileDialog& file_dialog() = 0;
  // Microphone capture (list_microphones and the audio thread).
  virtual AudioBackend& audio_backend() = 0;
  // Runs `task` on a background thread (the asynchronous command runtime).
  virtual void spawn_task(std::function<void()> task) = 0;
  virtual const WallClock& wall_clock() = 0;
  virtual const MonotonicClock& monotonic_clock() = 0;

  // Registers the managed state once (setup hook). Any thread.
  void manage(std::shared_ptr<const AppState> state) {
    std::lock_guard lock(state_mutex_);
    state_ = std::move(state);
  }
  // The registered state, or nullptr before registration. Any thread.
  std::shared_ptr<const AppState> state() const {
    std::lock_guard lock(state_mutex_);
    return state_;
  }

 private:
  mutable std::mutex state_mutex_;
  std::shared_ptr<const AppState> state_;
};

}  // namespace gk
