/*
 * String rules for the page addresses, with no Qt: the page origin and URLs, a content type picked
 * by extension, and the mapping from a URL path to a resource key that cannot leave the pages
 * root.
 */
#include "shell/page_serving.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace gk {

std::string page_origin() { return std::string(kPageScheme) + "://" + std::string(kPageHost); }

std::string page_url(std::string_view page_path) {
  while (!page_path.empty() && page_path.front() == '/') page_path.remove_prefix(1);
  return page_origin() + "/" + std::string(page_path);
}

std::string content_type_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"apng", "image/apng"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"avif", "image/avif"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
  }};
  // The extension is read from the last segment only. "a.d/file" has none and gives octet-stream,
  // "x.PNG" gives image/png after lowercasing, and "x." gives octet-stream.
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot != std::string_view::npos && dot + 1 < name.size()) {
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, type] : kTypes) {
      if (ext == known) return std::string(type);
    }
  }
  return "application/octet-stream";
}

std::optional<std::string> page_resource_key(std::string_view url_path) {
  while (!url_path.empty() && url_path.front() == '/') url_path.remove_prefix(1);
  if (url_path.empty() || url_path.back() == '/') return std::nullopt;
  // Every segment must be a plain name: no "..", ".", empty segments or
  // backslashes, so a request can only ever name a file under the root.
  std::size_t start = 0;
  // `end` becomes size() for the last segment, so `start` passes size() and the loop stops. For
  // "a/b" the segments are "a" and "b"; "a//b" yields an empty segment and is refused. A trailing
  // slash was refused above.
  while (start <= url_path.size()) {
    const auto end = std::min(url_path.find('/', start), url_path.size());
    const std::string_view segment = url_path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find('\\') != std::string_view::npos || segment.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    start = end + 1;
  }
  return std::string(url_path);
}

}  // namespace gk
