/*
 * Wraps the library's strict SAX parse so that a NUL byte, a parse failure and a thrown exception
 * all come back as false.
 */
#include "common/json_reader.h"

#include <exception>

namespace gk {

bool read_json_text(std::string_view text, nlohmann::json_sax<nlohmann::json>& reader) {
  if (text.find('\0') != std::string_view::npos) return false;
  try {
    return nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                                     /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace gk
