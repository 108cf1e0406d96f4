// Our own readers: farbfeld, PAM, DDS and Radiance HDR. Pixels of small
// images made here and by another encoder (the files in data/images), every
// truncated prefix refused, and huge declared sizes refused before any pixel
// memory is taken.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "images/raw_image_readers.h"
#include "support/fakes.h"

namespace gk {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Reader = std::function<Expected<RawImage>(ByteSpan, std::uint64_t)>;

// Appends v most significant byte first, the order farbfeld stores its sizes in; put_le32 below
// writes least significant first for DDS headers.
void put_be32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void put_le32(Bytes& b, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
// Appends the characters only, with no terminating zero, so lengths in the built files are exact.
void put_text(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

Bytes fixture(const char* name) {
  const std::string s = test::read_file(std::filesystem::path(GK_TEST_DATA_DIR) / "images" / name);
  return Bytes(s.begin(), s.end());
}

// Reads the sample-th 16-bit value in host byte order, using memcpy to avoid an unaligned read. A
// farbfeld value stored big-endian as 0x1234 must therefore read back here as 0x1234, which shows
// the reader converts to native order.
std::uint16_t u16_at(const RawImage& img, std::size_t sample) {
  std::uint16_t v;
  std::memcpy(&v, img.data.data() + sample * 2, 2);
  return v;
}
// Same as u16_at for 32-bit floats, the sample type the HDR reader produces.
float f32_at(const RawImage& img, std::size_t sample) {
  float v;
  std::memcpy(&v, img.data.data() + sample * 4, 4);
  return v;
}

// Every proper prefix of a valid file is refused.
void expect_prefixes_refused(const Reader& read, const Bytes& file) {
  // The whole file must decode first, so any later failure comes from the cut and not from bad
  // content. Every length from 0 to size - 1 is then tried under the default memory limit.
  ASSERT_TRUE(read(ByteSpan(file), kImageMemoryLimitBytes).ok());
  for (std::size_t len = 0; len < file.size(); ++len) {
    EXPECT_FALSE(read(ByteSpan(file.data(), len), kImageMemoryLimitBytes).ok()) << "prefix of " << len << " bytes";
  }
}

// ---------------------------------------------------------------- farbfeld

Bytes farbfeld(std::uint32_t w, std::uint32_t h, const std::vector<std::uint16_t>& samples) {
  // Layout: the 8-byte magic, width and height as big-endian 32-bit values, then each 16-bit
  // sample big-endian. The caller supplies w * h * 4 samples for a valid image.
  Bytes b;
  put_text(b, "farbfeld");
  put_be32(b, w);
  put_be32(b, h);
  for (auto s : samples) {
    b.push_back(static_cast<std::uint8_t>(s >> 8));
    b.push_back(static_cast<std::uint8_t>(s));
  }
  return b;
}

TEST(Farbfeld, ReadsBigEndianSamples) {
  // A 2 x 1 image needs 8 samples: pixel 0 is 0x1234, 0, 0xFFFF, 0x8000 and pixel 1 is 1, 2, 3, 4.
  // Sample 3 is pixel 0's alpha and sample 7 is pixel 1's.
  const Bytes file = farbfeld(2, 1, {0x1234, 0, 0xFFFF, 0x8000, 1, 2, 3, 4});
  const auto img = read_farbfeld(file);
  ASSERT_TRUE(img.ok()) << img.error();
  EXPECT_EQ(img.value().width, 2u);
  EXPECT_EQ(img.value().height, 1u);
  EXPECT_EQ(img.value().channels, 4u);
  EXPECT_EQ(img.value().bytes_per_sample, 2u);
  EXPECT_EQ(u16_at(img.value(), 0), 0x1234);
  EXPECT_EQ(u16_at(img.value(), 3), 0x8000);
  EXPECT_EQ(u16_at(img.value(), 7), 4);
  expect_prefixes_refused(read_farbfeld, file);
}

TEST(Farbfeld, RefusesBadMagicAndEmptyImages) {
  Bytes file = farbfeld(1, 1, {1, 2, 3, 4});
  // Changing only the case of the first magic byte is enough for the file to be refused.
  file[0] = 'F';
  EXPECT_EQ(read_farbfeld(file).error(), "not a farbfeld file");
  // A zero width is refused with its own message, even though the file also has no samples at all.
  EXPECT_EQ(read_farbfeld(farbfeld(0, 5, {})).error(), "image has no pixels");
}

// --------------------------------------------------------------------- PAM

TEST(Pam, ReadsHeaderWithCommentsAndSixteenBitSamples) {
  Bytes file;
  // Comment lines and leading spaces are allowed in the header. MAXVAL 1000 is above 255, so each
  // sample takes two big-endian bytes: width 2 times DEPTH 2 is 4 samples, the 8 bytes below.
  put_text(file, "P7\n# made by hand\nWIDTH 2\nHEIGHT 1\n  DEPTH 2\nMAXVAL 1000\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n");
  for (std::uint8_t b : {0x03, 0xE8, 0x00, 0x00, 0x01, 0x02, 0x00, 0x07}) file.push_back(b);
  const auto img = read_pam(file);
  ASSERT_TRUE(img.ok()) << img.error();
  EXPECT_EQ(img.value().channels, 2u);
  EXPECT_EQ(img.value().bytes_per_sample, 2u);
  // The first sample is 1000, equal to MAXVAL, and is accepted; the third sample's bytes 01 02
  // become 0x0102.
  EXPECT_EQ(u16_at(img.value(), 0), 1000);
  EXPECT_EQ(u16_at(img.value(), 2), 0x0102);
  expect_prefixes_refused(read_pam, file);
}

TEST(Pam, ReadsFileFromAnotherEncoder) {
  const Bytes file = fixture("sample.pam");
  const auto img = read_pam(file);
  ASSERT_TRUE(img.ok()) << img.error();
  ASSERT_EQ(img.value().width, 8u);
  ASSERT_EQ(img.value().height, 4u);
  const auto& d = img.value().data;
  const std::size_t ch = img.value().channels;
  // These samples are one byte each, so d is indexed by sample; pixel 7 starts at 7 * channels.
  EXPECT_EQ(d[0], 255);  // red at the left
  EXPECT_EQ(d[2], 0);
  EXPECT_EQ(d[7 * ch + 0], 0);  // blue at the right
  EXPECT_EQ(d[7 * ch + 2], 255);
  expect_prefixes_refused(read_pam, file);
}

TEST(Pam, RefusesBadHeaders) {
  const struct {
    const char* header;
    const char* error;
  } cases[] = {
      {"P6\n", "not a PAM file"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n", "unsupported PAM depth"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 0\nENDHDR\n", "bad PAM maxval"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 65536\nENDHDR\n", "bad PAM maxval"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nENDHDR\n", "incomplete PAM header"},
      {"P7\nWIDTH 1\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", "repeated PAM header field"},
      {"P7\nWIDTH -1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", "bad PAM header value"},
      {"P7\nWIDTH 99999999999\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", "bad PAM header value"},
      {"P7\nCOLOUR 1\nENDHDR\n", "unknown PAM header field"},
      {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 100\nENDHDR\n\xC8", "PAM sample exceeds maxval"},
  };
  for (const auto& c : cases) {
    Bytes file;
    put_text(file, c.header);
    // One zero byte is appended as the single sample of each 1 x 1 image. In the last case the
    // header already ends with 200, above MAXVAL 100, so that byte is the sample refused. MAXVAL 0
    // and 65536 are both refused, bounding it to 1..65535.
    file.push_back(0);
    const auto img = read_pam(file);
    ASSERT_FALSE(img.ok()) << c.header;
    EXPECT_EQ(img.error(), c.error) << c.header;
  }
}

// --------------------------------------------------------------------- DDS

Bytes dds_header(std::uint32_t w, std::uint32_t h, std::uint32_t pf_flags, std::uint32_t fourcc, std::uint32_t bits,
                 std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  // Builds the 4-byte magic plus a 124-byte header: size, flags, then height before width, 14 zero
  // fields, then a 32-byte pixel-format block with its flags, code, bit count and four channel
  // masks, and 5 zero fields. That is 128 bytes in all.
  Bytes out;
  put_text(out, "DDS ");
  put_le32(out, 124);
  put_le32(out, 0x1007);
  put_le32(out, h);
  put_le32(out, w);
  for (int i = 0; i < 14; ++i) put_le32(out, 0);  // pitch, depth, mips, reserved
  put_le32(out, 32);
  for (std::uint32_t v : {pf_flags, fourcc, bits, r, g, b, a}) put_le32(out, v);
  for (int i = 0; i < 5; ++i) put_le32(out, 0);  // caps, reserved
  return out;
}

// Packs four characters with the first in the lowest byte, the order in which a little-endian
// header field stores a code such as "DXT1".
std::uint32_t fourcc(const char* s) {
  return std::uint32_t(std::uint8_t(s[0])) | (std::uint32_t(std::uint8_t(s[1])) << 8) |
         (std::uint32_t(std::uint8_t(s[2])) << 16) | (std::uint32_t(std::uint8_t(s[3])) << 24);
}

// Returns the four bytes of pixel (x, y), assuming 4 bytes per pixel in row-major order. y is
// widened to size_t before multiplying so large offsets do not overflow in 32 bits.
std::vector<std::uint8_t> pixel(const RawImage& img, std::uint32_t x, std::uint32_t y) {
  const auto* p = img.data.data() + (std::size_t{y} * img.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}
using Px = std::vector<std::uint8_t>;

TEST(Dds, DecodesBc1BothColourModes) {
  // 5 x 1 pixels: two blocks. Block one: c0 = red > c1 = blue, four-colour
  // mode, indices 0,1,2,3. Block two: c0 = blue <= c1 = red, three colours
  // and transparent black (index 3).
  Bytes file = dds_header(5, 1, 0x4, fourcc("DXT1"), 0, 0, 0, 0, 0);
  for (std::uint8_t b : {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0x00, 0x00, 0x00}) file.push_back(b);
  for (std::uint8_t b : {0x1F, 0x00, 0x00, 0xF8, 0x03, 0x00, 0x00, 0x00}) file.push_back(b);
  const auto img = read_dds(file);
  ASSERT_TRUE(img.ok()) << img.error();
  // Width 5 spans two 4 x 4 blocks, and only the top row is checked. Red and blue are the pure
  // 5-6-5 endpoints. Index 2 gives (2 * 255 + 0) / 3 = 170 red and 85 blue, and index 3 the
  // reverse. Pixel 4 is the first pixel of block two, whose index 3 is transparent black.
  EXPECT_EQ(pixel(img.value(), 0, 0), (Px{255, 0, 0, 255}));
  EXPECT_EQ(pixel(img.value(), 1, 0), (Px{0, 0, 255, 255}));
  EXPECT_EQ(pixel(img.value(), 2, 0), (Px{170, 0, 85, 255}));
  EXPECT_EQ(pixel(img.value(), 3, 0), (Px{85, 0, 170, 255}));
  EXPECT_EQ(pixel(img.value(), 4, 0), (Px{0, 0, 0, 0}));
  expect_prefixes_refused(read_dds, file);
}

TEST(Dds, DecodesBc2AndBc3Alpha) {
  // BC2: explicit 4-bit alpha 0x0, 0xF, 0x8 for the first three pixels.
  Bytes bc2 = dds_header(3, 1, 0x4, fourcc("DXT3"), 0, 0, 0, 0, 0);
  for (std::uint8_t b : {0xF0, 0x08, 0, 0, 0, 0, 0, 0}) bc2.push_back(b);
  for (std::uint8_t b : {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0}) bc2.push_back(b);
  const auto a = read_dds(bc2);
  ASSERT_TRUE(a.ok()) << a.error();
  // The 4-bit alpha is scaled by 17: 0xF becomes 255 and 0x8 becomes 136.
  EXPECT_EQ(pixel(a.value(), 0, 0), (Px{255, 0, 0, 0}));
  EXPECT_EQ(pixel(a.value(), 1, 0), (Px{255, 0, 0, 255}));
  EXPECT_EQ(pixel(a.value(), 2, 0), (Px{255, 0, 0, 136}));

  // BC3: a0 = 200 > a1 = 100, indices 0, 1, 2 (= (6*200 + 100) / 7).
  Bytes bc3 = dds_header(3, 1, 0x4, fourcc("DXT5"), 0, 0, 0, 0, 0);
  for (std::uint8_t b : {200, 100, 0x88, 0x00, 0, 0, 0, 0}) bc3.push_back(b);
  for (std::uint8_t b : {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0}) bc3.push_back(b);
  const auto c = read_dds(bc3);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(pixel(c.value(), 0, 0)[3], 200);
  EXPECT_EQ(pixel(c.value(), 1, 0)[3], 100);
  // (6 * 200 + 100) / 7 is 185.7, and the expected 185 shows the result is truncated, not rounded.
  EXPECT_EQ(pixel(c.value(), 2, 0)[3], 185);
  // a0 <= a1: six steps with 0 and 255 at indices 6 and 7.
  Bytes bc3b = dds_header(2, 1, 0x4, fourcc("DXT5"), 0, 0, 0, 0, 0);
  for (std::uint8_t b : {10, 20, 0x3E, 0x00, 0, 0, 0, 0}) bc3b.push_back(b);
  for (std::uint8_t b : {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0}) bc3b.push_back(b);
  const auto d = read_dds(bc3b);
  ASSERT_TRUE(d.ok()) << d.error();
  // With a0 = 10 not above a1 = 20, index 6 gives alpha 0 and index 7 gives 255 whatever the
  // endpoints are.
  EXPECT_EQ(pixel(d.value(), 0, 0)[3], 0);
  EXPECT_EQ(pixel(d.value(), 1, 0)[3], 255);
}

TEST(Dds, DecodesUncompressedMasks) {
  // 16-bit A1R5G5B5: one opaque white pixel, one transparent pure green.
  Bytes file = dds_header(2, 1, 0x41, 0, 16, 0x7C00, 0x03E0, 0x001F, 0x8000);
  // Each channel is extracted by its mask and scaled to 8 bits, so a full 5-bit value of 31
  // becomes 255. The second pixel, read little-endian, is 0x03E0: exactly the green mask with the
  // alpha bit clear, hence alpha 0.
  for (std::uint8_t b : {0xFF, 0xFF, 0xE0, 0x03}) file.push_back(b);
  const auto img = read_dds(file);
  ASSERT_TRUE(img.ok()) << img.error();
  EXPECT_EQ(pixel(img.value(), 0, 0), (Px{255, 255, 255, 255}));
  EXPECT_EQ(pixel(img.value(), 1, 0), (Px{0, 255, 0, 0}));
  expect_prefixes_refused(read_dds, file);
}

TEST(Dds, ReadsFilesFromAnotherEncoder) {
  // Each sample image is 8 x 4 with red at the left. Pixel (7, 0) is opaque blue in the DXT1 file
  // and has alpha 0 in the other two.
  for (const char* name : {"sample_dxt1.dds", "sample_dxt5.dds", "sample_rgba.dds"}) {
    SCOPED_TRACE(name);
    const Bytes file = fixture(name);
    const auto img = read_dds(file);
    ASSERT_TRUE(img.ok()) << img.error();
    ASSERT_EQ(img.value().width, 8u);
    ASSERT_EQ(img.value().height, 4u);
    EXPECT_EQ(pixel(img.value(), 0, 0), (Px{255, 0, 0, 255}));
    EXPECT_EQ(pixel(img.value(), 3, 3), (Px{255, 0, 0, 255}));
    if (std::string(name) == "sample_dxt1.dds") {
      EXPECT_EQ(pixel(img.value(), 7, 0), (Px{0, 0, 255, 255}));
    } else {
      EXPECT_EQ(pixel(img.value(), 7, 0)[3], 0);  // the transparent half
    }
    expect_prefixes_refused(read_dds, file);
  }
}

TEST(Dds, RefusesUnsupportedForms) {
  const struct {
    Bytes file;
    const char* error;
  } cases[] = {
      {dds_header(1, 1, 0x4, fourcc("DX10"), 0, 0, 0, 0, 0), "unsupported DDS compression"},
      {dds_header(1, 1, 0x4, fourcc("ATI2"), 0, 0, 0, 0, 0), "unsupported DDS compression"},
      {dds_header(1, 1, 0x40, 0, 12, 0xF00, 0xF0, 0xF, 0), "unsupported DDS bit count"},
      {dds_header(1, 1, 0x40, 0, 16, 0x1F0000, 0, 0, 0), "bad DDS channel mask"},
      {dds_header(1, 1, 0x0, 0, 32, 0, 0, 0, 0), "unsupported DDS pixel format"},
      {dds_header(0, 1, 0x40, 0, 32, 0xFF, 0, 0, 0), "image has no pixels"},
  };
  for (const auto& c : cases) {
    Bytes file = c.file;
    // 64 zero bytes are appended after each header, so the expected message names the unsupported
    // form rather than missing pixel data.
    file.resize(file.size() + 64, 0);
    EXPECT_EQ(read_dds(file).error(), c.error);
  }
}

// --------------------------------------------------------------------- HDR

Bytes hdr_header(std::uint32_t w, std::uint32_t h) {
  // The header ends at the blank line. The resolution line uses "-Y h +X w", the only orientation
  // the reader accepts, as the refusals below show.
  Bytes b;
  put_text(b, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=1.0\n\n-Y " + std::to_string(h) + " +X " +
                  std::to_string(w) + "\n");
  return b;
}

TEST(Hdr, ReadsFlatPixels) {
  Bytes file = hdr_header(2, 1);
  // Flat pixels are R, G, B and a shared exponent byte. Pixel 0 has exponent 129, a scale of
  // 2^(129 - 136) = 1/128, so red is 128.5 / 128. Pixel 1 has exponent 0 and its samples are 0.0.
  for (std::uint8_t b : {128, 64, 0, 129, 0, 0, 0, 0}) file.push_back(b);
  const auto img = read_hdr(file);
  ASSERT_TRUE(img.ok()) << img.error();
  EXPECT_EQ(img.value().channels, 3u);
  EXPECT_EQ(img.value().bytes_per_sample, 4u);
  // mantissa m with exponent e stands for (m + 0.5) * 2^(e - 136).
  EXPECT_FLOAT_EQ(f32_at(img.value(), 0), 128.5f / 128.0f);
  EXPECT_FLOAT_EQ(f32_at(img.value(), 1), 64.5f / 128.0f);
  EXPECT_FLOAT_EQ(f32_at(img.value(), 2), 0.5f / 128.0f);
  EXPECT_FLOAT_EQ(f32_at(img.value(), 3), 0.0f);
  expect_prefixes_refused(read_hdr, file);
}

// Each row starts 2, 2 and the width as two bytes (0, 8), then each channel is coded separately. A
// count above 128 repeats the next byte count - 128 times, and a smaller count is followed by that
// many literals. Exponent 128 scales by 1/256. Sample 8 * 3 is row two's first red value, 100;
// pixel 7's green is 8; pixels 4 to 7 have blue 9.
TEST(Hdr, ReadsRunLengthScanlines) {
  // Width 8, new form: per channel, a run of 8 (136, v) or literals.
  Bytes file = hdr_header(8, 2);
  for (int row = 0; row < 2; ++row) {
    for (std::uint8_t b : {2, 2, 0, 8}) file.push_back(b);
    for (std::uint8_t b : {136, 100}) file.push_back(b);                       // R: run of 8
    for (std::uint8_t b : {8, 1, 2, 3, 4, 5, 6, 7, 8}) file.push_back(b);      // G: 8 literals
    for (std::uint8_t b : {132, 0, 4, 9, 9, 9, 9}) file.push_back(b);          // B: run 4, 4 literals
    for (std::uint8_t b : {136, 128}) file.push_back(b);                       // E
  }
  const auto img = read_hdr(file);
  ASSERT_TRUE(img.ok()) << img.error();
  EXPECT_FLOAT_EQ(f32_at(img.value(), 8 * 3 + 0), 100.5f / 256.0f);  // second row, pixel 0, R
  EXPECT_FLOAT_EQ(f32_at(img.value(), 7 * 3 + 1), 8.5f / 256.0f);
  EXPECT_FLOAT_EQ(f32_at(img.value(), 5 * 3 + 2), 9.5f / 256.0f);
  expect_prefixes_refused(read_hdr, file);

  // Old form: a pixel, then (1,1,1,n) repeats it n times.
  Bytes old = hdr_header(4, 1);
  // The pixel (10, 20, 30, 128) is followed by 1, 1, 1, 3, which repeats it 3 times and fills
  // width 4. Pixel 3's green is therefore 20.5 / 256.
  for (std::uint8_t b : {10, 20, 30, 128, 1, 1, 1, 3}) old.push_back(b);
  const auto o = read_hdr(old);
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_FLOAT_EQ(f32_at(o.value(), 3 * 3 + 1), 20.5f / 256.0f);
}

TEST(Hdr, ReadsFileFromAnotherEncoder) {
  const Bytes file = fixture("sample.hdr");
  const auto img = read_hdr(file);
  ASSERT_TRUE(img.ok()) << img.error();
  ASSERT_EQ(img.value().width, 8u);
  EXPECT_GT(f32_at(img.value(), 0), 0.9f);   // red
  EXPECT_LT(f32_at(img.value(), 2), 0.01f);
  EXPECT_GT(f32_at(img.value(), 7 * 3 + 2), 0.9f);  // blue
  expect_prefixes_refused(read_hdr, file);
}

TEST(Hdr, RefusesBadData) {
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"#?RGBE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n", "unsupported HDR pixel format"},
      {"#?RADIANCE\n\n+Y 1 +X 1\n", "unsupported HDR orientation"},
      {"#?RADIANCE\n\n-Y 1 -X 1\n", "unsupported HDR orientation"},
      {"#?RADIANCE\n\n-Y x +X 1\n", "bad HDR resolution line"},
      {"P6\n", "not a Radiance HDR file"},
      {std::string("#?RADIANCE\n\n-Y 1 +X 2\n\x01\x01\x01\x01", 27), "HDR run without a pixel before it"},
      {std::string("#?RADIANCE\n\n-Y 1 +X 2\n\x05\x05\x05\x80\x01\x01\x01\x02", 31),
       "HDR run passes the end of the scanline"},
      {std::string("#?RADIANCE\n\n-Y 1 +X 8\n\x02\x02\x00\x07", 26), "HDR scanline width mismatch"},
      {std::string("#?RADIANCE\n\n-Y 1 +X 8\n\x02\x02\x00\x08\x00", 27), "bad HDR run length"},
      {std::string("#?RADIANCE\n\n-Y 1 +X 8\n\x02\x02\x00\x08\x89\x01", 28), "HDR run passes the end of the scanline"},
  };
  // In order, the data errors are: a repeat with no earlier pixel, a repeat of 2 after one pixel
  // in a width of 2, a row declaring width 7 in an 8-wide image, a count of 0, and a run of 0x89 -
  // 128 = 9 in a row of 8.
  for (const auto& c : cases) {
    const Bytes file(c.text.begin(), c.text.end());
    EXPECT_EQ(read_hdr(file).error(), c.error) << c.text;
  }
}

// ------------------------------------------------------ declared huge sizes

TEST(RawReaders, HugeDeclaredSizesAreRefusedBeforeAllocating) {
  Bytes ff = farbfeld(100000, 100000, {});
  Bytes pam;
  put_text(pam, "P7\nWIDTH 100000\nHEIGHT 100000\nDEPTH 4\nMAXVAL 255\nENDHDR\n");
  Bytes dds = dds_header(100000, 100000, 0x4, fourcc("DXT1"), 0, 0, 0, 0, 0);
  Bytes hdr = hdr_header(100000, 100000);
  const struct {
    Reader read;
    Bytes file;
  } cases[] = {{read_farbfeld, ff}, {read_pam, pam}, {read_dds, dds}, {read_hdr, hdr}};
  for (const auto& c : cases) {
    Bytes file = c.file;
    // Each header declares 100000 x 100000 pixels, 10^10 in all, so even farbfeld's 8 bytes per
    // pixel need 8 * 10^10 bytes. The 4096 filler bytes make sure the refusal comes from the size
    // check and not from truncation.
    file.resize(file.size() + 4096, 0x11);
    const auto img = c.read(file, kImageMemoryLimitBytes);
    ASSERT_FALSE(img.ok());
    EXPECT_EQ(img.error(), "image is larger than the memory limit");
  }
}

TEST(RawReaders, LimitAppliesToTheDecodedBufferSize) {
  // 2 x 2 pixels times 4 channels times 2 bytes is 32 bytes. A limit of 32 passes and 31 fails, so
  // the limit is inclusive and counts decoded bytes, not file bytes.
  const Bytes file = farbfeld(2, 2, std::vector<std::uint16_t>(16, 7));  // 32 bytes decoded
  EXPECT_TRUE(read_farbfeld(file, 32).ok());
  EXPECT_EQ(read_farbfeld(file, 31).error(), "image is larger than the memory limit");
}

TEST(RawReaders, SmallFileDeclaringLargeImageIsRefusedWithoutDecodingRows) {
  // Just under the limit but with almost no data: refused as truncated, not
  // after taking hundreds of MiB.
  const Bytes ff = farbfeld(8192, 8191, {1, 2, 3, 4});
  EXPECT_EQ(read_farbfeld(ff).error(), "farbfeld pixel data is truncated");
  Bytes hdr = hdr_header(4000, 10000);
  hdr.resize(hdr.size() + 100, 0);
  EXPECT_EQ(read_hdr(hdr).error(), "HDR pixel data is truncated");
}

// Computes width * height * bytes per pixel, giving 0 when any factor is 0 and the largest uint64
// value instead of wrapping. 2^40 * 2^40 * 4 is 2^82. In the last case 2^31 * 2^31 = 2^62 still
// fits, and only the final * 8 passes 2^64, so each multiplication is checked.
TEST(RawReaders, ImageBufferBytesSaturates) {
  EXPECT_EQ(image_buffer_bytes(3, 5, 4), 60u);
  EXPECT_EQ(image_buffer_bytes(0, 5, 4), 0u);
  EXPECT_EQ(image_buffer_bytes(1ull << 40, 1ull << 40, 4), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(image_buffer_bytes(1ull << 31, 1ull << 31, 8), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace gk
