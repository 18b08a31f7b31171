/*
 * Maps colours to names and RGB values, stores fonts and pictures through the form filer, and
 * turns picture file bytes into pixels. Incoming bytes are classified by their leading bytes and
 * handed to the JPEG, uncompressed bitmap or icon class, each of which keeps the original bytes
 * for writing back. JPEG and bitmap data are decoded as they load, while icons decode lazily on
 * first use. TPicture owns one graphic, clones on assignment, and remembers a resource name that
 * takes the place of writing the bytes. TFont and TPicture fire OnChange after a change, and icons
 * fire it whenever they load.
 */
#include "platform/ui/Graphics.h"

#include "platform/core/FormStream.h"
#include "platform/core/Streams.h"
#include "platform/core/SysUtils.h"
#include "platform/system/Resources.h"
#include "platform/ui/UIInternal.h"

namespace qorv::platform {

namespace {

// Ties a colour constant to the name used in form descriptions and to the colour it shows as.
struct NamedColor {
  TColor color;
  const char* name;
  std::uint32_t rgb;  // 0x00BBGGRR; for system colours the palette value
};

// The palette system colours resolve to on this system: a light theme close
// to the one the dialogs were laid out for.
const NamedColor kColors[] = {
    {clBlack, "clBlack", 0x000000},         {clMaroon, "clMaroon", 0x000080},
    {clGreen, "clGreen", 0x008000},         {clNavy, "clNavy", 0x800000},
    {clTeal, "clTeal", 0x808000},           {clGray, "clGray", 0x808080},
    {clSilver, "clSilver", 0xC0C0C0},       {clRed, "clRed", 0x0000FF},
    {clLime, "clLime", 0x00FF00},           {clYellow, "clYellow", 0x00FFFF},
    {clBlue, "clBlue", 0xFF0000},           {clWhite, "clWhite", 0xFFFFFF},
    {clNone, "clNone", 0xFFFFFF},           {clDefault, "clDefault", 0xF0F0F0},
    {clScrollBar, "clScrollBar", 0xC8C8C8}, {clBackground, "clBackground", 0x804000},
    {clActiveCaption, "clActiveCaption", 0xD1B499},
    {clWindow, "clWindow", 0xFFFFFF},       {clWindowText, "clWindowText", 0x000000},
    {clBtnFace, "clBtnFace", 0xF0F0F0},     {clBtnShadow, "clBtnShadow", 0xA0A0A0},
    {clGrayText, "clGrayText", 0x6D6D6D},   {clBtnText, "clBtnText", 0x000000},
    {clBtnHighlight, "clBtnHighlight", 0xFFFFFF},
    {clHighlight, "clHighlight", 0xD77800}, {clHighlightText, "clHighlightText", 0xFFFFFF},
    {clInfoBk, "clInfoBk", 0xE1FFFF},
};

}  // namespace

// Values below zero, clNone and clDefault are resolved through the table, and any of these not
// listed fall back to 0xF0F0F0. Every other value is taken as a literal colour.
std::uint32_t ColorToRGB(TColor color) {
  if (color < 0 || color == clNone || color == clDefault) {
    for (const NamedColor& c : kColors)
      if (c.color == color) return c.rgb;
    return 0xF0F0F0;
  }
  // Masking drops the top byte, so 0x01FF0000 gives 0xFF0000.
  return static_cast<std::uint32_t>(color) & 0xFFFFFF;
}

// Table entries come back as their name. Anything else becomes "$" and eight hex digits, for
// example 0x00123456 gives "$00123456".
std::string ColorToString(TColor color) {
  for (const NamedColor& c : kColors)
    if (c.color == color) return c.name;
  return "$" + IntToHex(static_cast<std::uint32_t>(color), 8);
}

// Names match without regard to case. Otherwise the text must parse as a 64-bit integer. On
// failure color is left untouched and false is returned.
bool StringToColor(const std::string& text, TColor& color) {
  for (const NamedColor& c : kColors) {
    if (SameText(text, c.name)) {
      color = c.color;
      return true;
    }
  }
  std::int64_t v = 0;
  if (!TryStrToInt64(text, v)) return false;
  // Going through uint32 keeps the low 32 bits, so a value written as an unsigned number comes
  // back with the same bit pattern.
  color = static_cast<TColor>(static_cast<std::uint32_t>(v));
  return true;
}

// ---------------------------------------------------------------------------

const EnumTypeInfo& FontStyleTypeInfo() {
  static const EnumTypeInfo info{"TFontStyle", {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"}};
  return info;
}

namespace {

// Color may be written as a named colour (clWindowText) or a number, which
// a published integer property cannot take; controls and fonts therefore
// declare it as a pseudo-property.
void defineColor(TFiler& filer, const char* name, TColor current, TColor def, const std::function<void(TColor)>& set) {
  // The reader accepts an integer or a name known to StringToColor and throws EReadError for any
  // other kind. The writer prefers the table name. The property is written only when the value
  // captured here differs from def.
  filer.DefineProperty(
      name,
      [set](const FormValue& v) {
        TColor c = 0;
        if (v.kind == FormValue::Kind::Integer) c = static_cast<TColor>(static_cast<std::uint32_t>(v.integer));
        else if (v.kind == FormValue::Kind::Identifier && StringToColor(v.text, c)) {
        } else
          throw EReadError("Invalid property value: a colour expected");
        set(c);
      },
      [current]() {
        for (const NamedColor& c : kColors)
          if (c.color == current) return FormValue::Identifier(c.name);
        return FormValue::Integer(current);
      },
      current != def);
}

}  // namespace

TFont::TFont() = default;

const TClassInfo& TFont::StaticClassInfo() {
  static const TClassInfo info = ClassInfoBuilder<TFont>("TFont", TPersistent::StaticClassInfo())
                                     .String("Name", &TFont::Name, &TFont::SetName, "MS Sans Serif")
                                     .Integer("Height", &TFont::Height, &TFont::SetHeight, -11)
                                     .Set("Style", FontStyleTypeInfo(), &TFont::Style, &TFont::SetStyle, TFontStyles{})
                                     .Build();
  return info;
}

void TFont::DefineProperties(TFiler& Filer) {
  // Because the default is clWindowText, a font in that colour writes no Color entry.
  defineColor(Filer, "Color", color_, clWindowText, [this](TColor c) { SetColor(c); });
  // Stored by older descriptions; this system picks the character set from
  // the text itself.
  Filer.DefineProperty("Charset", [](const FormValue&) {}, [] { return FormValue::Integer(0); }, false);
}

// Copies all four fields and fires a single change notification. Sources that are not fonts go to
// the base class.
void TFont::Assign(TPersistent* Source) {
  if (auto* f = dynamic_cast<TFont*>(Source)) {
    // An identical font returns early so that no OnChange fires.
    if (*f == *this) return;
    name_ = f->name_;
    height_ = f->height_;
    style_ = f->style_;
    color_ = f->color_;
    changed();
    return;
  }
  TPersistent::Assign(Source);
}

void TFont::SetName(const std::string& value) {
  if (value == name_) return;
  name_ = value;
  changed();
}
void TFont::SetHeight(int value) {
  if (value == height_) return;
  height_ = value;
  changed();
}
// Converts pixel height to points at 96 pixels per inch, rounding to nearest, using the magnitude
// so either sign works. Height -11 gives (792+48)/96 = 8.
int TFont::Size() const {
  int h = height_ < 0 ? -height_ : height_;
  return (h * 72 + 48) / 96;
}
// This is the inverse rounding of Size. For example, 8 points gives (768+36)/72 = 11, stored as
// -11.
void TFont::SetSize(int points) { SetHeight(-((points * 96 + 36) / 72)); }
void TFont::SetStyle(TFontStyles value) {
  if (value == style_) return;
  style_ = value;
  changed();
}
void TFont::SetColor(TColor value) {
  if (value == color_) return;
  color_ = value;
  changed();
}
// A positive height is used as it stands and zero reads as 13. Negative heights add leading, so
// -16 gives 16 + 20/6 = 19.
int TFont::PixelHeight() const {
  if (height_ >= 0) return height_ == 0 ? 13 : height_;
  // Character height plus the internal leading the design's fonts have:
  // -11 (8 pt) gives the 13-pixel label of the form descriptions.
  int h = -height_;
  return h + (h + 4) / 6;
}
bool TFont::operator==(const TFont& other) const {
  return name_ == other.name_ && height_ == other.height_ && style_ == other.style_ && color_ == other.color_;
}
void TFont::changed() {
  if (OnChange) OnChange();
}

// ---------------------------------------------------------------------------

std::uint32_t TPixels::Pixel(int x, int y) const {
  // Returns 0x00RRGGBB from three bytes per pixel in R, G, B order, row by row. Coordinates
  // outside the image read as 0.
  if (x < 0 || y < 0 || x >= Width || y >= Height) return 0;
  std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(Width) + static_cast<std::size_t>(x)) * 3;
  // This also gives 0 when RGB is shorter than Width*Height*3.
  if (i + 2 >= RGB.size()) return 0;
  return (std::uint32_t{RGB[i]} << 16) | (std::uint32_t{RGB[i + 1]} << 8) | RGB[i + 2];
}

// Reads from the current position to the end of the stream. A position past the end gives empty
// data, which the subclass then rejects or accepts.
void TGraphic::LoadFromStream(TStream& Stream) {
  std::int64_t size = Stream.Size() - Stream.Position();
  if (size < 0) size = 0;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (size > 0) Stream.ReadBuffer(bytes.data(), static_cast<std::int32_t>(size));
  LoadFromData(bytes);
}

const TClassInfo& TJPEGImage::StaticClassInfo() {
  static const TClassInfo info = ClassInfoBuilder<TJPEGImage>("TJPEGImage", TPersistent::StaticClassInfo()).Build();
  return info;
}

// Only the first two marker bytes are checked here. Decoding goes into a temporary, so a failed
// load throws and leaves the existing bytes and pixels as they were.
void TJPEGImage::LoadFromData(std::span<const std::uint8_t> data) {
  if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) throw EInvalidGraphic("JPEG error: not a JPEG file");
  TPixels px;
  std::string error;
  if (!detail::DecodeJpeg(data, px, error)) throw EInvalidGraphic("JPEG error: " + error);
  data_.assign(data.begin(), data.end());
  pixels_ = std::move(px);
}

std::unique_ptr<TGraphic> TJPEGImage::Clone() const {
  auto c = std::make_unique<TJPEGImage>();
  c->data_ = data_;
  c->pixels_ = pixels_;
  return c;
}

// ---------------------------------------------------------------------------
// Windows bitmaps, uncompressed.

namespace {

// Little-endian reads at a fixed offset. Callers must have checked that the bytes exist.
std::uint32_t le32(std::span<const std::uint8_t> d, std::size_t at) {
  return std::uint32_t{d[at]} | (std::uint32_t{d[at + 1]} << 8) | (std::uint32_t{d[at + 2]} << 16) |
         (std::uint32_t{d[at + 3]} << 24);
}
std::uint16_t le16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}

// Parses the 14-byte file header followed by an info header of at least 40 bytes, hence the
// 54-byte minimum. It reads the data offset at 10, header size at 14, width at 18, height at 22,
// bit count at 28, compression at 30 and colours used at 46. A negative height marks top-down
// rows. The output is always top row first, in R, G, B bytes.
TPixels decodeBmp(std::span<const std::uint8_t> d) {
  auto bad = [](const char* why) -> EInvalidGraphic { return EInvalidGraphic(std::string("Bitmap image is not valid: ") + why); };
  if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') throw bad("no bitmap header");
  std::uint32_t offBits = le32(d, 10);
  std::uint32_t hdr = le32(d, 14);
  // The palette begins right after the info header, so its size must fit in the data.
  if (hdr < 40 || 14 + hdr > d.size()) throw bad("short header");
  std::int32_t w = static_cast<std::int32_t>(le32(d, 18));
  std::int32_t hRaw = static_cast<std::int32_t>(le32(d, 22));
  int bpp = le16(d, 28);
  std::uint32_t compression = le32(d, 30);
  std::uint32_t used = le32(d, 46);
  bool topDown = hRaw < 0;
  std::int64_t h = topDown ? -static_cast<std::int64_t>(hRaw) : hRaw;
  // The 16384 limit bounds the pixel buffer this allocates.
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) throw bad("bad size");
  // Only uncompressed data (0) is taken, plus bitfields (3) at 32 bits. Pixels are read as the B,
  // G, R of each pixel's first three bytes in either case.
  if (compression != 0 && !(compression == 3 && bpp == 32)) throw bad("compressed bitmaps are not supported");
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) throw bad("unsupported colour depth");
  std::vector<std::uint32_t> palette;
  if (bpp <= 8) {
    // Uses the colours-used count, or 2^bpp when that is zero. For example, 4 bpp with zero used
    // gives 16 entries, or 64 bytes.
    std::size_t n = used ? used : (std::size_t{1} << bpp);
    std::size_t at = 14 + hdr;
    if (n > 256 || at + n * 4 > d.size()) throw bad("short palette");
    for (std::size_t i = 0; i < n; ++i) palette.push_back(le32(d, at + i * 4));
  }
  // Rows are padded to 32-bit multiples. A width of 3 at 24 bpp is 72 bits, which rounds up to 3
  // words, giving 12 bytes.
  std::size_t stride = ((static_cast<std::size_t>(w) * static_cast<std::size_t>(bpp) + 31) / 32) * 4;
  // The check is written as a subtraction so the sum offBits + stride*h cannot overflow.
  if (offBits > d.size() || stride * static_cast<std::size_t>(h) > d.size() - offBits) throw bad("short pixel data");
  TPixels px;
  px.Width = w;
  px.Height = static_cast<int>(h);
  px.RGB.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  for (std::int64_t y = 0; y < h; ++y) {
    // In bottom-up files, output row 0 reads the last stored row.
    std::size_t srcRow = offBits + stride * static_cast<std::size_t>(topDown ? y : h - 1 - y);
    std::uint8_t* dst = px.RGB.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 3;
    for (std::int32_t x = 0; x < w; ++x) {
      std::uint32_t bgr = 0;
      std::size_t ux = static_cast<std::size_t>(x);
      if (bpp == 24 || bpp == 32) {
        std::size_t at = srcRow + ux * static_cast<std::size_t>(bpp / 8);
        bgr = std::uint32_t{d[at]} | (std::uint32_t{d[at + 1]} << 8) | (std::uint32_t{d[at + 2]} << 16);
      } else {
        std::size_t bit = ux * static_cast<std::size_t>(bpp);
        unsigned byte = d[srcRow + bit / 8];
        // The most significant bits come first. At 4 bpp, x=0 shifts by 4 to take the high nibble
        // and x=1 shifts by 0. At 1 bpp, x=3 shifts by 4.
        unsigned index = (byte >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // An index beyond the palette gives black.
        bgr = index < palette.size() ? palette[index] & 0xFFFFFF : 0;
      }
      // Both paths leave red in bits 16-23 and blue in bits 0-7, so the bytes come out in R, G, B
      // order.
      dst[ux * 3] = static_cast<std::uint8_t>(bgr >> 16);
      dst[ux * 3 + 1] = static_cast<std::uint8_t>(bgr >> 8);
      dst[ux * 3 + 2] = static_cast<std::uint8_t>(bgr);
    }
  }
  return px;
}

enum class Format { Unknown, Jpeg, Bmp, Icon };

// JPEG needs FF D8 FF. A PNG signature and an icon header (reserved 0, type 1) are both classed as
// Icon.
Format sniff(std::span<const std::uint8_t> d) {
  if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return Format::Jpeg;
  if (d.size() >= 2 && d[0] == 'B' && d[1] == 'M') return Format::Bmp;
  if (d.size() >= 8 && d[0] == 0x89 && d[1] == 'P' && d[2] == 'N' && d[3] == 'G') return Format::Icon;
  if (d.size() >= 6 && d[0] == 0 && d[1] == 0 && d[2] == 1 && d[3] == 0) return Format::Icon;
  return Format::Unknown;
}

}  // namespace

const TClassInfo& TBitmap::StaticClassInfo() {
  static const TClassInfo info = ClassInfoBuilder<TBitmap>("TBitmap", TPersistent::StaticClassInfo()).Build();
  return info;
}

// Decoding happens before anything is stored, so invalid data throws without changing the bitmap.
void TBitmap::LoadFromData(std::span<const std::uint8_t> data) {
  TPixels px = decodeBmp(data);
  data_.assign(data.begin(), data.end());
  pixels_ = std::move(px);
}

// Rejects a pixel buffer whose size disagrees with Width and Height. It then clears the file
// bytes, since they no longer describe these pixels.
void TBitmap::SetPixels(TPixels pixels) {
  if (pixels.Width < 0 || pixels.Height < 0 ||
      pixels.RGB.size() != static_cast<std::size_t>(pixels.Width) * static_cast<std::size_t>(pixels.Height) * 3)
    throw EInvalidGraphic("Bitmap image is not valid: pixel count does not match the size");
  data_.clear();
  pixels_ = std::move(pixels);
}

std::unique_ptr<TGraphic> TBitmap::Clone() const {
  auto c = std::make_unique<TBitmap>();
  c->data_ = data_;
  c->pixels_ = pixels_;
  return c;
}

const TClassInfo& TIcon::StaticClassInfo() {
  static const TClassInfo info = ClassInfoBuilder<TIcon>("TIcon", TPersistent::StaticClassInfo())
                                     .String("Resource", &TIcon::ResourceName, &TIcon::LoadFromResource, "")
                                     .Build();
  return info;
}

// Data is read into a temporary icon so the format check runs before anything is replaced. Loading
// clears the resource name. Data is written only when bytes exist and no resource name would
// reload them.
void TIcon::DefineProperties(TFiler& Filer) {
  Filer.DefineBinaryProperty(
      "Data",
      [this](TStream& s) {
        TIcon tmp;
        tmp.LoadFromStream(s);
        data_ = std::move(tmp.data_);
        decoded_ = false;
        resource_.clear();
        if (OnChange) OnChange();
      },
      [this](TStream& s) {
        if (!data_.empty()) s.WriteBuffer(data_.data(), static_cast<std::int32_t>(data_.size()));
      },
      !data_.empty() && resource_.empty());
}

// Decodes once per data change. The flag is set before decoding, so a failed decode is not retried
// and yields empty pixels instead of throwing.
const TPixels& TIcon::pixels() const {
  if (!decoded_) {
    decoded_ = true;
    std::string error;
    pixels_ = TPixels();
    if (!data_.empty() && !detail::DecodeIcon(data_, pixels_, error)) pixels_ = TPixels();
  }
  return pixels_;
}

// Only the leading bytes are checked here, and full decoding waits for pixels(). The resource name
// is left alone.
void TIcon::LoadFromData(std::span<const std::uint8_t> data) {
  if (sniff(data) != Format::Icon) throw EInvalidGraphic("Icon image is not valid");
  data_.assign(data.begin(), data.end());
  decoded_ = false;
  if (OnChange) OnChange();
}

// An empty name clears the icon. Otherwise the name is recorded only after the bytes have loaded,
// so a failure keeps the old name.
void TIcon::LoadFromResource(const std::string& name) {
  if (name.empty()) {
    data_.clear();
    resource_.clear();
    decoded_ = false;
    if (OnChange) OnChange();
    return;
  }
  auto bytes = FindPictureResource(name);
  if (bytes.empty()) throw EInvalidGraphic("Resource " + name + " not found");
  LoadFromData(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
  resource_ = name;
}

// Only bytes and the resource name are copied. The clone builds its own pixels when they are first
// asked for.
std::unique_ptr<TGraphic> TIcon::Clone() const {
  auto c = std::make_unique<TIcon>();
  c->data_ = data_;
  c->resource_ = resource_;
  return c;
}

// Each format's own loader may still throw. An unrecognised header throws after the switch.
std::unique_ptr<TGraphic> DecodeGraphic(std::span<const std::uint8_t> data) {
  switch (sniff(data)) {
    case Format::Jpeg: {
      auto g = std::make_unique<TJPEGImage>();
      g->LoadFromData(data);
      return g;
    }
    case Format::Bmp: {
      auto g = std::make_unique<TBitmap>();
      g->LoadFromData(data);
      return g;
    }
    case Format::Icon: {
      auto g = std::make_unique<TIcon>();
      g->LoadFromData(data);
      // An icon whose bytes sniff correctly but yield nothing is rejected here.
      if (g->Empty()) throw EInvalidGraphic("Icon image is not valid");
      return g;
    }
    case Format::Unknown:
      break;
  }
  throw EInvalidGraphic("Unknown picture file format");
}

// Resource types are tried in this fixed order and the first match wins, so a name present as both
// JPEG and BMP returns the JPEG one.
std::span<const unsigned char> FindPictureResource(const std::string& name) {
  for (const char* type : {"JPEG", "RCDATA", "BMP", "ICO", "PNG"}) {
    auto r = FindResource(name, type);
    if (!r.empty()) return r;
  }
  return {};
}

// ---------------------------------------------------------------------------

const TClassInfo& TPicture::StaticClassInfo() {
  static const TClassInfo info = ClassInfoBuilder<TPicture>("TPicture", TPersistent::StaticClassInfo())
                                     .String("Resource", &TPicture::ResourceName, &TPicture::LoadFromResource, "")
                                     .Build();
  return info;
}

void TPicture::DefineProperties(TFiler& Filer) {
  // The picture's own file bytes, as hexadecimal in braces. Data written by
  // the class library's streaming starts with the graphic's class name as a
  // length-prefixed text; it is skipped when present.
  Filer.DefineBinaryProperty(
      "Data",
      [this](TStream& s) {
        std::int64_t size = s.Size() - s.Position();
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size > 0 ? size : 0));
        if (!bytes.empty()) s.ReadBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        std::span<const std::uint8_t> d(bytes);
        // The length prefix is taken to be 2 to 63, followed by a 'T' and more bytes after the
        // name. For example, 07 then "TBitmap" skips 8 bytes.
        if (!d.empty() && d[0] > 1 && d[0] < 64 && d.size() > d[0] + 1u && d[1] == 'T') d = d.subspan(d[0] + 1u);
        LoadFromData(d);
      },
      [this](TStream& s) {
        // The graphic's file bytes are written raw, with no class-name prefix.
        auto d = graphic_->Data();
        if (!d.empty()) s.WriteBuffer(d.data(), static_cast<std::int32_t>(d.size()));
      },
      graphic_ && resource_.empty() && !graphic_->Data().empty());
}

// A null source clears the picture and assigning to itself does nothing. Another picture's graphic
// is deep-cloned along with its resource name. A bare graphic goes through SetGraphic.
void TPicture::Assign(TPersistent* Source) {
  if (Source == nullptr) {
    Clear();
    return;
  }
  if (auto* p = dynamic_cast<TPicture*>(Source)) {
    if (p == this) return;
    graphic_ = p->graphic_ ? p->graphic_->Clone() : nullptr;
    resource_ = p->resource_;
    changed();
    return;
  }
  if (auto* g = dynamic_cast<TGraphic*>(Source)) {
    SetGraphic(g);
    return;
  }
  TPersistent::Assign(Source);
}

// Takes a clone, so the caller keeps ownership of Value. It always fires a change, even when
// nothing differs.
void TPicture::SetGraphic(const TGraphic* Value) {
  graphic_ = Value ? Value->Clone() : nullptr;
  resource_.clear();
  changed();
}

void TPicture::LoadFromStream(TStream& Stream) {
  std::int64_t size = Stream.Size() - Stream.Position();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size > 0 ? size : 0));
  if (!bytes.empty()) Stream.ReadBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  LoadFromData(bytes);
}

// DecodeGraphic throws before graphic_ is replaced, so a failed load leaves the previous picture
// in place.
void TPicture::LoadFromData(std::span<const std::uint8_t> data) {
  graphic_ = DecodeGraphic(data);
  resource_.clear();
  changed();
}

// An empty name clears the picture. Otherwise the graphic and name change only once decoding has
// succeeded.
void TPicture::LoadFromResource(const std::string& name) {
  if (name.empty()) {
    Clear();
    return;
  }
  auto bytes = FindPictureResource(name);
  if (bytes.empty()) throw EInvalidGraphic("Resource " + name + " not found");
  graphic_ = DecodeGraphic(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
  resource_ = name;
  changed();
}

// Fires a change only when there was something to clear.
void TPicture::Clear() {
  if (!graphic_ && resource_.empty()) return;
  graphic_.reset();
  resource_.clear();
  changed();
}

void TPicture::changed() {
  if (OnChange) OnChange();
}

}  // namespace qorv::platform
