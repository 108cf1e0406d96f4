// Base64 with the standard alphabet (RFC 4648): the encoder always pads with
// "="; the decoder accepts only the canonical form. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace gk {

std::string base64_encode(std::string_view bytes);
// Appends the encoding of `bytes` to `out`.
void base64_encode_append(std::string& out, std::string_view bytes);

// Refuses (with a description naming the offset) any character outside the
// alphabet, white space included, a length that is not a multiple of four,
// padding that is missing, excessive or misplaced, and non-zero unused bits
// in the last character.
Expected<std::string> base64_decode(std::string_view text);

}  // namespace gk
