#include "device/locator.h"

#include "device/checkutils.h"

namespace checkutils {

std::array<std::filesystem::path, 4> CandidateMapFiles(const std::filesystem::path& root, const MapFileSettings& s) {
  // The two folders try the two names in opposite orders.
  const std::filesystem::path garmin = root / "Garmin";
  const std::filesystem::path system = root / ".system";
  return {garmin / s.PromMapName, garmin / s.SuppMapName, system / s.SuppMapName, system / s.PromMapName};
}

std::optional<std::filesystem::path> FindProductOnDevice(int32_t id, const std::filesystem::path& root,
                                                         const MapFileSettings& settings,
                                                         const std::function<void(const std::string&)>& set_status) {
  if (set_status) set_status("Подготовка к обновлению");
  // Map files carry 16-bit ids; the catalogue's 32-bit id is looked for modulo 65536.
  const uint16_t product = static_cast<uint16_t>(static_cast<uint32_t>(id));
  for (const std::filesystem::path& candidate : CandidateMapFiles(root, settings)) {
    int64_t size = 0;  // not used: only whether the file counts matters
    if (PathExists(candidate) && CheckMapFile(product, candidate, size, settings.MaxMapSize)) return candidate;
  }
  return std::nullopt;
}

}  // namespace checkutils
