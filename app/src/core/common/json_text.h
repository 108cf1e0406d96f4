// Writing JSON tokens exactly as every JSON text of the program writes them:
// the string escapes and the float forms of the settings file, which the
// event payloads share.
#pragma once

#include <string>
#include <string_view>

namespace gk {

// A JSON string: `"` and `\` escaped with a backslash, \b \t \n \f \r for those
// five control characters, \u00XX (lower-case hex) for the other characters
// below 0x20, everything else (the slash, all non-ASCII) as its UTF-8 bytes.
void append_json_string(std::string& out, std::string_view utf8);

// Shortest decimal text that reads back as the same double, always with a
// point and a digit after it (100.0, -0.0); exponent form (1e+16, 1.5e-7)
// outside 1e-5 <= |v| < 1e16; null when not finite.
void append_json_f64(std::string& out, double value);

// The same at 32-bit width: shortest text that reads back as the same float;
// exponent form outside 1e-6 <= |v| < 1e13; null when not finite.
void append_json_f32(std::string& out, float value);

}  // namespace gk
