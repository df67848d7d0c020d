// Finds the map file on a navigator's drive that holds a catalogue product.
#ifndef ULVENOR_DEVICE_LOCATOR_H_
#define ULVENOR_DEVICE_LOCATOR_H_

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace checkutils {

struct MapFileSettings {  // the window's InitMapNames sets these values
  std::string PromMapName = "gmapprom.img";
  std::string SuppMapName = "gmapsupp.img";
  int64_t MaxMapSize = 4294967296;
};

// The four candidates under `root`, in the order they are tried.
std::array<std::filesystem::path, 4> CandidateMapFiles(const std::filesystem::path& root, const MapFileSettings& s);

// Sets the status text "Подготовка к обновлению" through set_status at every call, then tries the
// candidates; returns the candidate file that holds the product (low 16 bits of id), or an empty
// optional. Never throws (beyond what set_status throws).
std::optional<std::filesystem::path> FindProductOnDevice(int32_t id, const std::filesystem::path& root,
                                                         const MapFileSettings& settings,
                                                         const std::function<void(const std::string&)>& set_status);

}  // namespace checkutils

#endif  // ULVENOR_DEVICE_LOCATOR_H_
