// ulvenor-files: the helper process behind FileSource::Abandonable. It makes the file-system calls
// that may wait for good on a drive (a FUSE daemon that never answers), so that the program that
// asked can give up on it, kill it and end, whatever the kernel holds. Its socket is descriptor 0.
#include "platform/files/files_server.h"

int main() { return platform::ServeFiles(0); }
