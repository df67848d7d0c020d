#include "device/locator.h"

#include <algorithm>
#include <cerrno>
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
  if (trouble_.late) return *slot;  // a drive that did not answer is not asked again
  LookTrouble look;
  slot->file = FindPathAnyCase(root_, CandidateParts(settings_)[index], files_, &look);
  for (std::filesystem::path& folder : look.cut) {
    if (std::find(trouble_.cut_folders.begin(), trouble_.cut_folders.end(), folder) == trouble_.cut_folders.end()) {
      trouble_.cut_folders.push_back(std::move(folder));
    }
  }
  if (look.late()) {
    trouble_.late = true;
    trouble_.late_at = look.where;
    slot->file.reset();
    return *slot;
  }
  if (look.error != 0) Unreadable(look.where, look.error);
  if (!slot->file) return *slot;
  int open_error = 0;
  if (!TryReadDeclaredProducts(*slot->file, files_, wanted_.get(), &slot->products, &open_error)) {
    // A folder of that name, no permission, a file that fails: it holds nothing.
    Late(*slot->file, open_error) || Unreadable(*slot->file, open_error);
    return *slot;
  }
  slot->read = true;
  if (slot->products.cut) trouble_.cut_files.push_back(*slot->file);
  if (slot->products.error != 0)
    Late(*slot->file, slot->products.error) || Unreadable(*slot->file, slot->products.error);
  return *slot;
}

bool DeviceSearch::Late(const std::filesystem::path& path, int error) {
  if (error != ETIMEDOUT && error != ECANCELED) return false;
  trouble_.late = true;
  trouble_.late_at = path;
  return true;
}

bool DeviceSearch::Unreadable(const std::filesystem::path& path, int error) {
  for (const SearchTrouble::Unreadable& known : trouble_.unreadable) {
    if (known.path == path) return true;
  }
  trouble_.unreadable.push_back({path, error});
  return true;
}

std::optional<std::filesystem::path> DeviceSearch::FindProductOnDevice(
    int32_t id, const std::function<void(const std::string&)>& set_status) {
  if (set_status) set_status("Подготовка к обновлению");
  // Map files carry 16-bit ids; the catalogue's 32-bit id is looked for modulo 65536.
  const uint16_t product = static_cast<uint16_t>(static_cast<uint32_t>(id));
  for (size_t i = 0; i < candidates_.size(); ++i) {
    if (!candidates_[i] && stopped_ && stopped_()) return std::nullopt;  // a file not yet read stays unread
    // Once the drive stopped answering, the candidates not yet looked at stay empty: a product is
    // found only where every candidate before it was read.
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
