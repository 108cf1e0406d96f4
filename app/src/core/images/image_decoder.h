// Image formats by file extension and the decoder that validates an image by
// decoding it whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace gk {

// The decoded image may take at most this much memory (512 MiB).
inline constexpr std::uint64_t kImageMemoryLimitBytes = 512ull * 1024 * 1024;

enum class ImageFormat { Png, Jpeg, Gif, WebP, Tiff, Tga, Dds, Bmp, Ico, Hdr, OpenExr, Pnm, Farbfeld, Qoi, Avif };

// The format named by the file name's extension (the text after the last dot,
// letters A-Z folded to a-z); none without a dot or for an unknown extension.
// The content is never looked at.
std::optional<ImageFormat> image_format_from_path(const std::filesystem::path& path);
std::optional<ImageFormat> image_format_from_extension(std::string_view extension);

// Whether images of the format can be decoded at all (every format but AVIF).
bool image_format_has_decoder(ImageFormat format);

// Decodes image files. Any thread; implementations keep no state between calls.
class ImageDecoder {
 public:
  virtual ~ImageDecoder() = default;
  // Opens the file, decodes the whole image as `format` (never sniffing
  // another one) under kImageMemoryLimitBytes, and discards the pixels.
  // The size declared by the header is checked before any pixel buffer is
  // allocated. Fails with a short description of the fault.
  virtual Status decode_file(const std::filesystem::path& path, ImageFormat format) = 0;
};

// Validation as the commands do it: format from the extension, then a full
// decode. Fails when the format is unknown or has no decoder.
Status decode_image_file(ImageDecoder& decoder, const std::filesystem::path& path);

}  // namespace gk
