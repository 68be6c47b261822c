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
import os
import subprocess

import e2e_test
from e2e_test import E2E
from run_support import Platform, read_bytes, screenshot, wait_until

PUBLISHER = {}

NOTICE_ZH = ("\u3000\u3000新版 \u201C%s\u201D 已为您下载好！请做以下工作以实现升级：\r\n"
             "\u3000\u3000\u2460保存所有尚未保存的工作；\r\n"
             "\u3000\u3000\u2461退出正在运行的老版程序；\r\n"
             "\u3000\u3000\u2462关闭本对话框。\r\n\r\n"
             "\u3000\u3000如升级后软件无法正常运行，请洽作者QQ 10000 或访问Tolvan官方博客获取最新版本。")
NOTICE_EN = ("The new version \u201C%s\u201D has been downloaded. To install it:\r\n"
             "1. Save all your unsaved work.\r\n"
             "2. Quit the program (if it is still running, it will be asked to close).\r\n"
             "3. Close this message.\r\n\r\n"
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

    def test_ProgramThatIgnoresTheCloseRequestIsEndedAfterTheWait(self):
        self.use_publisher_updater()
        folder = self.update_running("ignore")
        self.assertFalse(os.path.exists(os.path.join(folder, "saved.txt")))
        self.assertIn(" end 0 running instance(s) of the target closed when asked, 1 ended", self.run_log())
        self.assertEqual(self.status()[0], "updated")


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
