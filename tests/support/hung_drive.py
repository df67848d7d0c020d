#!/usr/bin/python3
"""A navigator's drive whose file system answers late or never below Garmin/: one folder "Garmin"
holding "gmapsupp.img" (4096 bytes: byte i is i % 251), labelled "NAVI". One kind of call waits
DELAY seconds first ("never": it never answers), as a dying card or an unplugged MTP device does,
or fails at once with EIO ("eio"), as a card with bad sectors does:
  read   reads of the file
  root   the listing of the root
  list   the listing of Garmin/
  stat   the facts of the file (its lookup, so its open too)
  label  the label asked of the file system (FS_IOC_GETFSLABEL on its root)
With BLOCKDEVICE it is mounted as a file system of that block device (fuseblk), so that its
mount's device numbers are the block device's. With "gvfs" in its place it is shown as gvfs shows
an MTP device (fuse.gvfsd-fuse): the drive is the storage "mtp:host=Garmin_Navi_0001/Internal Storage".
When HUNG_DRIVE_WAITING names a file, a call that begins to wait creates it. When HUNG_DRIVE_IMAGE
names a file, its bytes are the map file's.

usage: hung_drive.py MOUNTPOINT read|root|list|stat|label DELAY|never|eio [BLOCKDEVICE|gvfs]

Runs until unmounted or killed; a call left waiting then fails for its caller.
"""
import ctypes
import errno
import os
import stat
import sys
import time

from fusepy import FUSE, FuseOSError, Operations

IMAGE = bytes(i % 251 for i in range(4096))
if os.environ.get("HUNG_DRIVE_IMAGE"):
    with open(os.environ["HUNG_DRIVE_IMAGE"], "rb") as image:
        IMAGE = image.read()
LABEL = b"NAVI"
FS_IOC_GETFSLABEL = 0x81009431  # _IOR(0x94, 49, char[256])
# libfuse 2's struct fuse_conn_info: its `capable` and `want` words, and the flag that lets a
# folder's ioctl through (else it answers ENOTTY itself).
CONN_CAPABLE_OFFSET = 20
CONN_WANT_OFFSET = 24
FUSE_CAP_IOCTL_DIR = 1 << 11
# Where gvfs shows an MTP device's storage, below its own mount.
GVFS_DEVICE = "/mtp:host=Garmin_Navi_0001"
GVFS_STORAGE = GVFS_DEVICE + "/Internal Storage"


class HungDrive(Operations):
    def __init__(self, kind, delay):
        self.kind = kind
        self.fail = delay == "eio"
        self.delay = None if delay in ("never", "eio") else float(delay)

    def _wait(self, kind):
        if kind != self.kind:
            return
        if self.fail:
            raise FuseOSError(errno.EIO)
        if os.environ.get("HUNG_DRIVE_WAITING"):
            open(os.environ["HUNG_DRIVE_WAITING"], "w").close()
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
            self._wait("root")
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

    def ioctl(self, path, cmd, arg, fh, flags, data):
        if path != "/" or cmd != FS_IOC_GETFSLABEL:
            raise FuseOSError(errno.ENOTTY)
        self._wait("label")
        ctypes.memmove(data, LABEL + b"\0", len(LABEL) + 1)
        return 0


class GvfsDrive(Operations):
    """The drive as the storage of an MTP device below gvfs's mount."""

    def __init__(self, drive):
        self.drive = drive

    def __call__(self, op, path, *args):
        if op in ("getattr", "readdir", "open", "read", "ioctl", "release", "releasedir", "opendir", "access",
                  "statfs", "flush") and isinstance(path, str):
            if path in ("/", GVFS_DEVICE):
                if op == "getattr":
                    now = time.time()
                    return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2, "st_atime": now, "st_mtime": now,
                            "st_ctime": now}
                if op == "readdir":
                    return [".", "..", GVFS_STORAGE.rsplit("/", 1)[1] if path == GVFS_DEVICE else GVFS_DEVICE[1:]]
                if op == "statfs":
                    return {"f_bsize": 4096, "f_frsize": 4096, "f_blocks": 1024, "f_bfree": 512, "f_bavail": 512,
                            "f_namemax": 255}
                return super().__call__(op, path, *args)
            if path == GVFS_STORAGE or path.startswith(GVFS_STORAGE + "/"):
                path = path[len(GVFS_STORAGE):] or "/"
                if op == "statfs":
                    return {"f_bsize": 4096, "f_frsize": 4096, "f_blocks": 1024, "f_bfree": 512, "f_bavail": 512,
                            "f_namemax": 255}
                return self.drive(op, path, *args)
            raise FuseOSError(errno.ENOENT)
        return super().__call__(op, path, *args)


class FolderIoctlFuse(FUSE):
    """Asks the kernel for the ioctls of folders too: the label is asked of the root folder."""

    def init(self, conn):
        capable = ctypes.c_uint.from_address(conn + CONN_CAPABLE_OFFSET).value
        want = ctypes.c_uint.from_address(conn + CONN_WANT_OFFSET)
        want.value |= capable & FUSE_CAP_IOCTL_DIR
        return super().init(conn)


if __name__ == "__main__":
    drive = HungDrive(sys.argv[2], sys.argv[3])
    options = {"fsname": "hung_drive"}
    if len(sys.argv) > 4 and sys.argv[4] == "gvfs":
        drive = GvfsDrive(drive)
        options = {"fsname": "gvfsd-fuse", "subtype": "gvfsd-fuse"}
    elif len(sys.argv) > 4:
        options = {"fsname": sys.argv[4], "blkdev": True}
    FolderIoctlFuse(drive, sys.argv[1], foreground=True, direct_io=True, attr_timeout=0, entry_timeout=0, **options)
