// JPEG through libjpeg, on both platforms: the system's libjpeg on Linux,
// the one scripts/build-win-deps.sh builds for the Windows target.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "platform/ui/UIInternal.h"

namespace qorv::platform::detail {

// Errors leave through longjmp; the frame that calls setjmp holds only plain
// C data, and the output lives in the caller's objects, so no destructor is
// skipped.

namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr cinfo) {
  JpegError* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void jpegSilence(j_common_ptr, int) {}

bool decodeJpeg(const std::uint8_t* data, std::size_t size, TPixels* out, char* message, std::size_t messageSize) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.emit_message = jpegSilence;
  err.message[0] = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::snprintf(message, messageSize, "%s", err.message);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK)
    cinfo.out_color_space = JCS_CMYK;
  else
    cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const std::size_t w = cinfo.output_width, h = cinfo.output_height;
  const std::size_t comps = static_cast<std::size_t>(cinfo.output_components);
  out->Width = static_cast<int>(w);
  out->Height = static_cast<int>(h);
  out->RGB.assign(w * h * 3, 0);
  out->Alpha.clear();
  out->Alpha.assign(w * comps, 0);  // one row of scratch space for the scanline
  while (cinfo.output_scanline < cinfo.output_height) {
    std::size_t y = cinfo.output_scanline;
    JSAMPROW row = out->Alpha.data();
    jpeg_read_scanlines(&cinfo, &row, 1);
    std::uint8_t* dst = out->RGB.data() + y * w * 3;
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint8_t* s = row + x * comps;
      if (comps == 4) {
        // Adobe writes inverted CMYK; K scales each channel.
        unsigned k = s[3];
        dst[x * 3] = static_cast<std::uint8_t>(s[0] * k / 255);
        dst[x * 3 + 1] = static_cast<std::uint8_t>(s[1] * k / 255);
        dst[x * 3 + 2] = static_cast<std::uint8_t>(s[2] * k / 255);
      } else if (comps == 3) {
        std::memcpy(dst + x * 3, s, 3);
      } else {
        dst[x * 3] = dst[x * 3 + 1] = dst[x * 3 + 2] = s[0];
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  out->Alpha.clear();
  return true;
}

}  // namespace

bool DecodeJpeg(std::span<const std::uint8_t> Data, TPixels& Pixels, std::string& Error) {
  char message[JMSG_LENGTH_MAX + 1] = {0};
  if (decodeJpeg(Data.data(), Data.size(), &Pixels, message, sizeof message)) return true;
  Error = message;
  return false;
}

}  // namespace qorv::platform::detail
