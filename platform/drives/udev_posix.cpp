// Device labels through libudev: udev's database is private to udev, its library is the interface.
#include <libudev.h>
#include <sys/sysmacros.h>

#include <string>

#include "platform/drives/drive_facts.h"
#include "platform/drives/drives.h"

namespace platform {

std::string UdevLabel(unsigned major, unsigned minor) {
  udev* context = udev_new();
  if (context == nullptr) return std::string();
  std::string label;
  if (udev_device* device = udev_device_new_from_devnum(context, 'b', makedev(major, minor))) {
    // udev writes the bytes of a label that are unsafe in its records as \xNN.
    if (const char* value = udev_device_get_property_value(device, "ID_FS_LABEL_ENC")) label = UnescapeUdev(value);
    udev_device_unref(device);
  }
  udev_unref(context);
  return label.substr(0, 1024);
}

}  // namespace platform
