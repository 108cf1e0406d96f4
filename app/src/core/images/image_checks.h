// Checks that an image file's data covers what its header declares, for the
// formats whose library decoders quietly accept a cut-off file (they fill the
// missing part with zeros or grey), and the header's declared size, read
// before any pixel buffer exists. Pure byte parsing; any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "common/result.h"
#include "images/raw_image_readers.h"

namespace gk {

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// PNG: the chunk sequence from IHDR up to IEND lies within the data.
Status check_png_complete(ByteSpan bytes);
// JPEG: the markers lead through every scan up to the end-of-image marker.
Status check_jpeg_complete(ByteSpan bytes);
// GIF: every block up to the trailer (or the end of a complete last image).
Status check_gif_complete(ByteSpan bytes);
// BMP: uncompressed and bit-field pixel rows all lie within the data.
Status check_bmp_complete(ByteSpan bytes);
// ICO: every directory entry's image lies within the data.
Status check_ico_complete(ByteSpan bytes);
// WebP: the RIFF container's declared size lies within the data.
Status check_webp_complete(ByteSpan bytes);
// TIFF: the first directory, every value it points at, and its strips or
// tiles lie within the data.
Status check_tiff_complete(ByteSpan bytes);
// Netpbm P1 to P6: enough samples (binary or text) for the declared image.
Status check_netpbm_complete(ByteSpan bytes);
// TGA: the pixel data (plain or run-length) covers every pixel.
Status check_tga_complete(ByteSpan bytes);
// QOI: the chunks cover every pixel and the end marker follows.
Status check_qoi_complete(ByteSpan bytes);

// The size declared by a BMP, TGA or QOI header; none when the header is short or
// not of that format.
std::optional<ImageSize> bmp_header_size(ByteSpan bytes);
std::optional<ImageSize> tga_header_size(ByteSpan bytes);
std::optional<ImageSize> qoi_header_size(ByteSpan bytes);

}  // namespace gk
