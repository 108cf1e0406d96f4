// Base64: decoding any text either fails or gives bytes that encode back to
// exactly that text (the canonical form is the only one accepted).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "images/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = gk::base64_decode(text);
  if (decoded.ok()) {
    if (gk::base64_encode(decoded.value()) != text) std::abort();
  }
  // Any bytes round-trip through the encoder.
  const auto again = gk::base64_decode(gk::base64_encode(text));
  if (!again.ok() || again.value() != text) std::abort();
  return 0;
}
