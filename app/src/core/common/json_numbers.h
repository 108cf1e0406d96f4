// Reading JSON numbers from their text, for the readers that need more than
// the JSON library's double: 32-bit fields round once, from what was written.
#pragma once

#include <string>
#include <string_view>

namespace gk {

// The number text as the JSON library hands it over, with its decimal point
// put back to '.' (the library writes the process locale's point, which may
// be a comma).
std::string json_number_text(std::string_view library_text);

// The float nearest to a JSON number's text, rounded once (going through a
// double first could round twice); +/-infinity beyond the float range.
// Independent of the process locale.
float nearest_float(const std::string& number_text);

}  // namespace gk
