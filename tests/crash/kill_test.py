#!/usr/bin/env python3
"""Kills the real updater in the middle of a whole update, over and over, and checks after each
kill that the program it replaces is whole and starts, and that a second run finishes the
update and leaves nothing of the updater's own behind.

    kill_test.py --platform posix --tracer T ...     kill at the entry of each call that
                                                      changes a file, in order (natively)
    kill_test.py --platform win32 --runs K ...       kill at K moments evenly spread over the
                                                      time between the notice and the end

Common arguments: --updater U --writer W --app-v1 A --app-v2 B --server S. Prints the number
of kills and of targets found broken, and exits non-zero if any target was broken or any
second run failed.
"""
import argparse
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from run_support import Platform, Server, close_box, read_bytes, visible_boxes, wait_until  # noqa: E402

ARGS = None
# Beside the target, only these may stay: the program and its log. In the staging folder, the
# update lock (a file the kernel unlocks however the updater ends).
KEPT_BESIDE = {"sample_app.log"}
# The lock file and the run log stay in the staging folder by design.
KEPT_STAGED_SUFFIX = (".lock", ".log")


def sha256(path):
    try:
        return hashlib.sha256(read_bytes(path)).hexdigest()
    except OSError:
        return None


class Run:
    """One updater folder with the old build in place, a job for the new one, and a staging
    folder of its own, so that each kill starts from the same disk."""

    def __init__(self, platform, work, name, base_url):
        self.platform = platform
        self.folder = os.path.join(work, name, "updater")
        self.data_home = os.path.join(work, name, "data")
        os.makedirs(self.folder)
        os.makedirs(self.data_home)
        self.target_name = "crash%d" % os.getpid()
        self.target = os.path.join(self.folder, self.target_name + ".exe")
        self.url = base_url + "/new.exe"
        self.updater = os.path.join(self.folder, platform.updater_name)
        shutil.copy2(ARGS.app_v1, self.target)
        os.chmod(self.target, 0o755)
        self.put_job()

    def put_job(self):
        if not os.path.exists(self.updater):
            shutil.copy2(ARGS.updater, self.updater)
        if not os.path.exists(os.path.join(self.folder, "tolvan_sj.ini")):
            subprocess.run(self.platform.command(ARGS.writer, "write", self.folder, "--url", self.url,
                                                 "--name", self.target_name, "--show", "Crash 2.0"),
                           env=self.platform.env(), check=True, stdout=subprocess.DEVNULL)

    def env(self):
        return self.platform.env({"XDG_DATA_HOME": self.data_home})

    def start(self, prefix=()):
        return subprocess.Popen(list(prefix) + self.platform.command(self.updater), cwd=self.folder,
                                env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start_old_instance(self):
        log = os.path.join(self.folder, "sample_app.log")
        before = len(log_lines(log))
        subprocess.Popen(self.platform.command(self.target), cwd=self.folder, env=self.platform.env(),
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return wait_until(lambda: len(log_lines(log)) > before, 30)

    def staging(self):
        return os.path.join(self.platform.app_data(self.data_home), "tolvan")

    def end_programs(self):
        """Ends every sample program started in this folder, by the id that each one logs."""
        for line in log_lines(os.path.join(self.folder, "sample_app.log")):
            if " pid " in line:
                self.platform.end_process(int(line.rsplit(" ", 1)[1]), self.folder)

    def target_state(self):
        """'old' or 'new' when the target is one whole build that starts and says so, else what
        is wrong with it."""
        digest = sha256(self.target)
        build = {sha256(ARGS.app_v1): "old", sha256(ARGS.app_v2): "new"}.get(digest)
        if build is None:
            return "not a whole build (%s)" % ("absent" if digest is None else "sha256 " + digest[:12])
        try:
            out = subprocess.run(self.platform.command(self.target, "--version"), capture_output=True,
                                 env=self.platform.env(), timeout=60).stdout
        except subprocess.TimeoutExpired:
            return "%s build that does not answer --version" % build
        expected = b"v1" if build == "old" else b"v2"
        return build if expected in out else "%s build that does not start (%r)" % (build, out[:40])

    def leftovers(self):
        beside = [n for n in os.listdir(self.folder)
                  if n not in KEPT_BESIDE and n != os.path.basename(self.target)]
        staged = []
        if os.path.isdir(self.staging()):
            # Only this run's target: under Wine the staging folder is the prefix's, shared
            # with the other tests' runs.
            staged = [n for n in os.listdir(self.staging())
                      if n.startswith(self.target_name + "-") and not n.endswith(KEPT_STAGED_SUFFIX)]
        return beside + ["staging/" + n for n in staged]


def log_lines(path):
    try:
        return read_bytes(path).decode(errors="replace").split("\n")[:-1]
    except OSError:
        return []


def drive(process, until, limit=120):
    """Closes each box the run shows, as a user would, until until() holds or the process ends.
    Gives whether until() held."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if until():
            return True
        if process.poll() is not None:
            return until()
        shown = visible_boxes()
        if shown:
            close_box(shown[0])
        else:
            time.sleep(0.02)
    return False


def end(process):
    if process.poll() is None:
        process.kill()
    process.wait()


def rerun(run):
    """A second, untraced run after the kill: it must finish the update and clean up."""
    run.put_job()
    process = run.start()
    finished = drive(process, lambda: False, limit=240) or process.poll() is not None
    end(process)
    problems = []
    if not finished:
        problems.append("the second run did not end")
    state = run.target_state()
    if state != "new":
        problems.append("after the second run the target is %s" % state)
    gone = lambda: not os.path.exists(run.updater) and not os.path.exists(
        os.path.join(run.folder, "tolvan_sj.ini"))
    wait_until(lambda: gone() and not run.leftovers(), 30)
    if run.leftovers():
        problems.append("left behind: %s" % ", ".join(sorted(run.leftovers())))
    return problems


def calls_of_a_clean_run(work, base):
    """The calls that change a file, in order, of one whole update under the tracer."""
    run = Run(Platform(ARGS.platform), work, "listing", base)
    listing = os.path.join(work, "calls.txt")
    run.start_old_instance()
    process = run.start([ARGS.tracer, "--list", listing, "--"])
    drive(process, lambda: False, limit=240)
    end(process)
    run.end_programs()
    if run.target_state() != "new":
        sys.exit("the clean run under the tracer did not update the target: %s" % run.target_state())
    with open(listing) as f:
        return [line.rstrip("\n").split("\t", 1)[1] for line in f if line.strip()]


def kill_at_each_call(work, base):
    calls = calls_of_a_clean_run(work, base)
    print("a clean run makes %d calls that change files:" % len(calls))
    for n, call in enumerate(calls, 1):
        print("  %2d %s" % (n, call))
    kills, broken, failed = 0, [], []
    # A line appended to the run log changes nothing the user runs: kills there would only
    # repeat the kill at the step before it, at the cost of a whole run each.
    for n in range(1, len(calls) + 1):
        if calls[n - 1].endswith(".log"):
            continue
        run = Run(Platform(ARGS.platform), work, "kill%d" % n, base)
        run.start_old_instance()
        report = os.path.join(work, "frozen%d" % n)
        tracer = subprocess.Popen([ARGS.tracer, "--freeze", str(n), "--report", report, "--"] +
                                  run.platform.command(run.updater), cwd=run.folder, env=run.env(),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        reached = drive(tracer, lambda: os.path.exists(report) and read_bytes(report).endswith(b"\n"))
        if not reached:
            end(tracer)
            run.end_programs()
            failed.append("call %d (%s): the run never reached it" % (n, calls[n - 1]))
            continue
        _, pid, _, frozen = read_bytes(report).decode(errors="replace").rstrip("\n").split(" ", 3)
        os.kill(int(pid), signal.SIGKILL)
        kills += 1
        if not wait_until(lambda: tracer.poll() is not None, 20):
            end(tracer)
        run.end_programs()
        state = run.target_state()
        line = "kill %2d at %-70s target %s" % (n, frozen, state)
        if state not in ("old", "new"):
            broken.append(line)
        problems = rerun(run)
        run.end_programs()
        failed += ["kill %d at %s: %s" % (n, frozen, p) for p in problems]
        print(line + ("; second run: " + "; ".join(problems) if problems else "; second run completes"))
        sys.stdout.flush()
    return kills, broken, failed


def kill_at_moments(work, base):
    """Kills at evenly spread delays after the notice is closed, over the last second of the
    ending and the swap up to the updater's end: the first run, untouched, gives when the
    target changed and when the updater ended (the thousand passes of ending come first and
    take most of the time)."""
    platform = Platform(ARGS.platform)
    probe = Run(platform, work, "timing", base)
    probe.start_old_instance()
    process = probe.start()
    new_digest = sha256(ARGS.app_v2)
    moments = {}
    deadline = time.monotonic() + 240
    while process.poll() is None and time.monotonic() < deadline:
        shown = visible_boxes()
        if shown and "closed" not in moments:
            close_box(shown[0])
            moments["closed"] = time.monotonic()
        if "closed" in moments and "swapped" not in moments and sha256(probe.target) == new_digest:
            moments["swapped"] = time.monotonic()
        time.sleep(0.02)
    ended = time.monotonic()
    end(process)
    probe.end_programs()
    if probe.target_state() != "new" or "swapped" not in moments:
        sys.exit("the timing run did not update the target: %s" % probe.target_state())
    swapped, ended = moments["swapped"] - moments["closed"], ended - moments["closed"]
    first = max(0.0, swapped - 1.0)
    print("after the notice's close: target swapped at %.2f s, updater ended at %.2f s" % (swapped, ended))
    kills, broken, failed, seen = 0, [], [], {"old": 0, "new": 0}
    for k in range(ARGS.runs):
        delay = first + (ended - first) * (k + 0.5) / ARGS.runs
        run = Run(platform, work, "moment%d" % k, base)
        run.start_old_instance()
        process = run.start()
        if not drive(process, lambda: bool(visible_boxes()), limit=120):
            end(process)
            run.end_programs()
            failed.append("run %d: no notice" % k)
            continue
        close_box(visible_boxes()[0])
        time.sleep(delay)
        killed_alive = process.poll() is None
        end(process)
        kills += killed_alive
        run.end_programs()
        state = run.target_state()
        seen[state] = seen.get(state, 0) + 1
        line = "kill %2d at %.2f s%s: target %s" % (k, delay, "" if killed_alive else " (already ended)", state)
        if state not in ("old", "new"):
            broken.append(line)
        problems = rerun(run)
        run.end_programs()
        failed += ["run %d: %s" % (k, p) for p in problems]
        print(line + ("; second run: " + "; ".join(problems) if problems else "; second run completes"))
        sys.stdout.flush()
    print("targets found old: %d, new: %d" % (seen["old"], seen["new"]))
    return kills, broken, failed


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--platform", "--updater", "--writer", "--app-v1", "--app-v2", "--server"):
        parser.add_argument(option, required=True)
    parser.add_argument("--tracer")
    parser.add_argument("--runs", type=int, default=50)
    ARGS = parser.parse_args()
    # The runs start programs from folders of their own.
    for option in ("updater", "writer", "app_v1", "app_v2", "server", "tracer"):
        if getattr(ARGS, option):
            setattr(ARGS, option, os.path.abspath(getattr(ARGS, option)))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    work = tempfile.mkdtemp(prefix="tsj-kill-")
    served = os.path.join(work, "served")
    os.makedirs(served)
    shutil.copy2(ARGS.app_v2, os.path.join(served, "new.exe"))
    # Fifty runs under Wine take longer than an end-to-end test's server lives.
    server = Server(ARGS.server, served, work, max_seconds=7200)
    try:
        kills, broken, failed = (kill_at_each_call if ARGS.tracer else kill_at_moments)(work, server.base)
    finally:
        server.stop()
        shutil.rmtree(work, True)
    for line in broken + failed:
        print("FAULT: " + line)
    print("kills: %d, targets found broken: %d, second runs that failed: %d" % (kills, len(broken), len(failed)))
    return 1 if broken or failed or kills == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
