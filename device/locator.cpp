#include "device/locator.h"

#include <utility>

namespace checkutils {

namespace {

// The candidates as folder and name under the root, in the order they are tried: the two folders
// try the two names in opposite orders.
std::array<std::vector<std::string>, 4> CandidateParts(const MapFileSettings& s) {
  return {
      {{"Garmin", s.PromMapName}, {"Garmin", s.SuppMapName}, {".system", s.SuppMapName}, {".system", s.PromMapName}}};
}

}  // namespace

std::array<std::filesystem::path, 4> CandidateMapFiles(const std::filesystem::path& root, const MapFileSettings& s) {
  std::array<std::filesystem::path, 4> files;
  const auto parts = CandidateParts(s);
  for (size_t i = 0; i < files.size(); ++i) files[i] = root / parts[i][0] / parts[i][1];
  return files;
}

bool HasCandidateMapFile(const std::filesystem::path& root, const MapFileSettings& s, platform::FileSource& files) {
  for (const std::vector<std::string>& parts : CandidateParts(s)) {
    if (FindPathAnyCase(root, parts, files)) return true;
  }
  return false;
}

struct DeviceSearch::Candidate {
  std::optional<std::filesystem::path> file;  // as found on the drive; empty when absent
  bool read = false;                          // opened and read; false when it could not be opened
  DeclaredProducts products;
};

DeviceSearch::DeviceSearch(std::filesystem::path root, MapFileSettings settings, std::function<bool()> stopped,
                           platform::FileSource& files)
    : root_(std::move(root)), settings_(std::move(settings)), stopped_(std::move(stopped)), files_(files) {}

DeviceSearch::~DeviceSearch() = default;

const DeviceSearch::Candidate& DeviceSearch::Look(size_t index) {
  std::unique_ptr<Candidate>& slot = candidates_[index];
  if (slot) return *slot;
  slot = std::make_unique<Candidate>();
  slot->file = FindPathAnyCase(root_, CandidateParts(settings_)[index], files_);
  if (slot->file) {
    try {
      slot->products = ReadDeclaredProducts(*slot->file, files_);
      slot->read = true;
    } catch (...) {
      // In practice: the file cannot be opened (a folder, no permission); it holds nothing.
    }
  }
  return *slot;
}

std::optional<std::filesystem::path> DeviceSearch::FindProductOnDevice(
    int32_t id, const std::function<void(const std::string&)>& set_status) {
  if (set_status) set_status("Подготовка к обновлению");
  // Map files carry 16-bit ids; the catalogue's 32-bit id is looked for modulo 65536.
  const uint16_t product = static_cast<uint16_t>(static_cast<uint32_t>(id));
  for (size_t i = 0; i < candidates_.size(); ++i) {
    if (!candidates_[i] && stopped_ && stopped_()) return std::nullopt;  // a file not yet read stays unread
    const Candidate& c = Look(i);
    // The size counts only for a file that holds the product: one of 4 GiB or more does not.
    if (c.read && c.products.ids.Has(product) && c.products.size < settings_.MaxMapSize) return c.file;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> FindProductOnDevice(int32_t id, const std::filesystem::path& root,
                                                         const MapFileSettings& settings,
                                                         const std::function<void(const std::string&)>& set_status) {
  return DeviceSearch(root, settings).FindProductOnDevice(id, set_status);
}

}  // namespace checkutils
