// ulvenor-files: the helper process behind FileSource::Abandonable. It makes the file-system calls
// that may wait for good on a drive (a FUSE daemon that never answers), so that the program that
// asked can give up on it, kill it and end, whatever the kernel holds. Its socket is descriptor 0.
#include "platform/files/files_confine.h"
#include "platform/files/files_server.h"

int main() {
  // Before the first request, which may carry a drive's hostile bytes: from here on the helper can
  // only read. A kernel without Landlock confines less and the helper serves all the same, without
  // a word: its standard error is /dev/null but in a sanitizer build, where a line from every
  // helper on such a kernel would only be noise in the tests' output.
  platform::ConfineToReading();
  return platform::ServeFiles(0);
}
