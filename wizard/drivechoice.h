// Which entry of the drive list is which: what the list keeps beside each entry, and where the
// drive the user chose is in a new listing.
#ifndef ULVENOR_WIZARD_DRIVECHOICE_H_
#define ULVENOR_WIZARD_DRIVECHOICE_H_

#include <QByteArray>
#include <vector>

#include "device/drivelist.h"

namespace wizard {

// What keeps an entry apart from the others: its root as its own bytes (a mount point need not be
// UTF-8), or the device of a file system not mounted.
QByteArray EntryKey(const checkutils::DriveEntry& entry);

// The index in `drives` of the drive `chosen` names: the entry with the same key, else the one on
// the same device (the desktop mounted or unmounted it meanwhile, so its root changed); -1 when the
// drive has gone.
int FindSameDrive(const std::vector<checkutils::DriveEntry>& drives, const checkutils::DriveEntry& chosen);

}  // namespace wizard

#endif  // ULVENOR_WIZARD_DRIVECHOICE_H_
