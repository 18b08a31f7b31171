// Icons and PNG pictures on Linux: gdk-pixbuf's loaders.
#include <cstring>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/ui/UIInternal.h"

namespace qorv::platform::detail {

// PNG, ICO and whatever else gdk-pixbuf's loaders know; the largest image
// of an icon file.
bool DecodeIcon(std::span<const std::uint8_t> d, TPixels& px, std::string& error) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* err = nullptr;
  // The loader decodes only once it is closed; if the write fails, the && skips the close.
  bool ok = gdk_pixbuf_loader_write(loader, d.data(), d.size(), &err) && gdk_pixbuf_loader_close(loader, &err);
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pb) {
    error = err ? err->message : "unknown image format";
    if (err) g_error_free(err);
    // A loader whose write failed is still open, so it is closed, ignoring any error, before it is
    // released.
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return false;
  }
  int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  // The stride can exceed width times channels because rows may be padded, so each row is
  // addressed by stride, not by width.
  int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  bool alpha = gdk_pixbuf_get_has_alpha(pb);
  const guchar* src = gdk_pixbuf_read_pixels(pb);
  px.Width = w;
  px.Height = h;
  px.RGB.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  // Without an alpha channel, Alpha stays empty, which the Windows backend reads as fully opaque.
  px.Alpha.assign(alpha ? static_cast<std::size_t>(w) * static_cast<std::size_t>(h) : 0, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* s = src + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * n;
      std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
      // The first three bytes of each pixel are red, green and blue; the fourth, when present, is
      // alpha.
      std::memcpy(&px.RGB[i * 3], s, 3);
      if (alpha) px.Alpha[i] = s[3];
    }
  }
  // The pixbuf belongs to the loader, so it is read completely before the loader is released.
  g_object_unref(loader);
  return true;
}

}  // namespace qorv::platform::detail
