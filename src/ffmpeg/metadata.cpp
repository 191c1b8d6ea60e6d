#include "ffmpeg/metadata.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string_view>

#include <exiv2/exiv2.hpp>

#include "common/text.h"

namespace vantorel {
namespace {

// One photo at a time: the XMP toolkit under exiv2 shares its state.
std::mutex exiv2_mutex;

void set_up_exiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
    // HEIF and AVIF photos, which exiv2 reads only when asked to.
    Exiv2::enableBMFF(true);
  });
}

// The whole of a file from its descriptor; false on a read error.
bool read_whole(int fd, std::string& bytes) {
  bytes.clear();
  char buffer[65536];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

// 0, or the errno value of the first write that failed.
int write_whole(int fd, std::string_view bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<size_t>(n);
  }
  return ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 ? 0 : errno;
}

bool writes(Exiv2::Image& image, Exiv2::MetadataId kind) {
  return (image.checkMode(kind) & Exiv2::amWrite) != 0;
}

// Tags that describe how a TIFF-like source stores its own pixels: the output
// stores its own, so these are not carried over.
constexpr const char* storage_tags[] = {
    "Exif.Image.NewSubfileType", "Exif.Image.ImageWidth", "Exif.Image.ImageLength", "Exif.Image.BitsPerSample",
    "Exif.Image.Compression", "Exif.Image.PhotometricInterpretation", "Exif.Image.StripOffsets",
    "Exif.Image.SamplesPerPixel", "Exif.Image.RowsPerStrip", "Exif.Image.StripByteCounts",
    "Exif.Image.PlanarConfiguration", "Exif.Image.Predictor", "Exif.Image.TileWidth", "Exif.Image.TileLength",
    "Exif.Image.TileOffsets", "Exif.Image.TileByteCounts", "Exif.Image.SubIFDs", "Exif.Image.ExtraSamples",
    "Exif.Image.SampleFormat", "Exif.Image.JPEGInterchangeFormat", "Exif.Image.JPEGInterchangeFormatLength",
};

// What the source says, made right for pixels the engine has turned upright
// and perhaps made smaller.
void fit_to_output(Exiv2::ExifData& exif, Exiv2::XmpData& xmp, const Exiv2::Image& output) {
  for (const char* tag : storage_tags) {
    auto found = exif.findKey(Exiv2::ExifKey(tag));
    if (found != exif.end()) exif.erase(found);
  }
  if (!exif.empty()) {
    Exiv2::ExifThumb(exif).erase();
    exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(1);
    auto width = exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension"));
    if (width != exif.end() && output.pixelWidth() > 0) *width = static_cast<std::uint32_t>(output.pixelWidth());
    auto height = exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelYDimension"));
    if (height != exif.end() && output.pixelHeight() > 0) *height = static_cast<std::uint32_t>(output.pixelHeight());
  }
  auto turn = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
  if (turn != xmp.end()) turn->setValue("1");
}

Answer copied(bool copied, std::uint64_t size) {
  Json value = Json::object();
  value["copied"] = copied;
  value["size"] = size;
  return Answer::success(std::move(value));
}

}  // namespace

Answer copy_metadata(Outputs& outputs, const std::string& source, const std::string& output) {
  const std::string cannot_write = "could not write the photo's metadata: ";
  if (has_nul(source)) return Answer::failure("invalid path: must not contain a NUL byte");
  UniqueFd fd = open_finished_output(outputs, output);
  if (!fd) return Answer::failure("not a finished output of this window");
  std::string written;
  if (!read_whole(fd.get(), written)) return Answer::failure(cannot_write + os_error_text(errno));

  std::lock_guard<std::mutex> lock(exiv2_mutex);
  set_up_exiv2();
  Exiv2::ExifData exif;
  Exiv2::XmpData xmp;
  Exiv2::IptcData iptc;
  try {
    Exiv2::Image::AutoPtr photo = Exiv2::ImageFactory::open(source);
    photo->readMetadata();
    exif = photo->exifData();
    xmp = photo->xmpData();
    iptc = photo->iptcData();
  } catch (const std::exception&) {
    // A source exiv2 cannot read has nothing it could carry over.
    return copied(false, written.size());
  }
  if (exif.empty() && xmp.empty() && iptc.empty()) return copied(false, written.size());

  std::string rewritten;
  try {
    Exiv2::Image::AutoPtr image =
        Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(written.data()), static_cast<long>(written.size()));
    image->readMetadata();
    fit_to_output(exif, xmp, *image);
    bool with_exif = !exif.empty() && writes(*image, Exiv2::mdExif);
    bool with_xmp = !xmp.empty() && writes(*image, Exiv2::mdXmp);
    bool with_iptc = !iptc.empty() && writes(*image, Exiv2::mdIptc);
    if (!with_exif && !with_xmp && !with_iptc) return copied(false, written.size());
    if (with_exif) image->setExifData(exif);
    if (with_xmp) image->setXmpData(xmp);
    if (with_iptc) image->setIptcData(iptc);
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.seek(0, Exiv2::BasicIo::beg);
    Exiv2::DataBuf buffer = io.read(static_cast<long>(io.size()));
    rewritten.assign(reinterpret_cast<const char*>(buffer.pData_), static_cast<size_t>(buffer.size_));
  } catch (const std::exception& error) {
    return Answer::failure(cannot_write + error.what());
  }
  if (rewritten.empty()) return Answer::failure(cannot_write + "exiv2 wrote nothing");

  if (int error = write_whole(fd.get(), rewritten)) {
    // The picture as the engine wrote it is put back: it is still the picture asked for.
    write_whole(fd.get(), written);
    return Answer::failure(cannot_write + os_error_text(error));
  }
  return copied(true, rewritten.size());
}

}  // namespace vantorel
