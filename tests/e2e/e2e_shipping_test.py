#!/usr/bin/env python3
"""Whole runs of README's shipping recipe, under Wine and natively: an application that
carries the updater (a resource on Windows, its bytes on Linux) writes it out before each
update, so that every build can update to the next.

    e2e_shipping_test.py --platform win32|posix --updater U --app-v1 A --app-v2 B --app-v3 C
                         --server S --writer W [unittest args]
"""
import argparse
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from run_support import Platform, Server, close_box, read_bytes, visible_boxes, wait_until

ARGS = None


class Shipping(unittest.TestCase):
    def setUp(self):
        self.platform = Platform(ARGS.platform)
        self.work = tempfile.mkdtemp(prefix="tsj-ship-")
        # The Linux port's staging folder, inside the test's own.
        self.env = self.platform.env({"XDG_DATA_HOME": os.path.join(self.work, "data")})
        self.addCleanup(shutil.rmtree, self.work, True)
        self.folder = os.path.join(self.work, "My App")
        self.served = os.path.join(self.work, "served")
        for folder in (self.folder, self.served):
            os.makedirs(folder)
        self.target = "ship%d" % os.getpid()
        self.app = os.path.join(self.folder, self.target + ".exe")
        self.log = os.path.join(self.folder, "sample_app.log")
        self.updater = os.path.join(self.folder, self.platform.updater_name)
        self.server = Server(ARGS.server, self.served, self.work)
        self.addCleanup(self.server.stop)
        self.started = []
        self.addCleanup(self.end_what_ran)

    def end_what_ran(self):
        """Ends what this test started, and the newest build, by their ids. The newest build
        was started by the updater and is no child of ours, so its Windows id comes from the
        app's log; each older build was ended by the run that replaced it, and its id may
        belong to another process by now."""
        for window in visible_boxes():
            close_box(window)
        for process in self.started:
            if process.poll() is None:
                process.kill()
                process.wait()
        pids = re.findall(rb"pid (\d+)", read_bytes(self.log) if os.path.exists(self.log) else b"")
        if len(pids) > 1:
            self.platform.end_process(int(pids[-1]), self.work)

    def started_lines(self, version):
        data = read_bytes(self.log) if os.path.exists(self.log) else b""
        return [line for line in data.split(b"\n") if line.startswith(b"started " + version.encode())]

    def update_to(self, build_path, version):
        """Has the build now in place update itself to build_path, as an application does,
        and closes the ready notice as its user would."""
        build = read_bytes(build_path)
        name = "%s.exe" % version
        shutil.copy2(build_path, os.path.join(self.served, name))
        self.assertFalse(os.path.exists(self.updater), "the updater is not left from before")
        started = subprocess.run(self.platform.command(self.app, "--update", self.server.base + "/" + name,
                                                       hashlib.sha256(build).hexdigest(), self.target),
                                 cwd=self.folder, env=self.env, timeout=120)
        self.assertEqual(started.returncode, 0, "the application wrote the updater and its job and started it")
        boxes = []
        self.assertTrue(wait_until(lambda: boxes.extend(visible_boxes()) or boxes, 120), "the ready notice")
        self.assertEqual(read_bytes(self.updater), read_bytes(ARGS.updater),
                         "the updater written out is the one the application carries")
        close_box(boxes[0])
        self.assertTrue(wait_until(lambda: read_bytes(self.app) == build, 60), "the new build is in place")
        self.assertTrue(wait_until(lambda: self.started_lines(version), 30), "the new build runs")
        self.assertTrue(wait_until(lambda: not os.path.exists(self.updater), 60), "the updater removed itself")
        self.assertFalse(os.path.exists(os.path.join(self.folder, "tolvan_sj.ini")))

    def test_EachBuildWritesOutItsOwnUpdaterAndUpdatesToTheNext(self):
        shutil.copy2(ARGS.app_v1, self.app)
        first = subprocess.Popen(self.platform.command(self.app), cwd=self.folder, env=self.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.started.append(first)
        self.assertTrue(wait_until(lambda: self.started_lines("v1"), 30), "v1 runs")
        self.update_to(ARGS.app_v2, "v2")
        self.assertTrue(wait_until(lambda: first.poll() is not None, 10), "v1 was ended")
        self.update_to(ARGS.app_v3, "v3")
        self.assertEqual(len(self.started_lines("v2")), 1)

    def test_FirstLaunchOfTheNewBuildChecksAtOnceAndLeavesNothingBehind(self):
        """The new build writes the updater and a feed job and starts it as soon as the updater
        that installed it has started it: its check must wait for that one, not collide."""
        shutil.copy2(ARGS.app_v1, self.app)
        first = subprocess.Popen(self.platform.command(self.app), cwd=self.folder, env=self.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.started.append(first)
        self.assertTrue(wait_until(lambda: self.started_lines("v1"), 30), "v1 runs")
        # The updater that waits for the confirmation is still finishing when the check starts.
        self.env.update(SAMPLE_V2_START="check", SAMPLE_HEALTHY_SECONDS="30")
        self.update_to(ARGS.app_v2, "v2")
        checks = lambda: re.findall(rb"^check (\d+)$", read_bytes(self.log), re.M)
        self.assertTrue(wait_until(checks, 30), "v2 started its check")
        self.assertEqual(checks(), [b"0"], "the header wrote the updater and the job, and started it")
        names = (self.platform.updater_name, "tolvan_sj.ini", "killself.bat", "tolvan_sj.bat")
        left = lambda: [n for n in names if os.path.exists(os.path.join(self.folder, n))]
        self.assertTrue(wait_until(lambda: not left(), 60), "nothing of the updater's is left: %s" % left())
        status = subprocess.run(self.platform.command(ARGS.writer, "status", self.target), env=self.env,
                                capture_output=True, timeout=60)
        lines = status.stdout.decode(errors="replace").splitlines()
        # The check ran after the update had ended, so neither is cut short or busy.
        self.assertEqual(lines[0] if lines else "", "feed_unsigned", lines)
        self.assertIn("last run that did more than check: updated", lines)
        self.assertNotIn("busy", " ".join(lines))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--platform", "--updater", "--app-v1", "--app-v2", "--app-v3", "--server", "--writer"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
