/*
 * Checks that an image file decodes completely, keeping no pixels. PlatformImageDecoder opens the
 * path, refuses anything that is not a non-empty regular file within kImageMemoryLimitBytes, and
 * reads the bytes whole with read_whole_file. decode_bytes then picks a decoder by the declared
 * ImageFormat: Qt's readers, stb_image, libqoi, OpenEXR through MemoryStream, or the core's own
 * readers. Each path checks the declared size against the memory limit before pixels are
 * allocated. Decoded pixels are dropped at once, so the only result is a Status. The constructor
 * sets Qt's allocation limit once per process.
 */
#include "images/platform_image_decoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfArray.h>
#include <Imath/ImathBox.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "images/image_checks.h"
#include "images/raw_image_readers.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define QOI_NO_STDIO
#define QOI_IMPLEMENTATION
#include <qoi.h>
#pragma GCC diagnostic pop

namespace gk {
namespace {

Status fail(const std::string& text) { return Status::failure(text); }

// Refuses a zero-sized image, and one whose decoded buffer (as image_buffer_bytes reckons it from
// the three factors) exceeds the memory limit. For example, 0×100 fails before any buffer size is
// reckoned.
Status check_size(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
  if (width == 0 || height == 0) return fail("image has no pixels");
  if (image_buffer_bytes(width, height, bytes_per_pixel) > kImageMemoryLimitBytes)
    return fail("image is larger than the memory limit");
  return Status::success();
}

// Qt's readers, told the format and never allowed to guess another one. The
// declared size is checked first, then that the data covers the image.
Status decode_with_qt(ByteSpan bytes, const char* format, Status (*check_complete)(ByteSpan)) {
  // fromRawData wraps the caller's bytes without copying, so they must outlive buffer and reader,
  // which are both local here.
  const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<qsizetype>(bytes.size()));
  QBuffer buffer;
  buffer.setData(data);
  if (!buffer.open(QIODevice::ReadOnly)) return fail("cannot read the image data");
  QImageReader reader(&buffer, format);
  // Together with the next line, this keeps the reader on the named format plugin even when the
  // data looks like another format.
  reader.setAutoDetectImageFormat(false);
  reader.setDecideFormatFromContent(false);
  // size() reads only the header. An invalid size, where the plugin cannot tell it early, skips
  // this check and leaves only Qt's allocation limit set in the constructor.
  const QSize size = reader.size();
  if (size.isValid()) {
    if (Status s = check_size(static_cast<std::uint64_t>(size.width()), static_cast<std::uint64_t>(size.height()), 4); !s)
      return s;
  }
  // Runs before read(), so a truncated file is refused with its own message instead of decoding to
  // a partial image.
  if (check_complete) {
    if (Status s = check_complete(bytes); !s) return s;
  }
  QImage image;
  // The decoded QImage is discarded on return; only whether reading succeeded matters.
  if (!reader.read(&image) || image.isNull()) return fail(reader.errorString().toStdString());
  return Status::success();
}

Status decode_tga(ByteSpan bytes) {
  // The header's size is checked before stb allocates anything.
  const auto size = tga_header_size(bytes);
  if (!size) return fail("TGA data is truncated");
  if (Status s = check_size(size->width, size->height, 4); !s) return s;
  if (Status s = check_tga_complete(bytes); !s) return s;
  // stb takes an int length, so a buffer longer than INT_MAX could not be passed intact.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return fail("file is too large");
  int w = 0, h = 0, channels = 0;
  // Zero requested components keeps the file's own channel count. The pixels are freed at once
  // because only the success of decoding matters.
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 0);
  if (!pixels) return fail(stbi_failure_reason() ? stbi_failure_reason() : "cannot decode TGA");
  stbi_image_free(pixels);
  return Status::success();
}

Status decode_qoi(ByteSpan bytes) {
  const auto size = qoi_header_size(bytes);
  if (!size) return fail("not a QOI file");
  if (Status s = check_size(size->width, size->height, 4); !s) return s;
  if (Status s = check_qoi_complete(bytes); !s) return s;
  // qoi_decode also takes an int length.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return fail("file is too large");
  qoi_desc desc{};
  // Zero channels keeps the channel count the header declares.
  void* pixels = qoi_decode(bytes.data(), static_cast<int>(bytes.size()), &desc, 0);
  if (!pixels) return fail("cannot decode QOI");
  std::free(pixels);
  return Status::success();
}

// OpenEXR reads from the file's bytes in memory through this stream.
class MemoryStream final : public Imf::IStream {
 public:
  // bytes_ is only a view: the caller's buffer must outlive the stream, as it does in decode_exr
  // where both are local.
  explicit MemoryStream(ByteSpan bytes) : Imf::IStream("memory"), bytes_(bytes) {}
  bool read(char c[], int n) override {
    // A short read throws instead of returning false; decode_exr catches it and uses the text as
    // the failure. Since pos_ never exceeds size(), the subtraction cannot wrap.
    if (n < 0 || bytes_.size() - pos_ < static_cast<std::size_t>(n)) throw std::runtime_error("unexpected end of file");
    std::memcpy(c, bytes_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    // True while bytes remain after this read. For example, reading 4 at position 6 of 10 leaves
    // pos_ at 10 and returns false.
    return pos_ < bytes_.size();
  }
  uint64_t tellg() override { return pos_; }
  void seekg(uint64_t pos) override {
    // Seeking exactly to the end is allowed; only a position past it throws.
    if (pos > bytes_.size()) throw std::runtime_error("seek past the end of file");
    pos_ = static_cast<std::size_t>(pos);
  }

 private:
  ByteSpan bytes_;
  std::size_t pos_ = 0;
};

Status decode_exr(ByteSpan bytes) {
  try {
    MemoryStream stream(bytes);
    // The 1 is the thread count OpenEXR reads with.
    Imf::RgbaInputFile file(stream, 1);
    const Imath::Box2i window = file.dataWindow();
    // Widened to 64 bits so max − min + 1 cannot overflow int. For example, min.x 10 and max.x 19
    // give width 10. A window with max below min gives w ≤ 0 and is refused below.
    const std::int64_t w = std::int64_t{window.max.x} - window.min.x + 1;
    const std::int64_t h = std::int64_t{window.max.y} - window.min.y + 1;
    if (w <= 0 || h <= 0) return fail("image has no pixels");
    // Imf::Rgba is four half floats, so 8 bytes per pixel.
    if (Status s = check_size(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), sizeof(Imf::Rgba)); !s)
      return s;
    // Array2D takes rows first, so this is h rows of w pixels.
    Imf::Array2D<Imf::Rgba> pixels(h, w);
    // The base pointer is moved back by the window's origin so that pixel (min.x, min.y) lands on
    // pixels[0][0]. The strides 1 and w count Rgba elements, not bytes.
    file.setFrameBuffer(&pixels[0][0] - window.min.x - window.min.y * w, 1, static_cast<std::size_t>(w));
    file.readPixels(window.min.y, window.max.y);
    // Missing scan lines or tiles leave the file incomplete without necessarily throwing, so
    // completeness is checked separately.
    if (!file.isComplete()) return fail("OpenEXR data is truncated");
    return Status::success();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Every handled case returns. AVIF and any value without a case reach the failure after the
// switch.
Status decode_bytes(ByteSpan bytes, ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return decode_with_qt(bytes, "png", check_png_complete);
    case ImageFormat::Jpeg:
      return decode_with_qt(bytes, "jpeg", check_jpeg_complete);
    case ImageFormat::Gif:
      return decode_with_qt(bytes, "gif", check_gif_complete);
    case ImageFormat::WebP:
      return decode_with_qt(bytes, "webp", check_webp_complete);
    case ImageFormat::Tiff:
      return decode_with_qt(bytes, "tiff", check_tiff_complete);
    case ImageFormat::Bmp:
      // Qt refuses some huge BMP headers without naming the size; ours does.
      if (const auto size = bmp_header_size(bytes)) {
        // Checked only when the header parses; otherwise Qt's own checks stand alone.
        if (Status s = check_size(size->width, size->height, 4); !s) return s;
      }
      return decode_with_qt(bytes, "bmp", check_bmp_complete);
    case ImageFormat::Ico:
      return decode_with_qt(bytes, "ico", check_ico_complete);
    case ImageFormat::Pnm:
      // P7 (PAM) goes to the core's reader; the other netpbm kinds go to Qt as "ppm".
      if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == '7') {
        auto image = read_pam(bytes);
        return image ? Status::success() : fail(image.error());
      }
      return decode_with_qt(bytes, "ppm", check_netpbm_complete);
    case ImageFormat::Tga:
      return decode_tga(bytes);
    case ImageFormat::Dds: {
      auto image = read_dds(bytes);
      return image ? Status::success() : fail(image.error());
    }
    case ImageFormat::Hdr: {
      auto image = read_hdr(bytes);
      return image ? Status::success() : fail(image.error());
    }
    case ImageFormat::OpenExr:
      return decode_exr(bytes);
    case ImageFormat::Farbfeld: {
      auto image = read_farbfeld(bytes);
      return image ? Status::success() : fail(image.error());
    }
    case ImageFormat::Qoi:
      return decode_qoi(bytes);
    case ImageFormat::Avif:
      break;
  }
  return fail("no decoder for this format");
}

// The system's description of an error number (thread-safe, unlike strerror).
std::string os_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The whole file, read through `fd`. A file that shrinks while it is read
// ends the read early; one that grows is read on, up to the limit.
Expected<std::vector<unsigned char>> read_whole_file(int fd, std::uint64_t expected_bytes) {
  using R = Expected<std::vector<unsigned char>>;
  // Sized from fstat, but the read runs to end of file regardless of that size.
  std::vector<unsigned char> bytes;
  try {
    // One byte more than expected, so that the read which finds the end
    // needs no second buffer.
    bytes.resize(static_cast<std::size_t>(expected_bytes) + 1);
    // used counts the bytes filled so far; the bytes past it are unfilled space.
    std::size_t used = 0;
    for (;;) {
      // Buffer full: double it, capped at the limit plus one byte. For example, an expected 100
      // bytes start a 101-byte buffer, and a file that grew past that gets 202.
      if (used == bytes.size()) {
        // A full buffer already over the limit means the file is too large, so it stops instead of
        // growing.
        if (bytes.size() > kImageMemoryLimitBytes) return R::failure("file is larger than the memory limit");
        bytes.resize(std::min<std::size_t>(bytes.size() * 2, kImageMemoryLimitBytes + 1));
      }
      const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
      if (got < 0) {
        // A read interrupted by a signal is retried; other errors end with the system's text.
        if (errno == EINTR) continue;
        return R::failure(os_error_text(errno));
      }
      // A read of 0 bytes means end of file.
      if (got == 0) break;
      used += static_cast<std::size_t>(got);
    }
    // Only the extra byte of a limit+1 buffer can hold more than the limit, so this catches a file
    // that grew past it.
    if (used > kImageMemoryLimitBytes) return R::failure("file is larger than the memory limit");
    // Shrinks to the bytes actually read, dropping the spare space.
    bytes.resize(used);
  } catch (const std::bad_alloc&) {
    // Both the first resize and a later growth can throw here.
    return R::failure("not enough memory to read the file");
  }
  return bytes;
}

// Owns fd and closes it when the scope ends; a negative fd (a failed open) is never closed.
// Copying is deleted so the descriptor is closed once.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

class PlatformImageDecoder final : public ImageDecoder {
 public:
  explicit PlatformImageDecoder(ImageFileOpenedHook on_file_opened) : on_file_opened_(std::move(on_file_opened)) {
    // Qt's own ceiling on a decoded image, in MiB, matched to ours.
    static std::once_flag once;
    // The allocation limit is a static Qt setting, so it is set once per process; call_once keeps
    // that single even if decoders are built concurrently. The shift by 20 turns bytes into MiB,
    // rounding down.
    std::call_once(once, [] { QImageReader::setAllocationLimit(static_cast<int>(kImageMemoryLimitBytes >> 20)); });
  }

  Status decode_file(const std::filesystem::path& path, ImageFormat format) override {
    // A format without a decoder is refused before the file is opened.
    if (!image_format_has_decoder(format)) return fail("no decoder for this format");
    // Read, not mapped: a mapped file that another program truncates kills
    // the process with SIGBUS as soon as a page past its new end is touched.
    // Non-blocking so that a named pipe is refused below instead of waiting
    // for a writer; reading a regular file is not affected.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // An open failure reports the system's text for errno.
    if (file.get() < 0) return fail(os_error_text(errno));
    struct stat st{};
    if (::fstat(file.get(), &st) != 0) return fail(os_error_text(errno));
    // Refuses directories, devices, pipes and zero-length files before anything is read.
    if (!S_ISREG(st.st_mode) || st.st_size <= 0) return fail("file is empty or not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > kImageMemoryLimitBytes)
      return fail("file is larger than the memory limit");
    // The hook runs only after every check above passes, and before the first read.
    if (on_file_opened_) on_file_opened_(path);
    // st_size only sizes the first buffer; a file that changed since fstat is read as it now is.
    const auto bytes = read_whole_file(file.get(), static_cast<std::uint64_t>(st.st_size));
    if (!bytes) return fail(bytes.error());
    // A file that shrank to nothing between fstat and the read is refused like an empty one.
    if (bytes.value().empty()) return fail("file is empty or not a regular file");
    return decode_bytes(ByteSpan(bytes.value().data(), bytes.value().size()), format);
  }

 private:
  ImageFileOpenedHook on_file_opened_;
};

}  // namespace

std::unique_ptr<gk::ImageDecoder> make_platform_image_decoder(ImageFileOpenedHook on_file_opened) {
  return std::make_unique<PlatformImageDecoder>(std::move(on_file_opened));
}

}  // namespace gk
