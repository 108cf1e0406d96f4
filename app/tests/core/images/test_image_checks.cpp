// The completeness checks that guard the library decoders which accept cut-off
// files: each sample file passes, and its truncated copies are refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "images/image_checks.h"
#include "support/fakes.h"

namespace gk {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Check = std::function<Status(ByteSpan)>;

Bytes fixture(const std::string& name) {
  const std::string s = test::read_file(std::filesystem::path(GK_TEST_DATA_DIR) / "images" / name);
  return Bytes(s.begin(), s.end());
}

// A QOI image of 3 x 2 pixels: an RGB pixel, a run of 4, an RGBA pixel.
Bytes tiny_qoi() {
  Bytes b = {'q', 'o', 'i', 'f', 0, 0, 0, 3, 0, 0, 0, 2, 4, 0};
  for (std::uint8_t v : {0xFE, 10, 20, 30}) b.push_back(v);
  b.push_back(0xC0 | 3);
  for (std::uint8_t v : {0xFF, 1, 2, 3, 4}) b.push_back(v);
  for (std::uint8_t v : {0, 0, 0, 0, 0, 0, 0, 1}) b.push_back(v);
  return b;
}

struct Case {
  const char* name;
  Check check;
  Bytes file;
  // Prefixes at least this long are complete images (a missing GIF trailer,
  // a text sample cut after its first digit still reads as a number); 0:
  // every prefix is refused.
  std::size_t complete_from = 0;
};

std::vector<Case> cases() {
  const Bytes gif = fixture("sample.gif");
  const Bytes text_ppm = fixture("sample_text.ppm");
  return {
      {"png", check_png_complete, fixture("sample.png")},
      {"jpeg", check_jpeg_complete, fixture("sample.jpg")},
      {"gif", check_gif_complete, gif, gif.size() - 1},
      {"bmp", check_bmp_complete, fixture("sample.bmp")},
      {"ico", check_ico_complete, fixture("sample.ico")},
      {"webp", check_webp_complete, fixture("sample.webp")},
      {"tiff", check_tiff_complete, fixture("sample.tif")},
      {"pbm", check_netpbm_complete, fixture("sample.pbm")},
      {"pgm", check_netpbm_complete, fixture("sample.pgm")},
      {"ppm", check_netpbm_complete, fixture("sample.ppm")},
      {"text ppm", check_netpbm_complete, text_ppm, text_ppm.size() - 4},  // ends "255 \n"
      {"tga", check_tga_complete, fixture("sample.tga")},
      {"qoi", check_qoi_complete, tiny_qoi()},
  };
}

TEST(ImageChecks, WholeFilesPassAndTruncatedCopiesFail) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Status whole = c.check(ByteSpan(c.file));
    ASSERT_TRUE(whole.ok()) << whole.error();
    for (std::size_t len = 0; len < c.file.size(); ++len) {
      const bool complete = c.complete_from != 0 && len >= c.complete_from;
      EXPECT_EQ(c.check(ByteSpan(c.file.data(), len)).ok(), complete) << "prefix of " << len << " bytes";
    }
  }
}

TEST(ImageChecks, ChecksRefuseOtherFormats) {
  const Bytes png = fixture("sample.png");
  EXPECT_EQ(check_jpeg_complete(png).error(), "not a JPEG file");
  EXPECT_EQ(check_gif_complete(png).error(), "not a GIF file");
  EXPECT_EQ(check_bmp_complete(png).error(), "not a BMP file");
  EXPECT_EQ(check_webp_complete(png).error(), "not a WebP file");
  EXPECT_EQ(check_netpbm_complete(png).error(), "not a netpbm file");
  EXPECT_EQ(check_qoi_complete(png).error(), "not a QOI file");
  EXPECT_EQ(check_png_complete(fixture("sample.jpg")).error(), "not a PNG file");
}

TEST(ImageChecks, TruncationMessagesNameTheFormat) {
  Bytes png = fixture("sample.png");
  png.resize(png.size() - 12);  // without IEND
  EXPECT_EQ(check_png_complete(png).error(), "PNG data is truncated");
  Bytes qoi = tiny_qoi();
  qoi.resize(qoi.size() - 1);
  EXPECT_EQ(check_qoi_complete(qoi).error(), "QOI data is truncated");
}

TEST(ImageChecks, IcoWithEmbeddedPngIsCheckedInside) {
  const Bytes png = fixture("sample.png");
  auto ico_around = [](const Bytes& image) {
    Bytes ico = {0, 0, 1, 0, 1, 0, 8, 4, 0, 0, 1, 0, 32, 0};
    const auto size = static_cast<std::uint32_t>(image.size());
    for (int s = 0; s < 32; s += 8) ico.push_back(static_cast<std::uint8_t>(size >> s));
    for (std::uint8_t v : {22, 0, 0, 0}) ico.push_back(v);
    ico.insert(ico.end(), image.begin(), image.end());
    return ico;
  };
  EXPECT_TRUE(check_ico_complete(ico_around(png)).ok());
  // The directory covers the cut PNG, but the PNG itself lacks its end.
  Bytes cut(png.begin(), png.end() - 12);
  EXPECT_EQ(check_ico_complete(ico_around(cut)).error(), "PNG data is truncated");
}

TEST(ImageChecks, HeaderSizes) {
  Bytes tga(18, 0);
  tga[12] = 0xA0;  // width 0x86A0 = 34464
  tga[13] = 0x86;
  tga[14] = 0x10;
  tga[15] = 0x27;  // height 10000
  const auto t = tga_header_size(tga);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->width, 34464u);
  EXPECT_EQ(t->height, 10000u);
  EXPECT_FALSE(tga_header_size(ByteSpan(tga.data(), 17)).has_value());

  const Bytes bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
                     0xA0, 0x86, 0x01, 0x00, 0x60, 0x79, 0xFE, 0xFF};  // 100000 x -100000 (top-down)
  const auto b = bmp_header_size(bmp);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->width, 100000u);
  EXPECT_EQ(b->height, 100000u);

  const Bytes huge = {'q', 'o', 'i', 'f', 0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0, 4, 0};
  const auto q = qoi_header_size(huge);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->width, 100000u);
  EXPECT_EQ(q->height, 100000u);
}

TEST(ImageChecks, TgaRunLengthPacketsMustCoverTheImage) {
  // 4 x 1, 24-bit, run-length: a run of 3 then one literal pixel.
  Bytes tga(18, 0);
  tga[2] = 10;
  tga[12] = 4;
  tga[14] = 1;
  tga[16] = 24;
  for (std::uint8_t v : {0x82, 1, 2, 3, 0x00, 4, 5, 6}) tga.push_back(v);
  EXPECT_TRUE(check_tga_complete(tga).ok());
  tga[18] = 0x81;  // the run now covers only two pixels
  EXPECT_EQ(check_tga_complete(tga).error(), "TGA data is truncated");
}

}  // namespace
}  // namespace gk
