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

    def write_feed_job(self, folder, feed_url, running="2.0.3", extra=()):
        subprocess.run(self.platform.command(ARGS.writer, "write", folder, "--feed", feed_url, "--version",
                                             running, "--name", self.target, *extra), env=self.platform.env(),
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
        notes = os.path.join(self.work, "notes.txt")
        write_bytes(notes, "Faster start.\r\n修复打印崩溃 \\ C:\\temp\r\n".encode())
        path = self.platform.path
        feed_url, _ = self.release("app.feed", extra=["--notes", path(notes)])
        self.assertIn(b"\nnotes=Faster start.\\n", read_bytes(os.path.join(self.served, "app.feed")))
        write_bytes(notes, b"x" * 1025)
        refused = subprocess.run(self.platform.command(
            ARGS.release_tool, "release", "--key", path(ARGS.signing_key), "--build", path(ARGS.app_v2),
            "--url", "http://example.test/b.exe", "--version", "2.0.4", "--notes", path(notes),
            "--out", path(os.path.join(self.work, "refused.feed"))), env=self.platform.env(), capture_output=True)
        self.assertEqual(refused.returncode, 3, "notes longer than the updater takes")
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
        seen = []

        def at_notice(number):
            e2e_test.screenshot(shot)
            if self.platform.windows:
                seen.append(subprocess.run(self.platform.command(ARGS.box_text), capture_output=True,
                                           env=self.platform.env(), timeout=60).stdout.decode("utf-8"))

        code, boxes = self.run_updater(folder, on_box=at_notice, helpers=helpers)
        self.assertEqual(code, 0)
        self.assert_instances_replaced(folder, old, [instance], self.new_build())
        self.assertEqual(self.status(), ("updated", 0))
        notes_shown = "Faster start.\r\n修复打印崩溃 \\ C:\\temp\r\n\r\n"
        log = read_bytes(os.path.join(self.staging(), self.target + ".log")).decode(errors="replace")
        self.assertRegex(log, r", running 2\.0\.3[, ]")
        self.assertRegex(log, r" release 2\.0\.3 -> 2\.0\.4, published \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC, "
                              r"rollout draw \d+ against share 100 \[")
        if self.platform.windows:
            self.assertEqual(boxes, 1)
            self.assertIn(notes_shown, seen[0])
            self.assertIn("Sample App 2.0.4 新版", seen[0])
        else:
            self.assertIn("Sample App 2.0.4 新版", read_bytes(shown).decode())
            self.assertIn(notes_shown.replace("\r\n", "\n"), read_bytes(shown).decode())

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

    def test_WithdrawalAndAnotherChannelAreQuietAndNeverDowngrade(self):
        """Replay is judged per address by publication time; versions against the running build."""
        folder_name = "channels"
        beta_url, _ = self.release("beta.feed", version="2.0.5")
        stable_url, stable_2_0_4 = self.release("stable.feed", version="2.0.4")
        time.sleep(1.1)  # the tool stamps each feed with the second it is made
        _, withdrawal = self.release("stable.feed", version="2.0.3")
        runs = (
            ("beta's 2.0.5 on 2.0.5", beta_url, "2.0.5", "up_to_date"),
            ("stable's 2.0.4 on 2.0.5", stable_url, "2.0.5", "up_to_date"),
            ("stable's 2.0.3, published later, on 2.0.4", stable_url, "2.0.4", "up_to_date"),
            ("beta again on 2.0.5", beta_url, "2.0.5", "up_to_date"),
        )
        served = os.path.join(self.served, "stable.feed")
        write_bytes(served, stable_2_0_4)
        for what, url, running, word in runs:
            with self.subTest(what):
                if what.startswith("stable's 2.0.3"):
                    write_bytes(served, withdrawal)
                self.assertEqual(self.run_feed_job(folder_name, url, running=running)[:2], (word, 0), what)
                self.end_started()
                self.assert_updater_gone(os.path.join(self.work, folder_name))
        # The older stable feed, served again after the withdrawal, is still a replay.
        write_bytes(served, stable_2_0_4)
        self.assert_refused(folder_name, stable_url, "feed_replayed", running="2.0.3")

    def test_ReleaseRolledBackHereIsNotOfferedAgain(self):
        feed_url, _ = self.release("app.feed")
        folder = self.updater_folder("known-bad")
        old = self.put_old_build(folder)
        self.start_old_instance(old)
        self.write_feed_job(folder, feed_url, extra=("--healthy-seconds", "2"))
        code, _ = self.run_updater(folder, extra_env={"SAMPLE_V2_START": "exit3"})
        self.assertEqual(code, 0)
        self.assertEqual(self.status()[0], "rolled_back", self.run_logs())
        self.end_started()
        self.assert_updater_gone(folder)

        # The same feed at the next launch: quiet, nothing fetched but the feed, nothing ended.
        self.updater_folder("known-bad")
        running_old = self.start_old_instance(old)
        self.write_feed_job(folder, feed_url, extra=("--healthy-seconds", "2"))
        code, boxes = self.run_updater(folder, extra_env={"SAMPLE_V2_START": "exit3"})
        self.assertEqual((code, boxes), (0, 0))
        self.assertEqual(self.status()[0], "known_bad", self.run_logs())
        self.assertIn("version 2.0.4 was rolled back here at ", self.run_logs())
        self.assertIsNone(running_old.poll(), "the old program keeps running")
        self.assertEqual(read_bytes(old), read_bytes(ARGS.app_v1))
        self.end_started()
        self.assert_updater_gone(folder)

        # A higher version is offered as usual.
        time.sleep(1.1)
        self.release("app.feed", version="2.0.5")
        self.updater_folder("known-bad")
        self.start_old_instance(old)
        self.write_feed_job(folder, feed_url)
        code, _ = self.run_updater(folder)
        self.assertEqual(code, 0)
        self.assertEqual(self.status()[0], "updated", self.run_logs())

    def test_StagingFallenBackToTheUpdatersFolderTouchesNothing(self):
        if self.platform.windows:
            self.skipTest("the application-data folder of Wine's prefix is shared by the tests")
        feed_url, _ = self.release("app.feed")
        folder = self.updater_folder("fallen-back")
        old = self.put_old_build(folder)
        running_old = self.start_old_instance(old)
        self.write_feed_job(folder, feed_url)
        before = sorted(os.listdir(folder))
        # A data home under a file: no staging folder can be made there.
        blocker = os.path.join(self.work, "not-a-folder")
        write_bytes(blocker, b"")
        code, boxes = self.run_updater(folder, extra_env={"XDG_DATA_HOME": os.path.join(blocker, "data")})
        self.assertEqual((code, boxes), (0, 1))
        self.assert_updater_gone(folder)
        left = sorted(os.listdir(folder))
        self.assertEqual(left, sorted(n for n in before if n not in ("tolvan_sj.ini", self.platform.updater_name)),
                         "no record, lock or log beside the program")
        self.assertIsNone(running_old.poll(), "the old program keeps running")
        self.assertEqual(read_bytes(old), read_bytes(ARGS.app_v1))

    def test_BuildLongerThanTheFeedSaysIsRefused(self):
        feed_url, _ = self.release("app.feed")
        build = os.path.join(self.served, "app-2.0.4.exe")
        write_bytes(build, read_bytes(build) + b"\0" * 4096)
        self.assert_refused("longer", feed_url, "download_failed")

    def test_SkipThisVersionKeepsItAwayWhileAHigherOneIsOffered(self):
        feed_url, _ = self.release("app.feed")
        helpers, key = None, "Tab Tab Return"  # to the third button, as a user tabs to it
        if not self.platform.windows:
            # A zenity of the test's own presses the extra button, as zenity reports it.
            bin_dir = os.path.join(self.work, "bin")
            os.makedirs(bin_dir)
            fake = os.path.join(bin_dir, "zenity")
            with open(fake, "w") as f:
                f.write('#!/bin/sh\nfor a in "$@"; do case "$a" in --extra-button=*) '
                        'printf \'%s\\n\' "${a#--extra-button=}"; exit 1;; esac; done\nexit 0\n')
            os.chmod(fake, os.stat(fake).st_mode | stat.S_IEXEC)
            helpers = (bin_dir,)

        def run(url, key, stand_ins):
            folder = self.updater_folder("skip")
            old = self.put_old_build(folder)
            instance = self.start_old_instance(old)
            self.write_feed_job(folder, url)
            code, boxes = self.run_updater(folder, key=key, helpers=stand_ins)
            self.assertEqual(code, 0)
            self.assert_updater_gone(folder)
            return self.status(folder)[0], boxes, instance, old, folder

        word, _, instance, old, folder = run(feed_url, key, helpers)
        self.assertEqual(word, "skipped", self.run_logs())
        self.assertIsNone(instance.poll(), "the old program keeps running")
        self.assertEqual(read_bytes(old), read_bytes(ARGS.app_v1))
        self.assertFalse(os.path.exists(self.staged(".exe", folder)))
        self.end_started()
        word, boxes, instance, old, _ = run(feed_url, "Return", None)
        self.assertEqual((word, boxes), ("skipped", 0), "quietly, from then on")
        self.assertEqual(self.server.requests_for("/app-2.0.4.exe"), 1, "never fetched again")
        self.end_started()
        time.sleep(1.1)  # the tool stamps the feed with the second it is made
        higher_url, _ = self.release("higher.feed", version="2.0.5")
        word, boxes, instance, old, folder = run(higher_url, "Return", None)
        self.assertEqual((word, boxes if self.platform.windows else 1), ("updated", 1), self.run_logs())
        self.assert_instances_replaced(folder, old, [instance], self.new_build())

    def test_RolloutOfNoneIsNotYetAndOfAllUpdates(self):
        none_url, _ = self.release("none.feed", extra=["--rollout", "0"])
        self.assert_refused("none", none_url, "not_yet")
        all_url, _ = self.release("all.feed", extra=["--rollout", "100"])
        got, boxes, instance, old = self.run_feed_job("all", all_url)
        self.assertEqual((got, boxes), ("updated", 1))
        self.assert_instances_replaced(os.path.join(self.work, "all"), old, [instance], self.new_build())

    def start_nginx(self):
        """nginx serving the served folder, as a CDN's origin would; gives its port and a
        function that reads its log, one tuple a request: status, then the request's
        If-None-Match, If-Modified-Since, Cache-Control and Pragma, then the answer's ETag."""
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        tmp = os.path.join(self.work, "nginx")
        os.makedirs(tmp)
        # Its workers run as another user.
        for folder in (self.work, self.served):
            os.chmod(folder, 0o755)
        conf = os.path.join(tmp, "nginx.conf")
        write_bytes(conf, ("""daemon on;
worker_processes 1;
pid %(tmp)s/nginx.pid;
error_log %(tmp)s/error.log;
events { worker_connections 64; }
http {
  log_format asked '$status|$http_if_none_match|$http_if_modified_since|$http_cache_control|'
                   '$http_pragma|$sent_http_etag';
  access_log %(tmp)s/access.log asked;
  client_body_temp_path %(tmp)s/body;
  proxy_temp_path %(tmp)s/proxy;
  fastcgi_temp_path %(tmp)s/fastcgi;
  uwsgi_temp_path %(tmp)s/uwsgi;
  scgi_temp_path %(tmp)s/scgi;
  server { listen 127.0.0.1:%(port)d; root %(www)s; }
}
""" % {"tmp": tmp, "www": self.served, "port": port}).encode())
        subprocess.run(["nginx", "-c", conf, "-p", tmp], check=True)

        def stop():
            with open(os.path.join(tmp, "nginx.pid")) as f:
                os.kill(int(f.read().strip()), signal.SIGTERM)

        self.addCleanup(stop)

        def requests():
            path = os.path.join(tmp, "access.log")
            for _ in range(100):  # nginx writes its line once the answer is sent
                if os.path.exists(path):
                    break
                time.sleep(0.01)
            with open(path) as f:
                return [tuple(x if x != "-" else "" for x in line.rstrip("\n").split("|")) for line in f]

        return port, requests

    def test_RepeatedCheckIsAnsweredNotModifiedByNginx(self):
        """The feed may come from a cache: no bypass is asked for it, and a repeated check names
        the validator of the feed it accepted. nginx's 304 is judged by the recorded feed: quiet
        on the build it names, asked again whole on an older one (the record names no build)."""
        self.release("app.feed", version="2.0.4")
        port, requests = self.start_nginx()
        feed_url = "http://127.0.0.1:%d/app.feed" % port
        runs = (
            ("first check", "2.0.4", "up_to_date", ["200"]),
            ("repeated check", "2.0.4", "up_to_date", ["304"]),
            ("repeated on an older build", "2.0.3", "updated", ["304", "200"]),
        )
        seen = 0
        for what, running, word, statuses in runs:
            got, boxes, _, _ = self.run_feed_job("cond", feed_url, running=running)
            self.end_started()
            self.assertEqual((got, boxes), (word, 1 if word == "updated" else 0), what + "\n" + self.run_logs())
            asked = requests()[seen:]
            seen += len(asked)
            self.assertEqual([a[0] for a in asked], statuses, what)
            etag = requests()[0][5]
            self.assertTrue(etag, "nginx names its feed")
            for status, if_none_match, if_modified_since, cache_control, pragma, _ in asked:
                self.assertEqual((cache_control, pragma), ("", ""), "%s: no cache bypass" % what)
                self.assertEqual(if_none_match, etag if status == "304" else "", what)
                self.assertEqual(if_modified_since, "", what)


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
