// The hdr reader on arbitrary bytes: no crash, no read past the data, and a
// decoded image always has exactly the declared number of samples.
#include <cstdint>
#include <cstdlib>

#include "images/raw_image_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A small limit keeps every run fast; the limit logic is the same at 512 MiB.
  const auto image = gk::read_hdr(gk::ByteSpan(data, size), 16u << 20);
  if (image.ok()) {
    const auto& img = image.value();
    const std::uint64_t expected = std::uint64_t{img.width} * img.height * img.channels * img.bytes_per_sample;
    if (img.data.size() != expected || expected > (16u << 20)) std::abort();
  }
  return 0;
}
