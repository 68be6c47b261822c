"""Driving real runs of the updater: the platform's way of starting programs, the test HTTP
server, and the user's side of the message boxes on an X display. The end-to-end tests and
scripts/demo share it."""
import glob
import os
import shlex
import signal
import subprocess
import sys
import time
import urllib.request

BOX_TITLE = "Tolvan"  # the ASCII part of the boxes' title, for xdotool's search


def wait_until(predicate, seconds, step=0.1):
    """True once predicate holds; the bound only keeps a broken run from hanging the suite."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def with_system_programs(command, folder, hidden=()):
    """command, run where folder stands for /usr/local/bin (the first of the folders the Linux
    updater takes its helpers from) and the programs named in hidden are missing from
    /usr/bin and /bin: in a mount namespace of its own, so the machine's folders stay as
    they are. The process keeps the id that command would have."""
    mounts = [["mount", "--bind", folder, "/usr/local/bin"]]
    for path in sorted({os.path.realpath(os.path.join(d, name)) for d in ("/usr/bin", "/bin") for name in hidden}):
        if os.path.exists(path):
            mounts.append(["mount", "--bind", "/dev/null", path])
    script = " && ".join(shlex.join(m) for m in mounts) + ' && exec "$@"'
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh"] + list(command)


class Platform:
    def __init__(self, name, wine_prefix=None, locale="zh_CN.GBK"):
        """wine_prefix: a Wine prefix other than the environment's, for runs side by side;
        locale: the one Windows programs run in (the Chinese system by default)."""
        self.name = name
        self.locale = locale
        self.windows = name == "win32"
        self.updater_name = "tolvan_sj.exe" if self.windows else "tolvan_sj"
        self.wine_prefix = wine_prefix

    def path(self, path):
        """A path as the program under test names it: Wine sees the Linux root as drive Z:."""
        return "Z:" + path.replace("/", "\\") if self.windows else path

    def command(self, program, *args):
        return (["wine", program] if self.windows else [program]) + list(args)

    def env(self, extra=None):
        env = dict(os.environ)
        if self.windows:
            env.update(WINEDEBUG="-all", LANG=self.locale, LC_ALL=self.locale)
            if self.wine_prefix:
                env["WINEPREFIX"] = self.wine_prefix
        env.update(extra or {})
        return env

    def app_data(self, data_home):
        """The user's application-data folder that the updater stages in."""
        if not self.windows:
            return data_home
        found = glob.glob(os.path.join(self.wine_prefix or os.environ["WINEPREFIX"], "drive_c", "users", "*",
                                       "AppData", "Roaming"))
        found = [f for f in found if "/Public/" not in f]
        return found[0]

    def end_process(self, pid, inside=None):
        """Ends a process that a test started indirectly, by its id: a Windows process id of
        this prefix, or a Linux one whose executable lies inside the folder given (an id
        that was reused meanwhile is left alone)."""
        if self.windows:
            subprocess.run(["wine", "taskkill", "/f", "/pid", str(pid)], env=self.env(),
                           capture_output=True)
            return
        try:
            if inside and not os.readlink("/proc/%d/exe" % pid).startswith(inside):
                return
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass

    def set_registry(self, key, value, data):
        subprocess.run(["wine", "reg", "add", key, "/ve" if value is None else "/v", *(
            [] if value is None else [value]), "/d", data, "/f"], env=self.env(),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


class Server:
    """The suite's test HTTP server, serving root on 127.0.0.1."""

    def __init__(self, server_script, root, work, max_seconds=600, log=None):
        """max_seconds bounds the server's life, so that a test that dies leaves none behind;
        log (work/requests.log unless given) receives each request's head as it came (see
        requests_for)."""
        port_file = os.path.join(work, "ports")
        self.request_log = log or os.path.join(work, "requests.log")
        self.process = subprocess.Popen(
            [sys.executable, server_script, "--root", root, "--port-file", port_file,
             "--max-seconds", str(max_seconds), "--log", self.request_log],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(lambda: os.path.exists(port_file), 20):
            raise RuntimeError("the test server did not start")
        with open(port_file) as f:
            ports = dict(line.split("=") for line in f.read().split())
        self.base = "http://127.0.0.1:%s" % ports["http"]

    def requests_for(self, path):
        """How many requests for path ("/new.exe") the server has had."""
        try:
            heads = read_bytes(self.request_log)
        except OSError:
            return 0
        return heads.count(b"GET %s HTTP/" % path.encode())

    def served(self, resource):
        """The body bytes the server has sent for its /range or /slow resource id, once it
        has stopped writing an answer whose client has gone (it notices at its next write)."""
        count = lambda: int(urllib.request.urlopen(
            "%s/served?id=%s" % (self.base, resource), timeout=10).read())
        last = count()
        for _ in range(20):
            time.sleep(1.2)
            now, last = last, count()
            if now == last:
                break
        return last

    def stop(self):
        self.process.kill()
        self.process.wait()


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def visible_boxes(title=BOX_TITLE):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                           capture_output=True, text=True).stdout.split()
    return found


def all_visible_windows():
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""],
                          capture_output=True, text=True).stdout.split()


def visible_size(window):
    """(width, height) of a window as the X server maps it."""
    shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                           capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in shell.split() if "=" in line)
    return int(values.get("WIDTH", "0")), int(values.get("HEIGHT", "0"))


def window_exists(window):
    return subprocess.run(["xdotool", "getwindowname", window], capture_output=True).returncode == 0


def window_owner(window):
    """The process id the window names as its owner, or None."""
    found = subprocess.run(["xdotool", "getwindowpid", window], capture_output=True, text=True)
    return found.stdout.strip() if found.returncode == 0 else None


def screenshot(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run("xwd -root -silent | convert xwd:- '%s'" % path, shell=True, check=False)


def close_box(window, title=BOX_TITLE, key="Return"):
    """Presses key (Return: the default button; several keys with blanks between them) on the
    box, as a user answers it; a box that ignores it is closed. The X server hands a new
    client the ids of one that has gone, so the updater's next box may come up under the same
    window id at once: a window of another owner is that box, not this one still open."""
    owner = window_owner(window)
    if subprocess.run(["xdotool", "windowfocus", "--sync", window], capture_output=True).returncode == 0:
        subprocess.run(["xdotool", "key", "--clearmodifiers", *key.split()], capture_output=True)

    def answered():
        return (not window_exists(window) or window not in visible_boxes(title) or
                (owner is not None and window_owner(window) != owner))

    if not wait_until(answered, 5):
        subprocess.run(["xdotool", "windowclose", window], capture_output=True)
        wait_until(lambda: not window_exists(window), 5)


def log_lines(path):
    """The lines of a sample program's log, none when it is not there yet."""
    try:
        return read_bytes(path).decode(errors="replace").split("\n")[:-1]
    except OSError:
        return []


def end_started(platform, processes, work):
    """Ends the processes started, and every sample program that logged its id under work:
    the new build that the updater started is no child of ours."""
    for process in processes:
        if process.poll() is None:
            process.kill()
            process.wait()
    for root, _, files in os.walk(work):
        if "sample_app.log" in files:
            for line in log_lines(os.path.join(root, "sample_app.log")):
                if " pid " in line:
                    platform.end_process(int(line.rsplit(" ", 1)[1]), work)
