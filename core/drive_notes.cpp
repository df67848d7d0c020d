/*
 * Turns each drive a check left unsearched into one line for the user. The drive is named by its
 * label, else its device, else its root path, each passed through ulvenor::PrintableText.
 */
#include "core/drive_notes.h"

#include "common/printable.h"
#include "platform/text/codeset.h"

namespace core {

std::string DriveNoteName(const DriveSearch& search) {
  const platform::RemovableVolume& volume = search.drive.volume;
  if (!volume.label.empty()) return ulvenor::PrintableText(volume.label);
  if (!volume.device.empty()) return ulvenor::PrintableText(volume.device);
  return ulvenor::PrintableText(platform::PathText(search.root));
}

std::vector<std::string> NotSearchedNotes(const std::vector<DriveSearch>& searches) {
  std::vector<std::string> notes;
  for (const DriveSearch& search : searches) {
    if (search.searched) continue;
    const std::string drive = "Устройство „" + DriveNoteName(search) + "“ ";
    // A late drive gets the timeout wording whatever its reason. Otherwise a reason of "not
    // mounted", or one starting with "mount failed" (rfind at 0 tests the prefix), gets the mount
    // wording, and any other reason gets the read wording.
    if (search.late) {
      notes.push_back(drive + "не ответило вовремя: отключите его и подключите снова.");
    } else if (search.reason == "not mounted" || search.reason.rfind("mount failed", 0) == 0) {
      notes.push_back(drive + "не удалось подключить: откройте его в файловом менеджере и повторите поиск.");
    } else {
      notes.push_back(drive + "не удалось прочитать: отключите его, подключите снова и повторите поиск.");
    }
  }
  return notes;
}

}  // namespace core
