#!/usr/bin/env python3
"""Whole runs of the real updater where a user's machine, another program or the job itself
works against it: no program to show the notice, a build swapped in during the notice, a
staging folder that is the updater's folder under another name, an account without
~/.local/share, a job naming the updater itself, a job file that opens with a byte-order mark,
another program's window titled like the target, a server that answers a resume with
another file.

    e2e_hostile_test.py (the arguments of e2e_test.py) [unittest args]
"""
import hashlib
import os
import shutil

import e2e_test
from e2e_test import E2E
from run_support import read_bytes, wait_until, write_bytes


class Hostile(E2E):
    def linux_only(self):
        if self.platform.windows:
            self.skipTest("a Linux account's setting")

    def test_NoProgramToShowTheNoticeMeansNothingIsEnded(self):
        self.linux_only()
        folder = self.updater_folder()
        old = self.put_old_build(folder)
        running = self.start_old_instance(old)
        build = self.new_build()
        self.write_job(folder, self.serve_new_build(), sha256=hashlib.sha256(build).hexdigest())
        empty_path = os.path.join(self.work, "no-tools")
        os.makedirs(empty_path)
        code, boxes = self.run_updater(folder, extra_env={"PATH": empty_path})
        self.assertEqual((code, boxes), (0, 0))
        self.assertIsNone(running.poll(), "no one saw a notice, so nothing is ended")
        self.assertEqual(read_bytes(old), read_bytes(e2e_test.ARGS.app_v1))
        self.assertEqual(read_bytes(self.staged(".exe")), build, "the checked build stays for a later run")
        self.assertEqual(self.status()[0], "no_notice")

    def test_BuildSwappedBesideTheTargetDuringTheNoticeIsNeverInstalled(self):
        folder = self.updater_folder()
        old = self.put_old_build(folder)
        build = self.new_build()
        self.write_job(folder, self.serve_new_build(), sha256=hashlib.sha256(build).hexdigest())
        beside = os.path.join(folder, self.target + ".tolvan_new")
        swapped = {}

        def at_notice(number):
            if number == 1:
                # Another program of the user's puts its own file under the name of the new
                # build waiting beside the target.
                evil = os.path.join(folder, "evil")
                write_bytes(evil, read_bytes(e2e_test.ARGS.app_v1) + b"not the publisher's")
                try:
                    os.replace(evil, beside)
                    swapped["done"] = True
                except OSError:
                    swapped["done"] = False

        code, boxes = self.run_updater(folder, on_box=at_notice)
        self.assertEqual(code, 0)
        installed = read_bytes(old)
        self.assertIn(installed, (read_bytes(e2e_test.ARGS.app_v1), build),
                      "only the old or the checked build, never the swapped one")
        self.assertFalse(os.path.exists(beside))
        self.assertEqual(self.status()[0], "replace_failed" if installed != build else "updated")

    def test_StagingFolderLinkedToTheUpdatersFolderNeverTouchesTheOldProgram(self):
        self.linux_only()
        folder = self.updater_folder()
        old = self.put_old_build(folder)
        shutil.rmtree(self.staging(), ignore_errors=True)
        os.symlink(folder, self.staging())
        self.write_job(folder, self.base() + "/status?code=404")
        code, boxes = self.run_updater(folder)
        self.assertEqual((code, boxes), (0, 1))
        self.assertEqual(read_bytes(old), read_bytes(e2e_test.ARGS.app_v1))

    def test_AccountWithoutLocalShareStillUpdates(self):
        self.linux_only()
        folder = self.updater_folder()
        old = self.put_old_build(folder)
        self.write_job(folder, self.serve_new_build())
        home = os.path.join(self.work, "home")
        os.makedirs(home)
        code, boxes = self.run_updater(folder, extra_env={"XDG_DATA_HOME": "", "HOME": home})
        self.assertEqual((code, boxes), (0, 1))
        self.assertEqual(read_bytes(old), self.new_build())
        self.assertTrue(os.path.isdir(os.path.join(home, ".local", "share", "tolvan")))
        self.assertEqual(os.stat(os.path.join(home, ".local")).st_mode & 0o777, 0o700)

    def test_JobNamingTheUpdaterItselfIsRefused(self):
        folder = self.updater_folder()
        self.write_raw_job(folder, [("site_2_down", self.serve_new_build()), ("name_2_write_noext", "tolvan_sj")])
        code, boxes = self.run_updater(folder)
        self.assertEqual((code, boxes), (0, 0))
        self.assert_updater_gone(folder)
        self.assertEqual(sorted(os.listdir(folder)), [], "nothing fetched, staged or left behind")

    def test_JobFileWithAByteOrderMarkIsRead(self):
        folder = self.updater_folder()
        old = self.put_old_build(folder)
        self.write_job(folder, self.serve_new_build())
        job = os.path.join(folder, "tolvan_sj.ini")
        write_bytes(job, b"\xef\xbb\xbf" + read_bytes(job))
        code, boxes = self.run_updater(folder)
        self.assertEqual((code, boxes), (0, 1))
        self.assertTrue(wait_until(lambda: read_bytes(old) == self.new_build(), 10))

    def test_WindowTitledLikeTheTargetKeepsItsOwnerRunningThroughAnUpdate(self):
        if not self.platform.windows:
            self.skipTest("the Linux port ends programs by the process table alone, never by a window")
        folder = self.updater_folder()
        old = self.put_old_build(folder)
        instances = [self.start_old_instance(old), self.start_old_instance(old)]
        # Another name in another folder: only its window's title ties it to the target, and
        # that title is the one the ending step looks up.
        other = os.path.join(self.work, "other")
        os.makedirs(other)
        titled = os.path.join(other, "viewer.exe")
        shutil.copy2(e2e_test.ARGS.titled, titled)
        marker = os.path.join(self.work, "window-made")
        decoy = self.start_program(titled, self.target + ".exe", marker)
        self.assertTrue(wait_until(lambda: os.path.exists(marker), 30), "the window was not made")
        build = self.new_build()
        self.write_job(folder, self.serve_new_build(), sha256=hashlib.sha256(build).hexdigest())
        code, boxes = self.run_updater(folder)
        self.assertEqual((code, boxes), (0, 1))
        self.assert_instances_replaced(folder, old, instances, build)
        self.assertIsNone(decoy.poll(), "the window's owner keeps running")
        self.assertEqual(self.status(), ("updated", 0))

    def test_ResumeAnsweredWithAnotherFileIsNeverInstalled(self):
        folder = self.updater_folder()
        old = self.put_old_build(folder)
        build = self.new_build()
        self.serve("new.exe", build)
        # Another file of the same size: the old build, cut or padded to it.
        other = read_bytes(e2e_test.ARGS.app_v1)[:len(build)].ljust(len(build), b"\0")
        self.serve("other.exe", other)
        self.write_job(folder, self.base() + "/joined?file=new.exe&other=other.exe&at=%d" % (len(build) // 2))
        code, boxes = self.run_updater(folder)
        self.assertEqual((code, boxes), (0, 1), "the failure message, no notice")
        self.assertEqual(read_bytes(old), read_bytes(e2e_test.ARGS.app_v1))
        self.assertFalse(os.path.exists(self.staged(".exe")))
        self.assertEqual(self.status()[0], "download_failed")


if __name__ == "__main__":
    e2e_test.main()
