#!/usr/bin/env python3
"""Whole runs of the real updater for a job that asks the new build to confirm its start: a
build that confirms stays; one that exits at once, crashes at start-up, cannot be loaded or
never confirms is ended, and the old build is put back and started again.

    e2e_rollback_test.py (the arguments of e2e_test.py) [--app-missing-dll D] [unittest args]
"""
import os
import subprocess
import threading

import e2e_test
from e2e_test import E2E
from run_support import close_box, read_bytes, wait_until

# Short, to keep the suite fast; long enough for a loaded machine to start the sample program.
WAIT_SECONDS = 3


class Rollback(E2E):
    def update(self, start, build=None):
        """One run with the old build running and the job's wait; start is how the new build
        starts (the sample program's SAMPLE_V2_START). Gives the folder, the target and the
        number of boxes."""
        folder = self.updater_folder()
        old = self.put_old_build(folder)
        running = self.start_old_instance(old)
        if build is not None:
            url = self.serve("new.exe", read_bytes(build))
        else:
            url = self.serve_new_build()
        self.write_job(folder, url, extra=["--healthy-seconds", str(WAIT_SECONDS)])
        code, boxes = self.run_updater(folder, extra_env={"SAMPLE_V2_START": start})
        self.assertEqual(code, 0)
        self.assertTrue(wait_until(lambda: running.poll() is not None, 10), "the old program was ended")
        return folder, old, boxes

    def started_lines(self, folder, version):
        return [l for l in self.log_lines(os.path.join(folder, "sample_app.log")) if "started " + version in l]

    def assert_nothing_left(self, folder):
        self.assert_updater_gone(folder)
        self.assertEqual([n for n in os.listdir(folder) if "tolvan_" in n and n != "tolvan_sj.log"], [],
                         "nothing of the updater's own is left beside the program")
        prefix = os.path.basename(self.staged("", folder))
        left = [n for n in os.listdir(self.staging()) if n.startswith(prefix) and not n.endswith(".lock")]
        self.assertEqual(left, [], "the staged build and the confirmation's files are gone")

    def assert_rolled_back(self, start, build=None):
        folder, old, boxes = self.update(start, build)
        self.assertEqual(boxes, 2, "the notice, then the failure message")
        self.assertTrue(read_bytes(old) == read_bytes(e2e_test.ARGS.app_v1),
                        "the old build is back; the run's log:\n" + self.last_run_log())
        self.assertTrue(wait_until(lambda: len(self.started_lines(folder, "v1")) == 2, 30),
                        "the old build runs again")
        self.assertEqual(self.status(), ("rolled_back", 1))
        self.assert_nothing_left(folder)
        self.assert_new_build_gone(folder)
        return folder

    def assert_new_build_gone(self, folder):
        """No process runs the new build any more (natively: its logged id is gone or a zombie)."""
        if self.platform.windows:
            return
        for line in self.started_lines(folder, "v2"):
            pid = int(line.rsplit(" ", 1)[1])

            def gone():
                try:
                    with open("/proc/%d/stat" % pid) as f:
                        return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
                except OSError:
                    return True

            self.assertTrue(wait_until(gone, 10), "the new build still runs")

    def test_BuildThatConfirmsItsStartStays(self):
        folder, old, boxes = self.update("confirm")
        self.assertEqual(boxes, 1, "the notice alone")
        self.assertEqual(read_bytes(old), self.new_build())
        self.assertEqual(self.status(), ("updated", 0))
        self.assertEqual(len(self.started_lines(folder, "v2")), 1, "the new build runs")
        self.assert_nothing_left(folder)

    def test_BuildThatExitsAtOnceGivesTheOldBuildBack(self):
        self.assert_rolled_back("exit3")
        self.assertIn("exit code 3", self.last_run_log())

    def test_BuildThatCrashesAtStartUpGivesTheOldBuildBack(self):
        # Under Wine the crashed build stays alive behind the debugger's box until the wait
        # ends, and the debugger holds its file until the box is closed: the user closes it
        # once the updater has begun its way back. Natively SIGSEGV ends the build at once.
        stop = threading.Event()
        closer = threading.Thread(target=self.close_crash_boxes_after_the_wait, args=(stop,))
        closer.start()
        try:
            self.assert_rolled_back("crash")
        finally:
            stop.set()
            closer.join()
        if self.platform.windows:
            self.assertEqual(self.crash_boxes_closed, 1, "the crashed build waited behind the debugger's box")

    def test_CrashBoxLeftOpenKeepsTheOldBuildForTheNextRun(self):
        # Under Wine the debugger holds a crashed build's file for as long as its box is open,
        # and no error mode keeps the box away (SEM_NOGPFAULTERRORBOX, set by the updater or by
        # the build itself, was seen to change nothing): a run whose box nobody closes cannot
        # put the old build back. It must leave it beside the target with the record of its
        # wait, and say so; the next run, once the box is closed, gives it back.
        if not self.platform.windows:
            self.skipTest("Wine's debugger box")
        folder, old, boxes = self.update("crash")
        self.assertEqual(boxes, 2, "the notice, then the failure message")
        self.assertEqual(read_bytes(old), self.new_build(), "the crashed build stays, held")
        kept = os.path.join(folder, self.target + ".tolvan_old")
        self.assertEqual(read_bytes(kept), read_bytes(e2e_test.ARGS.app_v1), "the old build waits beside it")
        self.assertEqual(self.status(), ("rollback_failed", 1))
        for title in ("程序错误", "Program Error"):
            for window in subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                                         capture_output=True, text=True).stdout.split():
                close_box(window)
        self.assert_updater_gone(folder)
        self.updater_folder()
        self.write_job(folder, self.serve_new_build(), extra=["--healthy-seconds", str(WAIT_SECONDS)])
        code, boxes = self.run_updater(folder, extra_env={"SAMPLE_V2_START": "crash"})
        self.assertEqual((code, boxes), (0, 1), "the failure message alone: nothing is fetched or shown first")
        self.assertEqual(read_bytes(old), read_bytes(e2e_test.ARGS.app_v1), "the old build is back")
        self.assertEqual(self.status(), ("rolled_back", 1))
        self.assert_nothing_left(folder)

    def test_BuildThatNeverConfirmsGivesTheOldBuildBackAfterTheWait(self):
        self.assert_rolled_back("")
        self.assertIn("seconds waited: %d" % WAIT_SECONDS, self.last_run_log())

    def test_BuildMissingADllGivesTheOldBuildBack(self):
        if not self.platform.windows:
            self.skipTest("a Windows loader's refusal")
        self.assert_rolled_back("", build=e2e_test.ARGS.app_missing_dll)

    def last_run_log(self):
        path = os.path.join(self.staging(), self.target + ".log")
        text = read_bytes(path).decode(errors="replace")
        return text[text.rfind(" start "):]

    crash_boxes_closed = 0

    def close_crash_boxes_after_the_wait(self, stop):
        """As a user closes Wine's debugger box: once the run log says that the way back has
        begun (it does not before the wait has ended)."""
        if not self.platform.windows:
            return
        log = os.path.join(self.staging(), self.target + ".log")
        while not stop.is_set():
            try:
                began = " rollback " in read_bytes(log).decode(errors="replace")
            except OSError:
                began = False
            boxes = [w for title in ("程序错误", "Program Error") for w in subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--name", title], capture_output=True,
                text=True).stdout.split()]
            if began and boxes:
                for window in boxes:
                    close_box(window)
                self.crash_boxes_closed += 1
                return
            stop.wait(0.2)

if __name__ == "__main__":
    e2e_test.main()
