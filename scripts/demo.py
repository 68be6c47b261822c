#!/usr/bin/env python3
"""One whole update of the sample application on loopback, told step by step.

    demo.py --platform win32|posix --build DIR --source DIR

Run by scripts/demo, which builds everything and provides the Wine prefix and the display.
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
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from run_support import (Platform, Server, close_box, read_bytes, screenshot, visible_boxes,  # noqa: E402
                         wait_until)


class Story:
    def __init__(self):
        self.start = self.last = time.monotonic()
        self.failed = False

    def step(self, text, ok=True):
        now = time.monotonic()
        mark = "ok  " if ok else "FAIL"
        print("%s %7.2f s  (+%5.2f s)  %s" % (mark, now - self.start, now - self.last, text), flush=True)
        self.last = now
        self.failed = self.failed or not ok


def end_by_id(platform, children, app_log, target):
    """Ends what the demo started, each by its id: its own children, and the new version,
    which the updater started and whose id is in the sample application's log."""
    for process in children:
        if process.poll() is None:
            process.kill()
            process.wait()
    pids = re.findall(rb"started v2 pid (\d+)", read_bytes(app_log)) if os.path.exists(app_log) else []
    for pid in (p.decode() for p in pids):
        if platform.windows:
            # A Windows process id, of this run's own Wine prefix.
            subprocess.run(platform.command("taskkill", "/f", "/pid", pid), env=platform.env(),
                           capture_output=True)
            continue
        try:
            # Only while that id is still the new version, not a process that got it since.
            if os.path.realpath("/proc/%s/exe" % pid) == os.path.realpath(target):
                os.kill(int(pid), signal.SIGKILL)
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--platform", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    platform = Platform(args.platform)
    ext = ".exe" if platform.windows else ""
    build = args.build
    updater_build = os.path.join(build, "app", "tolvan_sj" + ext)
    writer = os.path.join(build, "tools", "tolvan_sj_job" + ext)
    app_v1 = os.path.join(build, "tests", "e2e", "sample_app", "sample_app_v1" + ext)
    app_v2 = os.path.join(build, "tests", "e2e", "sample_app", "sample_app_v2" + ext)
    server_script = os.path.join(args.source, "tests", "http", "test_server.py")

    work = tempfile.mkdtemp(prefix="tolvan_sj-demo-")
    folder = os.path.join(work, "Sample App")
    served = os.path.join(work, "served")
    data_home = os.path.join(work, "data")
    for d in (folder, served, data_home):
        os.makedirs(d)
    story = Story()
    print("The application's folder: %s" % folder)

    shutil.copy2(updater_build, os.path.join(folder, platform.updater_name))
    target = os.path.join(folder, "sample.exe")
    shutil.copy2(app_v1, target)
    os.chmod(target, 0o755)
    log = os.path.join(folder, "sample_app.log")
    old = subprocess.Popen(platform.command(target), cwd=folder, env=platform.env(),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    story.step("old version running: sample.exe (v1), pid %d" % old.pid,
               wait_until(lambda: os.path.exists(log), 30))

    new_build = read_bytes(app_v2)
    shutil.copy2(app_v2, os.path.join(served, "sample-2.0.exe"))
    server = Server(server_script, served, work)
    url = server.base + "/sample-2.0.exe"
    story.step("new build served at %s (%d bytes)" % (url, len(new_build)))

    subprocess.run(platform.command(writer, "write", folder, "--url", url, "--name", "sample",
                                    "--show", "Sample App 2.0",
                                    "--fail-page", "https://example.test/sample/download",
                                    "--sha256", hashlib.sha256(new_build).hexdigest()),
                   env=platform.env(), check=True, stdout=subprocess.DEVNULL)
    job = os.path.join(folder, "tolvan_sj.ini")
    story.step("job file written with the writer tool:\n%s" % read_bytes(job).decode().rstrip(),
               os.path.exists(job))

    updater = subprocess.Popen(platform.command(os.path.join(folder, platform.updater_name)),
                               cwd=folder, env=platform.env({"XDG_DATA_HOME": data_home}),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    story.step("updater started (it shows no window of its own)")

    box = []
    wait_until(lambda: box.extend(visible_boxes()) or box or updater.poll() is not None, 120)
    story.step("download checked and staged; the ready notice is up", bool(box))
    if box:
        shot = os.path.join(build, "demo-ready-notice.png")
        time.sleep(1.0)
        screenshot(shot)
        story.step("screenshot of the notice: %s" % shot, os.path.exists(shot))
        story.step("old version still running while the notice is open", old.poll() is None)
        close_box(box[0])
        story.step("notice closed, as the user would")

    story.step("updater ended with exit code %s" % updater.wait(timeout=240), updater.returncode == 0)
    story.step("old version ended", wait_until(lambda: old.poll() is not None, 10))
    story.step("new build in place of sample.exe", read_bytes(target) == new_build)
    running = wait_until(lambda: b"started v2" in read_bytes(log), 30)
    story.step("new version running (its log: %s)" % read_bytes(log).decode().strip().split("\n")[-1],
               running)
    story.step("job file removed", not os.path.exists(job))
    story.step("updater removed itself",
               wait_until(lambda: not os.path.exists(os.path.join(folder, platform.updater_name))
                          and not os.path.exists(os.path.join(folder, "killself.bat")), 60))
    print("Left in the folder: %s" % ", ".join(sorted(os.listdir(folder))))

    end_by_id(platform, [old, updater], log, target)
    server.stop()
    shutil.rmtree(work, ignore_errors=True)
    print("The update %s." % ("FAILED" if story.failed else "succeeded"))
    return 1 if story.failed else 0


if __name__ == "__main__":
    sys.exit(main())
