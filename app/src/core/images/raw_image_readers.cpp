/*
 * Decodes farbfeld, PAM, DDS and Radiance HDR files held wholly in memory into RawImage buffers.
 * Each reader walks the bytes with a bounds-checked Reader and validates the header. It then calls
 * check_limit to refuse empty or oversized images and confirms that the remaining bytes cover the
 * pixels. Only after that does it allocate with make_image and convert the samples. Sixteen-bit
 * samples are stored through store_u16 in the machine's byte order. HDR is the one reader that
 * grows its buffer scanline by scanline instead of allocating up front.
 */
#include "images/raw_image_readers.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace gk {

// Saturates to the largest uint64 instead of wrapping, so a comparison against a limit always sees
// an oversized image as too large. For example, 2^32 x 2^32 x 8 returns the maximum rather than 0.
// Any zero factor returns 0.
std::uint64_t image_buffer_bytes(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (width == 0 || height == 0 || bytes_per_pixel == 0) return 0;
  // Dividing before multiplying detects overflow without ever computing the overflowing product.
  if (width > kMax / height) return kMax;
  const std::uint64_t pixels = width * height;
  if (pixels > kMax / bytes_per_pixel) return kMax;
  return pixels * bytes_per_pixel;
}

namespace {

// Sequential reads that never pass the end of the data.
class Reader {
 public:
  explicit Reader(ByteSpan bytes) : bytes_(bytes) {}
  // pos_ never exceeds bytes_.size(), because every advance is checked first, so this subtraction
  // cannot wrap.
  std::size_t remaining() const { return bytes_.size() - pos_; }
  std::size_t pos() const { return pos_; }
  // Copies n bytes and advances; with too few bytes left it returns false and leaves the position
  // unchanged.
  bool read(void* out, std::size_t n) {
    if (remaining() < n) return false;
    std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  std::optional<std::uint8_t> u8() {
    if (remaining() < 1) return std::nullopt;
    return bytes_[pos_++];
  }
  // Big-endian: the bytes 00 00 01 02 give 258.
  std::optional<std::uint32_t> u32_be() {
    if (remaining() < 4) return std::nullopt;
    const std::uint8_t* p = bytes_.data() + pos_;
    pos_ += 4;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  }
  std::optional<std::uint32_t> u32_le() {
    if (remaining() < 4) return std::nullopt;
    const std::uint8_t* p = bytes_.data() + pos_;
    pos_ += 4;
    // Little-endian: the bytes 7C 00 00 00 give 124, the value read_dds expects as its header
    // size.
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
  }
  // Returns a pointer into the caller's data, valid only while that data lives, or nullptr without
  // advancing when fewer than n bytes remain.
  const std::uint8_t* take(std::size_t n) {
    if (remaining() < n) return nullptr;
    const std::uint8_t* p = bytes_.data() + pos_;
    pos_ += n;
    return p;
  }
  // One line without its "\n" (a trailing "\r" is kept); none at the end of the data.
  std::optional<std::string_view> line() {
    if (pos_ >= bytes_.size()) return std::nullopt;
    const auto* start = reinterpret_cast<const char*>(bytes_.data() + pos_);
    const void* nl = std::memchr(start, '\n', remaining());
    // A final line with no "\n" is not returned, so a text header must end in a newline before any
    // pixel data.
    if (!nl) return std::nullopt;
    const std::size_t len = static_cast<const char*>(nl) - start;
    // Skips the "\n" as well, so the next read starts on the following line.
    pos_ += len + 1;
    return std::string_view(start, len);
  }

 private:
  ByteSpan bytes_;
  std::size_t pos_ = 0;
};

// Zero width or height is refused first, because image_buffer_bytes returns 0 for it and would
// pass any limit.
Status check_limit(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel,
                   std::uint64_t limit_bytes) {
  if (width == 0 || height == 0) return Status::failure("image has no pixels");
  if (image_buffer_bytes(width, height, bytes_per_pixel) > limit_bytes)
    return Status::failure("image is larger than the memory limit");
  return Status::success();
}

// The buffer is zero-filled to width*height*channels*bps bytes; each caller runs check_limit on
// the same per-pixel size beforehand.
RawImage make_image(std::uint32_t w, std::uint32_t h, std::uint32_t channels, std::uint32_t bps) {
  RawImage img;
  img.width = w;
  img.height = h;
  img.channels = channels;
  img.bytes_per_sample = bps;
  img.data.resize(static_cast<std::size_t>(image_buffer_bytes(w, h, std::uint64_t{channels} * bps)));
  return img;
}

// memcpy stores the value in the machine's byte order without needing an aligned 16-bit store.
void store_u16(std::uint8_t* out, std::uint16_t v) { std::memcpy(out, &v, 2); }

// ---------------------------------------------------------------- farbfeld

constexpr std::string_view kFarbfeldMagic = "farbfeld";

}  // namespace

Expected<RawImage> read_farbfeld(ByteSpan bytes, std::uint64_t limit_bytes) {
  Reader r(bytes);
  // The eight magic bytes must match kFarbfeldMagic exactly; a file shorter than eight bytes gets
  // the same error.
  char magic[8];
  if (!r.read(magic, 8) || std::string_view(magic, 8) != kFarbfeldMagic)
    return Expected<RawImage>::failure("not a farbfeld file");
  const auto w = r.u32_be();
  const auto h = r.u32_be();
  if (!w || !h) return Expected<RawImage>::failure("truncated farbfeld header");
  if (Status s = check_limit(*w, *h, 8, limit_bytes); !s) return Expected<RawImage>::failure(s.error());
  // Dividing the remaining bytes by 8 and then by width counts the whole rows available without
  // overflowing w*h*8. Width is nonzero because check_limit passed. For example, 100 remaining
  // bytes with w=3 give 100/8/3 = 4 rows, so h=5 fails.
  if (r.remaining() / 8 / *w < *h) return Expected<RawImage>::failure("farbfeld pixel data is truncated");
  RawImage img = make_image(*w, *h, 4, 2);
  // take cannot return null here, because the check above proved at least w*h*8 bytes remain.
  const std::uint8_t* src = r.take(img.data.size());
  for (std::size_t i = 0; i < img.data.size(); i += 2) {
    // Each sample is big-endian in the file: the bytes 12 34 become 0x1234 and are stored
    // natively.
    store_u16(img.data.data() + i, static_cast<std::uint16_t>((src[i] << 8) | src[i + 1]));
  }
  return img;
}

// --------------------------------------------------------------------- PAM

namespace {

// Newline is absent because Reader::line already splits on it; a kept "\r" is trimmed as space.
bool is_pam_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::optional<std::uint32_t> parse_decimal(std::string_view text) {
  // More than ten digits always exceed uint32, so such text is refused before the loop. With at
  // most ten digits the uint64 accumulator cannot overflow. Signs and spaces are rejected.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

Expected<RawImage> read_pam(ByteSpan bytes, std::uint64_t limit_bytes) {
  using E = Expected<RawImage>;
  Reader r(bytes);
  const auto first = r.line();
  // The magic line may end in "\r", because Reader::line keeps it.
  if (!first || (*first != "P7" && *first != "P7\r")) return E::failure("not a PAM file");
  std::optional<std::uint32_t> width, height, depth, maxval;
  bool ended = false;
  while (!ended) {
    const auto line = r.line();
    if (!line) return E::failure("truncated PAM header");
    std::string_view l = *line;
    while (!l.empty() && is_pam_space(l.front())) l.remove_prefix(1);
    while (!l.empty() && is_pam_space(l.back())) l.remove_suffix(1);
    // Blank lines and comment lines are skipped anywhere in the header.
    if (l.empty() || l.front() == '#') continue;
    std::size_t sp = 0;
    while (sp < l.size() && !is_pam_space(l[sp])) ++sp;
    const std::string_view key = l.substr(0, sp);
    // The value is everything after the first run of spaces, already right-trimmed, so "WIDTH
    // 640" gives "640".
    std::string_view value = l.substr(sp);
    while (!value.empty() && is_pam_space(value.front())) value.remove_prefix(1);
    if (key == "ENDHDR") {
      ended = true;
    } else if (key == "TUPLTYPE") {
      // The sample layout follows from DEPTH; the tuple type is informative.
    } else if (key == "WIDTH" || key == "HEIGHT" || key == "DEPTH" || key == "MAXVAL") {
      const auto v = parse_decimal(value);
      if (!v) return E::failure("bad PAM header value");
      // Picks the optional that matches the key, so a second line for the same key fails rather
      // than overriding the first.
      auto& slot = key == "WIDTH" ? width : key == "HEIGHT" ? height : key == "DEPTH" ? depth : maxval;
      if (slot) return E::failure("repeated PAM header field");
      slot = v;
    } else {
      // Any other keyword fails. A header is therefore accepted only if it consists of the four
      // numeric fields, an optional TUPLTYPE, comments and ENDHDR.
      return E::failure("unknown PAM header field");
    }
  }
  if (!width || !height || !depth || !maxval) return E::failure("incomplete PAM header");
  if (*depth < 1 || *depth > 4) return E::failure("unsupported PAM depth");
  if (*maxval < 1 || *maxval > 65535) return E::failure("bad PAM maxval");
  // A maxval up to 255 fits one byte; 256 through 65535 need two bytes per sample, so maxval 1023
  // gives bps 2.
  const std::uint32_t bps = *maxval > 255 ? 2 : 1;
  if (Status s = check_limit(*width, *height, std::uint64_t{*depth} * bps, limit_bytes); !s)
    return E::failure(s.error());
  // Never zero here: width passed check_limit, and depth and bps were checked nonzero, so the
  // division below is defined.
  const std::uint64_t row_bytes = std::uint64_t{*width} * *depth * bps;
  if (r.remaining() / row_bytes < *height) return E::failure("PAM pixel data is truncated");
  RawImage img = make_image(*width, *height, *depth, bps);
  const std::uint8_t* src = r.take(img.data.size());
  if (bps == 1) {
    for (std::size_t i = 0; i < img.data.size(); ++i) {
      // Samples are copied as they are, not rescaled to the full range; one sample above maxval
      // rejects the whole image.
      if (src[i] > *maxval) return E::failure("PAM sample exceeds maxval");
      img.data[i] = src[i];
    }
  } else {
    for (std::size_t i = 0; i < img.data.size(); i += 2) {
      // Two-byte samples are big-endian in the file.
      const auto v = static_cast<std::uint16_t>((src[i] << 8) | src[i + 1]);
      if (v > *maxval) return E::failure("PAM sample exceeds maxval");
      store_u16(img.data.data() + i, v);
    }
  }
  return img;
}

// --------------------------------------------------------------------- DDS

namespace {

// Pixel-format flag bits tested against h[19].
constexpr std::uint32_t kDdpfAlphaPixels = 0x1;
constexpr std::uint32_t kDdpfAlpha = 0x2;
constexpr std::uint32_t kDdpfFourCC = 0x4;
constexpr std::uint32_t kDdpfRgb = 0x40;
constexpr std::uint32_t kDdpfLuminance = 0x20000;

// Packs the four characters little-endian, matching how u32_le reads the header field, so
// fourcc("DXT1") equals the stored code.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) | (std::uint32_t(std::uint8_t(s[1])) << 8) |
         (std::uint32_t(std::uint8_t(s[2])) << 16) | (std::uint32_t(std::uint8_t(s[3])) << 24);
}

struct Rgba {
  std::uint8_t r, g, b, a;
};

Rgba from_565(std::uint16_t c) {
  // Splits a 5-6-5 packed colour and widens each field to 0-255 with rounding. Red 31 becomes 255,
  // and green 32 becomes (32*255+31)/63 = 130.
  const std::uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  return {static_cast<std::uint8_t>((r * 255 + 15) / 31), static_cast<std::uint8_t>((g * 255 + 31) / 63),
          static_cast<std::uint8_t>((b * 255 + 15) / 31), 255};
}

// Weighted integer average, truncated: mix(255, 0, 2, 1) = 170.
std::uint8_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t wa, std::uint32_t wb) {
  return static_cast<std::uint8_t>((a * wa + b * wb) / (wa + wb));
}

// The 16 colours of a BC1 colour block; `four_colour` forces the four-colour
// mode that BC2 and BC3 always use.
void decode_colour_block(const std::uint8_t* block, bool four_colour, Rgba out[16]) {
  const auto c0 = static_cast<std::uint16_t>(block[0] | (block[1] << 8));
  const auto c1 = static_cast<std::uint16_t>(block[2] | (block[3] << 8));
  Rgba palette[4];
  palette[0] = from_565(c0);
  palette[1] = from_565(c1);
  // Four-colour mode adds points one third and two thirds of the way between the endpoints.
  // Otherwise the palette gets the midpoint and a transparent black entry, which in this decoder
  // is the only source of DXT1 transparency.
  if (four_colour || c0 > c1) {
    palette[2] = {mix(palette[0].r, palette[1].r, 2, 1), mix(palette[0].g, palette[1].g, 2, 1),
                  mix(palette[0].b, palette[1].b, 2, 1), 255};
    palette[3] = {mix(palette[0].r, palette[1].r, 1, 2), mix(palette[0].g, palette[1].g, 1, 2),
                  mix(palette[0].b, palette[1].b, 1, 2), 255};
  } else {
    palette[2] = {mix(palette[0].r, palette[1].r, 1, 1), mix(palette[0].g, palette[1].g, 1, 1),
                  mix(palette[0].b, palette[1].b, 1, 1), 255};
    palette[3] = {0, 0, 0, 0};
  }
  // Sixteen 2-bit indices, pixel 0 in the lowest bits, row by row; widening block[7] keeps the
  // shift by 24 unsigned.
  const std::uint32_t indices = block[4] | (block[5] << 8) | (block[6] << 16) | (std::uint32_t{block[7]} << 24);
  for (int i = 0; i < 16; ++i) out[i] = palette[(indices >> (2 * i)) & 3];
}

void decode_bc3_alpha(const std::uint8_t* block, std::uint8_t out[16]) {
  const std::uint32_t a0 = block[0], a1 = block[1];
  std::uint8_t values[8];
  values[0] = static_cast<std::uint8_t>(a0);
  values[1] = static_cast<std::uint8_t>(a1);
  // With a0 > a1, six values are interpolated between the endpoints; otherwise four are, plus
  // fixed 0 and 255. For a0=255 and a1=0, values[2] = (6*255)/7 = 218.
  if (a0 > a1) {
    for (std::uint32_t i = 1; i < 7; ++i) values[i + 1] = static_cast<std::uint8_t>(((7 - i) * a0 + i * a1) / 7);
  } else {
    for (std::uint32_t i = 1; i < 5; ++i) values[i + 1] = static_cast<std::uint8_t>(((5 - i) * a0 + i * a1) / 5);
    values[6] = 0;
    values[7] = 255;
  }
  std::uint64_t bits = 0;
  // The six index bytes hold sixteen 3-bit indices, gathered into one 64-bit word so that an index
  // can straddle a byte boundary.
  for (int i = 0; i < 6; ++i) bits |= std::uint64_t{block[2 + i]} << (8 * i);
  for (int i = 0; i < 16; ++i) out[i] = values[(bits >> (3 * i)) & 7];
}

// Shift and width of a channel mask, to scale its value to 8 bits.
struct MaskChannel {
  std::uint32_t mask = 0;
  int shift = 0;
  // The mask shifted down to bit 0, used as the largest raw value; it is nonzero whenever mask is.
  std::uint32_t max = 0;
  std::uint8_t extract(std::uint32_t pixel, std::uint8_t absent) const {
    if (mask == 0) return absent;
    const std::uint32_t v = (pixel & mask) >> shift;
    // Rounds to 0-255: with a 5-bit mask (max 31), a raw 16 maps to (16*255+15)/31 = 132. With no
    // mask, the caller's default is returned.
    return static_cast<std::uint8_t>((std::uint64_t{v} * 255 + max / 2) / max);
  }
};

MaskChannel make_mask(std::uint32_t mask) {
  MaskChannel c;
  c.mask = mask;
  if (mask == 0) return c;
  while (((mask >> c.shift) & 1) == 0) ++c.shift;
  c.max = mask >> c.shift;
  return c;
}

}  // namespace

Expected<RawImage> read_dds(ByteSpan bytes, std::uint64_t limit_bytes) {
  using E = Expected<RawImage>;
  Reader r(bytes);
  char magic[4];
  if (!r.read(magic, 4) || std::string_view(magic, 4) != "DDS ") return E::failure("not a DDS file");
  std::uint32_t h[31];
  for (auto& v : h) {
    const auto x = r.u32_le();
    if (!x) return E::failure("truncated DDS header");
    v = *x;
  }
  // h[0] size, h[1] flags, h[2] height, h[3] width, h[18..25] pixel format.
  if (h[0] != 124 || h[18] != 32) return E::failure("bad DDS header size");
  const std::uint32_t height = h[2], width = h[3];
  const std::uint32_t pf_flags = h[19], pf_fourcc = h[20], pf_bits = h[21];
  const std::uint32_t rmask = h[22], gmask = h[23], bmask = h[24], amask = h[25];
  // Both branches output four bytes per pixel, so one check covers compressed and uncompressed
  // surfaces.
  if (Status s = check_limit(width, height, 4, limit_bytes); !s) return E::failure(s.error());

  if (pf_flags & kDdpfFourCC) {
    int kind;
    // The kinds select block layouts. Kind 1 is 8-byte colour-only blocks, kind 2 is 16-byte
    // blocks with explicit 4-bit alpha, and kind 3 is 16-byte blocks with interpolated alpha.
    if (pf_fourcc == fourcc("DXT1")) kind = 1;
    else if (pf_fourcc == fourcc("DXT2") || pf_fourcc == fourcc("DXT3")) kind = 2;
    else if (pf_fourcc == fourcc("DXT4") || pf_fourcc == fourcc("DXT5")) kind = 3;
    else return E::failure("unsupported DDS compression");
    // Blocks cover 4x4 pixels, rounded up, so a 10x6 image needs 3x2 blocks.
    const std::uint64_t bw = (std::uint64_t{width} + 3) / 4, bh = (std::uint64_t{height} + 3) / 4;
    const std::uint64_t block_bytes = kind == 1 ? 8 : 16;
    // Overflow-free check that bh rows of bw blocks remain; bw is at least 1 because width passed
    // check_limit.
    if (r.remaining() / block_bytes / bw < bh) return E::failure("DDS pixel data is truncated");
    RawImage img = make_image(width, height, 4, 1);
    for (std::uint64_t by = 0; by < bh; ++by) {
      for (std::uint64_t bx = 0; bx < bw; ++bx) {
        const std::uint8_t* block = r.take(block_bytes);
        Rgba px[16];
        std::uint8_t alpha[16];
        if (kind == 1) {
          decode_colour_block(block, false, px);
          for (int i = 0; i < 16; ++i) alpha[i] = px[i].a;
        } else if (kind == 2) {
          decode_colour_block(block + 8, true, px);
          for (int i = 0; i < 16; ++i) {
            // Alpha is 4 bits per pixel, low nibble first; multiplying by 17 spreads 0-15 exactly
            // over 0-255, since 15*17 = 255.
            const std::uint8_t nib = (block[i / 2] >> (4 * (i % 2))) & 0xF;
            alpha[i] = static_cast<std::uint8_t>(nib * 17);
          }
        } else {
          decode_colour_block(block + 8, true, px);
          decode_bc3_alpha(block, alpha);
        }
        for (int i = 0; i < 16; ++i) {
          const std::uint64_t x = bx * 4 + (i % 4), y = by * 4 + (i / 4);
          // Edge blocks extend past the image; those pixels are decoded and then dropped.
          if (x >= width || y >= height) continue;
          std::uint8_t* out = img.data.data() + (y * width + x) * 4;
          out[0] = px[i].r;
          out[1] = px[i].g;
          out[2] = px[i].b;
          out[3] = alpha[i];
        }
      }
    }
    return img;
  }

  // Colour flags take precedence, so a format with both RGB and the alpha flag is read as colour
  // plus alpha.
  const bool has_colour = pf_flags & (kDdpfRgb | kDdpfLuminance);
  const bool alpha_only = !has_colour && (pf_flags & kDdpfAlpha);
  if (!has_colour && !alpha_only) return E::failure("unsupported DDS pixel format");
  if (pf_bits != 8 && pf_bits != 16 && pf_bits != 24 && pf_bits != 32)
    return E::failure("unsupported DDS bit count");
  const std::uint32_t pixel_bytes = pf_bits / 8;
  // The bits a pixel of pf_bits can hold, for example 0xFFFF for 16; any mask bit outside them
  // fails below.
  const std::uint64_t used = pf_bits == 32 ? 0xFFFFFFFFull : ((1ull << pf_bits) - 1);
  for (std::uint32_t m : {rmask, gmask, bmask, amask}) {
    if (m & ~used) return E::failure("bad DDS channel mask");
  }
  const std::uint64_t row_bytes = std::uint64_t{width} * pixel_bytes;
  // pixel_bytes is at least 1, so row_bytes is nonzero; the pixels are then read as one packed run
  // with no per-row padding.
  if (r.remaining() / row_bytes < height) return E::failure("DDS pixel data is truncated");
  const bool luminance = pf_flags & kDdpfLuminance;
  const bool has_alpha = pf_flags & (kDdpfAlphaPixels | kDdpfAlpha);
  const MaskChannel cr = make_mask(rmask), cg = make_mask(gmask), cb = make_mask(bmask),
                    ca = make_mask(has_alpha ? amask : 0);
  RawImage img = make_image(width, height, 4, 1);
  for (std::uint64_t i = 0; i < std::uint64_t{width} * height; ++i) {
    const std::uint8_t* p = r.take(pixel_bytes);
    std::uint32_t v = 0;
    // Assembles the 1 to 4 bytes little-endian before masking.
    for (std::uint32_t b = 0; b < pixel_bytes; ++b) v |= std::uint32_t{p[b]} << (8 * b);
    std::uint8_t* out = img.data.data() + i * 4;
    if (alpha_only) {
      // Alpha-only surfaces become black carrying their alpha.
      out[0] = out[1] = out[2] = 0;
    } else if (luminance) {
      // Luminance takes its grey value through the red mask.
      out[0] = out[1] = out[2] = cr.extract(v, 0);
    } else {
      out[0] = cr.extract(v, 0);
      out[1] = cg.extract(v, 0);
      out[2] = cb.extract(v, 0);
    }
    out[3] = ca.extract(v, 255);
  }
  return img;
}

// --------------------------------------------------------------------- HDR

namespace {

// Appends the pixel as three floats.
void append_rgbe_as_float(const std::uint8_t* rgbe, std::vector<std::uint8_t>& out) {
  // An exponent byte of 0 means black, and the mantissas are then ignored.
  float rgb[3] = {0.0f, 0.0f, 0.0f};
  if (rgbe[3] != 0) {
    // f is 2^(e-128)/256. With e=128 and a mantissa of 255 this gives 255.5/256, about 0.998. The
    // +0.5 centres each mantissa step.
    const float f = std::ldexp(1.0f, int(rgbe[3]) - (128 + 8));
    for (int i = 0; i < 3; ++i) rgb[i] = (rgbe[i] + 0.5f) * f;
  }
  // The floats' bytes go out in the machine's byte order, as RawImage expects.
  const auto* p = reinterpret_cast<const std::uint8_t*>(rgb);
  out.insert(out.end(), p, p + sizeof rgb);
}

// One scanline of `width` RGBE pixels into `line` (4 bytes a pixel).
Status read_hdr_scanline(Reader& r, std::uint32_t width, std::uint8_t* line) {
  std::uint8_t head[4];
  if (!r.read(head, 4)) return Status::failure("HDR pixel data is truncated");
  // A new-style scanline starts with 2, 2 and a width whose top bit is clear. Widths under 8 or
  // from 32768 up only use the flat form, so for them these four bytes are read as a pixel.
  const bool new_rle = width >= 8 && width < 0x8000 && head[0] == 2 && head[1] == 2 && (head[2] & 0x80) == 0;
  if (new_rle) {
    if (((std::uint32_t{head[2]} << 8) | head[3]) != width) return Status::failure("HDR scanline width mismatch");
    // Each of the four components is stored as its own run-length stream over the whole scanline
    // and is written interleaved into line.
    for (int ch = 0; ch < 4; ++ch) {
      std::uint32_t x = 0;
      while (x < width) {
        const auto count = r.u8();
        if (!count) return Status::failure("HDR pixel data is truncated");
        // A count above 128 repeats one value count-128 times, so 130 gives two copies; counts 1
        // to 128 are literal bytes, and 0 is refused.
        if (*count > 128) {
          const std::uint32_t n = *count - 128u;
          const auto value = r.u8();
          if (!value) return Status::failure("HDR pixel data is truncated");
          // width - x cannot underflow, because x < width inside the loop.
          if (n > width - x) return Status::failure("HDR run passes the end of the scanline");
          for (std::uint32_t i = 0; i < n; ++i) line[(x + i) * 4 + ch] = *value;
          x += n;
        } else {
          const std::uint32_t n = *count;
          if (n == 0 || n > width - x) return Status::failure("bad HDR run length");
          const std::uint8_t* src = r.take(n);
          if (!src) return Status::failure("HDR pixel data is truncated");
          for (std::uint32_t i = 0; i < n; ++i) line[(x + i) * 4 + ch] = src[i];
          x += n;
        }
      }
    }
    return Status::success();
  }
  // Flat pixels, possibly with the old run-length form: (1,1,1,n) repeats the
  // previous pixel n << shift times, the shift growing by 8 per run in a row.
  std::uint32_t x = 0;
  int shift = 0;
  std::uint8_t px[4] = {head[0], head[1], head[2], head[3]};
  bool have = true;
  while (x < width) {
    if (!have) {
      if (!r.read(px, 4)) return Status::failure("HDR pixel data is truncated");
    }
    have = false;
    if (px[0] == 1 && px[1] == 1 && px[2] == 1) {
      // A run repeats the previous pixel, so it cannot open a scanline.
      if (x == 0) return Status::failure("HDR run without a pixel before it");
      // Consecutive runs scale up: counts 3 then 2 give 3 copies and then 2<<8 = 512 more.
      const std::uint64_t n = std::uint64_t{px[3]} << shift;
      if (n > width - x) return Status::failure("HDR run passes the end of the scanline");
      for (std::uint64_t i = 0; i < n; ++i) std::memcpy(line + (x + i) * 4, line + (x - 1) * 4, 4);
      x += static_cast<std::uint32_t>(n);
      shift += 8;
      // A fourth consecutive run is still applied at shift 24, but the shift then passes 24 and
      // the scanline fails.
      if (shift > 24) return Status::failure("bad HDR run length");
    } else {
      std::memcpy(line + x * 4, px, 4);
      ++x;
      // A literal pixel ends the chain, so the next run count starts unshifted.
      shift = 0;
    }
  }
  return Status::success();
}

}  // namespace

Expected<RawImage> read_hdr(ByteSpan bytes, std::uint64_t limit_bytes) {
  using E = Expected<RawImage>;
  Reader r(bytes);
  const auto first = r.line();
  // Either magic prefix is accepted; the rest of the line is ignored.
  if (!first || (!first->starts_with("#?RADIANCE") && !first->starts_with("#?RGBE")))
    return E::failure("not a Radiance HDR file");
  for (;;) {
    const auto line = r.line();
    if (!line) return E::failure("truncated HDR header");
    // An empty line ends the header; keys other than FORMAT are ignored.
    if (line->empty()) break;
    if (line->starts_with("FORMAT=") && *line != "FORMAT=32-bit_rle_rgbe")
      return E::failure("unsupported HDR pixel format");
  }
  const auto res = r.line();
  if (!res) return E::failure("truncated HDR header");
  // Only the standard orientation, "-Y height +X width".
  std::string_view s = *res;
  // A resolution line ending in CRLF is accepted by dropping the "\r".
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  if (!s.starts_with("-Y ")) return E::failure("unsupported HDR orientation");
  s.remove_prefix(3);
  const auto sp = s.find(' ');
  if (sp == std::string_view::npos) return E::failure("bad HDR resolution line");
  // parse_decimal rejects extra spaces or trailing text, so only the exact shape "-Y 480 +X 640"
  // passes.
  const auto height = parse_decimal(s.substr(0, sp));
  std::string_view rest = s.substr(sp + 1);
  if (!rest.starts_with("+X ")) return E::failure("unsupported HDR orientation");
  const auto width = parse_decimal(rest.substr(3));
  if (!width || !height) return E::failure("bad HDR resolution line");
  // Twelve bytes per pixel, for three 4-byte floats.
  if (Status st = check_limit(*width, *height, 12, limit_bytes); !st) return E::failure(st.error());
  // Every scanline takes at least four bytes in any encoding.
  if (std::uint64_t{*height} > r.remaining() / 4) return E::failure("HDR pixel data is truncated");
  // Old-style runs let a few bytes stand for a long scanline, so the image
  // grows row by row as the data proves it, instead of being allocated up
  // front from the header alone.
  RawImage img;
  img.width = *width;
  img.height = *height;
  img.channels = 3;
  img.bytes_per_sample = 4;
  // One reusable RGBE buffer of four bytes per pixel, overwritten by each scanline.
  std::vector<std::uint8_t> line(std::size_t{*width} * 4);
  for (std::uint32_t y = 0; y < *height; ++y) {
    if (Status st = read_hdr_scanline(r, *width, line.data()); !st) return E::failure(st.error());
    // Conversion waits until the whole scanline is read, because runs copy earlier pixels of the
    // same line in RGBE form.
    for (std::uint32_t x = 0; x < *width; ++x) append_rgbe_as_float(line.data() + std::size_t{x} * 4, img.data);
  }
  return img;
}

}  // namespace gk
