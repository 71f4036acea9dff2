"""Without a display, scripts/run.sh shows the program on a virtual X server
that only its own user may connect to, served over VNC on the loopback
addresses with a password made for the run. Ctrl+C, or closing the program's
window, ends all of it and leaves no process, socket or file behind."""
import os
import re
import shutil
import signal
import socket
import stat
import struct
import subprocess
import tempfile
import threading

from Cryptodome.Cipher import DES  # Debian: python3-pycryptodome

from kvorlin_e2e import parse_args, wait_until

RUN_SH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "run.sh")


def group_pids(pgid, parent=None):
    """The processes of a process group, and with parent those whose parent it is."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[2]) == pgid or (parent is not None and int(fields[1]) == parent):
                pids.append(int(entry))
    return pids


def alive(pids):
    return [pid for pid in pids if os.path.exists(f"/proc/{pid}")]


X_ERRORS = ("The X11 connection broke", "XIO:", "X connection to")


class HeadlessRun:
    """run.sh started as from a terminal without a display, in a process
    group of its own, with its temporary files in a folder of the test's."""

    def __init__(self, program):
        self.tmp = tempfile.mkdtemp(prefix="kvorlin-headless-test.")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
        # The program's recovery copies go to the test's folder, not the user's.
        env.update(KVORLIN_PROGRAM=program, TMPDIR=self.tmp, XDG_STATE_HOME=os.path.join(self.tmp, "state"))
        self.process = subprocess.Popen(["bash", RUN_SH], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        self.pgid = self.process.pid
        self.lines = []
        threading.Thread(target=self._read, daemon=True).start()
        wait_until(lambda: self.find(r"^The screen is") or self.process.poll() is not None, timeout=60)
        connect = self.find(r"^Connect a VNC viewer to port (\d+) on 127\.0\.0\.1 or ::1 with the password (\S+) ")
        screen = self.find(r"^The screen is X display :(\d+); its cookie is in (\S+)\. ")
        assert connect and screen, self.output()
        self.port, self.password = int(connect[1]), connect[2]
        self.display, self.cookie = screen[1], screen[2]
        self.x_env = dict(os.environ, DISPLAY=":" + self.display, XAUTHORITY=self.cookie)

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.decode(errors="replace").rstrip("\n"))

    def find(self, pattern):
        for line in self.lines:
            m = re.search(pattern, line)
            if m:
                return m
        return None

    def output(self):
        return "\n".join(self.lines)

    def x(self, *command):
        return subprocess.run(command, env=self.x_env, capture_output=True, text=True, timeout=20)

    def main_window(self):
        listed = wait_until(lambda: [l for l in self.x("wmctrl", "-l").stdout.splitlines() if "Кворлин" in l],
                            timeout=30)
        return listed[0].split()[0]

    def processes(self):
        """run.sh and what it started: the servers run in sessions of their own."""
        return group_pids(self.pgid, parent=self.process.pid)

    def assert_left_nothing(self, started):
        # Everything it started ended, the program before its X server (else
        # the program reports the broken connection), and the X server
        # removed its socket.
        assert self.process.wait(timeout=20) is not None
        assert wait_until(lambda: not alive(started), timeout=10), alive(started)
        assert not [l for l in self.lines if any(e in l for e in X_ERRORS)], self.output()
        # Tests running beside this one may start an X server on the freed
        # display number at once: a socket still there must be a live
        # server's, since every process of the run has ended, not a leftover.
        path = f"/tmp/.X11-unix/X{self.display}"
        if os.path.exists(path):
            with socket.socket(socket.AF_UNIX) as probe:
                assert probe.connect_ex(path) == 0, f"the socket of :{self.display} was left behind"
        assert os.listdir(self.tmp) == [], os.listdir(self.tmp)

    def kill(self):
        for pid in alive(self.processes()):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.tmp, ignore_errors=True)


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        assert chunk, f"the VNC server closed the connection after {data!r}"
        data += chunk
    return data


def vnc_response(password, challenge):
    # VNC authentication: the challenge encrypted with DES, the key being the
    # password's first 8 bytes with the bits of each byte in reverse order.
    key = bytes(int(f"{b:08b}"[::-1], 2) for b in password.encode().ljust(8, b"\0")[:8])
    return DES.new(key, DES.MODE_ECB).encrypt(challenge)


def vnc_login(host, port, password):
    """The security types the server offers, and the result of VNC
    authentication with password (0 is accepted) with the screen's size when
    accepted."""
    with socket.create_connection((host, port), timeout=10) as s:
        assert recv_exact(s, 12) == b"RFB 003.008\n"
        s.sendall(b"RFB 003.008\n")
        types = list(recv_exact(s, recv_exact(s, 1)[0]))
        if 2 not in types:
            return types, None, None
        s.sendall(b"\x02")
        s.sendall(vnc_response(password, recv_exact(s, 16)))
        result, = struct.unpack(">I", recv_exact(s, 4))
        if result != 0:
            return types, result, None
        s.sendall(b"\x01")  # shared
        return types, result, struct.unpack(">HH", recv_exact(s, 4))


def listening_sockets(pids):
    out = subprocess.run(["ss", "-ltunpH"], capture_output=True, text=True, check=True).stdout
    found = []
    for line in out.splitlines():
        if any(f"pid={pid}," in line for pid in pids):
            found.append(line.split()[4].rsplit(":", 1)[0])
    return found


def main():
    args = parse_args()

    run = HeadlessRun(args.program)
    try:
        for host in ("127.0.0.1", "::1"):
            types, _, _ = vnc_login(host, run.port, "")
            assert 2 in types and 1 not in types, (host, types)
            wrong = "x" + run.password[1:] if run.password[0] != "x" else "y" + run.password[1:]
            _, refused, _ = vnc_login(host, run.port, wrong)
            assert refused not in (None, 0), (host, refused)
            _, accepted, size = vnc_login(host, run.port, run.password)
            assert accepted == 0 and size == (1280, 1024), (host, accepted, size)

        # The X server takes only clients with the cookie; the program's window is on it.
        without = subprocess.run(["xdpyinfo", "-display", ":" + run.display], capture_output=True, text=True,
                                 env=dict(os.environ, XAUTHORITY="/dev/null"), timeout=20)
        assert without.returncode != 0, without.stdout
        assert run.x("xdpyinfo").returncode == 0
        run.main_window()

        # Cookie, password and the rest: readable by this user only.
        folder = os.path.dirname(run.cookie)
        assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700
        for name in os.listdir(folder):
            assert stat.S_IMODE(os.stat(os.path.join(folder, name)).st_mode) & 0o077 == 0, name

        started = run.processes()
        addresses = listening_sockets(started)
        assert sorted(addresses) == ["127.0.0.1", "[::1]"], addresses

        # Ctrl+C in the terminal: SIGINT to its foreground process group.
        os.killpg(run.pgid, signal.SIGINT)
        run.assert_left_nothing(started)
        assert run.process.returncode == 130, run.process.returncode
    except BaseException:
        print(run.output())
        raise
    finally:
        run.kill()

    # Closing the window ends the screen too.
    run = HeadlessRun(args.program)
    try:
        window = run.main_window()
        started = run.processes()
        assert run.x("wmctrl", "-i", "-c", window).returncode == 0
        run.assert_left_nothing(started)
        assert run.process.returncode == 0, run.process.returncode
    except BaseException:
        print(run.output())
        raise
    finally:
        run.kill()
    print("test_headless_run: passed")


if __name__ == "__main__":
    main()
