#!/usr/bin/env python3
"""A flood of tiny uploads over one FTP connection into a folder many levels deep.

Usage: KOVREL_PEER_TIMEOUT=SECONDS upload_flood.py PORT USER PASSWORD DEPTH NAME_BYTES COUNT FILE

Logs in once, makes and enters DEPTH folders one in the other, each named
"level<n>_" and "x" up to NAME_BYTES bytes, stores FILE in the last COUNT
times as "tiny00001.jpg" ... and quits. Prints "stored <k> of
<n> last <name>": k uploads were answered 226, the last of them under name.
"""
import ftplib
import io
import os
import sys

HOST = "127.0.0.1"
# The time-out of every socket and wait of this peer, in seconds: the test's limit grown by its slowdown, handed in.
TIMEOUT = float(os.environ["KOVREL_PEER_TIMEOUT"])


def main():
    port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    depth, name_bytes, count, path = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]), sys.argv[7]
    with open(path, "rb") as source:
        data = source.read()
    ftp = ftplib.FTP()
    ftp.connect(HOST, port, timeout=TIMEOUT)
    ftp.login(user, password)
    for level in range(1, depth + 1):
        name = "level%d_" % level
        name += "x" * (name_bytes - len(name))
        ftp.mkd(name)
        ftp.cwd(name)
    stored, last = 0, "-"
    for i in range(1, count + 1):
        name = "tiny%05d.jpg" % i
        try:
            reply = ftp.storbinary("STOR " + name, io.BytesIO(data))
        except ftplib.all_errors as error:
            reply = str(error)
        if reply.startswith("226"):
            stored, last = stored + 1, name
    ftp.quit()
    print("stored %d of %d last %s" % (stored, count, last), flush=True)


if __name__ == "__main__":
    main()
