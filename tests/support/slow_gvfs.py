#!/usr/bin/python3
"""A gvfs-like FUSE file system whose MTP device answers slowly: one device folder
"mtp:host=Garmin_Navi_0001" holding one storage "Internal Storage". Every call below the
file system's root waits DELAY seconds first, as a navigator behind a slow USB link can.

usage: slow_gvfs.py MOUNTPOINT DELAY

Mounted with the type gvfs gives its own mount (fuse.gvfsd-fuse); runs until unmounted or killed.
"""
import errno
import stat
import sys
import time

from fusepy import FUSE, FuseOSError, Operations

DEVICE = "mtp:host=Garmin_Navi_0001"
STORAGE = "Internal Storage"
FOLDERS = {"/", "/" + DEVICE, "/" + DEVICE + "/" + STORAGE, "/" + DEVICE + "/" + STORAGE + "/Garmin"}


class SlowGvfs(Operations):
    def __init__(self, delay):
        self.delay = delay

    def _wait(self, path):
        if path != "/":
            time.sleep(self.delay)

    def getattr(self, path, fh=None):
        self._wait(path)
        if path not in FOLDERS:
            raise FuseOSError(errno.ENOENT)
        now = time.time()
        return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2, "st_atime": now, "st_mtime": now, "st_ctime": now}

    def access(self, path, amode):
        self._wait(path)
        if path not in FOLDERS:
            raise FuseOSError(errno.ENOENT)
        return 0

    def readdir(self, path, fh):
        self._wait(path)
        children = [p.rsplit("/", 1)[1] for p in FOLDERS if p != "/" and p.rsplit("/", 1)[0] == (path if path != "/" else "")]
        return [".", ".."] + children

    def statfs(self, path):
        self._wait(path)
        return {"f_bsize": 4096, "f_frsize": 4096, "f_blocks": 1024, "f_bfree": 512, "f_bavail": 512, "f_namemax": 255}


if __name__ == "__main__":
    FUSE(SlowGvfs(float(sys.argv[2])), sys.argv[1], foreground=True, fsname="gvfsd-fuse", subtype="gvfsd-fuse",
         default_permissions=False)
