// The JPEG encoder.
#include "stillimage/jpeg_internal.h"

int32_t ImgJpegEncode(const ImgTarget&, ImgDescriptor*, int32_t, int32_t) { return IMG_UNSUPPORTED; }
int32_t ImgJpegSave(const char* path, ImgDescriptor* descriptor, int32_t quality) {
  return ImgJpegEncode({path, nullptr, nullptr}, descriptor, quality, 0);
}
