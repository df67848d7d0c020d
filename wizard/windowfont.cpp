#include "wizard/windowfont.h"

#include <QFile>
#include <QFontDatabase>
#include <QStringList>
#include <cstdint>

namespace wizard {

namespace {

// Font files are big-endian; every read is checked against the buffer's end.
class SfntBuffer {
 public:
  explicit SfntBuffer(QByteArray* bytes) : bytes_(bytes) {}

  bool Has(int64_t offset, int64_t length) const {
    return offset >= 0 && length >= 0 && offset <= bytes_->size() && length <= bytes_->size() - offset;
  }
  uint32_t U16(int64_t at) const { return (Byte(at) << 8) | Byte(at + 1); }
  uint32_t U32(int64_t at) const { return (U16(at) << 16) | U16(at + 2); }
  void SetU16(int64_t at, uint32_t value) {
    (*bytes_)[static_cast<qsizetype>(at)] = static_cast<char>((value >> 8) & 0xFF);
    (*bytes_)[static_cast<qsizetype>(at + 1)] = static_cast<char>(value & 0xFF);
  }
  void SetU32(int64_t at, uint32_t value) {
    SetU16(at, value >> 16);
    SetU16(at + 2, value & 0xFFFF);
  }

 private:
  uint32_t Byte(int64_t at) const { return static_cast<uint8_t>(bytes_->at(at)); }
  QByteArray* bytes_;
};

struct Table {
  int64_t record = -1;  // where its entry in the table directory starts
  int64_t offset = 0, length = 0;
};

// A pixel count of `units` font units at `ppem`, rounded as Windows rounds text metrics.
int64_t RoundedPixels(int64_t units, int64_t ppem, int64_t upem) { return (units * ppem + upem / 2) / upem; }

// The largest unit count whose size at `ppem` does not exceed `pixels`: the rounded pixels again,
// never a fraction above them that a layout would round up into one more pixel.
int64_t UnitsFor(int64_t pixels, int64_t ppem, int64_t upem) { return pixels * upem / ppem; }

}  // namespace

std::optional<QByteArray> WithWindowsLineMetrics(const QByteArray& font, int ppem) {
  QByteArray copy = font;
  SfntBuffer sfnt(&copy);
  if (ppem <= 0 || !sfnt.Has(0, 12)) return std::nullopt;
  const uint32_t version = sfnt.U32(0);
  if (version != 0x00010000 && version != 0x74727565 /* 'true' */) return std::nullopt;
  const int64_t count = sfnt.U16(4);
  if (!sfnt.Has(12, count * 16)) return std::nullopt;

  Table head, hhea, os2;
  QList<int64_t> strikes;  // directory entries of the bitmap tables
  for (int64_t i = 0; i < count; ++i) {
    const int64_t record = 12 + i * 16;
    const QByteArray tag = copy.mid(record, 4);
    const Table table{record, sfnt.U32(record + 8), sfnt.U32(record + 12)};
    if (!sfnt.Has(table.offset, table.length)) return std::nullopt;
    if (tag == "head") head = table;
    if (tag == "hhea") hhea = table;
    if (tag == "OS/2") os2 = table;
    if (tag == "EBLC" || tag == "EBDT" || tag == "EBSC") strikes << record;
  }
  // head: unitsPerEm at 18. hhea: ascender, descender, lineGap at 4, 6, 8. OS/2: fsSelection at 62,
  // usWinAscent and usWinDescent at 74 and 76.
  if (head.record < 0 || head.length < 54 || hhea.record < 0 || hhea.length < 36 || os2.record < 0 || os2.length < 78)
    return std::nullopt;
  const int64_t upem = sfnt.U16(head.offset + 18);
  if (upem < 16) return std::nullopt;
  const int64_t ascent = RoundedPixels(sfnt.U16(os2.offset + 74), ppem, upem);
  const int64_t descent = RoundedPixels(sfnt.U16(os2.offset + 76), ppem, upem);
  const int64_t ascender = UnitsFor(ascent, ppem, upem), descender = UnitsFor(descent, ppem, upem);
  if (ascender > 0x7FFF || descender > 0x7FFF) return std::nullopt;

  // Layouts take the Windows metrics (Qt) or the horizontal header (FreeType): both say the same.
  sfnt.SetU16(os2.offset + 74, static_cast<uint32_t>(ascender));
  sfnt.SetU16(os2.offset + 76, static_cast<uint32_t>(descender));
  sfnt.SetU16(hhea.offset + 4, static_cast<uint32_t>(ascender));
  sfnt.SetU16(hhea.offset + 6, static_cast<uint32_t>(-descender) & 0xFFFF);
  sfnt.SetU16(hhea.offset + 8, 0);
  // Windows lays out lines from the metrics above whatever USE_TYPO_METRICS says; FreeType and Qt
  // would take the typographic ones, which are tighter.
  sfnt.SetU16(os2.offset + 62, sfnt.U16(os2.offset + 62) & ~0x80u);
  // A table of length zero counts as absent. (Checksums are left: font loaders do not check them.)
  for (int64_t record : strikes) sfnt.SetU32(record + 12, 0);
  return copy;
}

QFont WindowFont() {
  static const bool loaded = [] {
    if (QFontDatabase::families().contains("Tahoma")) return true;
    QFile file(kWineTahomaFile);
    const qint64 kMaxFontBytes = 8 << 20;  // Wine's is 145 KiB
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFontBytes) return false;
    // The window is designed at 96 dpi: 8 points are 11 pixels.
    const std::optional<QByteArray> fixed = WithWindowsLineMetrics(file.read(kMaxFontBytes), 11);
    return fixed && QFontDatabase::addApplicationFontFromData(*fixed) != -1;
  }();
  Q_UNUSED(loaded);
  QFont font;
  // Without any Tahoma, the narrower DejaVu face keeps most lines as designed.
  font.setFamilies({"Tahoma", "DejaVu Sans Condensed", "DejaVu Sans"});
  font.setPointSize(8);
  return font;
}

}  // namespace wizard
