// Finds the map file on a navigator's drive that holds a catalogue product.
#ifndef ULVENOR_DEVICE_LOCATOR_H_
#define ULVENOR_DEVICE_LOCATOR_H_

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/checkutils.h"

namespace checkutils {

struct MapFileSettings {  // the window's InitMapNames sets these values
  std::string PromMapName = "gmapprom.img";
  std::string SuppMapName = "gmapsupp.img";
  int64_t MaxMapSize = 4294967296;
};

// The four candidates under `root`, in the order they are tried.
std::array<std::filesystem::path, 4> CandidateMapFiles(const std::filesystem::path& root, const MapFileSettings& s);

// True when one of the four candidates exists under `root` (in any letter case), looked at through
// `files` without opening any: what a volume must hold to be worth a catalogue download.
bool HasCandidateMapFile(const std::filesystem::path& root, const MapFileSettings& s, platform::FileSource& files);

// One search of a drive, for any number of catalogue entries: each candidate map file is looked
// up and read at most once. On a navigator every read crosses the cable, and a catalogue of
// thousands of entries would otherwise read the same files thousands of times. Candidates are
// looked up in any letter case (FindPathAnyCase), and only when an entry reaches them, so the
// first entry opens exactly the files a single lookup opens.
// What a search met on the drive besides the products.
struct SearchTrouble {
  // The drive did not answer a look in time: the search was given up there, and whatever it had
  // not looked at yet stays unread.
  bool late = false;
  std::filesystem::path late_at;  // the look that ran out of time
  struct Unreadable {
    std::filesystem::path path;  // a candidate map file, or a folder on the way to one
    int error = 0;               // why (an errno value)
  };
  std::vector<Unreadable> unreadable;
  std::vector<std::filesystem::path> cut_folders;  // listed only up to the bound of a listing
  std::vector<std::filesystem::path> cut_files;    // map files whose product records ran past the bound
};

class DeviceSearch {
 public:
  // Once `stopped` answers true no further map file is looked up or read. Every look at the drive
  // goes through `files`, which must outlive the search.
  DeviceSearch(std::filesystem::path root, MapFileSettings settings, std::function<bool()> stopped = {},
               platform::FileSource& files = platform::FileSource::System());
  ~DeviceSearch();
  DeviceSearch(const DeviceSearch&) = delete;
  DeviceSearch& operator=(const DeviceSearch&) = delete;

  // Sets the status text "Подготовка к обновлению" through set_status at every call, then tries the
  // candidates in order; returns the candidate file that holds the product (low 16 bits of id) and
  // is smaller than the size limit, or an empty optional. Never throws (beyond what set_status
  // throws).
  std::optional<std::filesystem::path> FindProductOnDevice(int32_t id,
                                                           const std::function<void(const std::string&)>& set_status);

  // The product ids (low 16 bits) the search will be asked for: a map file is then read only until
  // every one of them is found. Unset: each map file is read to its last product record.
  void Want(const ProductIds& ids) { wanted_ = std::make_unique<ProductIds>(ids); }

  // What the search met so far besides the products.
  const SearchTrouble& trouble() const { return trouble_; }

 private:
  struct Candidate;
  const Candidate& Look(size_t index);
  // Each notes a failed look at `path` in trouble_: Late only one that ran out of time (or was
  // stopped), and answers whether it was that. Unreadable always answers true.
  bool Late(const std::filesystem::path& path, int error);
  bool Unreadable(const std::filesystem::path& path, int error);

  std::filesystem::path root_;
  MapFileSettings settings_;
  std::function<bool()> stopped_;
  platform::FileSource& files_;
  std::array<std::unique_ptr<Candidate>, 4> candidates_;
  std::unique_ptr<ProductIds> wanted_;
  SearchTrouble trouble_;
};

// A search for one entry: DeviceSearch(root, settings).FindProductOnDevice(id, set_status).
std::optional<std::filesystem::path> FindProductOnDevice(int32_t id, const std::filesystem::path& root,
                                                         const MapFileSettings& settings,
                                                         const std::function<void(const std::string&)>& set_status);

}  // namespace checkutils

#endif  // ULVENOR_DEVICE_LOCATOR_H_
