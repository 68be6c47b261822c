#!/usr/bin/env python3
"""Whole runs of the real updater where a user's machine, another program or the job itself
works against it: no program to show the notice, a build swapped in during the notice, a
staging folder that is the updater's folder under another name, an account without
~/.local/share, a job naming the updater itself, a job file that opens with a byte-order mark,
another program's window titled like the target, a server that answers a resume with
another file, a job file that is a link to a device, a link planted where the log's trim
writes, a lock that cannot be opened, a folder whose name holds a backslash, a build for
another machine, a log whose last line was cut, the next job written while this run's
notice is up, and DLLs of system names planted beside the updater.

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
        no_tools = os.path.join(self.work, "no-tools")
        os.makedirs(no_tools)
        code, boxes = self.run_updater(folder, helpers=(no_tools, ("zenity", "xmessage")))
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

    def log_path(self):
        return os.path.join(self.staging(), self.target + ".log")

    def test_JobFileLinkedToADeviceIsRefusedAtOnce(self):
        self.linux_only()
        folder = self.updater_folder()
        old = self.put_old_build(folder)
        os.symlink("/dev/zero", os.path.join(folder, "tolvan_sj.ini"))
        code, boxes = self.run_updater(folder, limit=30)
        self.assertEqual((code, boxes), (0, 0))
        self.assertEqual(read_bytes(old), read_bytes(e2e_test.ARGS.app_v1))
        self.assertFalse(os.path.lexists(os.path.join(folder, "tolvan_sj.ini")), "the bad job is removed")

    def test_LogTrimNeverWritesThroughAPlantedLink(self):
        folder = self.updater_folder()
        self.put_old_build(folder)
        self.write_job(folder, self.base() + "/status?code=404")
        os.makedirs(self.staging(), exist_ok=True)
        log = self.log_path()
        write_bytes(log, b"2026-01-01 00:00:00 start old run\n" * 2500)
        elsewhere = os.path.join(self.work, "elsewhere.txt")
        write_bytes(elsewhere, b"the user's own file")
        os.symlink(elsewhere, log + ".cut")
        code, boxes = self.run_updater(folder)
        self.assertEqual((code, boxes), (0, 1))
        self.assertEqual(read_bytes(elsewhere), b"the user's own file")
        self.assertFalse(os.path.islink(log), "the log stays a file of its own")
        self.assertLessEqual(os.path.getsize(log), 64 * 1024)
        self.assertEqual(self.status()[0], "download_failed")

    def test_LockThatCannotBeOpenedIsAFailureNotBusyForEver(self):
        self.linux_only()
        folder = self.updater_folder()
        old = self.put_old_build(folder)
        self.write_job(folder, self.serve_new_build())
        os.makedirs(self.staged(".lock"))
        code, boxes = self.run_updater(folder)
        self.assertEqual((code, boxes), (0, 1), "the user hears of it")
        self.assertEqual(read_bytes(old), read_bytes(e2e_test.ARGS.app_v1))
        self.assertEqual(self.status()[0], "stage_failed")

    def test_FolderWithABackslashRunsItsOwnJobOnly(self):
        self.linux_only()
        # "x\y" is one folder; "x/y" is another application's, with a job of its own.
        other = os.path.join(self.work, "x", "y")
        os.makedirs(other)
        other_old = self.put_old_build(other)
        self.write_job(other, self.serve("other.exe", b"not for this folder"))
        folder = self.updater_folder("x\\y")
        old = self.put_old_build(folder)
        self.write_job(folder, self.serve_new_build())
        code, boxes = self.run_updater(folder)
        self.assertEqual((code, boxes), (0, 1))
        self.assertTrue(wait_until(lambda: read_bytes(old) == self.new_build(), 10))
        self.assertEqual(read_bytes(other_old), read_bytes(e2e_test.ARGS.app_v1))
        self.assertTrue(os.path.exists(os.path.join(other, "tolvan_sj.ini")), "the other job is not touched")

    def test_BuildForAnotherMachineIsNeverInstalled(self):
        folder = self.updater_folder()
        old = self.put_old_build(folder)
        build = bytearray(self.new_build())
        if self.platform.windows:
            pe = int.from_bytes(build[0x3C:0x40], "little")
            build[pe + 4:pe + 6] = (0xAA64).to_bytes(2, "little")  # ARM64
        else:
            build[18:20] = (183).to_bytes(2, "little")  # AArch64
        self.write_job(folder, self.serve("new.exe", bytes(build)))
        code, boxes = self.run_updater(folder)
        self.assertEqual((code, boxes), (0, 1))
        self.assertEqual(read_bytes(old), read_bytes(e2e_test.ARGS.app_v1))
        self.assertEqual(self.status()[0], "not_a_build")

    def test_SystemDllsPlantedBesideTheUpdaterAreNeverLoaded(self):
        if not self.platform.windows:
            self.skipTest("the Windows loader's search order")
        folder = self.updater_folder()
        old = self.put_old_build(folder)
        instance = self.start_old_instance(old)
        build = self.new_build()
        self.write_job(folder, self.serve_new_build(), sha256=hashlib.sha256(build).hexdigest())
        for name in ("wininet.dll", "crypt32.dll"):
            shutil.copy2(e2e_test.ARGS.planted_dll, os.path.join(folder, name))
        # Wine prefers its own DLLs to one beside the program; Windows takes a DLL that is not
        # on its known list from the program's folder first, and this override makes Wine
        # search as Windows does for these two.
        code, boxes = self.run_updater(folder, extra_env={"WINEDLLOVERRIDES": "wininet,crypt32=n,b"})
        loaded = [n for n in os.listdir(folder) if n.lower().endswith(".dll.loaded")]
        self.assertEqual(loaded, [], "a DLL beside the updater was loaded")
        self.assertEqual((code, boxes), (0, 1), self.run_logs())
        self.assert_instances_replaced(folder, old, [instance], build)

    def test_RunAfterACutLastLogLineStartsALineOfItsOwn(self):
        folder = self.updater_folder()
        self.put_old_build(folder)
        self.write_job(folder, self.base() + "/status?code=404")
        os.makedirs(self.staging(), exist_ok=True)
        write_bytes(self.log_path(), b"2026-01-01 00:00:00 start x\n2026-01-01 00:00:01 result upd")
        code, boxes = self.run_updater(folder)
        self.assertEqual((code, boxes), (0, 1))
        lines = read_bytes(self.log_path()).splitlines()
        self.assertEqual(lines[1], b"2026-01-01 00:00:01 result upd")
        self.assertIn(b" start ", lines[2])
        self.assertEqual(self.status()[0], "download_failed")

    def test_NextJobWrittenDuringTheNoticeIsLeftForItsOwnRun(self):
        folder = self.updater_folder()
        old = self.put_old_build(folder)
        build = self.new_build()
        self.write_job(folder, self.serve_new_build(), sha256=hashlib.sha256(build).hexdigest())
        job = os.path.join(folder, "tolvan_sj.ini")
        written = {}

        def at_notice(number):
            if number == 1:
                # The application's next job, pinned to a build that this run never fetched.
                self.write_job(folder, self.serve("next.exe", b"next"), sha256="ab" * 32)
                written["job"] = read_bytes(job)

        code, boxes = self.run_updater(folder, on_box=at_notice)
        self.assertEqual(code, 0)
        self.assertTrue(wait_until(lambda: read_bytes(old) == build, 10), "its own build, by its own pin")
        self.assertEqual(read_bytes(job), written["job"], "the next job is left for its own run")
        self.assertEqual(self.status()[0], "updated")

    def test_TwoApplicationsOfOneNameEachHaveTheirOwnStatus(self):
        # Folders that differ only in letter case are two on Linux, and share no tag there (no
        # lock, no staged name, no status); on Windows they are one folder.
        pairs = [("one", "two")] + ([] if self.platform.windows else [("App", "app")])
        for first, second in pairs:
            with self.subTest(folders=(first, second)):
                one = self.updater_folder(first)
                self.put_old_build(one)
                self.write_job(one, self.serve_new_build())
                self.assertEqual(self.run_updater(one), (0, 1))
                two = self.updater_folder(second)
                self.put_old_build(two)
                self.write_job(two, self.base() + "/status?code=404")
                self.assertEqual(self.run_updater(two), (0, 1))
                self.assertEqual(self.status(one), ("updated", 0))
                self.assertEqual(self.status(two)[0], "download_failed")
                self.assertEqual(self.status()[0], "download_failed",
                                 "without a folder: the name's last run")


if __name__ == "__main__":
    e2e_test.main()
