#!/usr/bin/env python3
"""Times whole updates of the sample application with the real updater and prints, for each,
the job's start to the ready notice, the notice's close to the new build's first line in its
log (the first thing it does), the updater's peak memory, and 1000 bare passes over the
process table measured right after on the same machine, with the ratio of the two; then the
same build fetched alone, by a process that does nothing but this platform's fetch, from the
same server, with the ratio of start -> notice to it.

    whole_update.py --platform win32|posix --updater U --writer W --app-v1 A --app-v2 B
                    --server S --bare B --fetch F [--idle N ...] [--pad-mb M] [--runs R]

--idle starts N idle copies of the old build (from another folder, under another name) beside
what already runs; --pad-mb makes the served build that many MiB larger, zeros after its image.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from run_support import Platform, Server, end_started, log_lines, read_bytes, visible_boxes, wait_until  # noqa: E402


def high_water_kib(pid):
    """The process's peak resident memory so far (under Wine the process is the updater, with
    Wine's own libraries in it); the peak of its message box's program is not counted."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Run:
    def __init__(self, args, platform, work):
        self.args, self.platform, self.work = args, platform, work
        self.started = []

    def start(self, path, *extra, env=None):
        process = subprocess.Popen(self.platform.command(path, *extra), cwd=os.path.dirname(path),
                                   env=self.platform.env(env), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.started.append(process)
        return process

    def start_idle(self, count):
        folder = os.path.join(self.work, "idle")
        os.makedirs(folder)
        program = os.path.join(folder, "idler.exe")
        shutil.copy2(self.args.app_v1, program)
        os.chmod(program, 0o755)
        log = os.path.join(folder, "sample_app.log")
        for _ in range(count):
            self.start(program)
        if not wait_until(lambda: len(log_lines(log)) >= count, 120):
            raise RuntimeError("the idle processes did not start")

    def end_all(self):
        end_started(self.platform, self.started, self.work)

    def update(self, server, pad_mb):
        folder = os.path.join(self.work, "updater")
        os.makedirs(folder)
        updater = os.path.join(folder, self.platform.updater_name)
        shutil.copy2(self.args.updater, updater)
        target = "bench%d" % os.getpid()
        old = os.path.join(folder, target + ".exe")
        shutil.copy2(self.args.app_v1, old)
        os.chmod(old, 0o755)
        log = os.path.join(folder, "sample_app.log")
        self.start(old)
        if not wait_until(lambda: len(log_lines(log)) >= 1, 60):
            raise RuntimeError("the old build did not start")
        build = read_bytes(self.args.app_v2) + bytes(pad_mb * 1024 * 1024)
        with open(os.path.join(server.root, "new.exe"), "wb") as f:
            f.write(build)
        subprocess.run(self.platform.command(
            self.args.writer, "write", folder, "--url", server.base + "/new.exe", "--name", target,
            "--show", "Bench", "--sha256", hashlib.sha256(build).hexdigest()),
            env=self.platform.env(), check=True, stdout=subprocess.DEVNULL)
        data = os.path.join(self.work, "data")
        os.makedirs(data)
        started = time.monotonic()
        updater_process = self.start(updater, env={"XDG_DATA_HOME": data})
        peak = [0]
        boxes = []

        def notice_shown():
            peak[0] = max(peak[0], high_water_kib(updater_process.pid))
            boxes[:] = visible_boxes()
            return boxes or updater_process.poll() is not None

        wait_until(notice_shown, 600, 0.005)
        if not boxes:
            logs = [os.path.join(r, f) for r, _, fs in os.walk(self.work) for f in fs if f == "tolvan_sj.log"]
            raise RuntimeError("the updater ended without a notice: %s"
                               % (read_bytes(logs[0]).decode(errors="replace") if logs else "no log"))
        to_notice = time.monotonic() - started
        subprocess.run(["xdotool", "windowfocus", "--sync", boxes[0]], capture_output=True)
        closed = time.time()
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], capture_output=True)
        def new_build_runs():
            peak[0] = max(peak[0], high_water_kib(updater_process.pid))
            return any("started v2" in l for l in log_lines(log))

        if not wait_until(new_build_runs, 600, 0.005):
            raise RuntimeError("the new build did not start")
        to_new = os.stat(log).st_mtime - closed
        wait_until(lambda: updater_process.poll() is not None or
                   peak.__setitem__(0, max(peak[0], high_water_kib(updater_process.pid))), 60, 0.005)
        return to_notice, to_new, peak[0] / 1024.0, len(build) / 1048576.0


def fetch_alone(args, platform, server):
    """Wall time of a process that only fetches the served build, as the updater's start ->
    notice is of a process that starts, fetches and checks."""
    started = time.monotonic()
    out = subprocess.run(platform.command(args.fetch, "ours", server.base + "/new.exe"), env=platform.env(),
                         capture_output=True, text=True, check=True).stdout
    took = time.monotonic() - started
    return took if int(out.split()[1]) > 0 else float("nan")


def bare_passes(args, platform):
    out = subprocess.run(platform.command(args.bare, "--bare"), env=platform.env(), capture_output=True,
                         text=True, check=True).stdout
    return float(out.split()[0])


def main():
    parser = argparse.ArgumentParser()
    for name in ("platform", "updater", "writer", "app_v1", "app_v2", "server", "bare", "fetch"):
        parser.add_argument("--" + name.replace("_", "-"), dest=name, required=True)
    parser.add_argument("--idle", type=int, nargs="+", default=[0])
    parser.add_argument("--pad-mb", type=int, default=0)
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()
    platform = Platform(args.platform)
    for idle in args.idle:
        for _ in range(args.runs):
            work = tempfile.mkdtemp(prefix="tsj-bench-update-")
            run = Run(args, platform, work)
            served = os.path.join(work, "served")
            os.makedirs(served)
            server = Server(args.server, served, work)
            server.root = served
            try:
                run.start_idle(idle)
                to_notice, to_new, peak, body = run.update(server, args.pad_mb)
                bare = bare_passes(args, platform) / 1000.0
                fetch = fetch_alone(args, platform, server)
                print("%s whole update, %d idle processes started, build %.1f MiB: start -> notice %.2f s, "
                      "notice closed -> new build running %.2f s, 1000 bare passes %.2f s, "
                      "ratio %.3f, updater peak %.1f MiB (peak - build %.1f MiB), fetch alone %.2f s, "
                      "start -> notice / fetch %.2f"
                      % (platform.name, idle, body, to_notice, to_new, bare, to_new / bare, peak, peak - body,
                         fetch, to_notice / fetch),
                      flush=True)
            finally:
                server.stop()
                run.end_all()
                shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
