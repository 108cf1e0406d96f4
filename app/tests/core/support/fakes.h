// Fakes of the platform interfaces, shared by every core test.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/app_services.h"

namespace gk::test {

class FakeMonotonicClock final : public MonotonicClock {
 public:
  std::int64_t now_ns() const override { return now; }
  void advance_ms(std::int64_t ms) { now += ms * 1'000'000; }
  std::int64_t now = 1'000'000'000'000;
};

class FakeWallClock final : public WallClock {
 public:
  std::int64_t unix_time_ns() const override { return now; }
  std::int64_t now = 1'700'000'000'000'000'000;
};

struct RecordedEvent {
  std::string name;
  std::string payload;
  bool operator==(const RecordedEvent&) const = default;
};

// Records every emitted event, thread-safely.
class RecordingEvents : public EventSink {
 public:
  void emit(std::string_view event, std::string_view payload_json) override;
  std::vector<RecordedEvent> events() const;
  std::vector<std::string> names() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

// A window that records every operation as text ("show", "set_size 432 432")
// and can be told to fail any operation by its name.
class FakeWindow final : public WindowHandle {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status focus() override;
  Status center() override;
  Status set_size(double width, double height) override;
  Status set_position(double x, double y) override;
  Status set_always_on_top(bool on) override;
  Status set_resizable(bool on) override;
  Status set_ignore_cursor_events(bool on) override;
  Expected<double> scale_factor() override;
  Expected<std::optional<MonitorInfo>> current_monitor() override;
  void on_window_event(std::function<void(const WindowEvent&)> handler) override;

  // Delivers an event to the registered handler, as the platform would.
  void deliver(const WindowEvent& event);

  std::vector<std::string> ops;                 // every operation, in order
  std::map<std::string, std::string> failures;  // operation name -> error text
  Expected<double> scale = 1.0;
  Expected<std::optional<MonitorInfo>> monitor = std::optional<MonitorInfo>{};
  std::function<void(const WindowEvent&)> handler;
  // Last applied state, for convenience.
  double x = 0, y = 0, width = 0, height = 0;
  bool visible = false, always_on_top = false, resizable = true, ignore_cursor = false;

 private:
  Status record(const std::string& name, const std::string& text);
  std::string label_;
};

// The application handle. Platform services that a test needs are plugged in
// through the pointers; an unplugged one aborts the test when used.
class FakeApp final : public AppHandle {
 public:
  FakeApp();
  void emit(std::string_view event, std::string_view payload_json) override { events.emit(event, payload_json); }
  WindowHandle* window(std::string_view label) override;
  Expected<std::filesystem::path> app_data_dir() override;
  ImageDecoder& image_decoder() override;
  FileDialog& file_dialog() override;
  AudioBackend& audio_backend() override;
  // Runs the task at once on the calling thread unless `defer_tasks` is set,
  // in which case it is queued until run_deferred_tasks().
  void spawn_task(std::function<void()> task) override;
  const WallClock& wall_clock() override { return wall; }
  const MonotonicClock& monotonic_clock() override { return mono; }

  void add_window(const std::string& label);
  FakeWindow* fake_window(const std::string& label);
  void run_deferred_tasks();

  RecordingEvents events;
  std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows;
  std::optional<std::filesystem::path> data_dir;  // unset: "unknown path"
  ImageDecoder* decoder = nullptr;
  FileDialog* dialog = nullptr;
  AudioBackend* audio = nullptr;
  bool defer_tasks = false;
  std::deque<std::function<void()>> deferred;
  FakeWallClock wall;
  FakeMonotonicClock mono;
};

// A fresh empty folder under the system temp folder, removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace gk::test
