// A photo's metadata carried over to the pictures written from it, with
// Debian's ffmpeg making the pictures and exiv2 reading them back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <exiv2/exiv2.hpp>

#include "ffmpeg/metadata.h"
#include "ffmpeg/outputs.h"
#include "support.h"

namespace {

using namespace test_support;
using vantorel::Answer;
using vantorel::Outputs;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int ffmpeg(const std::string& args) {
  return std::system(("/usr/bin/ffmpeg -nostdin -hide_banner -loglevel error -y " + args).c_str());
}

class CopyMetadata : public ::testing::Test {
 protected:
  TempDir dir;
  Outputs outputs;
  fs::path photo;

  void SetUp() override {
    // Skips rather than fails when ffmpeg is absent, since every test here builds its pictures
    // with it.
    if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "no system ffmpeg";
    // A phone photo: stored 900×600 with orientation 6 (shown turned), its date, camera and place.
    photo = dir.path / "IMG_0001.jpg";
    // testsrc2 renders one generated 900×600 frame, so the photo has real pixels for exiv2 to
    // attach metadata to.
    ASSERT_EQ(ffmpeg("-f lavfi -i testsrc2=size=900x600 -frames:v 1 '" + photo.string() + "'"), 0);
    auto image = Exiv2::ImageFactory::open(photo.string());
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "Phone";
    exif["Exif.Image.Model"] = "Phone 12";
    // With orientation 6 the 900×600 pixels are shown a quarter turn around, so an upright output
    // is 600 wide with orientation 1, as the first test expects.
    exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(6);
    exif["Exif.Photo.DateTimeOriginal"] = "2024:07:14 10:20:30";
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    // Degrees, minutes and seconds as rationals: 2376/100 is 23.76 seconds.
    exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 2376/100";
    // Xmp.dc.title is a language alternative, so it reads back as lang="x-default" Paris.
    image->xmpData()["Xmp.dc.title"] = "Paris";
    // Until writeMetadata runs, the edits exist only in memory and the file on disk carries none
    // of them.
    image->writeMetadata();
  }

  // What the engine writes from the photo, under a name handed out here, its run ended well.
  std::string converted(const std::string& ext) {
    // The name must come from unique_path and be marked with output_finished after ffmpeg
    // succeeds; copy_metadata refuses outputs that skipped either step, as the last test shows.
    Answer name = vantorel::unique_path(outputs, dir.path.string(), "IMG_0001 (converted)", ext);
    EXPECT_TRUE(name.ok);
    std::string output = name.value.get<std::string>();
    // With -frames:v 1, -update 1 writes one image to exactly this name rather than treating it as
    // a numbered sequence.
    EXPECT_EQ(ffmpeg("-i '" + photo.string() + "' -frames:v 1 -update 1 '" + output + "'"), 0);
    vantorel::output_finished(outputs, output);
    return output;
  }
};

TEST_F(CopyMetadata, CarriesDatePlaceAndCameraIntoEveryPictureFormatThatHoldsThemUpright) {
  for (const char* ext : {"jpg", "png", "webp", "tiff", "jp2"}) {
    SCOPED_TRACE(ext);
    std::string output = converted(ext);
    Answer answer = vantorel::copy_metadata(outputs, photo.string(), output);
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value["copied"], true);
    // The reported size must match the file on disk after metadata was written into it.
    EXPECT_EQ(answer.value["size"], fs::file_size(output));

    auto image = Exiv2::ImageFactory::open(output);
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    EXPECT_EQ(exif["Exif.Photo.DateTimeOriginal"].toString(), "2024:07:14 10:20:30");
    EXPECT_EQ(exif["Exif.Image.Model"].toString(), "Phone 12");
    EXPECT_EQ(exif["Exif.GPSInfo.GPSLatitude"].toString(), "48/1 51/1 2376/100");
    // the engine turned the pixels: the picture is stored upright
    EXPECT_EQ(exif["Exif.Image.Orientation"].toLong(), 1);
    // The XMP title must survive too, not only EXIF.
    EXPECT_EQ(image->xmpData()["Xmp.dc.title"].toString(), "lang=\"x-default\" Paris");
    EXPECT_EQ(image->pixelWidth(), 600);
  }
}

TEST_F(CopyMetadata, ReadsAnHeicPhotosMetadata) {
  if (!fs::exists("/usr/bin/heif-enc")) GTEST_SKIP() << "no heif-enc";
  // as an iPhone saves it: HEIC with the same EXIF
  fs::path heic = dir.path / "IMG_0002.heic";
  // heif-enc's own output is discarded and only its exit status is checked.
  ASSERT_EQ(std::system(("/usr/bin/heif-enc -q 50 '" + photo.string() + "' -o '" + heic.string() + "' >/dev/null 2>&1").c_str()), 0);
  std::string output = converted("jpg");
  Answer answer = vantorel::copy_metadata(outputs, heic.string(), output);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["copied"], true);
  auto image = Exiv2::ImageFactory::open(output);
  image->readMetadata();
  EXPECT_EQ(image->exifData()["Exif.Photo.DateTimeOriginal"].toString(), "2024:07:14 10:20:30");
  // The output is converted from the JPEG photo, so upright storage still means orientation 1 even
  // though the tags came from the HEIC.
  EXPECT_EQ(image->exifData()["Exif.Image.Orientation"].toLong(), 1);
}

TEST_F(CopyMetadata, LeavesATiffSourcesOwnStorageTagsBehind) {
  // a scan saved as TIFF, its date in the same directory as its strips
  fs::path scan = dir.path / "scan.tiff";
  ASSERT_EQ(ffmpeg("-f lavfi -i testsrc2=size=90x60 -frames:v 1 -pix_fmt rgb24 '" + scan.string() + "'"), 0);
  auto tagged = Exiv2::ImageFactory::open(scan.string());
  tagged->readMetadata();
  tagged->exifData()["Exif.Image.DateTime"] = "2020:01:02 03:04:05";
  tagged->writeMetadata();
  // Reassigning photo makes converted() build its output from the scan instead of the phone photo.
  photo = scan;
  std::string output = converted("jpg");
  ASSERT_TRUE(vantorel::copy_metadata(outputs, scan.string(), output).ok);
  auto image = Exiv2::ImageFactory::open(output);
  image->readMetadata();
  Exiv2::ExifData& exif = image->exifData();
  EXPECT_EQ(exif["Exif.Image.DateTime"].toString(), "2020:01:02 03:04:05");
  // StripOffsets and ImageWidth describe how the TIFF itself stores its pixels; carried into a
  // JPEG they would describe the wrong file, so only tags like DateTime may cross.
  EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Image.StripOffsets")), exif.end());
  EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Image.ImageWidth")), exif.end());
}

TEST_F(CopyMetadata, LeavesAPictureWithoutMetadataAsItIs) {
  fs::path plain = dir.path / "drawing.png";
  ASSERT_EQ(ffmpeg("-f lavfi -i testsrc2=size=64x48 -frames:v 1 '" + plain.string() + "'"), 0);
  std::string output = converted("jpg");
  std::string before = read_bytes(output);
  Answer answer = vantorel::copy_metadata(outputs, plain.string(), output);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["copied"], false);
  // Identical bytes show that nothing was rewritten when there was nothing to copy.
  EXPECT_EQ(read_bytes(output), before);
  // a source that is no picture at all has nothing to give either
  write_file(dir.path / "notes.jpg", "not a picture");
  // Only copied is checked here, so an unreadable source may answer either way on ok.
  EXPECT_EQ(vantorel::copy_metadata(outputs, (dir.path / "notes.jpg").string(), output).value["copied"], false);
}

TEST_F(CopyMetadata, WritesOnlyIntoAFinishedOutputOfThisWindow) {
  // a file of someone else's, a name handed out whose run has not ended well, and one replaced since
  fs::path foreign = dir.path / "foreign.jpg";
  ASSERT_EQ(ffmpeg("-i '" + photo.string() + "' '" + foreign.string() + "'"), 0);
  std::string before = read_bytes(foreign);
  // The refusal happens before any write, so the foreign file keeps its exact bytes.
  EXPECT_EQ(vantorel::copy_metadata(outputs, photo.string(), foreign.string()).error(), "not a finished output of this window");
  EXPECT_EQ(read_bytes(foreign), before);

  // This name was handed out but never passed to output_finished, so it counts as a run that has
  // not ended well.
  Answer name = vantorel::unique_path(outputs, dir.path.string(), "running", "jpg");
  std::string running = name.value.get<std::string>();
  EXPECT_FALSE(vantorel::copy_metadata(outputs, photo.string(), running).ok);

  std::string output = converted("jpg");
  fs::copy_file(foreign, dir.path / "swap.jpg");
  // Rename puts a different file under a finished output's path; copy_metadata refuses it, so a
  // matching path alone is not enough to be written into.
  fs::rename(dir.path / "swap.jpg", output);
  EXPECT_FALSE(vantorel::copy_metadata(outputs, photo.string(), output).ok);
  EXPECT_EQ(read_bytes(output), before);
}

}  // namespace
