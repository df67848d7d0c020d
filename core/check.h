// The rules of one check that do not depend on the window: where the catalogue goes, the search over
// it, the report and the fixed messages. The wizard and the headless check share them.
#ifndef ULVENOR_CORE_CHECK_H_
#define ULVENOR_CORE_CHECK_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/updatelist.h"
#include "core/links.h"

namespace core {

inline constexpr char kNoAccessMessage[] =
    "Невозможно получить доступ к Интернет. Проверьте подключение и настройки proxy-сервера в свойствах "
    "обозревателя.";
inline constexpr char kDamagedFileMessage[] = "Информационый файл поврежден. Повторите попытку проверки позднее.";
inline constexpr char kNoMapsMessage[] = "Не найдено установленных карт.";
inline constexpr char kErrorLinePrefix[] = "Ошибка. Обновление не доступно: ";
inline constexpr char kUpdateLine[] = "Для продукта доступно обновление";

// The downloaded catalogue's file in the temp folder `temp_dir` (ending with a separator):
// "Ulvenor.xml".
std::filesystem::path CataloguePath(const std::string& temp_dir);

// Where a product is installed: the map file that holds it, or nothing.
using FindProduct = std::function<std::optional<std::filesystem::path>(int32_t id)>;

// One catalogued product found: its index in the catalogue and the map file that holds it.
struct Found {
  size_t index = 0;
  std::filesystem::path file;
};

// Tries the entries in catalogue order, skipping exactly Id -1 without a call, and stops at the first
// entry that `find` finds.
std::optional<Found> SearchUpdateList(const std::vector<updatelist::TUpdateRec>& list, const FindProduct& find);

// Every entry whose product `find` finds, in catalogue order (Id -1 skipped).
std::vector<Found> SearchUpdateListAll(const std::vector<updatelist::TUpdateRec>& list, const FindProduct& find);

// Escapes &, <, >, " and ' so that a catalogue text shows as text.
std::string HtmlEscape(const std::string& text);

// Escapes &, < and > only: for text between tags of a small markup whose attributes never hold
// outside text (a desktop notification's body), where quotes stand for themselves.
std::string MarkupTextEscape(const std::string& text);

// One line of the report for a matching entry: the system's own text around a catalogue text.
// The lines of `InfoUrl` and `Url` hold the link the text offers (OfferedLink): `link` is set when
// there is one, and a text the link rule refuses leaves its line empty, as an empty text does, so
// that no surface shows an address that would not open as shown. `Region` and `Version` stay as
// written.
struct ReportLine {
  std::string before;
  std::string value;
  std::string after;
  bool link = false;
};

// The report's ten lines; the wizard shows them as HTML, the headless check as text.
std::vector<ReportLine> Report(const updatelist::TUpdateRec& rec);

// The report's lines that name the product found (`Region`) and the version on offer (`Version`).
std::vector<ReportLine> ProductLines(const updatelist::TUpdateRec& rec);

// The report as HTML for the report label, its lines joined by <br>. Catalogue texts are escaped, so
// they cannot add links or markup; a link offered shows its address as its text.
std::string ComposeReport(const updatelist::TUpdateRec& rec);

// The report as its ten plain lines (links offered as their addresses).
std::vector<std::string> ReportLines(const updatelist::TUpdateRec& rec);

}  // namespace core

#endif  // ULVENOR_CORE_CHECK_H_
