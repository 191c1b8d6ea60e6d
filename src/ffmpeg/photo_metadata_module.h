#pragma once
// The interface of the photo metadata module: one C function, so that the
// program can open the module when a photo's metadata is first copied and
// need not name exiv2 (a C++ library) for the loader at start.
#include <cstddef>

extern "C" {

enum {
  photo_rewrite_nothing = 0,  // the source holds no metadata the output can take: nothing to write
  photo_rewrite_done = 1,     // `bytes` is the output with the source's metadata
  photo_rewrite_failed = 2,   // `error` says why the output could not be rewritten
};

// Filled by the module with memory from malloc; the caller frees `bytes` and `error`.
struct PhotoRewrite {
  unsigned char* bytes = nullptr;
  std::size_t size = 0;
  char* error = nullptr;
};

// The output's bytes `written` with the EXIF, XMP and IPTC data of the photo
// at `source` carried over, fitted to the output (see ffmpeg/metadata.h).
// Safe to call from any thread; calls run one at a time.
int vantorel_rewrite_photo_metadata(const char* source, const unsigned char* written, std::size_t written_size,
                                    PhotoRewrite* result);
}
