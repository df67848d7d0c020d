#!/usr/bin/python3
"""A navigator's drive whose file system answers late or never below Garmin/: one folder "Garmin"
holding "gmapsupp.img" (4096 bytes: byte i is i % 251). One kind of call below Garmin/ waits
DELAY seconds first ("never": it never answers), as a dying card or an unplugged MTP device does:
  read   reads of the file
  list   the listing of Garmin/
  stat   the facts of the file (its lookup, so its open too)

usage: hung_drive.py MOUNTPOINT read|list|stat DELAY|never

Runs until unmounted or killed; a call left waiting then fails for its caller.
"""
import errno
import stat
import sys
import time

from fusepy import FUSE, FuseOSError, Operations

IMAGE = bytes(i % 251 for i in range(4096))


class HungDrive(Operations):
    def __init__(self, kind, delay):
        self.kind = kind
        self.delay = None if delay == "never" else float(delay)

    def _wait(self, kind):
        if kind != self.kind:
            return
        if self.delay is None:
            while True:
                time.sleep(3600)
        time.sleep(self.delay)

    def getattr(self, path, fh=None):
        now = time.time()
        if path in ("/", "/Garmin"):
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2, "st_atime": now, "st_mtime": now, "st_ctime": now}
        if path == "/Garmin/gmapsupp.img":
            self._wait("stat")
            return {"st_mode": stat.S_IFREG | 0o644, "st_nlink": 1, "st_size": len(IMAGE), "st_atime": now,
                    "st_mtime": now, "st_ctime": now}
        raise FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        if path == "/":
            return [".", "..", "Garmin"]
        if path == "/Garmin":
            self._wait("list")
            return [".", "..", "gmapsupp.img"]
        raise FuseOSError(errno.ENOENT)

    def open(self, path, flags):
        return 0

    def read(self, path, size, offset, fh):
        self._wait("read")
        return IMAGE[offset:offset + size]


if __name__ == "__main__":
    FUSE(HungDrive(sys.argv[2], sys.argv[3]), sys.argv[1], foreground=True, fsname="hung_drive", direct_io=True,
         attr_timeout=0, entry_timeout=0)
