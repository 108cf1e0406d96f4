// Small readers of our own for the formats that no installed library reads
// well: farbfeld, PAM (netpbm P7), DDS (uncompressed and BC1-BC3) and Radiance
// HDR. Each works on the whole file in memory, checks every read against the
// data, refuses an image whose pixels would exceed the memory limit before
// allocating them, and decodes every pixel. Any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"
#include "images/image_decoder.h"

namespace gk {

using ByteSpan = std::span<const std::uint8_t>;

struct RawImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;          // 1 to 4 samples per pixel
  std::uint32_t bytes_per_sample = 1;  // 1, 2 (16-bit) or 4 (32-bit float)
  // Row-major samples, top row first, in the machine's byte order.
  std::vector<std::uint8_t> data;
};

// The bytes a width x height image of that pixel size would take, saturating.
std::uint64_t image_buffer_bytes(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel);

// farbfeld: RGBA, 16 bits per sample.
Expected<RawImage> read_farbfeld(ByteSpan bytes, std::uint64_t limit_bytes = kImageMemoryLimitBytes);
// PAM: DEPTH 1 to 4, MAXVAL 1 to 65535 (8 or 16 bits per sample).
Expected<RawImage> read_pam(ByteSpan bytes, std::uint64_t limit_bytes = kImageMemoryLimitBytes);
// DDS: the top-level surface, as RGBA 8 bits per sample.
Expected<RawImage> read_dds(ByteSpan bytes, std::uint64_t limit_bytes = kImageMemoryLimitBytes);
// Radiance HDR (RGBE, flat, old or new run-length scanlines), as RGB floats.
Expected<RawImage> read_hdr(ByteSpan bytes, std::uint64_t limit_bytes = kImageMemoryLimitBytes);

}  // namespace gk
