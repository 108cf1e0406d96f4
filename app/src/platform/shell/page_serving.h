// How the pages and local files are addressed and served to the web views.
// No Qt here: the scheme handlers (page_schemes.h) translate these decisions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gk {

// The scheme of the program's own pages: glimmerkite://app/<path>.
inline constexpr std::string_view kPageScheme = "glimmerkite";
inline constexpr std::string_view kPageHost = "app";
// The path-style scheme that serves a local file by its path:
// glimmerkite-file:/absolute/path/to/file.png (each segment percent-encoded).
inline constexpr std::string_view kFileScheme = "glimmerkite-file";

// The origin of every page, as request initiators report it.
std::string page_origin();
// The URL of a page given its path relative to the root of the pages.
std::string page_url(std::string_view page_path);

// Content type for a served file, chosen by its extension (letter case
// ignored). Unknown extensions get application/octet-stream.
std::string content_type_for_path(std::string_view path);

// The compiled-in resource key that serves a page URL's decoded path, or none
// when the path cannot name a page file (empty, a folder, a ".." segment).
// "/index.html" -> "index.html", "/character-window/render.js" -> ...
std::optional<std::string> page_resource_key(std::string_view url_path);

}  // namespace gk
