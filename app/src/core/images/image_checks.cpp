/*
 * Checks, by bounds arithmetic over a byte span, that an image file holds all the data its
 * structure declares, with one function per format, and reads the declared sizes from BMP, TGA and
 * QOI headers. Each check walks the format's chunks, markers, blocks, directory entries or packets
 * from a fixed start. It advances a position only after confirming the bytes exist, and returns
 * the truncated failure when a step would pass the end. Comparisons subtract the position from the
 * size, divide, or add in 64 bits, so large declared lengths do not wrap. The checks share no
 * state.
 */
#include "images/image_checks.h"

#include <cstring>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

namespace gk {
namespace {

Status truncated(const char* what) { return Status::failure(std::string(what) + " data is truncated"); }

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[1] << 8) | p[0]); }

bool starts_with(ByteSpan bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

// --------------------------------------------------------------------- PNG

Status check_png_complete(ByteSpan bytes) {
  static constexpr std::string_view kSig("\x89PNG\r\n\x1a\n", 8);
  if (!starts_with(bytes, kSig)) return Status::failure("not a PNG file");
  std::size_t pos = 8;
  bool first = true;
  for (;;) {
    // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence 12 bytes plus
    // len. pos never passes the size, so this subtraction cannot wrap.
    if (bytes.size() - pos < 12) return truncated("PNG");
    const std::uint32_t len = be32(bytes.data() + pos);
    const std::string_view type(reinterpret_cast<const char*>(bytes.data() + pos + 4), 4);
    if (len > 0x7FFFFFFFu) return Status::failure("bad PNG chunk length");
    if (first && type != "IHDR") return Status::failure("PNG does not start with IHDR");
    first = false;
    if (bytes.size() - pos - 12 < len) return truncated("PNG");
    // Example: an IHDR chunk with len 13 at pos 8 moves pos to 33. Bytes after IEND are never
    // examined.
    pos += 12 + std::size_t{len};
    if (type == "IEND") return Status::success();
  }
}

// -------------------------------------------------------------------- JPEG

Status check_jpeg_complete(ByteSpan bytes) {
  const std::size_t n = bytes.size();
  if (n < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return Status::failure("not a JPEG file");
  std::size_t pos = 2;
  bool seen_scan = false;
  for (;;) {
    // Find the next marker (fill bytes 0xFF may precede it).
    if (pos >= n) return truncated("JPEG");
    if (bytes[pos] != 0xFF) return Status::failure("bad JPEG marker");
    while (pos < n && bytes[pos] == 0xFF) ++pos;
    if (pos >= n) return truncated("JPEG");
    const std::uint8_t marker = bytes[pos++];
    if (marker == 0xD9) {
      return seen_scan ? Status::success() : Status::failure("JPEG has no image data");
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (n - pos < 2) return truncated("JPEG");
    const std::uint16_t len = be16(bytes.data() + pos);
    if (len < 2) return Status::failure("bad JPEG segment length");
    // The length counts its own two bytes, and pos still sits on the length field, so it advances
    // straight to the next marker: a segment of length 16 at pos 4 ends at 20.
    if (n - pos < len) return truncated("JPEG");
    pos += len;
    if (marker == 0xDA) {
      seen_scan = true;
      // Entropy-coded data runs to the next marker that is neither a stuffed
      // zero nor a restart marker.
      for (;;) {
        while (pos < n && bytes[pos] != 0xFF) ++pos;
        if (pos + 1 >= n) return truncated("JPEG");
        const std::uint8_t next = bytes[pos + 1];
        // A repeated 0xFF is fill, and moving by one keeps the later 0xFF as the candidate marker.
        // On break, pos stays on the 0xFF so the outer loop reads that marker.
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
          pos += next == 0xFF ? 1 : 2;
          continue;
        }
        break;
      }
    }
  }
}

// --------------------------------------------------------------------- GIF

namespace {

// Skips a chain of data sub-blocks; false when the data ends first.
bool skip_sub_blocks(ByteSpan bytes, std::size_t& pos) {
  for (;;) {
    // Each sub-block is a length byte followed by that many bytes, and a zero length ends the
    // chain, so 03 x y z 00 advances pos by 5.
    if (pos >= bytes.size()) return false;
    const std::uint8_t len = bytes[pos++];
    if (len == 0) return true;
    if (bytes.size() - pos < len) return false;
    pos += len;
  }
}

}  // namespace

Status check_gif_complete(ByteSpan bytes) {
  if (!starts_with(bytes, "GIF87a") && !starts_with(bytes, "GIF89a")) return Status::failure("not a GIF file");
  if (bytes.size() < 13) return truncated("GIF");
  // The 6-byte signature and the 7-byte screen descriptor come first; the descriptor's flags byte
  // sits at offset 10.
  std::size_t pos = 13;
  const std::uint8_t flags = bytes[10];
  // A color table holds 3 bytes for each of 2^(n+1) entries, so low flag bits of 2 add 3 * 8 = 24
  // bytes. pos may pass the end here, and the loop then reports truncation.
  if (flags & 0x80) pos += 3u * (1u << ((flags & 7) + 1));
  bool image_seen = false;
  for (;;) {
    if (pos >= bytes.size()) {
      // A file that ends right after a complete image lacks only its
      // trailer byte; every pixel is there.
      return image_seen ? Status::success() : truncated("GIF");
    }
    const std::uint8_t block = bytes[pos++];
    if (block == 0x3B) return image_seen ? Status::success() : Status::failure("GIF has no image");
    if (block == 0x21) {
      if (pos >= bytes.size()) return truncated("GIF");
      ++pos;  // label
      if (!skip_sub_blocks(bytes, pos)) return truncated("GIF");
    } else if (block == 0x2C) {
      // The image descriptor after the separator is 9 bytes, with its flags in the last one. A
      // local color table uses the same size formula as the global one.
      if (bytes.size() - pos < 9) return truncated("GIF");
      const std::uint8_t iflags = bytes[pos + 8];
      pos += 9;
      if (iflags & 0x80) {
        const std::size_t table = 3u * (1u << ((iflags & 7) + 1));
        if (bytes.size() - pos < table) return truncated("GIF");
        pos += table;
      }
      if (pos >= bytes.size()) return truncated("GIF");
      ++pos;  // LZW minimum code size
      // After the minimum code size byte, the compressed pixels form a sub-block chain of their
      // own.
      if (!skip_sub_blocks(bytes, pos)) return truncated("GIF");
      image_seen = true;
    } else {
      // Stray bytes after a complete image are ignored, as decoders do.
      return image_seen ? Status::success() : Status::failure("bad GIF block");
    }
  }
}

// --------------------------------------------------------------------- BMP

std::optional<ImageSize> bmp_header_size(ByteSpan bytes) {
  if (!starts_with(bytes, "BM") || bytes.size() < 26) return std::nullopt;
  const std::uint32_t header = le32(bytes.data() + 14);
  // A 12-byte header stores 16-bit unsigned sizes; larger headers store signed 32-bit ones.
  if (header == 12) return ImageSize{le16(bytes.data() + 18), le16(bytes.data() + 20)};
  const auto w = static_cast<std::int32_t>(le32(bytes.data() + 18));
  const auto h = static_cast<std::int32_t>(le32(bytes.data() + 22));
  // A negative height marks top-to-bottom rows and is returned as its magnitude. The minimum int32
  // has no positive counterpart and is refused, as are a negative width and any other header size
  // below 40.
  if (header < 40 || w < 0 || h == std::numeric_limits<std::int32_t>::min()) return std::nullopt;
  return ImageSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h < 0 ? -h : h)};
}

Status check_bmp_complete(ByteSpan bytes) {
  if (!starts_with(bytes, "BM")) return Status::failure("not a BMP file");
  if (bytes.size() < 26) return truncated("BMP");
  const std::uint32_t offset = le32(bytes.data() + 10);
  const std::uint32_t header = le32(bytes.data() + 14);
  std::uint64_t width, height;
  std::uint32_t bpp, compression = 0;
  if (header == 12) {
    width = le16(bytes.data() + 18);
    height = le16(bytes.data() + 20);
    bpp = le16(bytes.data() + 24);
  } else if (header >= 40) {
    if (bytes.size() < 34) return truncated("BMP");
    const auto w = static_cast<std::int32_t>(le32(bytes.data() + 18));
    const auto h = static_cast<std::int32_t>(le32(bytes.data() + 22));
    width = w < 0 ? 0 : static_cast<std::uint64_t>(w);
    // Negating in 64 bits lets even the minimum int32 height become a positive count.
    height = h < 0 ? -static_cast<std::int64_t>(h) : h;
    bpp = le16(bytes.data() + 28);
    compression = le32(bytes.data() + 30);
  } else {
    return Status::failure("unsupported BMP header");
  }
  // Run-length pixel data (1, 2) and embedded JPEG/PNG (4, 5) have no fixed
  // size; the decoder checks those itself.
  if (compression != 0 && compression != 3 && compression != 6) return Status::success();
  if (bpp == 0 || bpp > 32) return Status::failure("bad BMP bit depth");
  // Rows are padded to a multiple of 4 bytes: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12
  // bytes per row.
  const std::uint64_t stride = ((width * bpp + 31) / 32) * 4;
  if (offset > bytes.size()) return truncated("BMP");
  // Dividing the available bytes by the stride avoids multiplying stride by height. A zero stride
  // (width 0) skips the row check.
  if (stride != 0 && (bytes.size() - offset) / stride < height) return truncated("BMP");
  return Status::success();
}

// --------------------------------------------------------------------- ICO

Status check_ico_complete(ByteSpan bytes) {
  // The 6-byte header is a zero word, a type of 1 or 2, and the image count.
  if (bytes.size() < 6 || le16(bytes.data()) != 0 || (le16(bytes.data() + 2) != 1 && le16(bytes.data() + 2) != 2))
    return Status::failure("not an ICO file");
  const std::uint16_t count = le16(bytes.data() + 4);
  if (count == 0) return Status::failure("ICO file has no images");
  // Directory entries of 16 bytes each follow the header directly.
  if (bytes.size() - 6 < std::size_t{count} * 16) return truncated("ICO");
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t* e = bytes.data() + 6 + std::size_t{i} * 16;
    // Both fields are widened to 64 bits so their sum cannot wrap before the comparison.
    const std::uint64_t size = le32(e + 8), offset = le32(e + 12);
    if (offset + size > bytes.size()) return truncated("ICO");
    const ByteSpan image = bytes.subspan(offset, size);
    static constexpr std::string_view kPngSig("\x89PNG\r\n\x1a\n", 8);
    // Only entries that start with the PNG signature are walked further; the rest are checked for
    // bounds alone.
    if (starts_with(image, kPngSig)) {
      if (Status s = check_png_complete(image); !s) return s;
    }
  }
  return Status::success();
}

// -------------------------------------------------------------------- WebP

Status check_webp_complete(ByteSpan bytes) {
  if (bytes.size() < 12 || !starts_with(bytes, "RIFF") || std::memcmp(bytes.data() + 8, "WEBP", 4) != 0)
    return Status::failure("not a WebP file");
  const std::uint64_t riff_size = le32(bytes.data() + 4);
  // The RIFF size counts the bytes after the 8-byte RIFF header, so a size of 1000 needs 1008
  // bytes. The chunks inside are not walked.
  if (riff_size + 8 > bytes.size()) return truncated("WebP");
  return Status::success();
}

// -------------------------------------------------------------------- TIFF

Status check_tiff_complete(ByteSpan bytes) {
  if (bytes.size() < 8) return truncated("TIFF");
  // The two leading bytes choose the byte order that u16 and u32 apply to every later field.
  const bool little = bytes[0] == 'I' && bytes[1] == 'I';
  const bool big = bytes[0] == 'M' && bytes[1] == 'M';
  if (!little && !big) return Status::failure("not a TIFF file");
  auto u16 = [&](std::size_t at) { return little ? le16(bytes.data() + at) : be16(bytes.data() + at); };
  auto u32 = [&](std::size_t at) { return little ? le32(bytes.data() + at) : be32(bytes.data() + at); };
  const std::uint16_t magic = u16(2);
  if (magic == 43) return Status::success();  // BigTIFF: left to the decoder
  if (magic != 42) return Status::failure("not a TIFF file");
  const std::uint64_t ifd = u32(4);
  // The directory is a 2-byte count, 12 bytes per entry and a 4-byte next-directory offset, which
  // is not followed. ifd is 64-bit, so these sums cannot wrap.
  if (ifd + 2 > bytes.size()) return truncated("TIFF");
  const std::uint16_t count = u16(static_cast<std::size_t>(ifd));
  if (ifd + 2 + std::uint64_t{count} * 12 + 4 > bytes.size()) return truncated("TIFF");
  // Bytes per value for each field type. An unknown type gives 0, so its entry never counts as
  // stored elsewhere.
  auto type_size = [](std::uint16_t type) -> std::uint64_t {
    switch (type) {
      case 1: case 2: case 6: case 7: return 1;
      case 3: case 8: return 2;
      case 4: case 9: case 11: case 13: return 4;
      case 5: case 10: case 12: case 16: case 17: case 18: return 8;
      default: return 0;  // unknown types are skipped by readers
    }
  };
  struct Entry {
    std::uint16_t tag, type;
    std::uint64_t count, data;  // data: where the values are
  };
  std::vector<Entry> entries;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t at = static_cast<std::size_t>(ifd) + 2 + std::size_t{i} * 12;
    Entry e{u16(at), u16(at + 2), u32(at + 4), at + 8};
    const std::uint64_t size = type_size(e.type) * e.count;
    // Values of four bytes or fewer in total sit in the entry itself at at + 8; larger ones live
    // at the offset stored there. Type 3 with count 2 is 4 bytes inline, while count 3 needs 6
    // bytes at an offset.
    if (size > 4) {
      e.data = u32(at + 8);
      if (e.data + size > bytes.size()) return truncated("TIFF");
    }
    entries.push_back(e);
  }
  auto values = [&](std::uint16_t tag) {
    std::vector<std::uint64_t> out;
    for (const Entry& e : entries) {
      // Only types 3 and 4 are read, as 16-bit and 32-bit values. The 1 << 20 cap bounds the list
      // when counts are huge.
      if (e.tag != tag || (e.type != 3 && e.type != 4)) continue;
      for (std::uint64_t k = 0; k < e.count && out.size() < (1u << 20); ++k) {
        out.push_back(e.type == 3 ? u16(static_cast<std::size_t>(e.data + 2 * k))
                                  : u32(static_cast<std::size_t>(e.data + 4 * k)));
      }
    }
    return out;
  };
  for (const auto& [offsets_tag, counts_tag] : {std::pair<std::uint16_t, std::uint16_t>{273, 279}, {324, 325}}) {
    const auto offsets = values(offsets_tag);
    const auto sizes = values(counts_tag);
    // Each pair must list as many sizes as offsets. A file with neither tag of a pair yields two
    // empty lists and passes.
    if (offsets.size() != sizes.size()) return Status::failure("bad TIFF strip table");
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      if (offsets[i] + sizes[i] > bytes.size()) return truncated("TIFF");
    }
  }
  return Status::success();
}

// ------------------------------------------------------------------ netpbm

namespace {

bool is_pnm_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Skips white space and comments; false at the end of the data.
bool skip_pnm_space(ByteSpan bytes, std::size_t& pos) {
  while (pos < bytes.size()) {
    if (bytes[pos] == '#') {
      while (pos < bytes.size() && bytes[pos] != '\n' && bytes[pos] != '\r') ++pos;
    } else if (is_pnm_space(bytes[pos])) {
      ++pos;
    } else {
      return true;
    }
  }
  return false;
}

std::optional<std::uint64_t> read_pnm_number(ByteSpan bytes, std::size_t& pos) {
  if (!skip_pnm_space(bytes, pos)) return std::nullopt;
  std::uint64_t v = 0;
  std::size_t digits = 0;
  while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9') {
    // At most 10 digits keeps the value below 10^10, so an 11-digit number is refused rather than
    // overflowing.
    if (++digits > 10) return std::nullopt;
    v = v * 10 + (bytes[pos++] - '0');
  }
  if (digits == 0) return std::nullopt;
  return v;
}

}  // namespace

Status check_netpbm_complete(ByteSpan bytes) {
  if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '6')
    return Status::failure("not a netpbm file");
  const int kind = bytes[1] - '0';
  std::size_t pos = 2;
  const auto width = read_pnm_number(bytes, pos);
  const auto height = read_pnm_number(bytes, pos);
  if (!width || !height) return Status::failure("bad netpbm header");
  std::uint64_t maxval = 1;
  // P1 and P4 have no maxval field, so maxval stays 1.
  if (kind != 1 && kind != 4) {
    const auto m = read_pnm_number(bytes, pos);
    if (!m || *m == 0 || *m > 65535) return Status::failure("bad netpbm maxval");
    maxval = *m;
  }
  if (*width == 0 || *height == 0) return Status::failure("image has no pixels");
  const std::uint64_t channels = (kind == 3 || kind == 6) ? 3 : 1;
  if (kind >= 4) {
    // Exactly one white-space byte separates the header from the samples.
    if (pos >= bytes.size() || !is_pnm_space(bytes[pos])) return truncated("netpbm");
    ++pos;
    // P4 packs 8 pixels per byte and rounds each row up, so width 10 needs 2 bytes. Other binary
    // kinds use 2 bytes per sample above maxval 255: P6 at width 4 and maxval 65535 needs 4 * 3 *
    // 2 = 24 bytes per row.
    const std::uint64_t row = kind == 4 ? (*width + 7) / 8 : *width * channels * (maxval > 255 ? 2 : 1);
    if ((bytes.size() - pos) / row < *height) return truncated("netpbm");
    return Status::success();
  }
  // Text samples: count them (plain PBM digits may stand without spaces).
  const std::uint64_t needed = *width * *height * channels;
  std::uint64_t found = 0;
  while (found < needed) {
    if (kind == 1) {
      if (!skip_pnm_space(bytes, pos)) return truncated("netpbm");
      // In P1 each sample is a single digit, so "0110" counts as four samples.
      if (bytes[pos] != '0' && bytes[pos] != '1') return Status::failure("bad netpbm sample");
      ++pos;
    } else {
      const auto v = read_pnm_number(bytes, pos);
      // Running out of data is truncation; any other non-number is a bad sample.
      if (!v) return pos >= bytes.size() ? truncated("netpbm") : Status::failure("bad netpbm sample");
    }
    ++found;
  }
  return Status::success();
}

// --------------------------------------------------------------------- TGA

std::optional<ImageSize> tga_header_size(ByteSpan bytes) {
  if (bytes.size() < 18) return std::nullopt;
  // Only the length is checked; the size fields are read without looking at any other header
  // field.
  return ImageSize{le16(bytes.data() + 12), le16(bytes.data() + 14)};
}

Status check_tga_complete(ByteSpan bytes) {
  if (bytes.size() < 18) return truncated("TGA");
  const std::uint8_t id_len = bytes[0], cmap_type = bytes[1], type = bytes[2];
  const std::uint16_t cmap_len = le16(bytes.data() + 5);
  const std::uint8_t cmap_bits = bytes[7];
  const std::uint64_t width = le16(bytes.data() + 12), height = le16(bytes.data() + 14);
  const std::uint8_t bpp = bytes[16];
  // Types 9 to 11 are the run-length forms of types 1 to 3, so subtracting 8 gives the base type.
  const bool rle = type >= 9 && type <= 11;
  const std::uint8_t base = rle ? type - 8 : type;
  if (base < 1 || base > 3 || cmap_type > 1) return Status::failure("unsupported TGA image type");
  if (width == 0 || height == 0) return Status::failure("image has no pixels");
  if (bpp == 0 || bpp > 32) return Status::failure("bad TGA bit depth");
  // Bytes per pixel round up, so 15 bits take 2 bytes.
  const std::uint64_t pixel_bytes = (bpp + 7u) / 8u;
  std::uint64_t pos = 18u + id_len;
  // The image ID and an optional color map, sized by its entry count and entry bit width, come
  // before the pixels.
  if (cmap_type == 1) pos += std::uint64_t{cmap_len} * ((cmap_bits + 7u) / 8u);
  if (pos > bytes.size()) return truncated("TGA");
  const std::uint64_t pixels = width * height;
  if (!rle) {
    if ((bytes.size() - pos) / pixel_bytes < pixels) return truncated("TGA");
    return Status::success();
  }
  std::uint64_t done = 0;
  while (done < pixels) {
    if (pos >= bytes.size()) return truncated("TGA");
    const std::uint8_t head = bytes[pos++];
    // The low 7 bits give 1 to 128 pixels. With the high bit set the packet holds one pixel to
    // repeat; otherwise it holds each pixel. For example, 0x83 repeats one pixel 4 times, and 0x02
    // carries 3 raw pixels.
    const std::uint64_t count = (head & 0x7Fu) + 1u;
    const std::uint64_t data = (head & 0x80) ? pixel_bytes : pixel_bytes * count;
    if (bytes.size() - pos < data) return truncated("TGA");
    pos += data;
    // A packet may run past the last pixel; done then exceeds pixels and the loop still ends.
    done += count;
  }
  return Status::success();
}

// --------------------------------------------------------------------- QOI

std::optional<ImageSize> qoi_header_size(ByteSpan bytes) {
  if (bytes.size() < 14 || !starts_with(bytes, "qoif")) return std::nullopt;
  // Width and height are big-endian at offsets 4 and 8. The two bytes after them are not read.
  return ImageSize{be32(bytes.data() + 4), be32(bytes.data() + 8)};
}

Status check_qoi_complete(ByteSpan bytes) {
  const auto size = qoi_header_size(bytes);
  if (!size) return Status::failure("not a QOI file");
  const std::uint64_t pixels = std::uint64_t{size->width} * size->height;
  if (pixels == 0) return Status::failure("image has no pixels");
  std::size_t pos = 14;
  std::uint64_t done = 0;
  while (done < pixels) {
    if (pos >= bytes.size()) return truncated("QOI");
    const std::uint8_t op = bytes[pos];
    std::size_t len = 1;
    std::uint64_t count = 1;
    // 0xFE and 0xFF are tested first, so a RUN byte ranges from 0xC0 to 0xFD and repeats 1 to 62
    // pixels. Every other op is one byte for one pixel.
    if (op == 0xFE) len = 4;                       // RGB
    else if (op == 0xFF) len = 5;                  // RGBA
    else if ((op & 0xC0) == 0x80) len = 2;         // LUMA
    else if ((op & 0xC0) == 0xC0) count = (op & 0x3Fu) + 1u;  // RUN
    if (bytes.size() - pos < len) return truncated("QOI");
    pos += len;
    done += count;
  }
  static constexpr std::uint8_t kEnd[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  // The eight-byte end marker must directly follow the op that completes the last pixel. Bytes
  // after it are ignored.
  if (bytes.size() - pos < 8 || std::memcmp(bytes.data() + pos, kEnd, 8) != 0) return truncated("QOI");
  return Status::success();
}

}  // namespace gk
