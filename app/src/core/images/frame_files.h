// The frames folder and the files the program owns in it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/app_services.h"

namespace gk {

// `frames` inside the application-data folder.
std::filesystem::path frames_folder(const std::filesystem::path& app_data_dir);

// "frame_" + the decimal nanoseconds since the Unix epoch (0 before 1970) + ".png".
std::string frame_file_name(std::int64_t unix_time_ns);

// Whether `file` lies inside `folder`, both already canonical, compared
// component by component ("frames-old/x" is not inside "frames").
bool path_is_inside(const std::filesystem::path& file, const std::filesystem::path& folder);

// Removes the file when its canonical path (links, "." and ".." resolved) lies
// inside the canonical frames folder. Never fails and reports nothing: a
// missing data folder, a path that cannot be resolved, a file elsewhere and a
// failed removal all end it silently.
void delete_frame_file_if_owned(AppHandle& app, const std::string& path);

// Text for a path or name whose bytes may not be valid UTF-8: every invalid
// sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The file system path of a dialog's answer: a plain path as it is, a
// file:// URL (empty host or "localhost") percent-decoded; none for any other
// URL.
std::optional<std::filesystem::path> local_path_from_dialog_answer(std::string_view answer);

}  // namespace gk
