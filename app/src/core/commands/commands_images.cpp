// Image, frame and emote commands.
#include <cerrno>
#include <fstream>
#include <functional>
#include <future>
#include <system_error>

#include "commands/commands.h"
#include "common/json_text.h"
#include "images/base64.h"
#include "images/file_dialog.h"
#include "images/frame_files.h"
#include "images/image_decoder.h"
#include "store/settings_manager.h"
#include "store/settings_records.h"

namespace gk {
namespace {

// The one failure text for any image that does not decode, whether the file is missing, unreadable
// or in another format; validate_image_path and pick_image_file both use it.
constexpr char kUnsupportedFormat[] = "Unsupported image format.";
constexpr char kNoImages[] = "This emote has no images yet.";

// Wraps plain text as a JSON string value through append_json_string into an empty buffer, so the
// page's promise resolves to a string and not to raw JSON text.
CommandResult json_text(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return CommandResult::json(std::move(out));
}

// The system's description of an error, as "… (os error N)".
std::string os_error_text(const std::error_code& ec) {
  // For example, a generic-category ENOENT gives the system's message for it followed by " (os
  // error " and that code's numeric value.
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// The index is checked as 64 bits before narrowing, so a huge index from the page is out of range
// and never wraps. The entry is returned as a copy, so it stays valid after the store operation
// changes the list.
std::optional<std::string> frame_at(const std::vector<std::string>& list, std::uint64_t index) {
  if (index < list.size()) return list[static_cast<std::size_t>(index)];
  return std::nullopt;
}

// The steps every frame-list body shares: run the store operation, delete the
// replaced or removed file when the program owns it, broadcast, answer null.
// A replacement by the very same path keeps its file: the entry still names it.
CommandResult finish_frame_change(AppHandle& app, const AppState& state, const std::optional<std::string>& old_path,
                                  const std::function<void()>& store_operation,
                                  const std::string* new_path = nullptr) {
  // The store operation runs before the old file is deleted, so a file is removed only once the
  // list no longer names it.
  store_operation();
  // Appends pass no old path, so nothing is deleted. Removals pass no new path, so the old file is
  // always offered for deletion. Replacing "a.png" at index 0 with "a.png" matches the old path
  // and keeps the file.
  if (old_path && !(new_path && *new_path == *old_path)) delete_frame_file_if_owned(app, *old_path);
  emit_settings_updated(app, *state.settings);
  return CommandResult::null_value();
}

// Gives nullopt both for an unknown emote id and for an index past its frame list; either way
// finish_frame_change deletes nothing.
std::optional<std::string> emote_frame_at(const AppState& state, const std::string& id, std::uint64_t index) {
  const auto emote = state.settings->find_emote(id);
  if (!emote) return std::nullopt;
  return frame_at(emote->framePaths, index);
}

// Reads a whole file; the error is the system's description.
Expected<std::string> read_whole_file(const std::string& path) {
  std::ifstream in;
  in.open(std::filesystem::path(path), std::ios::binary);
  if (!in) {
    // errno is read straight after the failed open. When it is 0, ENOENT is reported so the text
    // still names an error.
    const int err = errno;
    return Expected<std::string>::failure(os_error_text(std::error_code(err ? err : ENOENT, std::generic_category())));
  }
  std::error_code ec;
  // A directory is reported as EISDIR and not read. If the check itself fails, ec takes the error,
  // is_directory gives false and reading goes on.
  if (std::filesystem::is_directory(std::filesystem::path(path), ec)) {
    return Expected<std::string>::failure(os_error_text(std::make_error_code(std::errc::is_a_directory)));
  }
  std::string bytes;
  // Reads in 64 KiB chunks. The loop condition also takes the final short chunk, where read fails
  // at end of file but gcount is still positive.
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
  // Only bad() counts as a read error; the fail and eof bits left by the last short read are the
  // normal end.
  if (in.bad()) return Expected<std::string>::failure(os_error_text(std::make_error_code(std::errc::io_error)));
  return bytes;
}

}  // namespace

// Nothing is emitted for an emote without frames. With frames "a" and "b" and a duration of 1500,
// the payload is {"framePaths":["a","b"],"durationMs":1500}.
Status emit_emote_triggered(EventSink& events, const Emote& emote) {
  if (emote.framePaths.empty()) return Status::failure(kNoImages);
  std::string payload = "{\"framePaths\":[";
  for (std::size_t i = 0; i < emote.framePaths.size(); ++i) {
    if (i) payload += ',';
    append_json_string(payload, emote.framePaths[i]);
  }
  payload += "],\"durationMs\":" + std::to_string(emote.durationMs) + "}";
  events.emit("emote-triggered", payload);
  return Status::success();
}

namespace commands {

// Decoding the whole file is the test. On success the same path is answered back as a JSON string.
CommandResult validate_image_path(AppHandle& app, const std::string& path) {
  if (!decode_image_file(app.image_decoder(), std::filesystem::path(path))) {
    return CommandResult::failure(kUnsupportedFormat);
  }
  return json_text(path);
}

CommandResult read_image_as_data_url(const std::string& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return CommandResult::failure("Could not read image: " + bytes.error());
  // The bytes are base64-encoded after a fixed image/png data-URL prefix, whatever the file holds.
  std::string url = "data:image/png;base64,";
  base64_encode_append(url, bytes.value());
  return json_text(url);
}

CommandResult save_processed_frame(AppHandle& app, const std::string& base64_png) {
  std::string_view text = base64_png;
  // Everything up to the last comma is dropped, so "data:image/png;base64,AAAA" decodes "AAAA";
  // text without a comma is decoded whole.
  if (const auto comma = text.rfind(','); comma != std::string_view::npos) text = text.substr(comma + 1);
  auto bytes = base64_decode(text);
  if (!bytes) return CommandResult::failure("Could not decode edited image: " + bytes.error());

  const auto data_dir = app.app_data_dir();
  if (!data_dir) return CommandResult::failure("Could not resolve app data directory: " + data_dir.error());

  const auto folder = frames_folder(data_dir.value());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // If creation reported no error but the path is still not a directory, file_exists is reported.
  if (!ec && !std::filesystem::is_directory(folder, ec)) ec = std::make_error_code(std::errc::file_exists);
  if (ec) return CommandResult::failure("Could not create frames folder: " + os_error_text(ec));

  // The name is derived by frame_file_name from the current wall-clock time in nanoseconds; trunc
  // overwrites an existing file of that name.
  const auto file = folder / frame_file_name(app.wall_clock().unix_time_ns());
  {
    // The inner scope closes the stream before the path is answered.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) {
      // errno can be 0 when the stream fails without a system error; EIO is reported then.
      const int err = errno ? errno : EIO;
      return CommandResult::failure("Could not save edited image: " +
                                    os_error_text(std::error_code(err, std::generic_category())));
    }
    out.write(bytes.value().data(), static_cast<std::streamsize>(bytes.value().size()));
    // The flush pushes buffered bytes out, so a write failure shows in the stream state checked
    // next.
    out.flush();
    if (!out) {
      const int err = errno ? errno : EIO;
      return CommandResult::failure("Could not save edited image: " +
                                    os_error_text(std::error_code(err, std::generic_category())));
    }
  }
  return json_text(utf8_lossy(file.string()));
}

// Runs on a background task: the wait for the dialog never holds up the main
// thread, where the dialog itself lives.
CommandResult pick_image_file(AppHandle& app) {
  std::optional<std::string> answer;
  try {
    // The call waits on get until the dialog answers. If get throws std::future_error, the answer
    // is the closed-unexpectedly text.
    auto channel = app.file_dialog().open_file({FileDialogFilter{"PNG Image", {"png"}}});
    answer = channel.get();
  } catch (const std::future_error&) {
    return CommandResult::failure("Dialog was closed unexpectedly.");
  }
  if (!answer) return CommandResult::failure("No file selected.");
  const auto path = local_path_from_dialog_answer(*answer);
  // An answer that gives no local path and a file that does not decode both fail with the
  // unsupported-format text.
  if (!path || !decode_image_file(app.image_decoder(), *path)) return CommandResult::failure(kUnsupportedFormat);
  return json_text(utf8_lossy(path->string()));
}

CommandResult append_idle_frame(AppHandle& app, const AppState& state, const std::string& path) {
  return finish_frame_change(app, state, std::nullopt, [&] { state.settings->append_idle_frame(path); });
}

CommandResult append_talking_frame(AppHandle& app, const AppState& state, const std::string& path) {
  return finish_frame_change(app, state, std::nullopt, [&] { state.settings->append_talking_frame(path); });
}

CommandResult replace_idle_frame(AppHandle& app, const AppState& state, std::uint64_t index, const std::string& path) {
  // The old path is copied before the store replaces it. An index past the end gives nullopt, so
  // no file is deleted, but the store call and the broadcast still run.
  const auto old_path = frame_at(state.settings->current_settings().idleFrames, index);
  return finish_frame_change(app, state, old_path, [&] { state.settings->replace_idle_frame(index, path); }, &path);
}

CommandResult replace_talking_frame(AppHandle& app, const AppState& state, std::uint64_t index,
                                    const std::string& path) {
  const auto old_path = frame_at(state.settings->current_settings().talkingFrames, index);
  return finish_frame_change(app, state, old_path, [&] { state.settings->replace_talking_frame(index, path); }, &path);
}

CommandResult remove_idle_frame(AppHandle& app, const AppState& state, std::uint64_t index) {
  const auto old_path = frame_at(state.settings->current_settings().idleFrames, index);
  return finish_frame_change(app, state, old_path, [&] { state.settings->remove_idle_frame(index); });
}

CommandResult remove_talking_frame(AppHandle& app, const AppState& state, std::uint64_t index) {
  const auto old_path = frame_at(state.settings->current_settings().talkingFrames, index);
  return finish_frame_change(app, state, old_path, [&] { state.settings->remove_talking_frame(index); });
}

CommandResult append_emote_frame(AppHandle& app, const AppState& state, const std::string& id,
                                 const std::string& path) {
  return finish_frame_change(app, state, std::nullopt, [&] { state.settings->append_emote_frame(id, path); });
}

CommandResult replace_emote_frame(AppHandle& app, const AppState& state, const std::string& id, std::uint64_t index,
                                  const std::string& path) {
  const auto old_path = emote_frame_at(state, id, index);
  return finish_frame_change(app, state, old_path, [&] { state.settings->replace_emote_frame(id, index, path); },
                             &path);
}

CommandResult remove_emote_frame(AppHandle& app, const AppState& state, const std::string& id, std::uint64_t index) {
  const auto old_path = emote_frame_at(state, id, index);
  return finish_frame_change(app, state, old_path, [&] { state.settings->remove_emote_frame(id, index); });
}

// Answers with the new emote serialised, besides the settings broadcast.
CommandResult add_emote(AppHandle& app, const AppState& state) {
  const Emote emote = state.settings->add_emote();
  emit_settings_updated(app, *state.settings);
  return CommandResult::json(serialize_emote(emote));
}

CommandResult delete_emote(AppHandle& app, const AppState& state, const std::string& id) {
  const auto emote = state.settings->find_emote(id);
  // The frame paths are copied before delete_emote, so the files can be deleted after the emote is
  // gone. An unknown id gives an empty list, but delete_emote and the broadcast still run.
  const std::vector<std::string> paths = emote ? emote->framePaths : std::vector<std::string>{};
  state.settings->delete_emote(id);
  for (const auto& path : paths) delete_frame_file_if_owned(app, path);
  emit_settings_updated(app, *state.settings);
  return CommandResult::null_value();
}

CommandResult rename_emote(AppHandle& app, const AppState& state, const std::string& id, const std::string& name) {
  const std::string trimmed = trim_unicode_whitespace(name);
  // A name that is empty after trimming is ignored: the answer is null and nothing is broadcast.
  if (trimmed.empty()) return CommandResult::null_value();
  state.settings->rename_emote(id, trimmed);
  emit_settings_updated(app, *state.settings);
  return CommandResult::null_value();
}

CommandResult set_emote_duration(AppHandle& app, const AppState& state, const std::string& id,
                                 std::uint32_t duration_ms) {
  // Clamped to 200..10000 ms: 50 becomes 200, 15000 becomes 10000, and 3000 stays 3000.
  const std::uint32_t clamped = duration_ms < 200 ? 200 : duration_ms > 10000 ? 10000 : duration_ms;
  state.settings->set_emote_duration(id, clamped);
  emit_settings_updated(app, *state.settings);
  return CommandResult::null_value();
}

CommandResult set_emote_hotkey(AppHandle& app, const AppState& state, const std::string& id,
                               std::optional<std::uint8_t> hotkey_digit) {
  // nullopt is passed on as it stands; the digit is not checked here.
  state.settings->set_emote_hotkey(id, hotkey_digit);
  emit_settings_updated(app, *state.settings);
  return CommandResult::null_value();
}

CommandResult trigger_emote(AppHandle& app, const AppState& state, const std::string& id) {
  // There are two failures: an unknown id, and an emote with no frames (the text comes from
  // emit_emote_triggered).
  const auto emote = state.settings->find_emote(id);
  if (!emote) return CommandResult::failure("That emote no longer exists.");
  if (Status s = emit_emote_triggered(app, *emote); !s) return CommandResult::failure(s.error());
  return CommandResult::null_value();
}

}  // namespace commands
}  // namespace gk
