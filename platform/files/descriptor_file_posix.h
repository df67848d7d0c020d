// A file open for reading over a descriptor this process already holds: the one ReadableFile of
// the direct and the confined file sources on Linux (files_posix.cpp).
#ifndef ULVENOR_PLATFORM_FILES_DESCRIPTOR_FILE_POSIX_H_
#define ULVENOR_PLATFORM_FILES_DESCRIPTOR_FILE_POSIX_H_

#include <memory>

#include "platform/files/files.h"

namespace platform {

// Takes `fd` over: the file closes it when it goes.
std::unique_ptr<ReadableFile> DescriptorFile(int fd);

}  // namespace platform

#endif  // ULVENOR_PLATFORM_FILES_DESCRIPTOR_FILE_POSIX_H_
