#!/usr/bin/env python3
"""A burst of failed uploads against the receiver's FTP server.

Usage: KOVREL_PEER_TIMEOUT=SECONDS upload_burst.py PORT SESSIONS [PARALLEL] [USER PASSWORD]

Every session logs in, asks to store the root folder itself ("STOR /", which
fails) and quits, so that the server ends one failed batch per session.
Prints "sessions <n> stor-failed <k> seconds <t>": k sessions had their
upload refused (and so ended a failed batch).
"""
import ftplib
import os
import sys
import threading
import time

HOST = "127.0.0.1"
# The time-out of every socket and wait of this peer, in seconds: the test's limit grown by its slowdown, handed in.
TIMEOUT = float(os.environ["KOVREL_PEER_TIMEOUT"])


def session(port, user, password):
    """True when the session's upload was refused."""
    try:
        ftp = ftplib.FTP()
        ftp.connect(HOST, port, timeout=TIMEOUT)
        ftp.login(user, password)
        try:
            ftp.sendcmd("STOR /")
            refused = False
        except (ftplib.error_perm, ftplib.error_temp):
            refused = True
        ftp.quit()
        return refused
    except (OSError, EOFError, ftplib.Error):
        return False


def main():
    port = int(sys.argv[1])
    sessions = int(sys.argv[2])
    parallel = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    user = sys.argv[4] if len(sys.argv) > 4 else "admin"
    password = sys.argv[5] if len(sys.argv) > 5 else "s3cret"
    lock = threading.Lock()
    counts = {"next": 0, "refused": 0}

    def worker():
        while True:
            with lock:
                if counts["next"] >= sessions:
                    return
                counts["next"] += 1
            refused = session(port, user, password)
            with lock:
                counts["refused"] += 1 if refused else 0

    start = time.monotonic()
    threads = [threading.Thread(target=worker) for _ in range(parallel)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print("sessions %d stor-failed %d seconds %.2f" % (sessions, counts["refused"], time.monotonic() - start),
          flush=True)


if __name__ == "__main__":
    main()
