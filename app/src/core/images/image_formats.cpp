/*
 * Maps a file name's extension to an ImageFormat and, when that format can be decoded, hands the
 * file to an ImageDecoder. decode_image_file runs the steps in order. It takes the text after the
 * path's last dot, folds it to lowercase, looks it up in a fixed table, checks that a decoder
 * exists for the result, and only then calls decoder.decode_file.
 */
#include <string>

#include "images/image_decoder.h"

namespace gk {

std::optional<ImageFormat> image_format_from_extension(std::string_view extension) {
  std::string ext(extension);
  // Only ASCII A to Z are folded, so "PNG" and "Png" both match "png"; every other byte passes
  // through unchanged.
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  struct Entry {
    const char* ext;
    ImageFormat format;
  };
  static constexpr Entry kTable[] = {
      {"png", ImageFormat::Png},      {"apng", ImageFormat::Png},     {"jpg", ImageFormat::Jpeg},
      {"jpeg", ImageFormat::Jpeg},    {"jfif", ImageFormat::Jpeg},    {"gif", ImageFormat::Gif},
      {"webp", ImageFormat::WebP},    {"tif", ImageFormat::Tiff},     {"tiff", ImageFormat::Tiff},
      {"tga", ImageFormat::Tga},      {"dds", ImageFormat::Dds},      {"bmp", ImageFormat::Bmp},
      {"ico", ImageFormat::Ico},      {"hdr", ImageFormat::Hdr},      {"exr", ImageFormat::OpenExr},
      {"pbm", ImageFormat::Pnm},      {"pgm", ImageFormat::Pnm},      {"ppm", ImageFormat::Pnm},
      {"pnm", ImageFormat::Pnm},      {"pam", ImageFormat::Pnm},      {"ff", ImageFormat::Farbfeld},
      {"qoi", ImageFormat::Qoi},      {"avif", ImageFormat::Avif},
  };
  for (const Entry& e : kTable) {
    if (ext == e.ext) return e.format;
  }
  return std::nullopt;
}

std::optional<ImageFormat> image_format_from_path(const std::filesystem::path& path) {
  // The extension is the text after the last dot of the file name.
  const std::string name = path.filename().string();
  // "photo.tar.PNG" yields "PNG", and a bare ".hdr" yields "hdr"; a name with no dot has no
  // format.
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  return image_format_from_extension(std::string_view(name).substr(dot + 1));
}

// Avif has a table entry but no decoder, so such files are recognised and then refused.
bool image_format_has_decoder(ImageFormat format) { return format != ImageFormat::Avif; }

Status decode_image_file(ImageDecoder& decoder, const std::filesystem::path& path) {
  const auto format = image_format_from_path(path);
  if (!format) return Status::failure("unknown image format");
  if (!image_format_has_decoder(*format)) return Status::failure("no decoder for this format");
  return decoder.decode_file(path, *format);
}

}  // namespace gk
