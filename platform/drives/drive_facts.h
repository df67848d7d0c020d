// Plain functions over the bytes the Linux drive lister reads: mount table lines, udev's escapes,
// volume labels and the folders of MTP devices. They make no system call,
// so tests and fuzz targets reach every rule of the lister through them.
#ifndef ULVENOR_PLATFORM_DRIVE_FACTS_H_
#define ULVENOR_PLATFORM_DRIVE_FACTS_H_

#include <string>
#include <string_view>

namespace platform {

struct MountEntry {
  std::string id;  // the mount's own number: a mount made again gets another
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;  // the part of the file system mounted, "/" for all of it
  std::string mount_point;
  std::string type;  // "vfat", "fuse.gvfsd-fuse"...
};

// One line of /proc/<pid>/mountinfo: id parent major:minor root mount-point options [optional
// fields...] - type source super-options. False for a line that does not have this shape.
// Kept by hand rather than libmount's mnt_table_parse_file (bench/platform/mount_table_bench): on a
// 2,000-line table both read every entry and every escape the kernel writes alike, this in an
// eighth of libmount's time, and libmount would bring four libraries (1.6 MB) to read five fields.
bool ParseMountinfoLine(std::string_view line, MountEntry* mount);

// The kernel writes space, tab, newline and backslash in mountinfo fields as \040 \011 \012 \134.
std::string UnescapeOctal(std::string_view field);

// udev writes the bytes of a label that are unsafe (in a file name, in its database) as \xNN.
std::string UnescapeUdev(std::string_view text);

// A volume label as UTF-8. A label that is not valid UTF-8 came from a FAT file system written by
// Windows in the OEM code page of its user's language: CP866 for Russian, Ukrainian and
// Belarusian ("ru", "uk", "be"), CP437 for English and an unknown language, CP850 for the others,
// decoded by the C library's converters.
std::string DecodeVolumeLabel(std::string_view bytes, std::string_view language);

// What a drive source knows of a disk: the mount table's sysfs, or the desktop's disk service.
struct DiskFacts {
  bool removable_media = false;    // its medium can be taken out (the kernel's removable flag)
  bool card_bus = false;           // on the bus of a memory card reader's slot (SD/MMC)
  bool soldered = false;           // on that bus, but the system's own eMMC chip
  bool optical_or_floppy = false;  // carries the removable flag too, but never holds a navigator
};

// The one rule of both drive sources: removable media, or a memory card reader's card. A disk that
// only hangs on a hot-plug bus (a USB hard disk) reports itself as fixed and is not removable.
bool IsRemovableDisk(const DiskFacts& disk);

// The language of a locale name: "ru" for "ru_RU.UTF-8", "" for "C" or "POSIX".
std::string LocaleLanguage(std::string_view locale_name);

// The device an MTP folder of gvfs names ("mtp:host=<vendor>_<product>_<serial>", percent-escaped):
// vendor and product with blanks, "Garmin Drive 52". Empty for a folder that is no MTP device.
std::string MtpDeviceName(std::string_view folder);

}  // namespace platform

#endif  // ULVENOR_PLATFORM_DRIVE_FACTS_H_
