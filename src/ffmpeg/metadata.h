#pragma once
// A photo's metadata (EXIF, XMP, IPTC: date taken, camera, place) carried
// over to the picture a conversion wrote, which the engine writes without it.
#include <string>

#include "common/command.h"
#include "ffmpeg/outputs.h"

namespace vantorel {

// Blocking. Copies the EXIF, XMP and IPTC data of `source` into `output`, as
// far as the output's format holds each, with the orientation set to upright
// (the engine has turned the pixels) and the EXIF thumbnail left out (it
// shows the picture as stored). `output` must be a path that unique_path
// handed out and whose run ended well; it is rewritten in place, and on a
// failed write its bytes are put back. Answers {copied, size}: copied is
// false when the source holds no metadata, or none that can be read; size is
// the output's size in bytes afterwards (a format that holds none of the
// three is left as it is, copied false). Fails with "not a finished output of
// this window" or "could not write the photo's metadata: {reason}".
Answer copy_metadata(Outputs& outputs, const std::string& source, const std::string& output);

}  // namespace vantorel
