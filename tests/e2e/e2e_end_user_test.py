#!/usr/bin/env python3
"""Whole runs as the end user meets them: the boxes read back as the intended characters on a
Western Windows, the English texts under the publisher's title, and an old program that is
asked to close before it is ended: one that saves the user's text and exits, one that ignores
the request and is ended after the wait.

    e2e_end_user_test.py (the arguments of e2e_test.py) --publisher-updater P
                         --publisher-title T [unittest args]

The publisher's updater is a test build: English texts, the title T, and a close wait of a
few seconds, so that the run that waits for a program that never closes stays short.
"""
import argparse
import hashlib
import os
import subprocess
import time

import e2e_test
from e2e_test import E2E
from run_support import Platform, read_bytes, screenshot, visible_boxes, wait_until

PUBLISHER = {}

NOTICE_ZH = ("\u3000\u3000新版 \u201C%s\u201D 已为您下载好！\r\n"
             "\u3000\u3000\u2460\u201C立即安装\u201D：正在运行的老版程序将被要求关闭（请先保存所有尚未保存的工作），"
             "然后安装并启动新版；\r\n"
             "\u3000\u3000\u2461\u201C稍后\u201D：老版程序照常运行，您退出它之后再安装新版。\r\n\r\n"
             "\u3000\u3000如升级后软件无法正常运行，请洽作者QQ 10000 或访问Tolvan官方博客获取最新版本。")
NOTICE_EN = ("The new version \u201C%s\u201D has been downloaded.\r\n\r\n"
             "Install now: the program is asked to close (save your unsaved work first), then the new "
             "version is installed and started.\r\n"
             "Later: the program keeps running; the new version is installed once you have quit it.\r\n\r\n"
             "If the program does not work after the update, please contact the author (QQ 10000) "
             "or visit the Tolvan blog for the latest version.")


class EndUser(E2E):
    def windows_only(self):
        if not self.platform.windows:
            self.skipTest("reads the boxes through the Windows API")

    def use_publisher_updater(self):
        e2e_test.ARGS.updater = PUBLISHER["updater"]
        self.box_title = PUBLISHER["title"]

    def setUp(self):
        super().setUp()
        plain = e2e_test.ARGS.updater
        self.addCleanup(setattr, e2e_test.ARGS, "updater", plain)

    def box_texts(self):
        """(title, text) of each open box, as the screen shows them; Windows' line ends."""
        out = subprocess.run(self.platform.command(e2e_test.ARGS.box_text), capture_output=True,
                             env=self.platform.env(), timeout=60).stdout.decode("utf-8")
        return [tuple(record.split("\x1f", 1)) for record in out.split("\x1e") if "\x1f" in record]

    def run_log(self):
        return read_bytes(os.path.join(self.staging(), self.target + ".log")).decode(errors="replace")

    def update_reading_the_notice(self, show):
        folder = self.updater_folder()
        self.write_job(folder, self.serve_new_build(), show=show)
        seen = []

        def at_notice(number):
            seen.extend(self.box_texts())
            screenshot(os.path.join(e2e_test.ARGS.artifacts, "notice-%s.png" % self._testMethodName[5:]))

        code, boxes = self.run_updater(folder, on_box=at_notice)
        self.assertEqual((code, boxes), (0, 1))
        return seen

    # --- what the boxes say --------------------------------------------------------------

    def test_WesternWindowsShowsTheChineseTexts(self):
        self.windows_only()
        # Code page 1252, where MessageBoxA showed every Chinese character as Latin letters;
        # the name of the new version is written in that code page too.
        self.platform = Platform(self.platform.name, locale="en_US.UTF-8")
        seen = self.update_reading_the_notice("Caf\u00e9 2.0")
        self.assertEqual(seen, [("提示 - Tolvan通用升级器", NOTICE_ZH % "Caf\u00e9 2.0")])

    def test_ChineseWindowsShowsTheChineseTextsAndAChineseName(self):
        self.windows_only()
        # The application writes the name in its code page, GBK; Wine reads a program's
        # arguments in that code page too.
        seen = self.update_reading_the_notice("示例程序 2.0".encode("gbk"))
        self.assertEqual(seen, [("提示 - Tolvan通用升级器", NOTICE_ZH % "示例程序 2.0")])

    def test_EnglishBuildShowsTheEnglishTextsUnderThePublishersTitle(self):
        self.windows_only()
        self.use_publisher_updater()
        self.platform = Platform(self.platform.name, locale="en_US.UTF-8")
        seen = self.update_reading_the_notice("Sample App 2.0")
        self.assertEqual(seen, [(PUBLISHER["title"], NOTICE_EN % "Sample App 2.0")])

    # --- the close request -----------------------------------------------------------------

    def update_running(self, on_close):
        folder = self.updater_folder()
        old = self.put_old_build(folder)
        running = self.start_program(old, "--on-close", on_close)
        log = os.path.join(folder, "sample_app.log")
        self.assertTrue(wait_until(lambda: self.log_lines(log), 30), "the old build did not start")
        self.write_job(folder, self.serve_new_build())
        code, boxes = self.run_updater(folder)
        self.assertEqual((code, boxes), (0, 1))
        self.assert_instances_replaced(folder, old, [running], self.new_build())
        return folder

    def test_ProgramThatSavesWhenAskedToCloseKeepsTheUsersText(self):
        folder = self.update_running("save")
        self.assertEqual(read_bytes(os.path.join(folder, "saved.txt")), b"text the user typed and did not save\n")
        self.assertIn(" end 1 running instance(s) of the target closed when asked, 0 ended", self.run_log())
        self.assertEqual(self.status()[0], "updated")

    def pid_of(self, folder, version):
        """The process id that the sample build logged at its start."""
        lines = [l for l in self.log_lines(os.path.join(folder, "sample_app.log")) if "started " + version in l]
        return int(lines[-1].rsplit(" ", 1)[1])

    def wait_for_later_swap(self, folder, old, updater, program=None, fetched=1):
        """While the program runs, the old build stays whole and the updater waits without a
        box; once the test ends the program (as its user quits it), the new build takes its
        place, the updater ends, and nothing is started."""
        self.assertTrue(wait_until(lambda: " later " in self.run_log(), 30), self.run_logs())
        time.sleep(2)
        self.assertIsNone(updater.poll(), "the updater waits")
        self.assertEqual(read_bytes(old), read_bytes(e2e_test.ARGS.app_v1))
        self.assertEqual(visible_boxes(self.box_title), [], "it waits without a window")
        if program is not None:
            self.assertIsNone(program.poll(), "the program the user kept open still runs")
            self.platform.end_process(self.pid_of(folder, "v1"), folder)
        self.assertTrue(wait_until(lambda: updater.poll() is not None, 60), "the updater did not end")
        self.assertEqual(read_bytes(old), self.new_build())
        self.assertEqual(self.server.requests_for("/new.exe"), fetched, "fetched once")
        self.assertEqual(self.status(folder)[0], "updated")
        time.sleep(1)
        self.assertFalse(any("started v2" in l for l in self.log_lines(os.path.join(folder, "sample_app.log"))),
                         "the user closed the program: the new build is not started")
        self.assert_updater_gone(folder)

    def test_ProgramWhoseUserKeepsItOpenIsNotEndedAndIsUpdatedOnceClosed(self):
        self.use_publisher_updater()
        folder = self.updater_folder()
        old = self.put_old_build(folder)
        program = self.start_program(old, "--on-close", "ignore")
        self.assertTrue(wait_until(lambda: self.log_lines(os.path.join(folder, "sample_app.log")), 30))
        self.write_job(folder, self.serve_new_build())
        updater, boxes = self.run_updater(folder, wait=False)
        self.assertEqual(boxes, 1)
        self.wait_for_later_swap(folder, old, updater, program)
        self.assertFalse(os.path.exists(os.path.join(folder, "saved.txt")))
        self.assertIn(" end 0 running instance(s) of the target closed when asked, 0 ended, 1 kept open by their user",
                      self.run_log())

    def test_EscapeLeavesTheProgramRunningAndInstallsOnceItIsClosed(self):
        folder = self.updater_folder()
        old = self.put_old_build(folder)
        # It would save and close if asked: Later asks nothing.
        program = self.start_program(old, "--on-close", "save")
        self.assertTrue(wait_until(lambda: self.log_lines(os.path.join(folder, "sample_app.log")), 30))
        self.write_job(folder, self.serve_new_build())
        updater, boxes = self.run_updater(folder, key="Escape", wait=False)
        self.assertEqual(boxes, 1)
        self.wait_for_later_swap(folder, old, updater, program)
        self.assertFalse(os.path.exists(os.path.join(folder, "saved.txt")), "never asked to close")
        self.assertIn(" notice shown: later", self.run_log())

    def test_UpdaterEndedDuringTheWaitLeavesTheStagedBuildForTheNextRun(self):
        folder = self.updater_folder()
        old = self.put_old_build(folder)
        self.start_program(old, "--on-close", "save")
        self.assertTrue(wait_until(lambda: self.log_lines(os.path.join(folder, "sample_app.log")), 30))
        url = self.serve_new_build()
        digest = hashlib.sha256(self.new_build()).hexdigest()
        self.write_job(folder, url, sha256=digest)
        updater, _ = self.run_updater(folder, key="Escape", wait=False)
        self.assertTrue(wait_until(lambda: " later " in self.run_log(), 30), self.run_logs())
        # As a shutdown or Task Manager ends it.
        updater.kill()
        updater.wait()
        self.assertEqual(read_bytes(old), read_bytes(e2e_test.ARGS.app_v1))
        self.assertEqual(read_bytes(self.staged(".exe")), self.new_build())
        self.platform.end_process(self.pid_of(folder, "v1"), folder)
        # The next run for the target: the application writes out the updater and a job again.
        self.updater_folder()
        self.write_job(folder, url, sha256=digest)
        code, boxes = self.run_updater(folder)
        self.assertEqual((code, boxes), (0, 1))
        self.assertEqual(read_bytes(old), self.new_build())
        self.assertEqual(self.server.requests_for("/new.exe"), 1, "not fetched again")
        self.assertIn("a build staged earlier passes the job's checks: kept, not fetched", self.run_log())
        self.assertEqual(self.status(folder)[0], "updated")
        self.assert_updater_gone(folder)
        self.assertEqual(sorted(n for n in os.listdir(folder) if "tolvan" in n), [])

    def test_QuietJobInstallsWithoutABoxWhileTheProgramIsNotRunningAndWaitsWhileItRuns(self):
        url = self.serve_new_build()
        for running in (False, True):
            folder = self.updater_folder("quiet-%s" % running)
            old = self.put_old_build(folder)
            program = None
            if running:
                # It would save and close if asked: a quiet run asks nothing.
                program = self.start_program(old, "--on-close", "save")
                self.assertTrue(wait_until(lambda: self.log_lines(os.path.join(folder, "sample_app.log")), 30))
            self.write_raw_job(folder, [("site_2_down", url), ("name_2_write_noext", self.target),
                                        ("mode_2_quiet", "1")])
            updater, boxes = self.run_updater(folder, wait=False, limit=5 if running else 60)
            self.assertEqual(boxes, 0)
            if running:
                self.wait_for_later_swap(folder, old, updater, program, fetched=2)
            else:
                self.assertTrue(wait_until(lambda: updater.poll() is not None, 60))
                self.assertEqual(read_bytes(old), self.new_build())
                self.assertEqual(self.status(folder)[0], "updated")
            self.assertFalse(os.path.exists(os.path.join(folder, "saved.txt")), "never asked to close")


    def progress_stand_in(self):
        """Linux: a zenity of the test's own. As the progress window it writes its arguments
        and the first line it is fed to progress.txt and then ends with 1, as zenity's Cancel
        does; as any box it ends with 0 (Install now). Gives the helpers and the record."""
        record = os.path.join(self.work, "progress.txt")
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        fake = os.path.join(bin_dir, "zenity")
        with open(fake, "w") as f:
            f.write('#!/bin/sh\ncase " $* " in *" --progress "*) ;; *) exit 0 ;; esac\n'
                    'printf "%%s\\n" "$@" >"%s"\nIFS= read -r line\nprintf "%%s\\n" "$line" >>"%s"\nexit 1\n'
                    % (record, record))
        os.chmod(fake, 0o755)
        return (bin_dir,), record

    def test_SlowDownloadShowsItsProgressOnlyWhenAskedAndCancelKeepsTheOldProgram(self):
        self.serve_new_build()
        # About five seconds: past the two after which the window shows.
        url = self.base() + "/slow?file=new.exe&pieces=10&pause=0.5"
        helpers, record = (None, None) if self.platform.windows else self.progress_stand_in()

        # Not asked: the download stays unseen, and the one window is the notice.
        folder = self.updater_folder("unasked")
        old = self.put_old_build(folder)
        self.write_job(folder, url)
        code, boxes = self.run_updater(folder, helpers=helpers)
        self.assertEqual(read_bytes(old), self.new_build(), self.run_log())
        if self.platform.windows:
            self.assertEqual(boxes, 1, "the notice alone: a progress window would have taken its Return")
        else:
            self.assertFalse(os.path.exists(record), "no progress window")

        # Asked: the window shows during the download, and its Cancel (Return on its one
        # button, as a user presses it) ends the run with the old program untouched. The job
        # pins the build, so what arrived is kept for the next run.
        folder = self.updater_folder("asked")
        old = self.put_old_build(folder)
        instance = self.start_old_instance(old)
        digest = hashlib.sha256(self.new_build()).hexdigest()
        url += "&id=asked"
        self.write_job(folder, url, sha256=digest, extra=["--progress"])
        seen = []

        def at_window(number):
            seen.append(self.staging_has_build())
            screenshot(os.path.join(e2e_test.ARGS.artifacts, "progress-%s.png" % self.platform.name))

        requests = self.server.requests_for(url[len(self.base()):])
        code, boxes = self.run_updater(folder, on_box=at_window, helpers=helpers)
        self.assertEqual(code, 0)
        if self.platform.windows:
            self.assertEqual((boxes, seen), (1, [False]), "one window, while the download went on")
        else:
            lines = read_bytes(record).decode().splitlines()
            self.assertIn("--progress", lines)
            self.assertTrue(any(line.startswith("--title=") and "Tolvan" in line for line in lines), lines)
            self.assertRegex(lines[-1], r"^# \d+ KB of \d+ KB \(\d+%\)$", "bytes and percent")
        self.assertIn("result cancelled", self.run_log())
        self.assertEqual(self.status(folder)[0], "cancelled")
        self.assertIsNone(instance.poll(), "the old program keeps running")
        self.assertEqual(read_bytes(old), read_bytes(e2e_test.ARGS.app_v1))
        self.assertFalse(self.staging_has_build(), "nothing of the cut download is installed")
        part = self.staged(".part", folder)
        self.assertTrue(os.path.exists(part), self.run_log())
        self.assertIn(" part kept: ", self.run_log())
        # Six lines of its own, then the bytes received: the build's first ones.
        received = read_bytes(part).split(b"\n", 6)[6]
        kept = len(received)
        self.assertTrue(0 < kept < len(self.new_build()) and received == self.new_build()[:kept], kept)

        # The next run (a new updater, as the application puts it there) takes the update up
        # again: it asks for the rest alone, and installs the whole build.
        self.updater_folder("asked")
        self.write_job(folder, url, sha256=digest)
        served = self.server.served("asked")
        code, boxes = self.run_updater(folder, helpers=helpers)
        self.assertEqual(read_bytes(old), self.new_build(), self.run_log())
        self.assertTrue(wait_until(lambda: instance.poll() is not None, 30), "the old program was ended")
        self.assertEqual(self.server.requests_for(url[len(self.base()):]) - requests, 2)
        self.assertEqual(self.server.served("asked") - served, len(self.new_build()) - kept)
        self.assertIn(" part taken up: %d of %d bytes" % (kept, len(self.new_build())), self.run_log())
        self.assertFalse(os.path.exists(part), "gone once the build is in")

    def staging_has_build(self):
        return os.path.isdir(self.staging()) and any(n.endswith((".exe", ".tolvan")) for n in os.listdir(self.staging()))

    def test_QuietJobWhoseReplacementFailsShowsNoBoxAndLogsItsWord(self):
        folder = self.updater_folder()
        old = self.put_old_build(folder)
        page = "https://example.test/download?from=tolvan"
        self.write_job(folder, self.serve_new_build(), page=page, extra=["--quiet"])
        opened = self.fake_browser()
        unlock = self.lock_file(old)
        try:
            code, boxes = self.run_updater(folder, helpers=opened["helpers"], limit=120)
        finally:
            unlock()
        self.assertEqual((code, boxes), (0, 0), "no box: no one is there to close it")
        self.assertIn("result replace_failed", self.run_log())
        self.assertFalse(os.path.exists(opened["file"]), "no page opens either")
        self.assertEqual(read_bytes(old), read_bytes(e2e_test.ARGS.app_v1))


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--publisher-updater", required=True)
    parser.add_argument("--publisher-title", required=True)
    ours, rest = parser.parse_known_args()
    PUBLISHER.update(updater=ours.publisher_updater, title=ours.publisher_title)
    import sys
    sys.argv = [sys.argv[0]] + rest
    e2e_test.main()


if __name__ == "__main__":
    main()
