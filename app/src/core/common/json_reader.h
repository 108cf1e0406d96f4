// Running the JSON library's event reader over a whole text.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace gk {

// Reads `text` as one JSON value (RFC 8259) and hands its events to `reader`;
// false when the text is no JSON text or the reader stopped. After the value
// only whitespace (space, tab, line feed, carriage return) may follow.
//
// The library takes a NUL byte for the end of its input, so on its own it
// would read `{}` followed by NUL and more text as `{}`. JSON allows a raw NUL
// nowhere (inside a string it must be written \u0000), so a text that holds
// one is refused before the library sees it.
bool read_json_text(std::string_view text, nlohmann::json_sax<nlohmann::json>& reader);

}  // namespace gk
