#!/usr/bin/env python3
"""Whole runs of the real updater, on Windows under Wine or natively on Linux.

Each test lays out an updater folder of its own (the updater, the old build of the sample
application, a job file written with the writer tool), serves the new build from the test
HTTP server on 127.0.0.1, runs the updater, answers its message boxes on the Xvfb display
the way a user would, and then checks what is on disk and what runs.

    e2e_test.py --platform win32|posix --updater U --writer W --app-v1 A --app-v2 B
                --server S --artifacts DIR [--holder H --browser B --titled T] [unittest args]
"""
import argparse
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from run_support import (BOX_TITLE, Platform, Server, all_visible_windows, close_box, end_started, log_lines,
                         read_bytes, screenshot, visible_boxes, visible_size, wait_until, with_system_programs,
                         write_bytes)

ARGS = None


class E2E(unittest.TestCase):
    platform = None
    box_title = BOX_TITLE  # a part of the boxes' title, to find them by

    def setUp(self):
        self.platform = Platform(ARGS.platform)
        self.work = tempfile.mkdtemp(prefix="tsj-e2e-")
        self.addCleanup(shutil.rmtree, self.work, True)
        # A target name of this test's own, so that no other run's programs are ever ended.
        self.target = "app%d%s" % (os.getpid(), self._testMethodName[-6:].lower())
        self.data_home = os.path.join(self.work, "data")
        os.makedirs(self.data_home)
        self.served = os.path.join(self.work, "served")
        os.makedirs(self.served)
        self.started = []
        self.addCleanup(self.end_started)
        self.server = None

    # --- laying out a run -------------------------------------------------------------

    def updater_folder(self, name="updater"):
        folder = os.path.join(self.work, name)
        os.makedirs(folder, exist_ok=True)
        shutil.copy2(ARGS.updater, os.path.join(folder, self.platform.updater_name))
        return folder

    def target_path(self, folder):
        return os.path.join(folder, self.target + ".exe")

    def put_old_build(self, folder):
        path = self.target_path(folder)
        shutil.copy2(ARGS.app_v1, path)
        os.chmod(path, 0o755)
        return path

    def base(self):
        if not self.server:
            self.server = Server(ARGS.server, self.served, self.work)
            self.addCleanup(self.server.stop)
        return self.server.base

    def serve(self, name, data):
        with open(os.path.join(self.served, name), "wb") as f:
            f.write(data)
        return self.base() + "/" + name

    def serve_new_build(self):
        return self.serve("new.exe", self.new_build())

    def new_build(self):
        with open(ARGS.app_v2, "rb") as f:
            return f.read()

    def write_job(self, folder, url, name=None, show="Sample App 2.0", page=None, sha256=None,
                  extra=()):
        args = ["write", folder, "--url", url, "--name", self.target if name is None else name,
                "--show", show] + list(extra)
        if page is not None:
            args += ["--fail-page", page]
        if sha256 is not None:
            args += ["--sha256", sha256]
        subprocess.run(self.platform.command(ARGS.writer, *args), env=self.platform.env(),
                       check=True, stdout=subprocess.DEVNULL)
        self.assertTrue(os.path.exists(os.path.join(folder, "tolvan_sj.ini")))

    def write_raw_job(self, folder, pairs):
        """A job file written by hand, for values that the writer tool refuses."""
        code = lambda text: text.encode().hex().upper()
        lines = ["[%s]" % code("general")] + ["%s=%s" % (code(k), code(v)) for k, v in pairs]
        with open(os.path.join(folder, "tolvan_sj.ini"), "w", newline="") as f:
            f.write("\r\n".join(lines) + "\r\n")

    def start_program(self, path, *args):
        process = subprocess.Popen(self.platform.command(path, *args), cwd=os.path.dirname(path),
                                   env=self.platform.env(), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.started.append(process)
        return process

    def start_old_instance(self, path):
        log = os.path.join(os.path.dirname(path), "sample_app.log")
        before = self.log_lines(log)
        process = self.start_program(path)
        self.assertTrue(wait_until(lambda: len(self.log_lines(log)) > len(before), 30),
                        "the old build did not start")
        return process

    def end_started(self):
        end_started(self.platform, self.started, self.work)
        # So is a box left open by a failed run.
        for window in visible_boxes(self.box_title):
            close_box(window, self.box_title)

    log_lines = staticmethod(log_lines)

    # --- running the updater -------------------------------------------------------------

    def run_updater(self, folder, on_box=None, extra_env=None, limit=240, helpers=None, key="Return",
                    wait=True):
        """Runs the updater in folder until it exits, answering each box it shows with key
        after on_box (called with the box's number, from 1) has looked at the run. helpers
        (Linux): the arguments of run_support.with_system_programs after the command, the
        stand-ins the updater is to take for the system's programs. Gives the exit code and the
        number of boxes; without wait, the updater's process and the number of boxes once the
        first box is answered."""
        env = {"XDG_DATA_HOME": self.data_home}
        env.update(extra_env or {})
        updater = os.path.join(folder, self.platform.updater_name)
        command = self.platform.command(updater)
        if helpers:
            command = with_system_programs(command, *helpers)
        process = subprocess.Popen(command, cwd=folder,
                                   env=self.platform.env(env), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.started.append(process)
        boxes = 0
        deadline = time.monotonic() + limit
        while process.poll() is None and time.monotonic() < deadline:
            shown = visible_boxes(self.box_title)
            if not shown:
                time.sleep(0.1)
                continue
            boxes += 1
            if os.environ.get("TSJ_E2E_DEBUG"):
                print("box", boxes, shown, [subprocess.run(["xdotool", "getwindowname", w], capture_output=True, text=True).stdout for w in shown])
            try:
                if on_box:
                    on_box(boxes)
            finally:
                close_box(shown[0], self.box_title, key)
            if not wait:
                return process, boxes
        if not wait:
            return process, boxes
        self.assertIsNotNone(process.poll(), "the updater did not end")
        return process.returncode, boxes

    def assert_instances_replaced(self, folder, old, instances, build):
        """The old instances that ran from old are ended, and build is in their place and runs."""
        self.assertTrue(all(wait_until(lambda p=p: p.poll() is not None, 10) for p in instances),
                        "both old instances are ended")
        self.assertEqual(read_bytes(old), build)
        log = os.path.join(folder, "sample_app.log")
        self.assertTrue(wait_until(lambda: any("started v2" in l for l in self.log_lines(log)), 30),
                        "the new build runs")

    def run_logs(self):
        """The updater's run logs in the staging folder, for a failure's message."""
        texts = []
        for name in sorted(os.listdir(self.staging())) if os.path.isdir(self.staging()) else []:
            if name.endswith(".log"):
                texts.append("--- %s\n%s" % (name, read_bytes(os.path.join(self.staging(), name)).decode(errors="replace")))
        return "\n".join(texts) or "(no run log)"

    def status(self, folder=None):
        """What `tolvan_sj_job status` says of the target's last run (in folder, when given):
        its first line, the result word, and its exit code."""
        extra = []
        if folder is not None:
            extra = ["--folder", "Z:" + folder.replace("/", "\\") if self.platform.windows else folder]
        p = subprocess.run(self.platform.command(ARGS.writer, "status", self.target, *extra), capture_output=True,
                           env=self.platform.env({"XDG_DATA_HOME": self.data_home}), timeout=60)
        lines = p.stdout.decode(errors="replace").splitlines()
        return (lines[0].strip() if lines else ""), p.returncode

    def assert_updater_gone(self, folder):
        updater = os.path.join(folder, self.platform.updater_name)
        batch = os.path.join(folder, "killself.bat")
        self.assertTrue(wait_until(lambda: not os.path.exists(updater), 60), "updater left behind")
        self.assertTrue(wait_until(lambda: not os.path.exists(batch), 30), "batch left behind")

    def staging(self):
        return os.path.join(self.platform.app_data(self.data_home), "tolvan")

    def staged(self, ext, folder=None):
        """The staged file of the target in folder (the updater folder by default): its name
        carries a short hash of the target's full path, as the updater forms it (letter case
        folded on Windows only)."""
        folder = folder or os.path.join(self.work, "updater")
        if self.platform.windows:
            target = ("Z:" + folder.replace("/", "\\") + "\\" + self.target + ".exe").lower()
        else:
            target = folder + "\\" + self.target + ".exe"
        h = 2166136261
        for byte in target.encode():
            h = ((h ^ byte) * 16777619) & 0xFFFFFFFF
        return os.path.join(self.staging(), "%s-%08x%s" % (self.target, h, ext))

    # --- the start and the finish --------------------------------------------------------

    def test_NoJobFileRemovesTheUpdaterAndItsBatch(self):
        folder = self.updater_folder()
        code, boxes = self.run_updater(folder)
        self.assertEqual((code, boxes), (0, 0))
        self.assert_updater_gone(folder)

    def test_NoJobFileInAFolderWithBlanksAndPercent(self):
        # What an unescaped batch would name instead: the expansion of %PATH% or a cut at &.
        folder = self.updater_folder("a b%PATH%&c d")
        decoys = [os.path.join(self.work, "a b"), os.path.join(folder, "c")]
        for decoy in decoys:
            write_bytes(decoy, b"keep")
        code, _ = self.run_updater(folder)
        self.assertEqual(code, 0)
        self.assert_updater_gone(folder)
        for decoy in decoys:
            self.assertEqual(read_bytes(decoy), b"keep")

    def test_BatchHoldsExactlyItsLinesAndNeverTouchesAUsersFileOfItsName(self):
        if not self.platform.windows:
            self.skipTest("Linux removes the executable at once, without a batch")
        folder = self.updater_folder("x%TEMP%y")
        users = os.path.join(folder, "killself.bat")
        users_text = b"the user's own batch\r\n" * 50
        write_bytes(users, users_text)
        batch = os.path.join(folder, "tolvan_sj.bat")
        updater = os.path.join(folder, self.platform.updater_name)
        # Holding the executable keeps the batch looping, so its bytes can be read.
        marker = os.path.join(self.work, "held")
        holder = self.start_program(ARGS.holder, updater, marker)
        self.assertTrue(wait_until(lambda: os.path.exists(marker), 30))
        code, _ = self.run_updater(folder, extra_env={"tsj_pass": "-100000"})
        self.assertEqual(code, 0)
        self.assertTrue(wait_until(lambda: os.path.exists(batch) and read_bytes(batch).endswith(b"del %0"), 10))
        text = read_bytes(batch)
        # The batch's documented lines, with the path quoted and each of its % doubled.
        path = b'"' + ("Z:" + updater.replace("/", "\\")).replace("%", "%%").encode() + b'"'
        expected = (b"@echo off\r\n:del\r\ndel " + path + b"\r\nset /a tsj_pass+=1\r\n"
                    b"if %tsj_pass% gtr 20 if exist " + path +
                    b' "%SystemRoot%\\system32\\ping.exe" -n 2 127.0.0.1 >nul\r\n'
                    b"if exist " + path + b" if %tsj_pass% lss 80 goto del\r\ndel %0")
        self.assertEqual(text, expected)
        # With the executable held for good, the loop still ends within its minute and a bit,
        # whatever counter the environment held.
        self.assertTrue(wait_until(lambda: not os.path.exists(batch), 120), "the batch loops past its bound")
        self.assertEqual(read_bytes(users), users_text, "the user's file is neither written nor deleted")
        holder.kill()
        holder.wait()
        self.assertTrue(wait_until(lambda: os.path.exists(updater), 5), "held, so it stays")

    def test_EmptyRequiredValueDeletesOnlyTheJobFile(self):
        folder = self.updater_folder()
        url = self.serve_new_build()
        old = self.put_old_build(folder)
        self.write_raw_job(folder, [("site_2_down", url), ("name_2_write_noext", "")])
        before = sorted(os.listdir(folder))
        code, boxes = self.run_updater(folder)
        self.assertEqual((code, boxes), (0, 0))
        self.assert_updater_gone(folder)
        self.assertEqual(sorted(os.listdir(folder)),
                         sorted(set(before) - {"tolvan_sj.ini", self.platform.updater_name}))
        self.assertEqual(read_bytes(old), read_bytes(ARGS.app_v1))

    def test_StagingFolderIsMadeOnceAndReused(self):
        shutil.rmtree(self.staging(), ignore_errors=True)
        for attempt in range(2):
            folder = self.updater_folder("run%d" % attempt)
            self.write_job(folder, self.base() + "/status?code=404")
            code, boxes = self.run_updater(folder)
            self.assertEqual((code, boxes), (0, 1), "a failed fetch is reported")
            self.assertTrue(os.path.isdir(self.staging()))
            self.assertFalse(os.path.exists(os.path.join(folder, "tolvan_sj.ini")))

    # --- the download stage ---------------------------------------------------------------

    def test_GoodBuildIsStagedWithExactlyTheServedBytes(self):
        folder = self.updater_folder()
        self.write_job(folder, self.serve_new_build())
        seen = {}

        def at_notice(number):
            seen[number] = (read_bytes(self.staged(".exe")), os.path.exists(self.staged(".tolvan")))
            # The updater's own window, 10 x 10 and borderless, is never shown.
            seen["visible sizes"] = [visible_size(w) for w in all_visible_windows()]

        code, boxes = self.run_updater(folder, on_box=at_notice)
        self.assertEqual((code, boxes), (0, 1))
        self.assertEqual(seen[1], (self.new_build(), False))
        self.assertNotIn((10, 10), seen["visible sizes"])

    def test_LockedStaleStagedExecutableShowsTheMessage(self):
        folder = self.updater_folder()
        old = self.put_old_build(folder)
        os.makedirs(self.staging(), exist_ok=True)
        stale = self.staged(".exe")
        write_bytes(stale, b"stale")  # no digest pins it, so the updater must remove it
        self.write_job(folder, self.serve_new_build())
        unlock = self.lock_file(stale)
        try:
            code, boxes = self.run_updater(folder)
        finally:
            unlock()
        self.assertEqual((code, boxes), (0, 1))
        self.assertEqual(read_bytes(stale), b"stale")
        self.assertEqual(read_bytes(old), read_bytes(ARGS.app_v1))
        os.remove(stale)

    def test_WhatIsNotTheNewBuildIsNeverStaged(self):
        build = self.new_build()
        bad = {
            "404 page": self.base() + "/status?code=404",
            "cut body": self.base() + "/cut?n=300000&at=100000",
            "not an executable": self.serve("page.exe", b"<html>please log in</html>" * 100),
            "wrong sha256": (self.serve("new.exe", build), "0" * 64),
        }
        # What support reads of each, through the tool the application ships with.
        words = {"404 page": "download_failed", "cut body": ("download_failed", "not_a_build"),
                 "not an executable": "not_a_build", "wrong sha256": "hash_mismatch"}
        for what, source in bad.items():
            with self.subTest(what):
                url, sha = source if isinstance(source, tuple) else (source, None)
                folder = self.updater_folder(what.replace(" ", "_"))
                old = self.put_old_build(folder)
                running = self.start_old_instance(old)
                self.write_job(folder, url, sha256=sha)
                code, boxes = self.run_updater(folder)
                self.assertEqual((code, boxes), (0, 1), "the user is told")
                self.assertIsNone(running.poll(), "the old program keeps running")
                self.assertEqual(read_bytes(old), read_bytes(ARGS.app_v1))
                self.assertFalse(os.path.exists(self.staged(".exe")))
                self.assertFalse(os.path.exists(self.staged(".tolvan")))
                word, code = self.status()
                self.assertIn(word, words[what] if isinstance(words[what], tuple) else (words[what],))
                self.assertNotEqual(code, 0)

    # --- the whole update -----------------------------------------------------------------

    def whole_update(self, folder_name):
        folder = self.updater_folder(folder_name)
        elsewhere = self.updater_folder("elsewhere")
        old = self.put_old_build(folder)
        old_elsewhere = self.put_old_build(elsewhere)
        instances = [self.start_old_instance(old), self.start_old_instance(old)]
        decoy = self.start_old_instance(old_elsewhere)
        build = self.new_build()
        self.write_job(folder, self.serve_new_build(),
                       sha256=hashlib.sha256(build).hexdigest().upper())
        shot = os.path.join(ARGS.artifacts, "ready-notice-%s-%s.png" % (self.platform.name, folder_name.replace("%", "pct").replace(" ", "_")))

        def at_notice(number):
            if number == 1:
                screenshot(shot)
                self.assertTrue(all(p.poll() is None for p in instances), "ended before the notice closed")

        started = time.monotonic()
        code, boxes = self.run_updater(folder, on_box=at_notice)
        self.assertEqual((code, boxes), (0, 1), self.run_logs())
        self.assert_instances_replaced(folder, old, instances, build)
        self.assertIsNone(decoy.poll(), "a program of the same name in another folder keeps running")
        self.assertFalse(os.path.exists(os.path.join(folder, "tolvan_sj.ini")))
        self.assert_updater_gone(folder)
        self.assertEqual(self.status(), ("updated", 0))
        self.assertFalse(os.path.exists(self.staged(".exe", folder)))
        self.assertEqual([n for n in os.listdir(folder) if "tolvan_" in n and n != "tolvan_sj.log"], [],
                         "nothing of the updater's own is left beside the program")
        self.assertTrue(os.path.exists(shot))
        print("whole update took %.1f s" % (time.monotonic() - started))

    def test_WholeUpdateReplacesAndStartsTheNewBuild(self):
        self.whole_update("updater")

    def test_WholeUpdateInAFolderWithBlanksAndPercent(self):
        self.whole_update("my app%PATH%&x")

    def test_LinuxProgramWithoutAnEndingIsUpdated(self):
        if self.platform.windows:
            self.skipTest("Windows programs end in .exe")
        self.target = "jotter"
        folder = self.updater_folder()
        old = os.path.join(folder, "jotter")
        shutil.copy2(ARGS.app_v1, old)
        running = self.start_old_instance(old)
        self.write_job(folder, self.serve_new_build())
        self.assertEqual(self.run_updater(folder), (0, 1))
        self.assert_instances_replaced(folder, old, [running], self.new_build())
        self.assertFalse(os.path.exists(old + ".exe"), "no program of the Windows name is made beside it")
        self.assertEqual(self.status(), ("updated", 0))

    def test_SecondUpdaterForTheSameTargetTouchesNothing(self):
        folder = self.updater_folder()
        old = self.put_old_build(folder)
        running = self.start_old_instance(old)
        self.write_job(folder, self.serve_new_build())
        second = {}

        def at_notice(number):
            if number == 1:
                # A second start while the first waits at its notice: it must end at once,
                # with no box of its own, and leave the job and the updater alone.
                updater = os.path.join(folder, self.platform.updater_name)
                p = subprocess.run(self.platform.command(updater), cwd=folder, timeout=60,
                                   env=self.platform.env({"XDG_DATA_HOME": self.data_home}))
                second["code"] = p.returncode
                second["job"] = os.path.exists(os.path.join(folder, "tolvan_sj.ini"))
                second["boxes"] = len(visible_boxes())
                second["running"] = running.poll() is None

        code, boxes = self.run_updater(folder, on_box=at_notice)
        self.assertEqual((code, boxes), (0, 1), "one notice, one update")
        self.assertEqual(second, {"code": 0, "job": True, "boxes": 1, "running": True})
        self.assertEqual(read_bytes(old), self.new_build())
        self.assertFalse(os.path.exists(self.staged(".exe")))
        self.assertFalse(os.path.exists(self.staged(".tolvan")))
        self.assert_updater_gone(folder)

    def test_FolderTheUserCannotWriteFailsBeforeTheNotice(self):
        folder = self.updater_folder()
        old = self.put_old_build(folder)
        running = self.start_old_instance(old)
        page = "https://example.test/manual"
        self.write_job(folder, self.serve_new_build(), page=page)
        opened = self.fake_browser()
        seen = []
        if self.platform.windows:
            # A read-only target is what the updater checks for on Windows, where a standard
            # user meets Program Files.
            subprocess.run(self.platform.command("attrib", "+r", "Z:" + old.replace("/", "\\")),
                           env=self.platform.env(), check=True, capture_output=True)
            undo = lambda: subprocess.run(self.platform.command("attrib", "-r", "Z:" + old.replace("/", "\\")),
                                          env=self.platform.env(), capture_output=True)
        elif os.geteuid() == 0:
            # Root writes any folder whatever its mode; the immutable attribute stops it too.
            if subprocess.run(["chattr", "+i", folder], capture_output=True).returncode != 0:
                self.skipTest("no immutable attribute here")
            undo = lambda: subprocess.run(["chattr", "-i", folder], capture_output=True)
        else:
            os.chmod(folder, 0o555)
            undo = lambda: os.chmod(folder, 0o755)
        self.addCleanup(undo)
        code, boxes = self.run_updater(folder, helpers=opened["helpers"], on_box=lambda n: seen.append(n))
        undo()
        self.assertEqual((code, boxes), (0, 1), "the failure message alone, no notice")
        self.assertTrue(wait_until(lambda: os.path.exists(opened["file"]), 20), "the page opens")
        self.assertIsNone(running.poll(), "the old program keeps running")
        self.assertEqual(read_bytes(old), read_bytes(ARGS.app_v1))
        self.assertFalse(os.path.exists(self.staged(".exe")), "nothing was fetched")

    def test_UndeletableOldExecutableStaysAndThePageOpens(self):
        folder = self.updater_folder()
        old = self.put_old_build(folder)
        page = "https://example.test/download?from=tolvan"
        self.write_job(folder, self.serve_new_build(), page=page)
        opened = self.fake_browser()
        unlock = self.lock_file(old)
        try:
            code, boxes = self.run_updater(folder, helpers=opened["helpers"])
        finally:
            unlock()
        self.assertEqual((code, boxes), (0, 2), "the notice, then the failure message")
        self.assertTrue(wait_until(lambda: os.path.exists(opened["file"]), 20), "the page opens")
        self.assertIn(page.encode(), read_bytes(opened["file"]))
        self.assertEqual(read_bytes(old), read_bytes(ARGS.app_v1))
        version = subprocess.run(self.platform.command(old, "--version"), capture_output=True,
                                 env=self.platform.env(), timeout=60).stdout
        self.assertIn(b"v1", version, "the old program still works")
        self.assertFalse(os.path.exists(os.path.join(folder, "tolvan_sj.ini")))

    # --- helpers for the failure paths --------------------------------------------------

    def lock_file(self, path):
        """Makes path impossible to delete or replace until the returned call undoes it."""
        if self.platform.windows:
            marker = path + ".held"
            holder = self.start_program(ARGS.holder, path, marker)
            self.assertTrue(wait_until(lambda: os.path.exists(marker), 30))
            os.remove(marker)

            def unlock():
                holder.kill()
                holder.wait()
            return unlock
        if os.geteuid() != 0 or subprocess.run(["chattr", "+i", path]).returncode != 0:
            self.skipTest("no immutable attribute here")
        return lambda: subprocess.run(["chattr", "-i", path])

    def fake_browser(self):
        """A browser that records the address it is asked to open."""
        if self.platform.windows:
            folder = os.path.join(self.work, "browser")
            os.makedirs(folder)
            browser = os.path.join(folder, "browser.exe")
            shutil.copy2(ARGS.browser, browser)
            key = r"HKLM\Software\Classes\http%s\shell\open\command"
            windows_browser = "Z:" + browser.replace("/", "\\")
            for scheme in ("", "s"):
                self.platform.set_registry(key % scheme, None, '"%s" "%%1"' % windows_browser)
                self.addCleanup(self.platform.set_registry, key % scheme, None,
                                r'"C:\windows\system32\winebrowser.exe" "%1"')
            return {"file": os.path.join(folder, "opened.txt"), "helpers": None}
        folder = os.path.join(self.work, "bin")
        os.makedirs(folder)
        record = os.path.join(self.work, "opened.txt")
        script = os.path.join(folder, "xdg-open")
        write_bytes(script, ('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % record).encode())
        os.chmod(script, 0o755)
        return {"file": record, "helpers": (folder,)}


def main(required=()):
    """Runs the tests named on the command line; required are a script's options of its own."""
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--platform", "--updater", "--writer", "--app-v1", "--app-v2", "--server",
                   "--artifacts") + tuple(required):
        parser.add_argument(option, required=True)
    parser.add_argument("--holder")
    parser.add_argument("--browser")
    parser.add_argument("--titled")
    parser.add_argument("--app-missing-dll")
    parser.add_argument("--box-text")
    parser.add_argument("--planted-dll")
    ARGS, rest = parser.parse_known_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
