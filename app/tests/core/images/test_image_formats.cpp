// The format of a file is chosen from its extension alone.
#include <gtest/gtest.h>

#include "images/image_decoder.h"

namespace gk {
namespace {

// Only the text after the last dot of the final path component is matched, with letter case
// folded, against a fixed table. Several extensions share one format, such as apng for Png and the
// five netpbm forms for Pnm. A dot in a folder name is ignored, and a name that is only ".png"
// still counts. A trailing space or stray byte makes the extension unknown.
TEST(ImageFormats, ExtensionTable) {
  const struct {
    const char* path;
    std::optional<ImageFormat> format;
  } cases[] = {
      {"a.png", ImageFormat::Png},        {"a.apng", ImageFormat::Png},      {"a.jpg", ImageFormat::Jpeg},
      {"a.jpeg", ImageFormat::Jpeg},      {"a.jfif", ImageFormat::Jpeg},     {"a.gif", ImageFormat::Gif},
      {"a.webp", ImageFormat::WebP},      {"a.tif", ImageFormat::Tiff},      {"a.tiff", ImageFormat::Tiff},
      {"a.tga", ImageFormat::Tga},        {"a.dds", ImageFormat::Dds},       {"a.bmp", ImageFormat::Bmp},
      {"a.ico", ImageFormat::Ico},        {"a.hdr", ImageFormat::Hdr},       {"a.exr", ImageFormat::OpenExr},
      {"a.pbm", ImageFormat::Pnm},        {"a.pgm", ImageFormat::Pnm},       {"a.ppm", ImageFormat::Pnm},
      {"a.pnm", ImageFormat::Pnm},        {"a.pam", ImageFormat::Pnm},       {"a.ff", ImageFormat::Farbfeld},
      {"a.qoi", ImageFormat::Qoi},        {"a.avif", ImageFormat::Avif},
      // Letter case is folded; only the last extension counts.
      {"/x/SHOT.PNG", ImageFormat::Png},  {"a.JpEg", ImageFormat::Jpeg},     {"a.tar.gif", ImageFormat::Gif},
      {"dir.png/file.bmp", ImageFormat::Bmp},  {"/x/.png", ImageFormat::Png},
      // No extension, an unknown one, or one that is not the whole text.
      {"a", std::nullopt},                {"a.", std::nullopt},              {"a.txt", std::nullopt},
      {"a.png ", std::nullopt},           {"a.svg", std::nullopt},           {"png", std::nullopt},
      {"dir.png/file", std::nullopt},     {"a.png\xff", std::nullopt},       {"a.jpg.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(image_format_from_path(c.path), c.format) << c.path;
  }
}

// Avif is in the extension table, so such files are recognised, but image_format_has_decoder
// reports no decoder for it, unlike each of the listed formats.
TEST(ImageFormats, AvifIsRecognisedButHasNoDecoder) {
  EXPECT_FALSE(image_format_has_decoder(ImageFormat::Avif));
  for (auto f : {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Qoi, ImageFormat::OpenExr, ImageFormat::Dds}) {
    EXPECT_TRUE(image_format_has_decoder(f));
  }
}

// A decoder that records what it was asked to decode.
class RecordingDecoder final : public ImageDecoder {
 public:
  // Records every call and always succeeds, so a test can see whether decode_image_file reached
  // the decoder and with which format.
  Status decode_file(const std::filesystem::path& path, ImageFormat format) override {
    calls.emplace_back(path, format);
    return Status::success();
  }
  std::vector<std::pair<std::filesystem::path, ImageFormat>> calls;
};

// Both refusals happen before the decoder is called: first an unknown extension, then a known
// format without a decoder. Only "a.TGA" reaches the decoder, exactly once, with its upper-case
// extension folded to Tga.
TEST(ImageFormats, DecodeImageFileRefusesWithoutCallingTheDecoder) {
  RecordingDecoder decoder;
  EXPECT_EQ(decode_image_file(decoder, "a.txt").error(), "unknown image format");
  EXPECT_EQ(decode_image_file(decoder, "a.avif").error(), "no decoder for this format");
  EXPECT_TRUE(decoder.calls.empty());
  EXPECT_TRUE(decode_image_file(decoder, "a.TGA").ok());
  ASSERT_EQ(decoder.calls.size(), 1u);
  EXPECT_EQ(decoder.calls[0].second, ImageFormat::Tga);
}

}  // namespace
}  // namespace gk
