// What the user can do about the drives a check could not search: one Russian line a drive, shown
// under the no-maps message, which stays as it is.
#ifndef ULVENOR_CORE_DRIVE_NOTES_H_
#define ULVENOR_CORE_DRIVE_NOTES_H_

#include <string>
#include <vector>

#include "core/check_sequence.h"

namespace core {

// The drive as the user knows it: its label, else its device, else its folder; each control
// character and line separator as '?', so that the name can neither break nor steer the line.
std::string DriveNoteName(const DriveSearch& search);

// One line for each drive that was not searched, in order (UTF-8, plain text: markup in a drive's
// name shows as written): it did not answer in time, it could not be mounted, it could not be read.
std::vector<std::string> NotSearchedNotes(const std::vector<DriveSearch>& searches);

}  // namespace core

#endif  // ULVENOR_CORE_DRIVE_NOTES_H_
