// The rules of one check that do not depend on the window: the search over the catalogue, the
// report and the fixed messages. The wizard and the headless check share them.
#ifndef ULVENOR_CORE_CHECK_H_
#define ULVENOR_CORE_CHECK_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/updatelist.h"

namespace core {

inline constexpr char kNoAccessMessage[] =
    "Невозможно получить доступ к Интернет. Проверьте подключение и настройки proxy-сервера в свойствах "
    "обозревателя.";
inline constexpr char kDamagedFileMessage[] = "Информационый файл поврежден. Повторите попытку проверки позднее.";
inline constexpr char kNoMapsMessage[] = "Не найдено установленных карт.";
inline constexpr char kErrorLinePrefix[] = "Ошибка. Обновление не доступно: ";
inline constexpr char kUpdateLine[] = "Для продукта доступно обновление";

// Tries the entries in catalogue order, skipping exactly Id -1 without a call, and stops at the first
// entry for which `installed` answers true. Returns its index, or -1.
int SearchUpdateList(const std::vector<updatelist::TUpdateRec>& list, const std::function<bool(int32_t)>& installed);

// Every index whose product is installed, in catalogue order (Id -1 skipped).
std::vector<int> SearchUpdateListAll(const std::vector<updatelist::TUpdateRec>& list,
                                     const std::function<bool(int32_t)>& installed);

// A link address as the catalogue gives it, without the XML white space (space, tab, CR, LF) that
// an indented catalogue puts around it. The report shows and opens this form.
std::string LinkAddress(const std::string& text);

// Escapes &, <, >, " and ' so that a catalogue text shows as text.
std::string HtmlEscape(const std::string& text);

// The report for a matching entry, as HTML for the report label. Catalogue texts are escaped, so
// they cannot add links or markup; the links are LinkAddress of `InfoUrl` and `Url`, while `Region`
// and `Version` stay as written.
std::string ComposeReport(const updatelist::TUpdateRec& rec);

// The same report as its ten plain lines (links as their addresses, LinkAddress).
std::vector<std::string> ReportLines(const updatelist::TUpdateRec& rec);

// Only these link targets are handed to the system's browser.
bool IsOpenableLink(const std::string& target);

}  // namespace core

#endif  // ULVENOR_CORE_CHECK_H_
