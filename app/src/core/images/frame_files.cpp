/*
 * Locates the frames folder under the application-data folder, names frame files by timestamp, and
 * deletes a given file only when its resolved path lies under that folder.
 * delete_frame_file_if_owned resolves both paths with std::filesystem::canonical before handing
 * them to path_is_inside, and stops silently at any failure. The same code also turns arbitrary
 * bytes into valid UTF-8 text and turns a file dialog's answer into a local path.
 */
#include "images/frame_files.h"

#include <system_error>

namespace gk {

std::filesystem::path frames_folder(const std::filesystem::path& app_data_dir) { return app_data_dir / "frames"; }

std::string frame_file_name(std::int64_t unix_time_ns) {
  // Negative times are clamped, so 42 gives "frame_42.png" and -5 gives "frame_0.png".
  return "frame_" + std::to_string(unix_time_ns < 0 ? 0 : unix_time_ns) + ".png";
}

bool path_is_inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    // A trailing separator shows up as an empty last component of the folder.
    if (d->empty() && std::next(d) == folder.end()) break;
    if (f == file.end() || *f != *d) return false;
  }
  // True only when file has a component beyond the folder's. For "/a/frames", "/a/frames/x.png"
  // passes while "/a/frames" itself fails.
  return f != file.end();
}

void delete_frame_file_if_owned(AppHandle& app, const std::string& path) {
  const auto data_dir = app.app_data_dir();
  if (!data_dir) return;
  std::error_code ec;
  // canonical fails for a path that does not exist, so a missing folder or file ends the call
  // here.
  const auto folder = std::filesystem::canonical(frames_folder(data_dir.value()), ec);
  if (ec) return;
  const auto file = std::filesystem::canonical(std::filesystem::path(path), ec);
  if (ec) return;
  if (!path_is_inside(file, folder)) return;
  // Frames are files; a list entry naming a folder never removes it.
  if (std::filesystem::is_directory(file, ec)) return;
  std::filesystem::remove(file, ec);
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    std::size_t len = 0;
    std::uint32_t min = 0, cp = 0;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t k = 1;
    // Collects continuation bytes (10xxxxxx) until len bytes are read, or until a non-continuation
    // byte or the end of the data stops it.
    for (; k < len && i + k < n && (s[i + k] & 0xC0) == 0x80; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    // Rejects cut-off sequences, overlong forms (E0 80 80 decodes to 0, below 0x800), values above
    // U+10FFFF and surrogates (ED A0 80 gives 0xD800).
    if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // One replacement for the longest valid-looking prefix, as is usual.
      out += kReplacement;
      i += k == 0 ? 1 : k;
      continue;
    }
    out.append(bytes.substr(i, len));
    i += len;
  }
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::filesystem::path> local_path_from_dialog_answer(std::string_view answer) {
  if (answer.empty()) return std::nullopt;
  if (answer.starts_with("file:")) {
    std::string_view rest = answer.substr(5);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    rest = rest.substr(slash);
    if (const auto q = rest.find_first_of("?#"); q != std::string_view::npos) rest = rest.substr(0, q);
    std::string decoded;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '%') {
        if (i + 2 >= rest.size() || hex_value(rest[i + 1]) < 0 || hex_value(rest[i + 2]) < 0) return std::nullopt;
        const char byte = static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
        // An encoded NUL byte makes the whole answer yield none.
        if (byte == '\0') return std::nullopt;
        decoded += byte;
        i += 2;
      } else {
        decoded += rest[i];
      }
    }
    return std::filesystem::path(decoded);
  }
  // Any other scheme ("smb://host/x.png") names no local file.
  if (const auto colon = answer.find("://"); colon != std::string_view::npos) {
    bool scheme = colon > 0;
    for (std::size_t i = 0; i < colon; ++i) {
      const char c = answer[i];
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
        scheme = false;
    }
    if (scheme) return std::nullopt;
  }
  return std::filesystem::path(std::string(answer));
}

}  // namespace gk
