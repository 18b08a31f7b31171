// Icons and PNG pictures on Windows, through the system's icon calls: the
// chosen image of an icon file (or a whole PNG file) becomes an icon
// (CreateIconFromResourceEx, which reads both the bitmap and the PNG form
// of an icon image), whose colour and mask bitmaps are read back as 32-bit
// rows (GetIconInfo, GetDIBits). Nothing is drawn and no window is needed.
#include <cstring>
#include <vector>

#include "platform/ui/UIInternal.h"
// Last, after the layer's headers (see there).
#include "platform/system/win32/WinApi.h"

namespace qorv::platform::detail {

namespace {

std::uint32_t le32(std::span<const std::uint8_t> d, std::size_t at) {
  return std::uint32_t{d[at]} | (std::uint32_t{d[at + 1]} << 8) | (std::uint32_t{d[at + 2]} << 16) |
         (std::uint32_t{d[at + 3]} << 24);
}
std::uint16_t le16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}

bool isPng(std::span<const std::uint8_t> d) {
  static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return d.size() >= 8 && std::memcmp(d.data(), signature, 8) == 0;
}

struct IconImage {
  std::span<const std::uint8_t> bytes;
  int width = 0;
  int height = 0;
};

// The largest image of an icon file, the deepest of those of that size,
// as the Linux decoder takes it.
bool chooseImage(std::span<const std::uint8_t> d, IconImage& image, std::string& error) {
  if (d.size() < 6 || le16(d, 0) != 0 || le16(d, 2) != 1) {
    error = "not an icon file";
    return false;
  }
  const std::size_t count = le16(d, 4);
  if (count == 0 || 6 + count * 16 > d.size()) {
    error = "the icon directory is empty or cut short";
    return false;
  }
  long bestArea = -1;
  int bestDepth = -1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + i * 16;
    const int w = d[at] == 0 ? 256 : d[at];
    const int h = d[at + 1] == 0 ? 256 : d[at + 1];
    const int depth = le16(d, at + 6);
    const std::uint32_t size = le32(d, at + 8);
    const std::uint32_t offset = le32(d, at + 12);
    if (size == 0 || offset > d.size() || size > d.size() - offset) continue;
    const long area = static_cast<long>(w) * h;
    if (area < bestArea || (area == bestArea && depth <= bestDepth)) continue;
    bestArea = area;
    bestDepth = depth;
    image.bytes = d.subspan(offset, size);
    image.width = w;
    image.height = h;
  }
  if (bestArea < 0) {
    error = "no image of the icon file lies within the file";
    return false;
  }
  return true;
}

// The pixels of Bitmap as top-down 32-bit BGRA rows.
bool readBitmap(HDC dc, HBITMAP bitmap, int& width, int& height, std::vector<std::uint8_t>& rows) {
  BITMAP bm{};
  if (::GetObjectA(bitmap, sizeof bm, &bm) == 0 || bm.bmWidth <= 0 || bm.bmHeight <= 0) return false;
  width = bm.bmWidth;
  height = bm.bmHeight;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  rows.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  return ::GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), rows.data(), &info, DIB_RGB_COLORS) == height;
}

std::string systemError(const char* what) {
  return std::string(what) + " (system error " + std::to_string(::GetLastError()) + ")";
}

}  // namespace

bool DecodeIcon(std::span<const std::uint8_t> d, TPixels& px, std::string& error) {
  IconImage image;
  if (isPng(d)) {
    // A PNG file is one icon image of the size its header gives.
    if (d.size() < 24) {
      error = "the PNG file is cut short";
      return false;
    }
    image.bytes = d;
    image.width = static_cast<int>(std::uint32_t{d[16]} << 24 | std::uint32_t{d[17]} << 16 |
                                   std::uint32_t{d[18]} << 8 | d[19]);
    image.height = static_cast<int>(std::uint32_t{d[20]} << 24 | std::uint32_t{d[21]} << 16 |
                                    std::uint32_t{d[22]} << 8 | d[23]);
    if (image.width <= 0 || image.height <= 0 || image.width > 16384 || image.height > 16384) {
      error = "the PNG file has no valid size";
      return false;
    }
  } else if (!chooseImage(d, image, error)) {
    return false;
  }

  HICON icon = ::CreateIconFromResourceEx(const_cast<PBYTE>(image.bytes.data()), static_cast<DWORD>(image.bytes.size()),
                                        TRUE, 0x00030000, image.width, image.height, LR_DEFAULTCOLOR);
  if (icon == nullptr) {
    error = systemError("the system cannot read the icon image");
    return false;
  }
  ICONINFO info{};
  const bool haveInfo = ::GetIconInfo(icon, &info) != FALSE;
  ::DestroyIcon(icon);
  if (!haveInfo) {
    error = systemError("the system gives no bitmaps for the icon");
    return false;
  }
  HDC dc = ::CreateCompatibleDC(nullptr);
  int w = 0, h = 0, maskW = 0, maskH = 0;
  std::vector<std::uint8_t> color, mask;
  bool ok = dc != nullptr && readBitmap(dc, info.hbmMask, maskW, maskH, mask);
  if (ok && info.hbmColor != nullptr) {
    ok = readBitmap(dc, info.hbmColor, w, h, color) && maskW == w && maskH >= h;
  } else if (ok) {
    // A monochrome icon: the mask bitmap holds the AND mask above the XOR
    // image, each half as high.
    w = maskW;
    h = maskH / 2;
    ok = h > 0;
    if (ok) color.assign(mask.begin() + static_cast<std::ptrdiff_t>(w) * h * 4, mask.end());
  }
  if (!ok) error = systemError("the system cannot read the icon's bitmaps");
  if (dc != nullptr) ::DeleteDC(dc);
  if (info.hbmColor != nullptr) ::DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) ::DeleteObject(info.hbmMask);
  if (!ok) return false;

  // Images with an alpha channel carry it in the colour bitmap; the others
  // are opaque where the mask is clear.
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  bool hasAlpha = false;
  for (std::size_t i = 0; i < n && !hasAlpha; ++i) hasAlpha = color[i * 4 + 3] != 0;
  px.Width = w;
  px.Height = h;
  px.RGB.resize(n * 3);
  px.Alpha.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    px.RGB[i * 3] = color[i * 4 + 2];
    px.RGB[i * 3 + 1] = color[i * 4 + 1];
    px.RGB[i * 3 + 2] = color[i * 4];
    px.Alpha[i] = hasAlpha ? color[i * 4 + 3] : (mask[i * 4] == 0 ? 255 : 0);
  }
  return true;
}

}  // namespace qorv::platform::detail
