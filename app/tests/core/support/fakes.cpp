/*
 * Implements the test fakes: an event recorder guarded by a mutex, a window that logs each
 * operation as text and fails on demand, an app handle that looks up fake windows, plugs in
 * services and runs tasks at once or from a queue, and a temporary folder removed with all its
 * contents. A FakeWindow changes its state fields only after a call succeeds, and every call is
 * logged in ops whether it succeeds or fails.
 */
#include "support/fakes.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace gk::test {

void RecordingEvents::emit(std::string_view event, std::string_view payload_json) {
  std::lock_guard lock(mutex_);
  // The views do not own their bytes, so they are copied into strings before being stored.
  events_.push_back({std::string(event), std::string(payload_json)});
}

std::vector<RecordedEvent> RecordingEvents::events() const {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so a test can inspect it while other threads keep
  // emitting.
  return events_;
}

std::vector<std::string> RecordingEvents::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : events_) out.push_back(e.name);
  return out;
}

void RecordingEvents::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

namespace {
std::string num(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}
}  // namespace

// The op is logged before the failure check, and failures are matched by operation name rather
// than by the full text, so a "set_size" entry fails every size.
Status FakeWindow::record(const std::string& name, const std::string& text) {
  ops.push_back(text);
  auto it = failures.find(name);
  if (it != failures.end()) return Status::failure(it->second);
  return Status::success();
}

Status FakeWindow::show() {
  auto s = record("show", "show");
  if (s) visible = true;
  return s;
}
Status FakeWindow::hide() {
  auto s = record("hide", "hide");
  if (s) visible = false;
  return s;
}
Status FakeWindow::focus() { return record("focus", "focus"); }
Status FakeWindow::center() { return record("center", "center"); }
Status FakeWindow::set_size(double w, double h) {
  auto s = record("set_size", "set_size " + num(w) + " " + num(h));
  // The comma operator assigns both fields, but only when the status is a success.
  if (s) width = w, height = h;
  return s;
}
Status FakeWindow::set_position(double px, double py) {
  auto s = record("set_position", "set_position " + num(px) + " " + num(py));
  if (s) x = px, y = py;
  return s;
}
Status FakeWindow::set_always_on_top(bool on) {
  auto s = record("set_always_on_top", std::string("set_always_on_top ") + (on ? "true" : "false"));
  if (s) always_on_top = on;
  return s;
}
Status FakeWindow::set_resizable(bool on) {
  auto s = record("set_resizable", std::string("set_resizable ") + (on ? "true" : "false"));
  if (s) resizable = on;
  return s;
}
Status FakeWindow::set_ignore_cursor_events(bool on) {
  auto s = record("set_ignore_cursor_events", std::string("set_ignore_cursor_events ") + (on ? "true" : "false"));
  if (s) ignore_cursor = on;
  return s;
}
// Returns the configured values without logging an op.
Expected<double> FakeWindow::scale_factor() { return scale; }
Expected<std::optional<MonitorInfo>> FakeWindow::current_monitor() { return monitor; }
// Registration is logged, and a later registration replaces the handler.
void FakeWindow::on_window_event(std::function<void(const WindowEvent&)> h) {
  ops.push_back("on_window_event");
  handler = std::move(h);
}
void FakeWindow::deliver(const WindowEvent& event) {
  if (handler) handler(event);
}

FakeApp::FakeApp() = default;

WindowHandle* FakeApp::window(std::string_view label) {
  // The transparent comparator lets the lookup use the string_view directly.
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

Expected<std::filesystem::path> FakeApp::app_data_dir() {
  if (!data_dir) return Expected<std::filesystem::path>::failure("unknown path");
  return *data_dir;
}

ImageDecoder& FakeApp::image_decoder() {
  // Aborts instead of dereferencing a service the test did not plug in.
  if (!decoder) std::abort();
  return *decoder;
}
FileDialog& FakeApp::file_dialog() {
  if (!dialog) std::abort();
  return *dialog;
}
AudioBackend& FakeApp::audio_backend() {
  if (!audio) std::abort();
  return *audio;
}

void FakeApp::spawn_task(std::function<void()> task) {
  if (defer_tasks) {
    deferred.push_back(std::move(task));
  } else {
    task();
  }
}

// Each task is moved out before it is popped, so a running task may queue more work; the loop
// keeps going until the queue is empty, which runs those tasks too, first in, first out.
void FakeApp::run_deferred_tasks() {
  while (!deferred.empty()) {
    auto t = std::move(deferred.front());
    deferred.pop_front();
    t();
  }
}

// A label that already exists replaces its window, which leaves old FakeWindow pointers dangling.
void FakeApp::add_window(const std::string& label) { windows[label] = std::make_unique<FakeWindow>(label); }

FakeWindow* FakeApp::fake_window(const std::string& label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

TempDir::TempDir() {
  std::random_device rd;
  // create_directory returns false when the name already exists, so the loop retries with new
  // random names until it creates a fresh folder; other errors throw out of the constructor.
  for (;;) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("gk-test-" + std::to_string(rd()) + std::to_string(rd()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
}

TempDir::~TempDir() {
  // The error_code overloads keep the destructor from throwing; the walk stops at the first error,
  // and removal is still tried.
  std::error_code ec;
  // Restore write permission so read-only fixtures can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode keeps the bytes unchanged; a file that cannot be opened yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // The file is truncated first, and write errors are not reported.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace gk::test
