#!/usr/bin/env python3
"""Whole runs of a feed job: the keyed updater fetches a release feed made by
`tolvan_sj_job release`, and installs the build it names, finishes quietly, or refuses it.
The runs are laid out, driven and checked as in e2e_test.py.

    e2e_feed_test.py <e2e_test.py's options> --plain-updater P --signing-key K
                     --other-key O --release-tool R [unittest args]

--updater is the build with the test key, --plain-updater the one without a key; the keys
are the private halves. --release-tool is the platform's tolvan_sj_job, which makes the
feeds (under Wine, the Windows tool).
"""
import argparse
import os
import signal
import socket
import stat
import subprocess
import sys
import time
import unittest

import e2e_test
from run_support import read_bytes, write_bytes

ARGS = None


class FeedE2E(e2e_test.E2E):
    def updater_folder(self, name="updater", program=None):
        folder = super().updater_folder(name)
        updater = os.path.join(folder, self.platform.updater_name)
        os.remove(updater)
        write_bytes(updater, read_bytes(program or ARGS.updater))
        os.chmod(updater, 0o755)
        return folder

    def release(self, name, build=None, version="2.0.4", key=None, extra=()):
        """Serves the build and a feed of it made by the publishing tool; gives the feed's
        address and its bytes."""
        build_url = self.serve("app-%s.exe" % version, self.new_build() if build is None else build)
        built = os.path.join(self.served, "app-%s.exe" % version)
        out = os.path.join(self.served, name)
        path = self.platform.path
        # Under Wine the Windows tool signs, given the text in the GBK of a Chinese system.
        show = ("Sample App %s 新版" % version).encode("gbk" if self.platform.windows else "utf-8")
        subprocess.run(self.platform.command(ARGS.release_tool, "release", "--key", path(key or ARGS.signing_key),
                                             "--build", path(built), "--url", build_url, "--version", version,
                                             "--show", show, "--out", path(out), *extra),
                       env=self.platform.env(), check=True)
        return self.base() + "/" + name, read_bytes(out)

    def write_feed_job(self, folder, feed_url, running="2.0.3"):
        subprocess.run(self.platform.command(ARGS.writer, "write", folder, "--feed", feed_url, "--version",
                                             running, "--name", self.target), env=self.platform.env(),
                       check=True, stdout=subprocess.DEVNULL)

    def run_feed_job(self, name, feed_url, running="2.0.3", program=None):
        """One run in a folder of its own with the old build running; gives the result word,
        the boxes shown, the old program's process and the target's path."""
        folder = self.updater_folder(name, program)
        old = self.put_old_build(folder)
        running_old = self.start_old_instance(old)
        self.write_feed_job(folder, feed_url, running)
        code, boxes = self.run_updater(folder)
        self.assertEqual(code, 0)
        self.assertFalse(os.path.exists(os.path.join(folder, "tolvan_sj.ini")))
        return self.status()[0], boxes, running_old, old

    def assert_refused(self, name, feed_url, word, running="2.0.3", program=None):
        """A feed job that ends before the notice: its word in the log, no box whatever the
        cause (the user can act on none of them), the old program untouched."""
        got, boxes, running_old, old = self.run_feed_job(name, feed_url, running, program)
        self.assertEqual(got, word, name)
        self.assertEqual(boxes, 0, "%s: no box before the notice" % name)
        self.assertIsNone(running_old.poll(), "%s: the old program keeps running" % name)
        self.assertEqual(read_bytes(old), read_bytes(ARGS.app_v1), name)
        self.assertFalse(os.path.exists(self.staged(".exe", os.path.join(self.work, name))), name)

    def test_NewerVersionInTheFeedIsInstalledWithTheFeedsText(self):
        feed_url, _ = self.release("app.feed")
        helpers = None
        shown = os.path.join(self.work, "shown.txt")
        if not self.platform.windows:
            # A zenity of the test's own takes the notice, so that its text can be read.
            bin_dir = os.path.join(self.work, "bin")
            os.makedirs(bin_dir)
            fake = os.path.join(bin_dir, "zenity")
            with open(fake, "w") as f:
                f.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" >>'%s'\n" % shown)
            os.chmod(fake, os.stat(fake).st_mode | stat.S_IEXEC)
            helpers = (bin_dir,)
        folder = self.updater_folder("newer")
        old = self.put_old_build(folder)
        instance = self.start_old_instance(old)
        self.write_feed_job(folder, feed_url)
        shot = os.path.join(ARGS.artifacts, "feed-notice-%s.png" % self.platform.name)
        code, boxes = self.run_updater(folder, on_box=lambda n: e2e_test.screenshot(shot), helpers=helpers)
        self.assertEqual(code, 0)
        self.assert_instances_replaced(folder, old, [instance], self.new_build())
        self.assertEqual(self.status(), ("updated", 0))
        log = read_bytes(os.path.join(self.staging(), self.target + ".log")).decode(errors="replace")
        self.assertRegex(log, r", running 2\.0\.3[, ]")
        self.assertRegex(log, r" release 2\.0\.3 -> 2\.0\.4, published \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC, "
                              r"rollout draw \d+ against share 100 \[")
        if self.platform.windows:
            self.assertEqual(boxes, 1)
        else:
            self.assertIn("Sample App 2.0.4 新版", read_bytes(shown).decode())

    def test_SameOrOlderVersionFinishesQuietly(self):
        feed_url, _ = self.release("app.feed")
        for running in ("2.0.4", "2.0.4.0", "2.1"):
            with self.subTest(running):
                self.assert_refused("at-" + running, feed_url, "up_to_date", running=running)

    def test_FeedsThatAreNotThePublishersCurrentOneAreRefused(self):
        good_url, good = self.release("good.feed")
        changed = good.replace(b"version=2.0.4", b"version=2.0.5", 1)
        self.assertNotEqual(changed, good)
        cases = {
            "changed": (self.serve("changed.feed", changed), "feed_bad_signature"),
            "other-key": (self.release("other.feed", key=ARGS.other_key)[0], "feed_bad_signature"),
            "expired": (self.release("expired.feed", extra=["--expires-days", "0"])[0], "feed_expired"),
            "too-large": (self.serve("large.feed", good + b"notes=" + b"x" * 70000 + b"\n"), "feed_failed"),
            "endless": (self.base() + "/bytes?n=4000000000&mode=close", "feed_failed"),
        }
        for name, (url, word) in cases.items():
            with self.subTest(name):
                started = time.monotonic()
                self.assert_refused(name, url, word)
                self.assertLess(time.monotonic() - started, 60, "refused within the feed's bounds")
        with self.subTest("unkeyed updater"):
            self.assert_refused("unkeyed", good_url, "feed_unsigned", program=ARGS.plain_updater)

    def test_OfflineLaunchEndsQuietly(self):
        with socket.socket() as s:  # a port that nothing listens on: the server is down
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        self.assert_refused("offline", "http://127.0.0.1:%d/app.feed" % port, "feed_failed")

    def test_LastWeeksFeedServedAfterThisWeeksIsRefused(self):
        _, last_week = self.release("last-week.feed")
        time.sleep(1.1)  # the tool stamps the feed with the second it is made
        this_week_url, _ = self.release("this-week.feed")
        folder_name = "replayed"
        # This week's feed names what runs already: accepted, nothing to install.
        self.assertEqual(self.run_feed_job(folder_name, this_week_url, running="2.0.4")[:2], ("up_to_date", 0))
        self.end_started()
        # The first run's self-removal goes on after it exits: an updater put in the folder
        # before it has ended would be deleted under the second run.
        self.assert_updater_gone(os.path.join(self.work, folder_name))
        write_bytes(os.path.join(self.served, "this-week.feed"), last_week)
        self.assert_refused(folder_name, this_week_url, "feed_replayed")

    def test_BuildLongerThanTheFeedSaysIsRefused(self):
        feed_url, _ = self.release("app.feed")
        build = os.path.join(self.served, "app-2.0.4.exe")
        write_bytes(build, read_bytes(build) + b"\0" * 4096)
        self.assert_refused("longer", feed_url, "download_failed")

    def test_RolloutOfNoneIsNotYetAndOfAllUpdates(self):
        none_url, _ = self.release("none.feed", extra=["--rollout", "0"])
        self.assert_refused("none", none_url, "not_yet")
        all_url, _ = self.release("all.feed", extra=["--rollout", "100"])
        got, boxes, instance, old = self.run_feed_job("all", all_url)
        self.assertEqual((got, boxes), ("updated", 1))
        self.assert_instances_replaced(os.path.join(self.work, "all"), old, [instance], self.new_build())


# Only this file's scenarios: the inherited ones are e2e_test.py's to run.
for _name in [n for n in dir(e2e_test.E2E) if n.startswith("test_")]:
    setattr(FeedE2E, _name, None)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--platform", "--updater", "--writer", "--app-v1", "--app-v2", "--server", "--artifacts",
                   "--plain-updater", "--signing-key", "--other-key", "--release-tool"):
        parser.add_argument(option, required=True)
    parser.add_argument("--holder")
    parser.add_argument("--browser")
    parser.add_argument("--titled")
    parser.add_argument("--box-text")
    ARGS, rest = parser.parse_known_args()
    e2e_test.ARGS = ARGS
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
