// The completeness checks and header-size readers on arbitrary bytes: the
// first byte picks the check, the rest is the file.
#include <cstdint>

#include "images/image_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const gk::ByteSpan file(data + 1, size - 1);
  switch (data[0] % 12) {
    case 0: (void)gk::check_png_complete(file); break;
    case 1: (void)gk::check_jpeg_complete(file); break;
    case 2: (void)gk::check_gif_complete(file); break;
    case 3: (void)gk::check_bmp_complete(file); (void)gk::bmp_header_size(file); break;
    case 4: (void)gk::check_ico_complete(file); break;
    case 5: (void)gk::check_webp_complete(file); break;
    case 6: (void)gk::check_tiff_complete(file); break;
    case 7: (void)gk::check_netpbm_complete(file); break;
    case 8: (void)gk::check_tga_complete(file); (void)gk::tga_header_size(file); break;
    case 9: (void)gk::check_qoi_complete(file); (void)gk::qoi_header_size(file); break;
    default: break;
  }
  return 0;
}
