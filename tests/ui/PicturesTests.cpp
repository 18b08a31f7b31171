// The pictures the program's dialogs and its splash load, from the
// program's own resources, through the platform's decoders (libjpeg on both
// platforms; icons through gdk-pixbuf on Linux, the system's icon calls on
// Windows). Icons are compared pixel by pixel with a reading of the icon
// file's bitmap image done here.
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system/Resources.h"
#include "platform/ui/Graphics.h"
#include "UITestSupport.h"

using namespace qorv::platform;

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new qorv::platform::testing::HeadlessEnvironment);

std::uint32_t le32(std::span<const unsigned char> d, std::size_t at) {
  return std::uint32_t{d[at]} | (std::uint32_t{d[at + 1]} << 8) | (std::uint32_t{d[at + 2]} << 16) |
         (std::uint32_t{d[at + 3]} << 24);
}
std::uint16_t le16(std::span<const unsigned char> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}

// The largest image of an icon file (the deepest of that size), read from
// its bitmap form: colours from the palette or the pixel, alpha from a
// 32-bit image's fourth byte or else from the AND mask.
TPixels readIconImage(std::span<const unsigned char> d) {
  TPixels px;
  const std::size_t count = le16(d, 4);
  std::size_t best = 0;
  long bestArea = -1;
  int bestDepth = -1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + i * 16;
    const long area = static_cast<long>(d[at] ? d[at] : 256) * (d[at + 1] ? d[at + 1] : 256);
    const int depth = le16(d, at + 6);
    if (area > bestArea || (area == bestArea && depth > bestDepth)) {
      best = at;
      bestArea = area;
      bestDepth = depth;
    }
  }
  const auto image = d.subspan(le32(d, best + 12), le32(d, best + 8));
  if (le32(image, 0) != 40) {
    ADD_FAILURE() << "the icon image is not a bitmap";
    return px;
  }
  const int w = static_cast<int>(le32(image, 4));
  const int h = static_cast<int>(le32(image, 8)) / 2;
  const int bpp = le16(image, 14);
  std::size_t paletteSize = bpp <= 8 ? (le32(image, 32) ? le32(image, 32) : (1u << bpp)) : 0;
  const std::size_t xorAt = 40 + paletteSize * 4;
  const std::size_t xorStride = ((static_cast<std::size_t>(w) * static_cast<std::size_t>(bpp) + 31) / 32) * 4;
  const std::size_t andAt = xorAt + xorStride * static_cast<std::size_t>(h);
  const std::size_t andStride = ((static_cast<std::size_t>(w) + 31) / 32) * 4;
  px.Width = w;
  px.Height = h;
  px.RGB.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  px.Alpha.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) {
    const std::size_t row = static_cast<std::size_t>(h - 1 - y);
    for (int x = 0; x < w; ++x) {
      const std::size_t ux = static_cast<std::size_t>(x);
      const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + ux;
      std::uint32_t bgra = 0;
      if (bpp == 32) {
        bgra = le32(image, xorAt + row * xorStride + ux * 4);
      } else {
        const std::size_t bit = ux * static_cast<std::size_t>(bpp);
        const unsigned byte = image[xorAt + row * xorStride + bit / 8];
        const unsigned index = (byte >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        bgra = le32(image, 40 + index * 4) & 0xFFFFFF;
      }
      px.RGB[i * 3] = static_cast<std::uint8_t>(bgra >> 16);
      px.RGB[i * 3 + 1] = static_cast<std::uint8_t>(bgra >> 8);
      px.RGB[i * 3 + 2] = static_cast<std::uint8_t>(bgra);
      const bool masked = (image[andAt + row * andStride + ux / 8] >> (7 - ux % 8)) & 1;
      px.Alpha[i] = bpp == 32 ? static_cast<std::uint8_t>(bgra >> 24) : (masked ? 0 : 255);
    }
  }
  return px;
}

TEST(ProgramPictures, EachDecodesToItsSizeWithItsContent) {
  struct Case {
    const char* resource;
    const char* type;
    const char* graphicClass;
    int width, height;
  } cases[] = {
      {"AUUPGRADEMSGICON", "ICO", "TIcon", 32, 32},
      {"AUPASSWORDICON", "ICO", "TIcon", 32, 32},
      {"QORVICON", "ICO", "TIcon", 48, 48},
      {"AUWIZARDPICTURE", "BMP", "TBitmap", 118, 218},
      {"SPLASH", "JPEG", "TJPEGImage", 700, 420},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resource);
    ASSERT_FALSE(FindResource(c.resource, c.type).empty());
    TPicture pic;
    ASSERT_NO_THROW(pic.LoadFromResource(c.resource));
    ASSERT_NE(pic.Graphic(), nullptr);
    EXPECT_EQ(pic.Graphic()->ClassName(), c.graphicClass);
    EXPECT_EQ(pic.Width(), c.width);
    EXPECT_EQ(pic.Height(), c.height);
    // A picture, not a plain area: many colours.
    const TPixels& px = pic.Graphic()->pixels();
    std::set<std::uint32_t> colours;
    for (int y = 0; y < px.Height; y += 2)
      for (int x = 0; x < px.Width; x += 2) colours.insert(px.Pixel(x, y));
    EXPECT_GE(colours.size(), 4u);
  }
}

TEST(ProgramPictures, IconsMatchTheirBitmapImagePixelForPixel) {
  for (const char* name : {"AUUPGRADEMSGICON", "AUPASSWORDICON", "QORVICON"}) {
    SCOPED_TRACE(name);
    const auto bytes = FindResource(name, "ICO");
    ASSERT_FALSE(bytes.empty());
    const TPixels expected = readIconImage(bytes);
    TIcon icon;
    icon.LoadFromResource(name);
    const TPixels& got = icon.pixels();
    ASSERT_EQ(got.Width, expected.Width);
    ASSERT_EQ(got.Height, expected.Height);
    ASSERT_EQ(got.Alpha.size(), expected.Alpha.size());
    int opaque = 0, wrongAlpha = 0, wrongColour = 0;
    for (int y = 0; y < got.Height; ++y) {
      for (int x = 0; x < got.Width; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(got.Width) +
                              static_cast<std::size_t>(x);
        if (got.Alpha[i] != expected.Alpha[i]) ++wrongAlpha;
        // The colour of a pixel that is not fully opaque is the decoder's
        // own business (a system may keep it multiplied by the alpha).
        if (expected.Alpha[i] != 255) continue;
        ++opaque;
        if (got.Pixel(x, y) != expected.Pixel(x, y)) ++wrongColour;
      }
    }
    EXPECT_GT(opaque, got.Width * got.Height / 8);
    EXPECT_EQ(wrongAlpha, 0);
    EXPECT_EQ(wrongColour, 0);
  }
}

TEST(ProgramPictures, ABrokenIconHasNoPixels) {
  const auto bytes = FindResource("QORVICON", "ICO");
  ASSERT_FALSE(bytes.empty());
  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
  } cases[] = {
      // The directory points past the file's end.
      {"cut after the directory", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 6 + 16 * 8)},
      {"an empty directory", {0, 0, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPicture pic;
    EXPECT_THROW(pic.LoadFromData(c.data), EInvalidGraphic);
    EXPECT_TRUE(pic.Empty());
  }
}

}  // namespace
