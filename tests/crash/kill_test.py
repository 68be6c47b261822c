#!/usr/bin/env python3
"""Kills the real updater in the middle of a whole update, over and over, and checks after each
kill that the program it replaces is whole and starts, and that a second run finishes the
update and leaves nothing of the updater's own behind.

    kill_test.py --platform posix --tracer T ...     kill at the entry of each call that
                                                      changes a file, in order (natively)
    kill_test.py --platform win32 --runs K ...       kill at K moments of the replacement
                                                      (under Wine), each timed from a line
                                                      of that run's own log

    kill_test.py --wait-kills K --start silent ...    kill at K moments spread over the wait
                                                      for a confirmation that never comes

    kill_test.py ... --set-v1 D1 --set-v2 D2 --release-tool R --signing-key K
                                                      the same for a feed job whose feed names
                                                      a build of several files (the sample
                                                      set's versions in D1 and D2; --updater
                                                      the build with the key's public half):
                                                      after each kill the user starts the
                                                      program, which hands a swap cut short to
                                                      the updater, and no start may meet a mix

Common arguments: --updater U --writer W --app-v1 A --app-v2 B --server S. With --later the
notice is answered Later (natively), and the user quits the old program once the updater
waits for it. With --start HOW
(confirm, exit3, silent) the job asks the new build to confirm its start within
--healthy-seconds, and the new build starts as HOW says: a confirmed start, or the way back to
the old build after an exit at once or the whole wait.
--jobs J runs J kills side by side (default 3); under Wine also --need N (the fewest kills
that must meet a live updater; default five sixths of the runs). Prints the number of kills and of targets found
broken, and exits non-zero if any target was broken, any second run failed, or too few kills
met a live updater.
"""
import argparse
import concurrent.futures
import hashlib
import os
import re
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from run_support import (BOX_TITLE, Platform, Server, close_box, read_bytes, visible_boxes,  # noqa: E402
                         wait_until)
from set_builds import SampleSet, digest, folder_tree, lay_out, release_folder, with_folders  # noqa: E402

ARGS = None
# Beside the target, only these may stay: the program and its log. In the staging folder, the
# update lock (a file the kernel unlocks however the updater ends).
KEPT_BESIDE = {"sample_app.log"}
# The lock file and the run log stay in the staging folder by design.
KEPT_STAGED_SUFFIX = (".lock", ".log")
# A feed job's record of the feeds it accepted, and the list of the files a set installed
# (whose next release may drop some), stay too.
KEPT_STAGED_SET_SUFFIX = (".feed", ".files")
FEEDS = {}
FEEDS_LOCK = threading.Lock()


def set_feed(platform, base_url, target_name, build):
    """The address of a feed of build, published by the release tool, for the runs of
    target_name (the program's file name is part of the set)."""
    with FEEDS_LOCK:
        if target_name not in FEEDS:
            upload = os.path.join(ARGS.served, target_name)
            lay_out(upload, build)
            release_folder(platform, ARGS.release_tool, ARGS.signing_key, upload,
                           "%s/%s/" % (base_url, target_name), "2.0", upload + ".feed")
            FEEDS[target_name] = "%s/%s.feed" % (base_url, target_name)
        return FEEDS[target_name]


def sha256(path):
    try:
        return hashlib.sha256(read_bytes(path)).hexdigest()
    except OSError:
        return None


class Run:
    """One updater folder with the old build in place, a job for the new one, and a staging
    folder of its own, so that each kill starts from the same disk."""

    def __init__(self, platform, work, name, base_url, target_name=None):
        self.platform = platform
        self.folder = os.path.join(work, name, "updater")
        self.data_home = os.path.join(work, name, "data")
        os.makedirs(self.folder)
        os.makedirs(self.data_home)
        self.target_name = target_name or "crash%d" % os.getpid()
        self.target = os.path.join(self.folder, self.target_name + ".exe")
        self.url = base_url + "/new.exe"
        self.updater = os.path.join(self.folder, platform.updater_name)
        if ARGS.set_v1:
            self.sample = SampleSet(platform, [ARGS.set_v1, ARGS.set_v2])
            self.builds = {"old": self.sample.build(1, self.target_name), "new": self.sample.build(2, self.target_name)}
            self.feed_url = set_feed(platform, base_url, self.target_name, self.builds["new"])
            lay_out(self.folder, self.builds["old"])
        else:
            shutil.copy2(ARGS.app_v1, self.target)
            os.chmod(self.target, 0o755)
        self.put_job()

    def put_job(self):
        if not os.path.exists(self.updater):
            shutil.copy2(ARGS.updater, self.updater)
        if ARGS.set_v1 and not os.path.exists(os.path.join(self.folder, "tolvan_sj.ini")):
            subprocess.run(self.platform.command(ARGS.writer, "write", self.folder, "--feed", self.feed_url,
                                                 "--version", "1.0", "--name", self.target_name),
                           env=self.platform.env(), check=True, stdout=subprocess.DEVNULL)
        if not os.path.exists(os.path.join(self.folder, "tolvan_sj.ini")):
            healthy = ["--healthy-seconds", str(ARGS.healthy_seconds)] if ARGS.start else []
            subprocess.run(self.platform.command(ARGS.writer, "write", self.folder, "--url", self.url,
                                                 "--name", self.target_name, "--show", "Crash 2.0", *healthy),
                           env=self.platform.env(), check=True, stdout=subprocess.DEVNULL)

    def env(self):
        # How the new build starts; the old build put back ignores it.
        return self.platform.env({"XDG_DATA_HOME": self.data_home, "SAMPLE_V2_START": ARGS.start or "",
                                  "SAMPLE_FEED_URL": getattr(self, "feed_url", "")})

    def start(self, prefix=()):
        return subprocess.Popen(list(prefix) + self.platform.command(self.updater), cwd=self.folder,
                                env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start_old_instance(self):
        log = os.path.join(self.folder, "sample_app.log")
        before = len(log_lines(log))
        subprocess.Popen(self.platform.command(self.target), cwd=self.folder, env=self.env(),
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return wait_until(lambda: len(log_lines(log)) > before, 30)

    def staging(self):
        return os.path.join(self.platform.app_data(self.data_home), "tolvan")

    def log(self):
        return RunLog(os.path.join(self.staging(), self.target_name + ".log"))

    def end_programs(self):
        """Ends every sample program started in this folder, by the id that each one logs."""
        for line in log_lines(os.path.join(self.folder, "sample_app.log")):
            if " pid " in line:
                self.platform.end_process(int(line.rsplit(" ", 1)[1]), self.folder)

    def target_state(self):
        """'old' or 'new' when the target is one whole build that starts and says so, else what
        is wrong with it."""
        if ARGS.set_v1:
            return self.set_state()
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

    def set_state(self, files_only=False):
        """For a set: 'old' or 'new' when the folder holds exactly that build (with
        files_only, when the set's files are those of one build, whatever else lies beside
        them) and its program starts with it, else what is wrong."""
        # The updater's own files go by the end of each run, which leftovers() checks.
        tree = folder_tree(self.folder, ignore=KEPT_BESIDE | {self.platform.updater_name, "tolvan_sj.ini", "killself.bat"})
        found = files_of = None
        for build, files in self.builds.items():
            if all(tree.get(path) == digest(data) for path, data in files.items()):
                files_of = build
            if tree == with_folders(files) or (files_only and files_of == build):
                found = build
        if found is None and files_of is not None:
            beside = sorted(set(tree) - set(with_folders(self.builds[files_of])))
            return "the %s build with %s beside it" % (files_of, ", ".join(beside))
        if found is None:
            old, new = with_folders(self.builds["old"]), with_folders(self.builds["new"])
            parts = []
            for p in sorted(set(tree) | set(new) | set(old)):
                got = tree.get(p)
                if got is not None and got == new.get(p) == old.get(p):
                    continue
                parts.append("%s %s" % (p, "absent" if got is None else "new" if got == new.get(p) else
                                        "old" if got == old.get(p) else "of neither build" if p in new else "extra"))
            return "a mix (%s)" % ", ".join(parts)
        version = 1 if found == "old" else 2
        try:
            out = subprocess.run(self.platform.command(self.target, "--version"), capture_output=True,
                                 env=self.platform.env(), timeout=60).stdout.decode(errors="replace").strip()
        except subprocess.TimeoutExpired:
            return "%s build that does not answer --version" % found
        wanted = SampleSet.started_line(version, version, version, version)[len("started "):]
        return found if out == wanted else "%s build that starts as %r" % (found, out[:60])

    def leftovers(self):
        if ARGS.set_v1:
            known = with_folders(self.builds["old"]).keys() | with_folders(self.builds["new"]).keys()
            beside = [p for p in folder_tree(self.folder, ignore=KEPT_BESIDE) if p not in known]
        else:
            beside = [n for n in os.listdir(self.folder)
                      if n not in KEPT_BESIDE and n != os.path.basename(self.target)]
        staged = []
        if os.path.isdir(self.staging()):
            # Only this run's target: under Wine the staging folder is the prefix's, shared
            # with the other tests' runs.
            staged = [n for n in os.listdir(self.staging())
                      if n.startswith(self.target_name + "-") and not n.endswith(
                          KEPT_STAGED_SUFFIX + (KEPT_STAGED_SET_SUFFIX if ARGS.set_v1 else ()))]
        return beside + ["staging/" + n for n in staged]


def log_lines(path):
    try:
        return read_bytes(path).decode(errors="replace").split("\n")[:-1]
    except OSError:
        return []


class RunLog:
    """The lines that one run appends to its log, each with the moment this test saw it. The
    updater writes a line as each step ends, so the lines are the run's own clock, whatever
    the load makes of its speed."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.rest = b""
        self.lines = []  # (moment seen, step, details)
        self.poll()
        # Only what comes from now on belongs to the run that is about to start.
        self.lines = []

    def poll(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return
        self.offset += len(data)
        now = time.monotonic()
        *whole, self.rest = (self.rest + data).split(b"\n")
        for line in whole:
            # "YYYY-MM-DD HH:MM:SS step details [tag]", the folder's tag last
            text = re.sub(r" \[[0-9a-f]{8}\]$", "", line.decode(errors="replace").rstrip("\r"))
            parts = text.split(" ", 3)
            if len(parts) >= 3:
                self.lines.append((now, parts[2], parts[3] if len(parts) > 3 else ""))

    def seen(self, step):
        """When the first line of step was seen, or None."""
        return next((at for at, s, _ in self.lines if s == step), None)

    def summary(self):
        return " / ".join("%s %s" % (s, d) for _, s, d in self.lines) or "nothing"

    def result(self):
        """The run's result word, or None before its result line."""
        words = [d for _, s, d in self.lines if s == "result"]
        return words[-1] if words else None


def boxes_of(process):
    """The boxes a run shows. Under Wine, only those of the updater's own process: runs side
    by side share the display. Natively a helper program shows them, so all of them."""
    if ARGS.platform != "win32" or process.pid is None:
        return visible_boxes()
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(process.pid), "--name", BOX_TITLE],
                          capture_output=True, text=True).stdout.split()


# Natively a box is closed by focusing it and pressing Return wherever the focus is: kills run
# side by side take turns, or one's Return could land on another's box and leave its own to
# be closed by force, which a box helper takes for no answer and shows the box again.
BOX_TURN = threading.Lock()


def press_return(window):
    """Under Wine without waiting for the box to go: Wine unmaps a closed box only seconds
    later, and the run's log tells sooner whether it was closed."""
    if ARGS.platform == "win32":
        subprocess.run(["xdotool", "windowfocus", window], capture_output=True)
        subprocess.run(["xdotool", "key", "--window", window, "Return"], capture_output=True)
    else:
        with BOX_TURN:
            close_box(window, key="Escape" if ARGS.later else "Return")


def quits_when_asked_to_wait(run):
    """With --later, the user's side once the updater waits for the program to close: they quit
    it (the test ends the old instance), once. Without, nothing."""
    done = []

    def poll():
        if ARGS.later and not done and " later " in read_text(os.path.join(run.staging(), run.target_name + ".log")):
            done.append(True)
            run.end_programs()
    return poll


def read_text(path):
    try:
        return read_bytes(path).decode(errors="replace")
    except OSError:
        return ""


def drive(process, until, limit=120, user=None):
    """Closes each box the run shows, as a user would, until until() holds or the process ends.
    Gives whether until() held. Looks for boxes only now and then, and for the end every
    millisecond, so that the moment after it returns is the end's. user, when given, is called
    as often as the boxes are looked for: the user's other acts."""
    deadline = time.monotonic() + limit
    pressed, looked = {}, 0.0
    while time.monotonic() < deadline:
        if until():
            return True
        if process.poll() is not None:
            return until()
        now = time.monotonic()
        if now - looked > 0.05:
            looked = now
            if user:
                user()
            waiting = [w for w in boxes_of(process) if now - pressed.get(w, -10) > 5]
            if waiting:
                press_return(waiting[0])
                pressed[waiting[0]] = now
        time.sleep(0.001)
    return False


def end(process):
    if process.poll() is None:
        process.kill()
    process.wait()


def rerun(run, stretches=None):
    """A second, untraced run after the kill: it must finish the update and clean up. Under
    Wine, how long its stretches took goes to stretches."""
    run.put_job()
    log = run.log()
    if ARGS.platform == "win32":
        process, _ = start_through_notice(run, log)
        # After the notice a box comes only after a failure's result line: until then, and to
        # the end after success, the run is followed without pauses to look for boxes, so
        # that each line is seen when it is written and the stretches measured are the run's.
        watch(process, log, "result")
        if log.result() == "updated":
            watch(process, log, None)
    else:
        process = run.start()

    def follow_log():
        log.poll()
        return False

    finished = drive(process, follow_log, limit=240) or process.poll() is not None
    ended = time.monotonic()
    end(process)
    problems = []
    if not finished:
        problems.append("the second run did not end")
    state = run.target_state()
    log.poll()
    # A new build that never confirms is never kept, also when a kill cut its wait: the second
    # run finishes that wait first and gives the old build back. A confirmed start stays, and
    # a kill between the swap and the confirmation counts as no confirmation.
    wanted = {None: {("new", "updated")}, "confirm": {("new", "updated"), ("old", "rolled_back")}}.get(
        ARGS.start, {("old", "rolled_back")})
    if state not in {s for s, _ in wanted}:
        problems.append("after the second run the target is %s (its log: %s)" % (state, log.summary()))
    elif (state, log.result()) not in wanted:
        # A target that was new already proves nothing: the second run itself must install.
        problems.append("the second run ended with %s (its log: %s)" % (log.result(), log.summary()))
    elif stretches and finished:
        stretches.add(timeline(log, ended))
    gone = lambda: not os.path.exists(run.updater) and not os.path.exists(
        os.path.join(run.folder, "tolvan_sj.ini"))
    wait_until(lambda: gone() and not run.leftovers(), 30)
    if run.leftovers():
        problems.append("left behind: %s" % ", ".join(sorted(run.leftovers())))
    return problems


def started_lines(run):
    return [line for line in log_lines(os.path.join(run.folder, "sample_app.log")) if line.startswith("started ")]


def whole_starts(run):
    """The starts of the program that met one build's files, for a set: every start logs what
    it loaded."""
    whole = {SampleSet.started_line(v, v, v, v) for v in (1, 2)}
    return [line for line in started_lines(run) if line.rsplit(" pid ", 1)[0] not in whole]


class Elsewhere:
    """A process that this test did not start, such as the updater that a program started: no
    id to tell its boxes by, and its end seen otherwise."""
    pid = None

    @staticmethod
    def poll():
        return None


def user_starts_the_program(run):
    """After a kill in a set's run: the user starts the program, as at any time. It hands a
    swap cut short to the updater (which then runs with the program's own job) or goes on;
    either way no start may meet a mix, and after a handed-over run the folder holds exactly
    one build. Gives (what the program did, the problems found)."""
    log = os.path.join(run.folder, "sample_app.log")
    before = len(log_lines(log))
    program = subprocess.Popen(run.platform.command(run.target), cwd=run.folder, env=run.env(),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_until(lambda: len(log_lines(log)) > before, 60):
        end(program)
        return "never logged its start", ["the program started after the kill logged nothing"]
    first = log_lines(log)[before]
    problems = []
    if first.startswith("swap pending"):
        handed = "handed the swap over (%s)" % first.split(": ", 1)[1].rsplit(" pid ", 1)[0]
        # The updater it started is no child of this test: its end is seen by its files going.
        gone = lambda: not any(os.path.exists(os.path.join(run.folder, name))
                               for name in (run.platform.updater_name, "tolvan_sj.ini", "killself.bat"))
        if not drive(Elsewhere(), gone, limit=240):
            problems.append("the updater that the program started did not end")
        state = run.set_state()
        if state not in ("old", "new"):
            problems.append("after the run the program started, the folder holds %s" % state)
    else:
        handed = "went on"
        if program.poll() is not None:
            problems.append("the program ended at once without a pending swap")
    problems += ["a start met a mix: %s" % line for line in whole_starts(run)]
    run.end_programs()
    end(program)
    return handed, problems


def calls_of_a_clean_run(work, base):
    """The calls that change a file, in order, of one whole update under the tracer."""
    run = Run(Platform(ARGS.platform), work, "listing", base)
    listing = os.path.join(work, "calls.txt")
    run.start_old_instance()
    process = run.start([ARGS.tracer, "--list", listing, "--"])
    drive(process, lambda: False, limit=240, user=quits_when_asked_to_wait(run))
    end(process)
    run.end_programs()
    if run.target_state() != ("old" if ARGS.start == "exit3" else "new"):
        sys.exit("the clean run under the tracer did not update the target: %s" % run.target_state())
    with open(listing) as f:
        return [line.rstrip("\n").split("\t", 1)[1] for line in f if line.strip()]


def kill_at_each_call(work, base):
    calls = calls_of_a_clean_run(work, base)
    print("a clean run makes %d calls that change files:" % len(calls))
    for n, call in enumerate(calls, 1):
        print("  %2d %s" % (n, call))
    kills, broken, failed = 0, [], []
    # With --start, the calls before the old build is kept are a plain run's, which the run
    # without it kills at already.
    first = next((n for n, call in enumerate(calls, 1) if ".tolvan_old" in call), 1) if ARGS.start else 1
    # A line appended to the run log changes nothing the user runs: kills there would only
    # repeat the kill at the step before it, at the cost of a whole run each.
    wanted = [n for n in range(first, len(calls) + 1) if not calls[n - 1].endswith(".log")]
    # Each kill has folders, a staging folder and a report of its own; most of a run is spent
    # waiting on the programs, so runs side by side take a fraction of the time in a row.
    with concurrent.futures.ThreadPoolExecutor(max(1, ARGS.jobs)) as pool:
        outcomes = list(pool.map(lambda n: kill_at_call(work, base, calls, n), wanted))
    for killed, line, is_broken, problems in outcomes:
        kills += killed
        if is_broken:
            broken.append(line)
        failed += problems
        print(line)
    return kills, broken, failed


def kill_at_call(work, base, calls, n):
    """One run frozen at the entry of its nth call and killed there, then a second run. Gives
    (kills, the line that reports it, whether the target was broken, the problems found)."""
    run = Run(Platform(ARGS.platform), work, "kill%d" % n, base)
    run.start_old_instance()
    report = os.path.join(work, "frozen%d" % n)
    tracer = subprocess.Popen([ARGS.tracer, "--freeze", str(n), "--report", report, "--"] +
                              run.platform.command(run.updater), cwd=run.folder, env=run.env(),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    reached = drive(tracer, lambda: os.path.exists(report) and read_bytes(report).endswith(b"\n"),
                    user=quits_when_asked_to_wait(run))
    if not reached:
        end(tracer)
        run.end_programs()
        problem = "call %d (%s): the run never reached it" % (n, calls[n - 1])
        return 0, "kill %2d never reached" % n, False, [problem]
    _, pid, _, frozen = read_bytes(report).decode(errors="replace").rstrip("\n").split(" ", 3)
    os.kill(int(pid), signal.SIGKILL)
    if not wait_until(lambda: tracer.poll() is not None, 20):
        end(tracer)
    run.end_programs()
    state = run.target_state()
    line = "kill %2d at %-70s target %s" % (n, frozen, state)
    broken = state not in ("old", "new")
    if ARGS.set_v1:
        # Mid-swap the folder holds a mix by design, kept in the journal; what counts is
        # that nobody runs with it and that the next run leaves one build.
        handed, problems = user_starts_the_program(run)
        broken = bool(problems)
        line += "; program %s, then folder %s" % (handed, run.set_state(files_only=True))
        # The next launch's check: it installs what is not in place yet, and takes away the
        # job and the updater that a kill at their removal left.
        if run.set_state() != "new" or not wait_until(lambda: not run.leftovers(), 5):
            problems += rerun(run)
    else:
        problems = rerun(run)
    run.end_programs()
    line += "; second run: " + "; ".join(problems) if problems else "; second run completes"
    return 1, line, broken, ["kill %d at %s: %s" % (n, frozen, p) for p in problems]


def kill_in_the_wait(work, base):
    """Kills natively at moments spread over the wait for a confirmation that never comes, or
    with --later over the first seconds of the wait for the program to close (which the user
    never closes here): the tracer's file calls meet either only at its ends, and most of a
    killed run's chances are in it."""
    kills, broken, failed = 0, [], []
    for k in range(ARGS.wait_kills):
        share = (k + 0.5) / ARGS.wait_kills
        run = Run(Platform(ARGS.platform), work, "wait%d" % k, base)
        run.start_old_instance()
        log = run.log()
        process = run.start()

        def in_place():
            log.poll()
            if ARGS.later:
                return any(s == "later" for _, s, d in log.lines)
            return any(s == "swap" and d.startswith("the new build is in place") for _, s, d in log.lines)

        if not drive(process, in_place):
            end(process)
            run.end_programs()
            failed.append("wait kill %d: the run never swapped (its log: %s)" % (k, log.summary()))
            continue
        time.sleep(share * ARGS.healthy_seconds)
        live = process.poll() is None
        end(process)
        kills += live
        # The user quits the program only now: the second run installs at once.
        if ARGS.later:
            run.end_programs()
        # The new build that the killed run started runs on, as it would for the user.
        state = run.target_state()
        problems = rerun(run)
        run.end_programs()
        line = "wait kill %d at %.2f of the wait (%s): target %s; second run %s" % (
            k, share, "killed a live updater" if live else "the updater had ended", state,
            "; ".join(problems) if problems else "completes")
        print(line)
        if state not in ("old", "new"):
            broken.append(line)
        failed += ["wait kill %d: %s" % (k, p) for p in problems]
    return kills, broken, failed


# The stretches of a whole run after its notice, each opened by a line of the run's log and
# closed by the next one (or by the updater's end): the thousand passes that end the old
# program; the last look at the new build and the one rename over the target; and what
# follows (the new build started, the job file deleted, the updater's removal handed on).
# A kill is timed from the line that opens its stretch in that same run, so the seconds that
# the passes take under Wine, which vary with the load, do not decide where it lands.
PHASES = (("ending", "notice", "end"), ("swap", "end", "swap"), ("finish", "swap", None))
# Shares of the runs: the passes change nothing after their first, while the rename and its
# neighbours are where a kill could leave a target half made.
PHASE_SHARES = (1, 2, 2)
NOTICE_WAIT = 120
NOTICE_TURN = threading.Lock()
RUN_WAIT = 240


class Stretches:
    """How long each stretch lasted in the latest whole runs: the untouched runs first, then
    every second run, so that a kill's moment, a share of the stretch, suits the load the run
    is made under (the passes alone took from 7 to 40 s here as the machine's load changed).
    The share is of the median; of the last stretch, of the shortest, since a kill past the
    updater's end meets nothing."""

    KEPT = 5

    def __init__(self):
        self.lock = threading.Lock()
        self.recent = [[] for _ in PHASES]

    def add(self, durations):
        if durations is None:
            return
        with self.lock:
            for recent, duration in zip(self.recent, durations):
                recent[:] = (recent + [duration])[-self.KEPT:]

    def span(self, phase):
        with self.lock:
            recent = sorted(self.recent[phase])
        return recent[0] if phase == len(PHASES) - 1 else recent[len(recent) // 2]


def timeline(log, ended):
    """How long each stretch of a whole run took, from its log and the moment it ended; None
    when a line is missing."""
    marks = [log.seen(opening) for _, opening, _ in PHASES] + [ended]
    if None in marks:
        return None
    return [b - a for a, b in zip(marks, marks[1:])]


def windows_of(process):
    found = subprocess.run(["xdotool", "search", "--pid", str(process.pid)], capture_output=True,
                           text=True).stdout.split()
    named = [subprocess.run(["xdotool", "getwindowname", w], capture_output=True, text=True).stdout.strip()
             for w in found]
    return ", ".join("%s %r" % pair for pair in zip(found, named)) or "none"


def watch(process, log, step, limit=RUN_WAIT):
    """Follows the run until its log shows step (gives when it was seen) or the updater ends
    (gives None). The short pause keeps the moment seen within a millisecond of the write."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        log.poll()
        seen = log.seen(step) if step else None
        if seen is not None or process.poll() is not None:
            return seen
        time.sleep(0.0005)
    return None


def through_notice(process, log):
    """Waits for the run's ready notice and closes it as a user would. Gives None once the
    run has logged the close, else what happened instead. A key that seems lost is sent
    again, but a box is never destroyed from outside: its program would wait on it for ever."""
    deadline = time.monotonic() + NOTICE_WAIT
    pressed, presses = None, 0
    while True:
        log.poll()
        closed = [d for _, s, d in log.lines if s == "notice"]
        if closed:
            return None if closed[0].startswith("shown") else "the notice %s; its log: %s" % (closed[0], log.summary())
        if process.poll() is not None:
            return "the updater ended (exit code %s) before its notice was closed; its log: %s" % (
                process.returncode, log.summary())
        now = time.monotonic()
        if now > deadline:
            return "no notice closed after %d s (Return sent %d times); its log: %s; windows of its process: %s" % (
                NOTICE_WAIT, presses, log.summary(), windows_of(process))
        if pressed is None or now - pressed > 5:
            shown = boxes_of(process)
            if shown:
                press_return(shown[0])
                pressed, presses = now, presses + 1
        time.sleep(0.0005 if pressed else 0.02)


def start_through_notice(run, log):
    """Starts the updater and closes its notice. Under Wine a key reaches whichever box is in
    front, not the window it is sent to, so one run at a time goes from its start to its
    notice's close."""
    with NOTICE_TURN:
        process = run.start()
        return process, through_notice(process, log)


def sleep_until(moment):
    while True:
        left = moment - time.monotonic()
        if left <= 0:
            return
        time.sleep(min(left, 0.001))


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def untouched_run(platform, work, base, label):
    """One whole run, not killed: how long its stretches took, and the name that the process
    the kills will signal goes by."""
    run = Run(platform, work, label, base, "crash%d_%s" % (os.getpid(), label))
    run.start_old_instance()
    log = run.log()
    process, problem = start_through_notice(run, log)
    name = process_name(process.pid)
    watch(process, log, None)
    ended = time.monotonic()
    end(process)
    run.end_programs()
    state = run.target_state()
    durations = timeline(log, ended)
    if problem or state != ("old" if ARGS.start in ("exit3", "silent") else "new") or durations is None:
        sys.exit("the untouched run %s did not update the target as it should (target %s): %s" % (
            label, state, problem or log.summary()))
    return durations, name


def kill_once(platform, work, base, number, phase, share, stretches):
    """A whole run killed at share of its phase after the line that opens it, then judged and
    run again."""
    name, opening, _ = PHASES[phase]
    run = Run(platform, work, "moment%d" % number, base, "crash%d_%d" % (os.getpid(), number))
    run.start_old_instance()
    log = run.log()
    process, problem = start_through_notice(run, log)
    outcome = {"number": number, "phase": name, "opening": opening, "share": share, "delay": None}
    if problem:
        end(process)
        run.end_programs()
        outcome["problems"] = ["no notice: " + problem]
        return outcome
    opened = watch(process, log, opening)
    if opened is not None:
        outcome["delay"] = share * stretches.span(phase)
        sleep_until(opened + outcome["delay"])
    if process.poll() is None:
        os.kill(process.pid, signal.SIGKILL)
    process.wait()
    # The status tells what the signal met: an updater that had ended by itself exits 0.
    outcome["live"] = process.returncode == -signal.SIGKILL
    outcome["missed"] = "" if opened is not None else " before its %s line came (its log: %s)" % (
        opening, log.summary())
    run.end_programs()
    outcome["half_started"] = end_half_started(run)
    outcome["state"] = run.target_state()
    outcome["problems"] = []
    if ARGS.set_v1:
        # As natively: the user starts the program before any updater runs again.
        outcome["after_kill"] = outcome["state"]
        with NOTICE_TURN:
            outcome["program"], outcome["problems"] = user_starts_the_program(run)
        outcome["broken"] = bool(outcome["problems"])
        outcome["state"] = run.set_state(files_only=True)
        if run.set_state() == "new" and wait_until(lambda: not run.leftovers(), 5):
            run.end_programs()
            return outcome
    outcome["problems"] += rerun(run, stretches)
    run.end_programs()
    return outcome


def end_half_started(run):
    """Ends the copies of the target that the killed updater was starting, and gives how many
    there were. Under Wine a process whose creator is killed inside CreateProcess waits for
    ever before its first instruction (one thread, blocked on its server's answer) and holds
    the target, so that a later run can neither end it (its module path cannot be read yet)
    nor replace the target. Found by its command line, the target's own path in this run's
    folder."""
    windows_path = ("Z:" + run.target.replace("/", "\\")).lower()

    def copies():
        found = []
        for entry in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    program = f.read().split(b"\0")[0].decode(errors="replace")
            except OSError:
                continue
            if program.lower() == windows_path:
                found.append(int(entry))
        return found

    # The copies that were ended by their logged id a moment ago may take a while to go.
    wait_until(lambda: not copies(), 2)
    left = copies()
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return len(left)


def wine_prefixes(count):
    """A Wine prefix for each run side by side, each with a persistent server of its own, so
    that the runs do not queue for one server: the environment's, and copies of it beside it
    that later invocations reuse."""
    main = os.environ["WINEPREFIX"]
    prefixes = [main] + ["%s-crash%d" % (main, n) for n in range(1, count)]
    for prefix in prefixes[1:]:
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            shutil.rmtree(prefix, True)
            shutil.copytree(main, prefix, symlinks=True)
        subprocess.run(["wineserver", "-p"], env=dict(os.environ, WINEPREFIX=prefix), check=True)
    return prefixes


def stop_wine_prefixes(prefixes):
    for prefix in prefixes[1:]:
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix), capture_output=True)


def describe(o):
    """One line for one killed run."""
    if o["delay"] is None:
        head = "run %2d %-6s %4.2f of it: " % (o["number"], o["phase"], o["share"])
    else:
        head = "run %2d %-6s %4.2f of it, %9.2f ms after its %-6s line: " % (
            o["number"], o["phase"], o["share"], o["delay"] * 1000, o["opening"])
    if "state" not in o:
        return head + "; ".join(o["problems"])
    whole = o["state"] in ("old", "new") and not o.get("broken")
    return head + "%s%s; target %s%s%s; second run %s" % (
        "killed a live updater" if o["live"] else "the updater had ended", o["missed"],
        o["state"] + " build, starts" if o["state"] in ("old", "new") else o["state"],
        "; program, started with the folder %s after the kill, %s" % (o["after_kill"], o["program"])
        if "program" in o else "",
        "; %d half-started new build ended" % o["half_started"] if o["half_started"] else "",
        "; ".join(o["problems"]) if o["problems"] else "completes")


def as_completed_or_cancelled(futures):
    """The futures as they complete; when the test is stopped, the runs not begun are dropped
    instead of waited for."""
    try:
        yield from concurrent.futures.as_completed(futures)
    except BaseException:
        for future in futures:
            future.cancel()
        raise


def kill_at_moments(work, base):
    """Kills at moments evenly spread over each stretch of the replacement, the stretches
    measured by untouched runs made side by side as the kills will be, and then by every
    second run."""
    jobs = max(1, ARGS.jobs)
    prefixes = wine_prefixes(jobs)
    try:
        return kill_in_prefixes(work, base, [Platform(ARGS.platform, p) for p in prefixes])
    finally:
        stop_wine_prefixes(prefixes)


def kill_in_prefixes(work, base, platforms):
    jobs = len(platforms)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        timed = list(pool.map(lambda n: untouched_run(platforms[n], work, base, "timing%d" % n), range(jobs)))
    names = sorted({name for _, name in timed})
    if names != [platforms[0].updater_name]:
        sys.exit("the process signalled would not be the updater itself: %s" % ", ".join(names))
    stretches = Stretches()
    for durations, _ in timed:
        stretches.add(durations)
        print("untouched run, %d side by side: %s" % (jobs, ", ".join(
            "%s %.1f ms" % (phase[0], d * 1000) for phase, d in zip(PHASES, durations))))
    counts = [ARGS.runs * share // sum(PHASE_SHARES) for share in PHASE_SHARES]
    counts[-1] += ARGS.runs - sum(counts)
    # Interleaved, so that a change of load in the middle falls on every stretch alike.
    order = sorted((k * len(PHASES) + p, (p, (k + 0.5) / counts[p]))
                   for p in range(len(PHASES)) for k in range(counts[p]))
    tasks = [task for _, task in order]
    print("%d runs: %s; each killed at its share of the stretch, %d side by side" % (
        len(tasks), ", ".join("%d in %s" % (c, phase[0]) for c, phase in zip(counts, PHASES)), jobs))
    sys.stdout.flush()

    free = queue.Queue()
    for platform in platforms:
        free.put(platform)

    def one(number, phase, share):
        platform = free.get()
        try:
            return kill_once(platform, work, base, number, phase, share, stretches)
        finally:
            free.put(platform)

    totals = {phase[0]: {"runs": 0, "live": 0, "old": 0, "new": 0, "broken": 0} for phase in PHASES}
    kills, broken, failed, unkilled, failed_reruns, half_started = 0, [], [], 0, 0, 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        futures = [pool.submit(one, n, p, share) for n, (p, share) in enumerate(tasks)]
        for future in as_completed_or_cancelled(futures):
            o = future.result()
            row = totals[o["phase"]]
            row["runs"] += 1
            line = describe(o)
            print(line)
            sys.stdout.flush()
            failed += ["run %d: %s" % (o["number"], p) for p in o["problems"]]
            if "state" not in o:
                unkilled += 1
                continue
            failed_reruns += bool(o["problems"])
            half_started += bool(o["half_started"])
            kills += o["live"]
            row["live"] += o["live"]
            whole = o["state"] in ("old", "new") and not o.get("broken")
            row[o["state"] if whole else "broken"] += 1
            if not whole:
                broken.append(line)
    for phase in PHASES:
        row = totals[phase[0]]
        print("%-6s runs %2d, live kills %2d, target old %2d, new %2d, broken %d" % (
            phase[0], row["runs"], row["live"], row["old"], row["new"], row["broken"]))
    print("runs: %d, live kills: %d, targets found broken: %d, failed second runs: %d, runs without a kill: %d, "
          "kills that left a half-started new build: %d" % (len(tasks), kills, len(broken), failed_reruns, unkilled,
                                                            half_started))
    return kills, broken, failed


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--platform", "--updater", "--writer", "--app-v1", "--app-v2", "--server"):
        parser.add_argument(option, required=True)
    parser.add_argument("--tracer")
    parser.add_argument("--runs", type=int, default=60)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--need", type=int)
    parser.add_argument("--start", choices=("confirm", "exit3", "silent"))
    parser.add_argument("--later", action="store_true")
    parser.add_argument("--wait-kills", type=int, default=0)
    parser.add_argument("--healthy-seconds", type=int, default=5)
    for option in ("--set-v1", "--set-v2", "--release-tool", "--signing-key"):
        parser.add_argument(option)
    ARGS = parser.parse_args()
    if ARGS.need is None:
        ARGS.need = ARGS.wait_kills or (1 if ARGS.tracer else max(1, ARGS.runs * 5 // 6))
    # The kills are timed to the millisecond by threads that wait on each other's turn.
    sys.setswitchinterval(0.0005)
    # The runs start programs from folders of their own.
    for option in ("updater", "writer", "app_v1", "app_v2", "server", "tracer", "set_v1", "set_v2",
                   "release_tool", "signing_key"):
        if getattr(ARGS, option):
            setattr(ARGS, option, os.path.abspath(getattr(ARGS, option)))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    work = tempfile.mkdtemp(prefix="tsj-kill-")
    served = ARGS.served = os.path.join(work, "served")
    os.makedirs(served)
    shutil.copy2(ARGS.app_v2, os.path.join(served, "new.exe"))
    # Fifty runs under Wine take longer than an end-to-end test's server lives.
    server = Server(ARGS.server, served, work, max_seconds=7200)
    try:
        kill = kill_in_the_wait if ARGS.wait_kills else kill_at_each_call if ARGS.tracer else kill_at_moments
        kills, broken, failed = kill(work, server.base)
    finally:
        server.stop()
        shutil.rmtree(work, True)
    for line in broken + failed:
        print("FAULT: " + line)
    print("kills: %d, targets found broken: %d, second runs that failed: %d" % (kills, len(broken), len(failed)))
    if kills < ARGS.need:
        print("FAULT: %d kills met a live updater, %d wanted" % (kills, ARGS.need))
    return 1 if broken or failed or kills < ARGS.need else 0


if __name__ == "__main__":
    sys.exit(main())
