#include "device/drivelist.h"

#include <algorithm>
#include <cstdint>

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

namespace {

// The characters of a root kept at its start however narrow the box: enough to tell "/media/…" from
// "/run/user/…" and "/dev/sd…".
constexpr size_t kRootHead = 6;

// `text` with `kept` of its characters left and "…" for the others: `head` of them from its start,
// the rest from its end.
std::string Elided(const std::string& text, const std::vector<size_t>& starts, size_t kept, size_t head) {
  if (kept >= starts.size()) return text;
  head = std::min(head, kept);
  const size_t tail = kept - head;
  const size_t head_end = head < starts.size() ? starts[head] : text.size();
  const size_t tail_start = tail == 0 ? text.size() : starts[starts.size() - tail];
  return text.substr(0, head_end) + kEllipsis + text.substr(tail_start);
}

// The largest `kept` in [low, high] for which `fits(kept)` holds, widths growing with `kept`; `low`
// when none does.
size_t MostThatFit(size_t low, size_t high, const std::function<bool(size_t)>& fits) {
  while (low < high) {
    const size_t mid = (low + high + 1) / 2;
    if (fits(mid)) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

}  // namespace

std::string FittedEntryText(const DriveEntry& entry, const std::function<int(const std::string&)>& width,
                            int available) {
  if (width(entry.text) <= available) return entry.text;
  const std::string root_text = entry.root_text.empty() ? ShownText(entry.root.string()) : entry.root_text;
  const std::string root = entry.text.compare(0, root_text.size(), root_text) == 0 ? root_text : std::string();
  // " (label)": the label inside its parentheses is shortened on its own, never across them.
  const std::string_view after_root = std::string_view(entry.text).substr(root.size());
  const bool parenthesised = after_root.size() >= 3 && after_root.substr(0, 2) == " (" && after_root.back() == ')';
  const std::string_view open = parenthesised ? " (" : "";
  const std::string_view close = parenthesised ? ")" : "";
  const std::string rest(parenthesised ? after_root.substr(2, after_root.size() - 3) : after_root);
  const std::vector<size_t> root_starts = CharacterStarts(root);
  const std::vector<size_t> label_starts = CharacterStarts(rest);
  // The root cut in its middle, a little more of its end kept (it names the storage or the folder),
  // but never less than its first few characters.
  auto root_part = [&](size_t kept) { return Elided(root, root_starts, kept, std::max(kept / 2, kRootHead)); };
  // The label cut in its middle, more of its end kept: "(NAVI)" in "Internal Storage (NAVI)".
  auto label_part = [&](size_t kept) { return Elided(rest, label_starts, kept, kept / 3); };
  auto text = [&](size_t root_kept, size_t label_kept) {
    std::string shown = root_part(root_kept);
    shown.append(open).append(label_part(label_kept)).append(close);
    return shown;
  };
  auto fits = [&](const std::string& shown) { return width(shown) <= available; };
  // First the root gives way, down to its start; then the label, down to one character; then what
  // is left of the root.
  const size_t root_least = std::min(kRootHead, root_starts.size());
  const size_t label_all = label_starts.size();
  if (fits(text(root_least, label_all))) {
    return text(MostThatFit(root_least, root_starts.size(), [&](size_t k) { return fits(text(k, label_all)); }),
                label_all);
  }
  const size_t label_least = std::min<size_t>(1, label_all);
  if (fits(text(root_least, label_least))) {
    return text(root_least, MostThatFit(label_least, label_all, [&](size_t k) { return fits(text(root_least, k)); }));
  }
  return text(MostThatFit(0, root_least, [&](size_t k) { return fits(text(k, label_least)); }), label_least);
}

}  // namespace checkutils
