#include "tests/cli/cli_case.h"

#include <string>
#include <utility>
#include <vector>

namespace cli_test {

// The text block of one match: the report's ten lines, an empty line, the root and the file.
std::string Block(const Product& p, const std::string& root, const std::string& file) {
  return "У Вас установлен продукт\n\"" + p.region + "\"\n\nРекомендуется прочитать перед установкой:\n" + p.info +
         "\n\nДоступная версия: " + p.version + "\n\nСсылка для загрузки:\n" + p.url + "\n\nПапка навигатора: " + root +
         "\nФайл карты: " + file + "\n";
}

// The JSON fields of one match (the scratch paths need no escaping).
std::string MatchJson(const Product& p, const std::string& root, const std::string& file) {
  return "\"root\":\"" + root + "\",\"file\":\"" + file + "\",\"id\":" + std::to_string(p.id) + ",\"region\":\"" +
         p.json_region + "\",\"version\":\"" + p.version + "\",\"url\":\"" + p.url + "\",\"infourl\":\"" + p.info +
         "\"";
}

std::string StatusJson(const std::string& status, const std::string& message, const std::string& rest) {
  return "{\"status\":\"" + status + "\",\"message\":\"" + message + "\"" + rest + "}\n";
}

std::string SearchedJson(const std::vector<std::string>& searched,
                         const std::vector<std::pair<std::string, std::string>>& not_searched) {
  std::string json = ",\"searched\":[";
  for (size_t i = 0; i < searched.size(); ++i) json += (i > 0 ? ",\"" : "\"") + searched[i] + "\"";
  json += "],\"not_searched\":[";
  for (size_t i = 0; i < not_searched.size(); ++i) {
    json += (i > 0 ? ",{\"root\":\"" : "{\"root\":\"") + not_searched[i].first + "\",\"reason\":\"" +
            not_searched[i].second + "\"}";
  }
  return json + "],\"unreadable\":[],\"cut\":[]";
}

}  // namespace cli_test
