// The part of the photo metadata copy that needs exiv2, built as a loadable
// module of the program's own (photo_metadata_module.h): exiv2 and its
// libraries are mapped at the first photo whose metadata is copied, not at start.
#include "ffmpeg/photo_metadata_module.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <exiv2/exiv2.hpp>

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

char* copy_text(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

int fail(PhotoRewrite* result, const std::string& reason) {
  result->error = copy_text(reason);
  return photo_rewrite_failed;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int vantorel_rewrite_photo_metadata(const char* source,
                                                                                     const unsigned char* written,
                                                                                     std::size_t written_size,
                                                                                     PhotoRewrite* result) {
  *result = PhotoRewrite{};
  std::lock_guard<std::mutex> lock(exiv2_mutex);
  try {
    set_up_exiv2();
  } catch (const std::exception& error) {
    return fail(result, error.what());
  }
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
    return photo_rewrite_nothing;
  }
  if (exif.empty() && xmp.empty() && iptc.empty()) return photo_rewrite_nothing;

  try {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(written, static_cast<long>(written_size));
    image->readMetadata();
    fit_to_output(exif, xmp, *image);
    bool with_exif = !exif.empty() && writes(*image, Exiv2::mdExif);
    bool with_xmp = !xmp.empty() && writes(*image, Exiv2::mdXmp);
    bool with_iptc = !iptc.empty() && writes(*image, Exiv2::mdIptc);
    if (!with_exif && !with_xmp && !with_iptc) return photo_rewrite_nothing;
    if (with_exif) image->setExifData(exif);
    if (with_xmp) image->setXmpData(xmp);
    if (with_iptc) image->setIptcData(iptc);
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.seek(0, Exiv2::BasicIo::beg);
    Exiv2::DataBuf buffer = io.read(static_cast<long>(io.size()));
    auto size = static_cast<std::size_t>(buffer.size_);
    if (size == 0) return fail(result, "exiv2 wrote nothing");
    result->bytes = static_cast<unsigned char*>(std::malloc(size));
    if (!result->bytes) return fail(result, "out of memory");
    std::memcpy(result->bytes, buffer.pData_, size);
    result->size = size;
  } catch (const std::exception& error) {
    return fail(result, error.what());
  }
  return photo_rewrite_done;
}
