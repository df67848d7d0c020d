#include "device/drivelist.h"

#include "common/printable.h"
#include "common/utf8.h"

namespace checkutils {

namespace {

constexpr char kEllipsis[] = "…";

// The byte offsets at which the UTF-8 characters of `text` begin; a byte that begins no valid
// sequence counts as a character of its own.
std::vector<size_t> CharacterStarts(std::string_view text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size();) {
    starts.push_back(i);
    ulvenor::NextCodePoint(text, &i);
  }
  return starts;
}

}  // namespace

std::string ShownText(std::string_view text) { return ulvenor::PrintableText(text); }

std::string DriveEntryText(const std::string& root, const std::string& label) {
  if (label.empty()) return ShownText(root) + " (Съемный диск)";
  return ShownText(root) + " (" + ShownText(label) + ")";
}

namespace {

std::vector<DriveEntry> Entries(const std::vector<platform::RemovableVolume>& volumes) {
  std::vector<DriveEntry> entries;
  for (const platform::RemovableVolume& volume : volumes) {
    const std::string root = volume.mounted ? volume.root.string() : volume.device;
    entries.push_back({DriveEntryText(root, volume.label), volume.root, ShownText(root), volume});
  }
  return entries;
}

}  // namespace

std::vector<DriveEntry> ListDriveEntries(const platform::DriveSources& sources,
                                         std::vector<std::filesystem::path>* unanswered) {
  return Entries(platform::ListRemovableVolumes(sources, unanswered));
}

std::vector<DriveEntry> ListDriveEntries(const platform::DiskService* service, const platform::DriveSources& sources,
                                         std::vector<std::filesystem::path>* unanswered) {
  return Entries(platform::ListDesktopVolumes(service, sources, unanswered));
}

std::string FittedEntryText(const DriveEntry& entry, const std::function<int(const std::string&)>& width,
                            int available) {
  if (width(entry.text) <= available) return entry.text;
  const std::string root_text = entry.root_text.empty() ? ShownText(entry.root.string()) : entry.root_text;
  const std::string root = entry.text.compare(0, root_text.size(), root_text) == 0 ? root_text : std::string();
  const std::string label = entry.text.substr(root.size());  // " (label)"
  const std::vector<size_t> starts = CharacterStarts(root);
  // The root with its middle cut out, `kept` characters left: a little more of its end, which
  // names the storage or the folder.
  auto shortened = [&](size_t kept) {
    const size_t head = kept / 2;
    const size_t tail = kept - head;
    const size_t head_end = head < starts.size() ? starts[head] : root.size();
    const size_t tail_start = tail == 0 ? root.size() : starts[starts.size() - tail];
    return root.substr(0, head_end) + kEllipsis + root.substr(tail_start) + label;
  };
  // The most characters that fit; widths grow with the characters kept.
  size_t low = 0, high = starts.empty() ? 0 : starts.size() - 1;
  while (low < high) {
    const size_t mid = (low + high + 1) / 2;
    if (width(shortened(mid)) <= available) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return shortened(low);
}

}  // namespace checkutils
