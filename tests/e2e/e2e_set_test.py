#!/usr/bin/env python3
"""Whole runs of a feed job whose feed names a build of several files: the program, two
libraries (DLLs on Windows, shared objects the program loads on Linux) and a data file in a
subfolder, published with `tolvan_sj_job release --folder` and served from the test server.
The runs are laid out, driven and checked as in e2e_test.py.

    e2e_set_test.py <e2e_test.py's options> --signing-key K --release-tool R
                    --set-v1 DIR --set-v2 DIR --set-v3 DIR [unittest args]

--updater is the build with the test key; --set-vN the folders of the sample set's versions.
"""
import os
import re
import shutil
import subprocess

import e2e_test
from run_support import read_bytes, wait_until
from set_builds import EXTRA, SampleSet, folder_tree, lay_out, release_folder, with_folders, with_path


class SetE2E(e2e_test.E2E):
    def setUp(self):
        super().setUp()
        args = e2e_test.ARGS
        self.sample = SampleSet(self.platform, [args.set_v1, args.set_v2, args.set_v3])

    def release(self, name, files, version):
        """The build's folder uploaded as it is (served/name/) and its feed beside it; gives
        the feed's address and bytes."""
        upload = os.path.join(self.served, name)
        lay_out(upload, files)
        feed = os.path.join(self.served, name + ".feed")
        data = release_folder(self.platform, e2e_test.ARGS.release_tool, e2e_test.ARGS.signing_key, upload,
                              "%s/%s/" % (self.base(), name), version, feed)
        return "%s/%s.feed" % (self.base(), name), data

    def installed(self, name, build):
        """A folder of its own with the updater and build laid out; the program started."""
        folder = self.updater_folder(name)
        lay_out(folder, build)
        return folder, self.start_old_instance(self.target_path(folder))

    def run_set_job(self, folder, feed_url, running):
        subprocess.run(self.platform.command(e2e_test.ARGS.writer, "write", folder, "--feed", feed_url, "--version",
                                             running, "--name", self.target), env=self.platform.env(),
                       check=True, stdout=subprocess.DEVNULL)
        code, boxes = self.run_updater(folder)
        self.assertEqual(code, 0)
        self.assert_updater_gone(folder)
        return self.status()[0], boxes

    def fetched(self, release, files):
        return {path: self.server.requests_for("/%s/%s" % (release, path)) for path in files}

    def assert_runs_with(self, folder, line):
        log = os.path.join(folder, "sample_app.log")
        self.assertTrue(wait_until(lambda: any(l.startswith(line + " pid ") for l in self.log_lines(log)), 30),
                        "the new program starts with the new files: %s" % self.log_lines(log))

    def test_SetUpdatesAsOneAndTheNextReleaseFetchesOnlyWhatChanged(self):
        old, new, next_one = (self.sample.build(1, self.target), self.sample.build(2, self.target, extra=True),
                              self.sample.build(3, self.target))
        folder, instance = self.installed("app", old)
        feed_url, _ = self.release("r2", new, "2.0")
        word, boxes = self.run_set_job(folder, feed_url, "1.0")
        self.assertEqual((word, boxes), ("updated", 1), self.run_logs())
        self.assertTrue(wait_until(lambda: instance.poll() is not None, 10), "the old program is ended")
        self.assertEqual(folder_tree(folder), with_folders(new), "exactly the new build, nothing of the updater's")
        self.assert_runs_with(folder, SampleSet.started_line(2, 2, 2, 2))
        self.assertEqual(self.fetched("r2", new), {path: 1 for path in new}, "each file fetched once")

        # The next release changes one library and drops a data file; the new program that
        # the last run started is the one running now.
        self.updater_folder("app")
        feed_url, _ = self.release("r3", next_one, "3.0")
        word, boxes = self.run_set_job(folder, feed_url, "2.0")
        self.assertEqual((word, boxes), ("updated", 1), self.run_logs())
        beta = self.sample.library("set_beta")
        self.assertEqual(self.fetched("r3", next_one), {path: int(path == beta) for path in next_one},
                         "only the changed library is fetched")
        self.assertEqual(self.server.requests_for("/r3/" + EXTRA), 0)
        self.assertEqual(folder_tree(folder), with_folders(next_one), "the dropped file is removed")
        self.assert_runs_with(folder, SampleSet.started_line(2, 2, 3, 2))

    def test_FeedsThatLeaveTheFolderAreRefusedWithNothingWritten(self):
        old, new = self.sample.build(1, self.target), self.sample.build(2, self.target)
        _, good = self.release("r2", new, "2.0")
        outside = os.path.join(self.work, "outside")
        os.makedirs(outside)
        lay_out(outside, {"keep.txt": b"the user's\n", "notes.txt": b"notes 1\n"})
        outside_before = folder_tree(outside)
        alpha = self.sample.library("set_alpha")
        planted = outside.replace(os.sep, "/") + "/x.dll"
        escapes = {
            "up and out": "../outside/x.dll",
            "up and out with backslashes": "..\\outside\\x.dll",
            "in and up twice": "data/../../outside/x.dll",
            "a drive": "C:\\x.dll",
            "a drive with a slash": "C:/x.dll",
            "an absolute path": planted,
        }
        key = e2e_test.ARGS.signing_key
        drive_c = os.path.join(self.platform.wine_prefix or os.environ.get("WINEPREFIX", "/nonexistent"), "drive_c")
        for n, (what, path) in enumerate(escapes.items()):
            with self.subTest(what):
                name = "escape%d" % n
                feed = with_path(good, alpha, path, key)
                folder, instance = self.installed(name, old)
                word, boxes = self.run_set_job(folder, self.serve(name + ".feed", feed), "1.0")
                self.assertEqual((word, boxes), ("feed_failed", 0), self.run_logs())
                self.assertIsNone(instance.poll(), "the old program runs on")
                self.assertEqual(folder_tree(folder), with_folders(old), "nothing written in the folder")
                self.assertFalse(os.path.exists(os.path.join(drive_c, "x.dll")))
        self.assertEqual(self.fetched("r2", new), {path: 0 for path in new}, "no file fetched")

        # A good feed, and a link planted in the application's folder that would lead its
        # writes outside: a folder of the set, and a file of it.
        links = {"a folder": ("data", outside), "a file": (alpha, os.path.join(outside, "keep.txt"))}
        good_url = self.serve("good.feed", good)
        for n, (what, (path, where)) in enumerate(links.items()):
            with self.subTest("a link to " + what):
                folder = os.path.join(self.work, "linked%d" % n)
                layout = {p: data for p, data in old.items() if not p.startswith(path)}
                os.makedirs(folder)
                lay_out(folder, layout)
                os.symlink(where, os.path.join(folder, path))
                before = folder_tree(folder)
                folder, instance = self.installed("linked%d" % n, {})
                word, _ = self.run_set_job(folder, good_url, "1.0")
                if self.platform.windows and what == "a file":
                    # Wine shows a Unix link to a file as that file, so no Windows program can
                    # tell it from one (Windows' own links are reparse points, which the host
                    # reports): the run installs, and its rename replaces the link itself.
                    self.assertEqual(word, "updated", self.run_logs())
                    self.assertEqual(folder_tree(outside), outside_before, "nothing written outside")
                    continue
                self.assertIn(word, ("replace_failed", "folder_not_writable"), self.run_logs())
                log = read_bytes(os.path.join(self.staging(), self.target + ".log")).decode(errors="replace")
                spelled = re.escape(path.replace("/", "\\" if self.platform.windows else "/"))
                self.assertRegex(log.split(" start ")[-1], r"(?m)[\\/ ]%s([ ,:;]|$)" % spelled, "the log names the link")
                self.assertIsNone(instance.poll(), "nothing is ended")
                self.assertEqual(folder_tree(folder), before, "nothing written in the folder")
                self.assertEqual(folder_tree(outside), outside_before, "nothing written outside")
                shutil.rmtree(folder, True)


# Only this file's scenarios: the inherited ones are e2e_test.py's to run.
for _name in [n for n in dir(e2e_test.E2E) if n.startswith("test_")]:
    setattr(SetE2E, _name, None)

if __name__ == "__main__":
    e2e_test.main(required=("--signing-key", "--release-tool", "--set-v1", "--set-v2", "--set-v3"))
