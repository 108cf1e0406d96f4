// The decoder the program uses: a tiny file of every accepted format decodes,
// truncated copies and huge declared sizes are refused, AVIF never decodes,
// and a file that changes while it is read is refused, not fatal.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QString>

#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfArray.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "images/image_checks.h"
#include "images/platform_image_decoder.h"
#include "support/fakes.h"

namespace gk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

fs::path data(const std::string& name) { return fs::path(GK_TEST_DATA_DIR) / "images" / name; }

std::string u16be(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string u32be(std::uint32_t v) { return u16be(static_cast<std::uint16_t>(v >> 16)) + u16be(static_cast<std::uint16_t>(v)); }

// Files that no other tool here writes are made by the tests.
std::string farbfeld_2x1() { return "farbfeld" + u32be(2) + u32be(1) + std::string(16, '\x40'); }
std::string qoi_3x2() {
  std::string b = "qoif" + u32be(3) + u32be(2) + std::string("\x04\x00", 2);
  b += std::string("\xFE\x0A\x14\x1E", 4) + "\xC3" + std::string("\xFF\x01\x02\x03\x04", 5);
  return b + std::string("\0\0\0\0\0\0\0\x01", 8);
}
std::string ico_around(const std::string& png) {
  std::string ico("\0\0\1\0\1\0\x08\x04\0\0\1\0\x20\0", 14);
  const auto size = static_cast<std::uint32_t>(png.size());
  for (int s = 0; s < 32; s += 8) ico += static_cast<char>(size >> s);
  ico += std::string("\x16\0\0\0", 4);
  return ico + png;
}
void write_exr(const fs::path& path, int w, int h) {
  Imf::Array2D<Imf::Rgba> px(h, w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[y][x] = Imf::Rgba(1.0f, 0.5f, 0.25f, 1.0f);
  Imf::RgbaOutputFile out(path.c_str(), w, h, Imf::WRITE_RGBA);
  out.setFrameBuffer(&px[0][0], 1, static_cast<std::size_t>(w));
  out.writePixels(h);
}

class PlatformDecoder : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file(dir.path() / "tiny.ff", farbfeld_2x1());
    test::write_file(dir.path() / "tiny.qoi", qoi_3x2());
    test::write_file(dir.path() / "png-inside.ico", ico_around(test::read_file(data("sample.png"))));
    write_exr(dir.path() / "tiny.exr", 3, 2);
  }

  // Every sample: its path, and the shortest prefix that still holds the
  // whole image (0: only the whole file does).
  struct Sample {
    fs::path path;
    std::size_t complete_from = 0;
  };
  std::vector<Sample> samples() const {
    std::vector<Sample> s;
    for (const char* name : {"sample.png", "sample.jpg", "sample.webp", "sample.tif", "sample.tga", "sample.bmp",
                             "sample.ico", "sample.pbm", "sample.pgm", "sample.ppm", "sample.pam", "sample.hdr",
                             "sample_dxt1.dds", "sample_dxt5.dds", "sample_rgba.dds"}) {
      s.push_back({data(name)});
    }
    s.push_back({data("sample.gif"), fs::file_size(data("sample.gif")) - 1});  // the trailer byte
    s.push_back({data("sample_text.ppm"), fs::file_size(data("sample_text.ppm")) - 4});
    for (const char* name : {"tiny.ff", "tiny.qoi", "png-inside.ico", "tiny.exr"}) s.push_back({dir.path() / name});
    return s;
  }

  Status decode(const fs::path& p) { return decode_image_file(*decoder, p); }

  TempDir dir;
  std::unique_ptr<ImageDecoder> decoder = make_platform_image_decoder();
};

TEST_F(PlatformDecoder, DecodesATinyFileOfEveryAcceptedFormat) {
  for (const Sample& s : samples()) {
    const Status st = decode(s.path);
    EXPECT_TRUE(st.ok()) << s.path << ": " << (st.ok() ? "" : st.error());
  }
  // Upper-case extensions name the same formats.
  fs::copy_file(data("sample.png"), dir.path() / "UPPER.PNG");
  EXPECT_TRUE(decode(dir.path() / "UPPER.PNG").ok());
}

TEST_F(PlatformDecoder, TruncatedCopiesAreRefused) {
  for (const Sample& s : samples()) {
    const std::string whole = test::read_file(s.path);
    const fs::path cut = dir.path() / ("cut_" + s.path.filename().string());
    for (std::size_t len = 0; len < whole.size(); ++len) {
      // Every cut near the header and the end, every fifth in between.
      if (len > 48 && len + 48 < whole.size() && len % 5 != 0) continue;
      test::write_file(cut, whole.substr(0, len));
      const bool complete = s.complete_from != 0 && len >= s.complete_from;
      EXPECT_EQ(decode(cut).ok(), complete) << s.path.filename() << " cut to " << len << " bytes";
    }
  }
}

TEST_F(PlatformDecoder, FormatComesFromTheExtensionOnly) {
  // A JPEG named .png fails (the PNG reader refuses it); named .jpg it decodes.
  fs::copy_file(data("sample.jpg"), dir.path() / "photo.png");
  fs::copy_file(data("sample.jpg"), dir.path() / "photo.jpg");
  fs::copy_file(data("sample.png"), dir.path() / "image.avif");
  fs::copy_file(data("sample.png"), dir.path() / "image");
  test::write_file(dir.path() / "notes.png", "just some text\n");
  EXPECT_FALSE(decode(dir.path() / "photo.png").ok());
  EXPECT_TRUE(decode(dir.path() / "photo.jpg").ok());
  EXPECT_FALSE(decode(dir.path() / "image.avif").ok());
  EXPECT_FALSE(decode(dir.path() / "image").ok());
  EXPECT_FALSE(decode(dir.path() / "notes.png").ok());
  EXPECT_FALSE(decode(dir.path() / "missing.png").ok());
  EXPECT_FALSE(decode(dir.path()).ok());
  fs::create_directory(dir.path() / "folder.png");
  EXPECT_FALSE(decode(dir.path() / "folder.png").ok());
}

TEST_F(PlatformDecoder, HugeDeclaredSizesAreRefusedFromTheHeader) {
  // Each file is a few dozen bytes declaring an image far above 512 MiB.
  std::string pam = "P7\nWIDTH 100000\nHEIGHT 100000\nDEPTH 4\nMAXVAL 255\nENDHDR\n" + std::string(64, '\0');
  test::write_file(dir.path() / "huge.pam", pam);
  test::write_file(dir.path() / "huge.ff", "farbfeld" + u32be(100000) + u32be(100000) + std::string(64, '\0'));
  test::write_file(dir.path() / "huge.hdr", "#?RADIANCE\n\n-Y 100000 +X 100000\n" + std::string(64, '\0'));
  for (const fs::path& p : {data("huge.png"), data("huge.bmp"), data("huge.tga"), data("huge.qoi"), data("huge.gif"),
                            dir.path() / "huge.pam", dir.path() / "huge.ff", dir.path() / "huge.hdr"}) {
    const Status st = decode(p);
    ASSERT_FALSE(st.ok()) << p;
    EXPECT_EQ(st.error(), "image is larger than the memory limit") << p;
  }
}

TEST_F(PlatformDecoder, OpenExrAboveTheLimitIsRefusedBeforeReadingPixels) {
  // 8192 x 8193 half-float RGBA needs 8 bytes a pixel: just over 512 MiB.
  // Only the header is read, so the (large) test file is written once, lazily.
  const fs::path p = dir.path() / "big.exr";
  {
    Imf::Header header(8192, 8193);
    header.compression() = Imf::RLE_COMPRESSION;
    std::vector<Imf::Rgba> row(8192, Imf::Rgba(0, 0, 0, 0));
    Imf::RgbaOutputFile out(p.c_str(), header, Imf::WRITE_RGBA);
    for (int y = 0; y < 8193; ++y) {
      out.setFrameBuffer(row.data() - std::size_t(y) * 8192, 1, 8192);
      out.writePixels(1);
    }
  }
  const Status st = decode(p);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "image is larger than the memory limit");
}

// Another program may truncate or rewrite a file while it is being
// validated. Each change here happens after the file is opened and its size
// taken, before its bytes are read; the decode must fail like any other
// broken file, never take the process down.
TEST_F(PlatformDecoder, FileThatShrinksWhileItIsReadIsRefused) {
  // Large enough that the cut ends many pages before the old end of file.
  QImage noise(700, 700, QImage::Format_ARGB32);
  std::uint32_t seed = 12345;
  for (int y = 0; y < noise.height(); ++y) {
    auto* line = reinterpret_cast<std::uint32_t*>(noise.scanLine(y));
    for (int x = 0; x < noise.width(); ++x) line[x] = seed = seed * 1664525u + 1013904223u;
  }
  const fs::path bmp = dir.path() / "noise.bmp";
  const fs::path png = dir.path() / "noise.png";
  ASSERT_TRUE(noise.save(QString::fromStdString(bmp.string()), "BMP"));
  ASSERT_TRUE(noise.save(QString::fromStdString(png.string()), "PNG"));

  struct Change {
    const char* what;
    std::function<void(const fs::path&)> apply;
    bool decodes;
  };
  const std::vector<Change> changes = {
      {"left alone", [](const fs::path&) {}, true},
      {"truncated to nothing", [](const fs::path& p) { fs::resize_file(p, 0); }, false},
      {"truncated to one page", [](const fs::path& p) { fs::resize_file(p, 4096); }, false},
      {"truncated to half", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }, false},
      {"rewritten shorter", [](const fs::path& p) { test::write_file(p, "not an image any more\n"); }, false},
  };
  for (const fs::path& original : {bmp, png}) {
    const std::string bytes = test::read_file(original);
    ASSERT_GT(bytes.size(), 1u << 20) << original;
    for (const Change& change : changes) {
      SCOPED_TRACE(original.filename().string() + " " + change.what);
      const fs::path p = dir.path() / ("changing" + original.extension().string());
      test::write_file(p, bytes);
      int calls = 0;
      const auto changing = make_platform_image_decoder([&](const fs::path& opened) {
        ++calls;
        EXPECT_EQ(opened, p);
        change.apply(opened);
      });
      const Status st = decode_image_file(*changing, p);
      EXPECT_EQ(calls, 1);
      EXPECT_EQ(st.ok(), change.decodes) << (st.ok() ? "" : st.error());
    }
  }
}

TEST_F(PlatformDecoder, NamedPipeIsRefusedWithoutWaitingForAWriter) {
  const fs::path pipe = dir.path() / "pipe.png";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const Status st = decode(pipe);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "file is empty or not a regular file");
}

}  // namespace
}  // namespace gk

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // plugin paths for Qt's image readers
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
