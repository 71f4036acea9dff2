"""A throw-away PostgreSQL cluster for the register's end-to-end tests: initdb
in a scratch folder under /tmp, a server listening only on a unix socket
there, the register's connection file beside it, all removed at the end.
PostgreSQL refuses to run as root, so under root the cluster and its server
run as nobody (the program and psql still run as the test's user). The role
"kvorlin" logs in without a password; the role "clerk" must give one."""

import decimal
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from kvorlin_e2e import Desktop, Program, parse_args, settle, wait_until

NOBODY = 65534
CLERK_PASSWORD = "right"


class Skip(Exception):
    """This machine cannot make a cluster; the message says why."""


def skip_unless_cluster(make):
    """make() or, when it raises Skip, the test's skip: the reason, status 77."""
    try:
        return make()
    except Skip as e:
        print(f"skipped: {e}")
        sys.exit(77)


class Cluster:
    PORT = "5432"

    def __init__(self):
        bins = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
        if not bins:
            raise Skip("no PostgreSQL server binaries in /usr/lib/postgresql/*/bin (package postgresql)")
        if not shutil.which("psql"):
            raise Skip("no psql (package postgresql-client)")
        self.bin = os.path.dirname(bins[-1])
        self.folder = tempfile.mkdtemp(prefix="kvorlin-e2e-register-")
        self.data = os.path.join(self.folder, "data")
        self.root = os.geteuid() == 0
        if self.root:
            os.chown(self.folder, NOBODY, NOBODY)
        self.server = None
        init = self._run([os.path.join(self.bin, "initdb"), "-D", self.data, "-U", "kvorlin", "-E", "UTF8",
                          "--locale=C", "--auth=trust", "-N"])
        if init.returncode != 0:
            self.close()
            raise Skip(f"initdb failed here: {init.stdout.strip().splitlines()[-1:]}")
        with open(os.path.join(self.data, "pg_hba.conf"), "w") as f:
            f.write("local all clerk scram-sha-256\nlocal all all trust\n")
        try:
            self.start()
        except RuntimeError as e:
            self.close()
            raise Skip(str(e))
        self.sql(f"CREATE ROLE clerk LOGIN PASSWORD '{CLERK_PASSWORD}'; GRANT ALL ON SCHEMA public TO clerk")

    def _as_server(self, args):
        """Popen's arguments for running `args` as the server's user (nobody
        under root), with SIGINT, the server's fast shutdown, for when this
        test ends in any way (setpriv sets it after the change of user,
        which would clear it)."""
        ids = dict(user=NOBODY, group=NOBODY, extra_groups=[]) if self.root else {}
        return dict(args=["setpriv", "--pdeathsig", "INT", *args], cwd="/", **ids)

    def _run(self, args):
        return subprocess.run(**self._as_server(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def start(self):
        log = open(os.path.join(self.folder, "server.log"), "a")
        self.server = subprocess.Popen(
            **self._as_server([os.path.join(self.bin, "postgres"), "-D", self.data, "-k", self.folder,
                               "-p", self.PORT, "-c", "listen_addresses=", "-c", "fsync=off"]),
            stdout=log, stderr=subprocess.STDOUT)
        log.close()
        end = time.time() + 30
        while time.time() < end and self.server.poll() is None:
            ready = subprocess.run(["pg_isready", "-q", "-h", self.folder, "-p", self.PORT, "-U", "kvorlin"])
            if ready.returncode == 0:
                return
            time.sleep(0.1)
        self.stop("immediate")
        raise RuntimeError(f"the test server did not start: {self.server_log()[-500:]}")

    def stop(self, mode="fast"):
        """pg_ctl stop -m MODE; "immediate" ends every session at once, as a crash would."""
        if self.server is None:
            return
        if self.server.poll() is None:
            self._run([os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-m", mode, "-w", "stop"])
            try:
                self.server.wait(30)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
        self.server = None

    def server_log(self):
        try:
            return open(os.path.join(self.folder, "server.log")).read()
        except OSError:
            return ""

    def connection(self, user="kvorlin"):
        return f"host={self.folder} port={self.PORT} dbname=postgres user={user}"

    def register_file(self, folder, name="реестр", table="applicants", user="kvorlin"):
        """Writes NAME.kvorlin-register in folder for this cluster; gives its path."""
        path = os.path.join(folder, name + ".kvorlin-register")
        with open(path, "w") as f:
            f.write(f"# test register\nconnection = {self.connection(user)}\ntable = {table}\n")
        return path

    def password_file(self, folder, password):
        """A PGPASSFILE (mode 0600) giving `password` for the role clerk."""
        path = os.path.join(folder, "pgpass")
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(f"{self.folder}:{self.PORT}:postgres:clerk:{password}\n")
        return path

    def psql(self, sql):
        """The rows of one statement as the superuser, each a list of texts."""
        out = subprocess.run(["psql", "-X", "-v", "ON_ERROR_STOP=1", "-At", "-F", "\t", "-d", self.connection(),
                              "-c", sql], check=True, capture_output=True, text=True).stdout
        return [line.split("\t") for line in out.splitlines()]

    def sql(self, sql):
        subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", self.connection(), "-c", sql],
                       check=True, capture_output=True, text=True)

    COLUMNS = ("id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, position bigint NOT NULL, "
               "version bigint NOT NULL, number integer NOT NULL, name text NOT NULL, address text NOT NULL, "
               "math integer NOT NULL, physics integer NOT NULL, language integer NOT NULL, "
               "certificate real NOT NULL, exam_average real NOT NULL, overall_average real NOT NULL")

    def create_table(self, rows=(), table="applicants"):
        """The register's table as another clerk's Save leaves it, holding
        `rows` (name, address, three marks, certificate) numbered from 1,
        their averages computed, each row at version 1."""
        values = ", ".join(
            f"({k}, 1, {k}, '{a[0]}', '{a[1]}', {a[2]}, {a[3]}, {a[4]}, {a[5]!r}, {exam!r}, {overall!r})"
            for k, a in enumerate(rows, start=1) for exam, overall in [averages(a)])
        self.sql(f'CREATE TABLE "{table}" ({self.COLUMNS})' +
                 (f'; INSERT INTO "{table}" (position, version, number, name, address, math, physics, language, '
                  f"certificate, exam_average, overall_average) VALUES {values}" if values else ""))

    def rows(self, table="applicants"):
        """The register's rows in position order as the window shows them:
        number, name, address, the three marks, the three averages."""
        rows = self.psql(f'SELECT number, name, address, math, physics, language, certificate, exam_average, '
                         f'overall_average FROM "{table}" ORDER BY position, id')
        return [r[:6] + [_real(float(v)) for v in r[6:]] for r in rows]

    def versions(self, table="applicants"):
        """{name: version} of the register's rows."""
        return {name: int(v) for name, v in self.psql(f'SELECT name, version FROM "{table}"')}

    def close(self):
        self.stop("immediate")
        shutil.rmtree(self.folder, ignore_errors=True)


# The program's own texts.
OPENED = "Данные успешно прочитаны из реестра!"
SAVED = "Данные с таблицы успешно записаны в реестр!"
BOX_TITLE = "Кворлин"


def shown_rows(program):
    """The applicant table's data rows as the window shows them."""
    return program.table_cells(1)[1:]


def _real(value):
    """A real written as the window writes it: its 32-bit value to two
    decimals, a half away from zero, with a decimal comma."""
    exact = decimal.Decimal(_float32(value))
    return str(exact.quantize(decimal.Decimal("0.01"), rounding=decimal.ROUND_HALF_UP)).replace(".", ",")


def _float32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def averages(applicant):
    """What Compute gives: the whole marks summed and divided by 3, the
    remainder dropped, and (certificate + that) / 2, in 32-bit floats."""
    _, _, m, p, l, c = applicant
    exam = (m + p + l) // 3
    return float(exam), _float32((_float32(c) + exam) / 2)


def row(number, applicant):
    """A row as the window and rows() show it, its averages computed."""
    name, address, m, p, l, c = applicant
    return [str(number), name, address, str(m), str(p), str(l), _real(c)] + [_real(v) for v in averages(applicant)]


def rows_of(applicants):
    """The rows of applicants numbered from 1."""
    return [row(k, a) for k, a in enumerate(applicants, start=1)]


def expect_rows(program, expected, timeout=5):
    got = settle(lambda: shown_rows(program), expected, timeout)
    assert got == expected, f"the window shows {got!r}, expected {expected!r}"


def expect_register(cluster, expected):
    got = cluster.rows()
    assert got == expected, f"the register holds {got!r}, expected {expected!r}"


def _boxes(program):
    """(text, buttons) of each box titled Кворлин that the program shows."""
    found = []
    for frame in program.reader.app:
        try:
            if frame is None or frame.name != BOX_TITLE or "showing" not in program.reader.states(frame):
                continue
            texts = [label.name for label in program.reader.descendants(frame, "label") if label.name]
            buttons = [b.name for b in program.reader.descendants(frame, "push button")]
        except Exception as e:  # a box that closed while it was read (GLib.GError from AT-SPI)
            if "No such object" not in str(e):
                raise
            continue
        found.append(("\n".join(texts), buttons))
    return found


def _is_progress(text, buttons):
    # Its Отмена button may not be readable yet while it opens; its text,
    # unlike a message's, ends with an ellipsis.
    return "Отмена" in buttons or text.endswith("…")


def progress_shown(program):
    return any(_is_progress(text, buttons) for text, buttons in _boxes(program))


def message(program, timeout=30):
    """The text of the message box the program shows, not its progress box."""
    def shown():
        for text, buttons in _boxes(program):
            if text and not _is_progress(text, buttons):
                return text
        return None
    text = wait_until(shown, timeout)
    assert text, "no message box is shown"
    return text


def dismiss(program):
    """Presses Return in the box over the program's window and waits until it goes."""
    desktop = program.desktop
    box = desktop.wait_for_window(BOX_TITLE, exclude=desktop.mains)
    time.sleep(0.3)
    desktop.key("Return")
    wait_until(lambda: box not in desktop.windows(), timeout=5)
    time.sleep(0.3)


def no_box(program, wait=1.5):
    time.sleep(wait)
    boxes = [text for text, _ in _boxes(program)]
    assert not boxes, f"a box is shown: {boxes}"


def opened(program):
    """Waits for the success box of an Open and dismisses it."""
    text = message(program)
    assert text == OPENED, f"Open said {text!r}"
    dismiss(program)


def save(program, path=None):
    """Файл → Сохранить, `path` typed into the save dialog, or with None
    Return alone, which keeps the name the dialog starts at; then the
    success box. Gives the second box's text, or None."""
    program.activate()
    program.menu("Файл", "Сохранить")
    dialog = program.desktop.wait_for_window(exclude=program.desktop.mains)
    time.sleep(0.5)
    if path is not None:
        program.desktop.key("ctrl+a")
        program.desktop.type(path)
        time.sleep(0.2)
    program.desktop.key("Return")
    assert wait_until(lambda: dialog not in program.desktop.windows(), timeout=10), \
        "the save dialog stayed open after Return"
    text = message(program, timeout=60)
    assert text == SAVED, f"Save said {text!r}"
    dismiss(program)
    time.sleep(1)
    second = [text for text, buttons in _boxes(program) if text != SAVED and not _is_progress(text, buttons)]
    if not second:
        return None
    text = second[0]
    dismiss(program)
    return text


def listed(text):
    """The rows a conflict box names, one line each, without its opening and closing lines."""
    return [line for line in (text or "").split("\n") if re.match(r".+ \(строка \d+\): |.+: удалена здесь, ", line)]


def edit(program, col, row, text):
    """Types over one cell of the applicant table."""
    program.activate()
    program.click_cell(col, row)
    program.desktop.type(text)
    program.desktop.key("Return")


class Clerks:
    """A cluster, a desktop and the programs a test starts on them, all on
    one accessibility bus; `register` is the connection file of the cluster's
    table."""

    def __init__(self, args, cluster, work):
        self.args, self.cluster, self.work = args, cluster, work
        self.register = cluster.register_file(work)
        self.desktop = Desktop()
        self.programs = []

    def start(self, arguments=None, extra_env=None):
        """A program started with `arguments` (the register by default)."""
        bus = self.programs[0].bus if self.programs else None
        program = Program(self.desktop, self.args.program, self.args.probe, accessible=True,
                          arguments=[self.register] if arguments is None else arguments,
                          extra_env=extra_env, bus=bus)
        self.programs.append(program)
        return program

    def close(self):
        for program in reversed(self.programs):
            program.kill()
        self.desktop.close()


def register_session(test):
    """Runs test(clerks) with a fresh cluster and desktop; skips (status 77)
    where no cluster can be made; keeps a screenshot when it fails."""
    args = parse_args()
    cluster = skip_unless_cluster(Cluster)
    name = os.path.splitext(os.path.basename(sys.argv[0]))[0]
    clerks = None
    try:
        with tempfile.TemporaryDirectory() as work:
            clerks = Clerks(args, cluster, work)
            try:
                test(clerks)
            except BaseException:
                clerks.desktop.screenshot(os.path.join(args.artifacts, name + "-failure.png"))
                for program in clerks.programs:
                    print(program.output())
                print(cluster.server_log()[-2000:])
                raise
            finally:
                clerks.close()
        print(f"{name}: passed")
    finally:
        cluster.close()
