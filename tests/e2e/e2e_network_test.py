#!/usr/bin/env python3
"""Whole runs of the real updater on the network's bad days: the user's proxy, one that asks
for credentials, an address with a blank, a build cut short in a way the client cannot see.

    e2e_network_test.py (the arguments of e2e_test.py) [unittest args]
"""
import hashlib
import os
import socket
import subprocess
import unittest

import e2e_test
from e2e_test import E2E
from run_support import read_bytes, wait_until

INTERNET_SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Network(E2E):
    def start_proxy(self, *extra_config):
        """A tinyproxy of this test's own; gives its address and its log's path."""
        port = free_port()
        log = os.path.join(self.work, "tinyproxy-%d.log" % port)
        conf = os.path.join(self.work, "tinyproxy-%d.conf" % port)
        with open(conf, "w") as f:
            f.write("\n".join(["Port %d" % port, "Listen 127.0.0.1", "Timeout 60",
                               'LogFile "%s"' % log, "LogLevel Info", "Allow 127.0.0.1",
                               'ViaProxyName "tsj-tinyproxy"'] + list(extra_config)) + "\n")
        proxy = subprocess.Popen(["tinyproxy", "-d", "-c", conf], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)

        def stop():
            proxy.terminate()
            proxy.wait()
        self.addCleanup(stop)

        def listening():
            try:
                socket.create_connection(("127.0.0.1", port), 1).close()
                return True
            except OSError:
                return False
        self.assertTrue(wait_until(listening, 10), "tinyproxy did not start")
        return "127.0.0.1:%d" % port, log

    def use_proxy(self, address):
        """The user's proxy as the user sets it: Internet Settings in Windows, the usual
        variable on Linux. Gives the environment for the run."""
        if not self.platform.windows:
            return {"http_proxy": "http://" + address, "no_proxy": "", "NO_PROXY": ""}
        for name, kind, data in (("ProxyEnable", "REG_DWORD", "1"),
                                 ("ProxyServer", "REG_SZ", address)):
            self.reg("add", INTERNET_SETTINGS, "/v", name, "/t", kind, "/d", data, "/f")
        self.addCleanup(self.reg, "add", INTERNET_SETTINGS, "/v", "ProxyEnable", "/t",
                        "REG_DWORD", "/d", "0", "/f")
        return {}

    def reg(self, *args):
        subprocess.run(["wine", "reg"] + list(args), env=self.platform.env(), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def update_with(self, url, extra_env=None):
        """A whole run with the old build running; gives (code, boxes, old path, old instance)."""
        folder = self.updater_folder()
        old = self.put_old_build(folder)
        running = self.start_old_instance(old)
        self.write_job(folder, url)
        code, boxes = self.run_updater(folder, extra_env=extra_env)
        return folder, old, running, code, boxes

    def assert_updated(self, folder, old, code, boxes):
        self.assertEqual((code, boxes), (0, 1), "only the ready notice")
        self.assertEqual(read_bytes(old), self.new_build())
        log = os.path.join(folder, "sample_app.log")
        self.assertTrue(wait_until(lambda: any("started v2" in l for l in self.log_lines(log)), 30),
                        "the new build runs")

    def assert_untouched(self, old, running, code, boxes):
        self.assertEqual((code, boxes), (0, 1), "the failure message")
        self.assertIsNone(running.poll(), "the old program keeps running")
        self.assertEqual(read_bytes(old), read_bytes(e2e_test.ARGS.app_v1))
        self.assertFalse(os.path.exists(self.staged(".exe")))
        self.assertFalse(os.path.exists(self.staged(".tolvan")))

    def test_WholeUpdateGoesThroughTheUsersProxy(self):
        proxy, log = self.start_proxy()
        url = self.serve_new_build()
        folder, old, _, code, boxes = self.update_with(url, self.use_proxy(proxy))
        self.assert_updated(folder, old, code, boxes)
        self.assertIn(("GET %s" % url).encode(), read_bytes(log), "the proxy carried the download")

    def test_ProxyAskingForCredentialsStagesNothing(self):
        proxy, log = self.start_proxy("BasicAuth alice s3cret")
        url = self.serve_new_build()
        _, old, running, code, boxes = self.update_with(url, self.use_proxy(proxy))
        self.assert_untouched(old, running, code, boxes)
        self.assertIn(("GET %s" % url).encode(), read_bytes(log), "the proxy was asked")

    def test_AddressWithABlankDownloads(self):
        url = self.serve("new build.exe", self.new_build())
        self.assertIn(" ", url)
        folder, old, _, code, boxes = self.update_with(url)
        self.assert_updated(folder, old, code, boxes)

    def test_BuildCutShortIsNeverStaged(self):
        # A chunked body cut inside the build, after its headers: Wine's WinINet reports it as
        # whole, so the image check is what refuses it there.
        build = self.new_build()
        self.serve("new.exe", build)
        url = self.base() + "/cut?file=new.exe&at=%d&mode=chunked" % (len(build) // 2)
        _, old, running, code, boxes = self.update_with(url)
        self.assert_untouched(old, running, code, boxes)

    def test_BuildCutPastItsResumesIsTakenUpByTheNextRunForItsRest(self):
        # Six cuts: the first answer and its five resumes each bring a tenth of the build,
        # and the run fails with the bytes kept; the next run asks for the rest alone.
        build = self.new_build()
        self.serve("new.exe", build)
        url = self.base() + "/range?file=new.exe&at=%d&cuts=6&id=cut-runs" % (len(build) // 10)
        digest = hashlib.sha256(build).hexdigest()
        folder = self.updater_folder()
        old = self.put_old_build(folder)
        running = self.start_old_instance(old)
        self.write_job(folder, url, sha256=digest)
        code, boxes = self.run_updater(folder)
        self.assert_untouched(old, running, code, boxes)
        self.assertIn("result download_failed", self.run_logs())
        part = self.staged(".part")
        self.assertTrue(os.path.exists(part), self.run_logs())
        kept = len(read_bytes(part).split(b"\n", 6)[6])
        self.assertEqual(kept, 6 * (len(build) // 10))

        served = self.server.served("cut-runs")
        self.updater_folder()
        self.write_job(folder, url, sha256=digest)
        code, boxes = self.run_updater(folder)
        self.assert_updated(folder, old, code, boxes)
        self.assertEqual(self.server.served("cut-runs") - served, len(build) - kept, self.run_logs())
        self.assertIn(" part taken up: %d of %d bytes" % (kept, len(build)), self.run_logs())
        self.assertFalse(os.path.exists(part), "gone once the build is in")


if __name__ == "__main__":
    # e2e_test's own start: the same arguments, and unittest takes the tests of this file.
    e2e_test.main()
