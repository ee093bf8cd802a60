#!/usr/bin/python3
# A passthrough file system over BACKING at MOUNT that stops answering, as an NFS server that
# went away does: while the file HOLD exists, every request waits for it to go. One request is
# served at a time, so a held one holds all the others too. HELD is written with the path of the
# request that waits.
#
# The kernel waits without end for a request the server has taken, even for a process being
# killed; one still queued gives way to a kill. A test therefore holds the server with a request
# of its own first, and the program's requests then queue, as they do for a server gone away.
#
# While the file SLOW exists, every request takes 50 ms, as on a far or loaded server, and
# BUSY is written with the path of the request being served.
#
#   stall_fs.py BACKING MOUNT HOLD HELD SLOW BUSY
import errno
import os
import sys
import time

import fusepy


class StallFs(fusepy.Operations):
    def __init__(self, root, hold, held, slow, busy):
        self.root, self.hold, self.held, self.slow, self.busy = root, hold, held, slow, busy

    def __call__(self, op, path, *args):
        if op not in ("init", "destroy") and os.path.exists(self.slow):
            with open(self.busy, "w") as f:
                f.write(op + " " + path)
            time.sleep(0.05)
        if op not in ("init", "destroy") and os.path.exists(self.hold):
            with open(self.held, "w") as f:
                f.write(path)
            while os.path.exists(self.hold):
                time.sleep(0.01)
        return super().__call__(op, self.root + path, *args)

    def getattr(self, path, fh=None):
        try:
            st = os.lstat(path)
        except OSError as e:
            raise fusepy.FuseOSError(e.errno)
        return {k: getattr(st, k) for k in ("st_mode", "st_nlink", "st_uid", "st_gid", "st_size",
                                            "st_atime", "st_mtime", "st_ctime", "st_ino")}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(path)

    def _os(self, fn, *args):
        try:
            return fn(*args)
        except OSError as e:
            raise fusepy.FuseOSError(e.errno)

    def access(self, path, mode):
        if not os.access(path, mode):
            raise fusepy.FuseOSError(errno.EACCES)

    def create(self, path, mode, fi=None):
        return self._os(os.open, path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)

    def open(self, path, flags):
        return self._os(os.open, path, flags)

    def read(self, path, size, offset, fh):
        return self._os(os.pread, fh, size, offset)

    def write(self, path, data, offset, fh):
        return self._os(os.pwrite, fh, data, offset)

    def truncate(self, path, length, fh=None):
        self._os(os.truncate, path, length)

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        return self._os(os.close, fh)

    def unlink(self, path):
        self._os(os.unlink, path)

    def rename(self, old, new):
        # fusepy hands the new name without the root
        self._os(os.rename, old, self.root + new)

    def chmod(self, path, mode):
        self._os(os.chmod, path, mode)

    def chown(self, path, uid, gid):
        self._os(os.chown, path, uid, gid)

    def utimens(self, path, times=None):
        self._os(os.utime, path, times)

    def statfs(self, path):
        st = os.statvfs(path)
        return {k: getattr(st, k) for k in ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail",
                                            "f_ffree", "f_files", "f_flag", "f_frsize", "f_namemax")}


if __name__ == "__main__":
    backing, mount, hold, held, slow, busy = sys.argv[1:7]
    fusepy.FUSE(StallFs(os.path.abspath(backing), hold, held, slow, busy), mount, foreground=True,
                nothreads=True)
