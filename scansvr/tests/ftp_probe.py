#!/usr/bin/env python3
"""FTP client sequences for the receiver's server tests, hostile ones included.

Every scenario prints one line per step ("<step> <reply code or outcome>"),
which the tests compare. Usage: KOVREL_PEER_TIMEOUT=SECONDS ftp_probe.py SCENARIO PORT [ARGS...]
"""
import ftplib
import os
import re
import socket
import struct
import sys
import time

HOST = "127.0.0.1"
USER, PASSWORD = "admin", "s3cret"
# The time-out of every socket and wait of this peer, in seconds: the test's limit grown by its slowdown, handed in.
TIMEOUT = float(os.environ["KOVREL_PEER_TIMEOUT"])


def say(step, outcome):
    print(step, outcome, flush=True)


def code_of(error):
    return str(error).split(" ", 1)[0][:3]


def login(port, encoding="utf-8"):
    ftp = ftplib.FTP(encoding=encoding)
    ftp.connect(HOST, port, timeout=TIMEOUT)
    ftp.login(USER, PASSWORD)
    return ftp


def try_step(step, call):
    try:
        result = call()
        say(step, result.split(" ", 1)[0] if isinstance(result, str) else "ok")
        return result
    except ftplib.all_errors as error:
        say(step, code_of(error))
        return None


def raw(port, lines):
    """Sends each line as it is and prints the code of its reply."""
    sock = socket.create_connection((HOST, port), timeout=TIMEOUT)
    stream = sock.makefile("rb")

    def reply():
        first = stream.readline()
        if not first:
            return "closed"
        code = first[:3]
        if first[3:4] == b"-":
            while True:
                line = stream.readline()
                if not line or (line[:3] == code and line[3:4] == b" "):
                    break
        return code.decode()

    say("greeting", reply())
    for line in lines:
        try:
            sock.sendall(line.encode("utf-8", "surrogateescape") + b"\r\n")
            say(line.split(" ", 1)[0][:20] or "empty", reply())
        except OSError:
            say(line.split(" ", 1)[0][:20], "closed")


def named(port, lines):
    """Sends each line's bytes as they are (names with any bytes, as a hostile client sends them) and prints the
    code of its reply; STOR, LIST and NLST get a passive data connection first, which an accepted transfer uses
    (a few bytes stored, the listing read): then both codes are printed ("150,226")."""
    import os
    # Replies may echo a name's bytes, whatever they are.
    ftp = login(port, "latin-1")
    ftp.voidcmd("TYPE I")
    for line in (os.fsencode(text) for text in lines):
        verb = line.split(b" ", 1)[0].decode("ascii", "replace").upper()
        data = None
        if verb in ("STOR", "LIST", "NLST"):
            data = socket.create_connection((HOST, int(ftp.sendcmd("EPSV").split("|")[3])), timeout=TIMEOUT)
        ftp.sock.sendall(line + b"\r\n")
        try:
            code = ftp.getresp()[:3]
        except ftplib.all_errors as error:
            code = code_of(error)
        if data is not None and code == "150":
            if verb == "STOR":
                data.sendall(b"stored")
            else:
                while data.recv(4096):
                    pass
            data.close()
            data = None
            try:
                code += "," + ftp.getresp()[:3]
            except ftplib.all_errors as error:
                code += "," + code_of(error)
        if data is not None:
            data.close()
        say(verb, code)
    try_step("quit", ftp.quit)


def logins(port):
    for name, user, password in [("wrong-password", USER, "bad"), ("anonymous", "anonymous", "guest@example"),
                                 ("case", "ADMIN", PASSWORD), ("empty", USER, "")]:
        ftp = ftplib.FTP()
        ftp.connect(HOST, port, timeout=TIMEOUT)
        try_step(name, lambda: ftp.login(user, password))
        try_step(name + "-stor", lambda: ftp.storbinary("STOR x.jpg", _Bytes(b"x")))
        ftp.close()


class _Bytes:
    def __init__(self, data):
        self.data = data

    def read(self, size=-1):
        chunk, self.data = self.data[:size], self.data[size:]
        return chunk


def paths(port):
    ftp = login(port)
    try_step("stor-up", lambda: ftp.storbinary("STOR ../up.jpg", _Bytes(b"up")))
    try_step("cwd-up", lambda: ftp.cwd("../.."))
    say("pwd", ftp.pwd())
    try_step("stor-shell", lambda: ftp.storbinary("STOR $(touch pwned).jpg", _Bytes(b"sh")))
    try_step("stor-quotes", lambda: ftp.storbinary("STOR a\"b'c.jpg", _Bytes(b"q")))
    try_step("retr", lambda: ftp.retrbinary("RETR up.jpg", lambda data: None))
    try_step("retr-passwd", lambda: ftp.retrbinary("RETR ../../../../etc/passwd", lambda data: None))
    try_step("dele", lambda: ftp.delete("up.jpg"))
    try_step("rnfr", lambda: ftp.sendcmd("RNFR up.jpg"))
    try_step("site", lambda: ftp.sendcmd("SITE CHMOD 777 up.jpg"))
    try_step("rmd", lambda: ftp.rmd("in"))
    try_step("cwd-link-out", lambda: ftp.cwd("out"))
    try_step("stor-link-out", lambda: ftp.storbinary("STOR out/x.jpg", _Bytes(b"x")))
    try_step("stor-over-link", lambda: ftp.storbinary("STOR secret.jpg", _Bytes(b"x")))
    try_step("mkd-link-out", lambda: ftp.mkd("out/new"))
    try_step("stor-no-folder", lambda: ftp.storbinary("STOR nofolder/x.jpg", _Bytes(b"x")))
    try_step("size-link-out", lambda: ftp.sendcmd("SIZE secret.jpg"))
    say("nlst", ",".join(sorted(ftp.nlst())))
    try_step("quit", ftp.quit)


def peer(port, data_port):
    """Data connections only with the control connection's peer."""
    ftp = login(port)
    try_step("port-other", lambda: ftp.sendcmd("PORT 127,0,0,2,%d,%d" % (data_port >> 8, data_port & 255)))
    try_step("eprt-other", lambda: ftp.sendcmd("EPRT |1|127.0.0.2|%d|" % data_port))
    try_step("port-bad", lambda: ftp.sendcmd("PORT 127,0,0,1,300,1"))
    # A passive port taken by another address is closed at once; the peer's own still works.
    reply = ftp.sendcmd("EPSV")
    pasv = int(reply.split("|")[3])
    intruder = socket.socket()
    intruder.bind(("127.0.0.2", 0))
    intruder.settimeout(TIMEOUT)
    intruder.connect((HOST, pasv))
    try:
        say("intruder", "closed" if intruder.recv(1) == b"" else "open")
    except ConnectionResetError:
        say("intruder", "closed")
    intruder.close()
    data = socket.create_connection((HOST, pasv), timeout=TIMEOUT)
    ftp.putcmd("STOR peer.jpg")
    say("stor", ftp.getresp()[:3])
    data.sendall(b"peer data")
    data.close()
    say("stored", ftp.voidresp()[:3])
    try_step("quit", ftp.quit)


def abort_control(port, size):
    """The client goes while its upload runs: the control connection closes first, as when the
    client's process is killed (its control connection has the lower descriptor)."""
    ftp = login(port)
    data = ftp.transfercmd("STOR aborted.jpg")
    data.sendall(b"x" * size)
    ftp.sock.shutdown(socket.SHUT_RDWR)
    ftp.close()
    time.sleep(0.3)
    data.close()
    say("gone", "ok")


def reset_close(sock):
    """Closes with a reset instead of a clean end."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def third_of_upload(port, path):
    """A session that has sent the first third of the file at path as an upload under its name, 0.2 s ago: the
    session and its data connection."""
    with open(path, "rb") as source:
        content = source.read()
    ftp = login(port)
    ftp.voidcmd("TYPE I")
    data = ftp.transfercmd("STOR " + path.rsplit("/", 1)[-1])
    data.sendall(content[:len(content) // 3])
    time.sleep(0.2)
    return ftp, data


def wait_for_file(path):
    """Waits until the file at path exists (the test makes it once the server is where it wants it)."""
    until = time.monotonic() + TIMEOUT
    while not os.path.exists(path) and time.monotonic() < until:
        time.sleep(0.01)


def data_end(port, how, path, marker=None):
    """An upload of a third of the file at path whose data connection ends as how says: "clean" (the client
    waits for the reply), "reset" (the data connection is reset, the client waits for the reply),
    "reset-then-control" (data connection reset, then the control connection), "control-then-reset"
    (control connection reset, then the data connection), "clean-then-gone" (a clean end of the data, the
    control connection reset 0.3 s later, or once the file marker exists when given, before any reply was
    read)."""
    ftp, data = third_of_upload(port, path)
    if how == "clean":
        data.close()
        say("reply", ftp.getresp()[:3])
        try_step("quit", ftp.quit)
        return
    if how == "reset":
        reset_close(data)
        try_step("reply", ftp.voidresp)
        try_step("quit", ftp.quit)
        return
    # The socket object and its file both hold the control connection.
    ftp.file.close()
    if how == "clean-then-gone":
        data.close()
        if marker:
            wait_for_file(marker)
        else:
            time.sleep(0.3)
        reset_close(ftp.sock)
    elif how == "reset-then-control":
        reset_close(data)
        time.sleep(0.05)
        reset_close(ftp.sock)
    else:
        reset_close(ftp.sock)
        time.sleep(0.05)
        reset_close(data)
    say("gone", "ok")


def abort_then_reset(port, how, path):
    """An upload of a third of the file at path, then ABOR on the control connection, as a client sends it when it
    gives up: plain, as urgent data (ftplib's way: the line's last byte is the urgent one) or after Telnet's
    interrupt and synch (the synch urgent); or, with how "none", no ABOR at all. The client waits for the replies to
    it as clients do (at most its time-out), then goes: its control connection reset, then its data connection. Prints the
    replies and when ABOR was (or would have been) sent, in milliseconds since the epoch."""
    import select
    ftp, data = third_of_upload(port, path)
    sent = int(time.time() * 1000)
    if how == "none":
        pass
    elif how == "telnet":
        ftp.sock.sendall(b"\xff\xf4\xff")
        ftp.sock.sendall(b"\xf2", socket.MSG_OOB)
        ftp.sock.sendall(b"ABOR\r\n")
    else:
        ftp.sock.sendall(b"ABOR\r\n", socket.MSG_OOB if how == "urgent" else 0)
    text = b""
    deadline = time.time() + (0 if how == "none" else TIMEOUT)
    while text.count(b"\n") < 2 and time.time() < deadline:
        readable, _, _ = select.select([ftp.sock], [], [], deadline - time.time())
        chunk = ftp.sock.recv(4096) if readable else b""
        if not chunk:
            break
        text += chunk
    codes = [line[:3].decode() for line in text.split(b"\n") if line]
    ftp.file.close()
    reset_close(ftp.sock)
    time.sleep(0.05)
    reset_close(data)
    say("abor", ",".join(codes) or "none")
    say("abor-sent-ms", sent)


def swap_race(port, count, secret):
    """count rounds of an upload into the folder d, a folder made in it and a listing of it, while d is swapped
    for a link again and again; prints how many of each were done and how many listings showed the name secret."""
    ftp = login(port)
    ftp.voidcmd("TYPE I")
    stored = made = listed = leaks = 0
    for i in range(int(count)):
        try:
            ftp.storbinary("STOR d/up%03d.jpg" % i, _Bytes(b"up %d" % i))
            stored += 1
        except ftplib.all_errors:
            pass
        try:
            ftp.mkd("d/m%03d" % i)
            made += 1
        except ftplib.all_errors:
            pass
        try:
            names = ftp.nlst("d")
            listed += 1
            leaks += 1 if any(name.rsplit("/", 1)[-1] == secret for name in names) else 0
        except ftplib.all_errors:
            pass
    say("stored", stored)
    say("made", made)
    say("listed", listed)
    say("leaks", leaks)
    try_step("quit", ftp.quit)


def listing(port):
    ftp = login(port)
    lines = []
    ftp.retrlines("LIST", lines.append)
    for line in lines:
        say("list", line)
    say("nlst", ",".join(sorted(ftp.nlst("/"))))
    try_step("size", lambda: ftp.sendcmd("SIZE in/file.jpg"))
    try_step("size-folder", lambda: ftp.sendcmd("SIZE in"))
    try_step("list-missing", lambda: ftp.retrlines("LIST nothing", lines.append))
    try_step("quit", ftp.quit)


def tcp_total_retrans(sock):
    """Segments the connection had to send again, its SYN included (struct tcp_info's tcpi_total_retrans)."""
    info = sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 104)
    return struct.unpack_from("I", info, 100)[0]


def passive_many(port, count, big_path):
    """count passive uploads of small files in one session, then the file at big_path; after each 226 the size of
    the file just sent is asked at once. Counts the data connections whose connect needed a retransmitted SYN."""
    ftp = login(port)
    ftp.voidcmd("TYPE I")
    retransmitted = sized = 0
    names = []
    for i in range(count):
        name = "p%03d.bin" % i
        content = bytes([i % 256]) * (1000 + i)
        data = ftp.transfercmd("STOR " + name)
        if tcp_total_retrans(data) != 0:
            retransmitted += 1
        data.sendall(content)
        data.close()
        ftp.voidresp()
        try:
            if ftp.sendcmd("SIZE " + name) == "213 %d" % len(content):
                sized += 1
        except ftplib.error_perm:
            pass
        names.append(name)
    with open(big_path, "rb") as source:
        ftp.storbinary("STOR big.bin", source)
    say("big-size", ftp.sendcmd("SIZE big.bin"))
    say("connects", count)
    say("retransmitted", retransmitted)
    say("sized", sized)
    say("listed", len(set(ftp.nlst()) & set(names)))
    try_step("quit", ftp.quit)


HIDDEN_COPY = re.compile(r"^\..+\.kvrecv-[0-9a-f]{16}\.part$")


def local_names(root):
    """The names in the folder root, a hidden copy of the server's (".NAME.kvrecv-RANDOM.part") shown as "<hidden>"."""
    import os
    return ",".join(sorted("<hidden>" if HIDDEN_COPY.match(name) else name for name in os.listdir(root)))


def listed_names(port):
    """The names that another client's NLST and LIST of "/" show."""
    other = login(port)
    lines = []
    other.retrlines("LIST", lines.append)
    names = sorted(set(other.nlst("/")) | {line.split(" ")[-1] for line in lines})
    other.quit()
    return ",".join(names)


def stor_held(port, root, marker):
    """One upload; when its reply does not come within a second (the server holds its sync), shows what the root
    holds and what another client lists, makes marker (the test then lets the sync go) and waits for the reply.
    Prints the reply and what the root holds after it."""
    import select
    ftp = login(port)
    ftp.voidcmd("TYPE I")
    data = ftp.transfercmd("STOR held.bin")
    data.sendall(b"held" * 1000)
    data.close()
    readable, _, _ = select.select([ftp.sock], [], [], 1.0)
    say("answered-within-1s", "yes" if readable else "no")
    if not readable:
        say("root-before-reply", local_names(root))
        say("listed-before-reply", listed_names(port))
        open(marker, "w").close()
    say("reply", ftp.getline()[:3])
    say("root-after-reply", local_names(root))
    try_step("quit", ftp.quit)


def main():
    scenario, port = sys.argv[1], int(sys.argv[2])
    rest = sys.argv[3:]
    if scenario == "raw":
        raw(port, rest)
    elif scenario == "named":
        named(port, rest)
    elif scenario == "logins":
        logins(port)
    elif scenario == "paths":
        paths(port)
    elif scenario == "peer":
        peer(port, int(rest[0]))
    elif scenario == "abort-control":
        abort_control(port, int(rest[0]))
    elif scenario == "data-end":
        data_end(port, rest[0], rest[1], rest[2] if len(rest) > 2 else None)
    elif scenario == "abort-then-reset":
        abort_then_reset(port, rest[0], rest[1])
    elif scenario == "swap-race":
        swap_race(port, rest[0], rest[1])
    elif scenario == "listing":
        listing(port)
    elif scenario == "passive-many":
        passive_many(port, int(rest[0]), rest[1])
    elif scenario == "stor-held":
        stor_held(port, rest[0], rest[1])
    else:
        sys.exit("unknown scenario " + scenario)


if __name__ == "__main__":
    main()
