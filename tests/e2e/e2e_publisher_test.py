#!/usr/bin/env python3
"""Whole runs of an updater built with every publisher name set, and of a Linux program
named as Linux programs are: what the user and the publisher's server see carries none of
the updater's own names. The runs are laid out, driven and checked as in e2e_test.py.

    e2e_publisher_test.py <e2e_test.py's options> --publisher-writer W --signing-key K
                          --release-tool R [unittest args]

--updater is the publisher's build (with the test key), --publisher-writer the job tool
built with its staging folder's name, --release-tool a tolvan_sj_job that signs feeds.
"""
import os
import subprocess
import threading
import unittest

import e2e_test
from run_support import Server, read_bytes, wait_until

# The names of tests/e2e/CMakeLists.txt's updater_with_publisher_names.
STAGING = "acme_writer"
OLD_SUFFIX = "acme_old"
AGENT = "AcmeWriter-Updater/1.2"


class Publisher(e2e_test.E2E):
    # The options, once e2e_test.main has read them.
    args = property(lambda self: e2e_test.ARGS)

    def base(self):
        if not self.server:
            self.requests = os.path.join(self.work, "requests.log")
            self.server = Server(self.args.server, self.served, self.work, log=self.requests)
            self.addCleanup(self.server.stop)
        return self.server.base

    def staging(self):
        return os.path.join(self.platform.app_data(self.data_home), STAGING)

    def tool(self, *args, check=True):
        return subprocess.run(self.platform.command(self.args.publisher_writer, *args), capture_output=True,
                              env=self.platform.env({"XDG_DATA_HOME": self.data_home}), timeout=60,
                              check=check)

    def test_PublishersBuildShowsOnlyThePublishersNames(self):
        build_url = self.serve("app-2.0.4.exe", self.new_build())
        feed = os.path.join(self.served, "app.feed")
        path = self.platform.path
        subprocess.run(self.platform.command(self.args.release_tool, "release", "--key", path(self.args.signing_key),
                                             "--build", path(os.path.join(self.served, "app-2.0.4.exe")), "--url",
                                             build_url, "--version", "2.0.4", "--out", path(feed)),
                       env=self.platform.env(), check=True)
        folder = self.updater_folder()
        old = self.put_old_build(folder)
        running = self.start_old_instance(old)
        self.tool("write", folder, "--feed", self.base() + "/app.feed", "--version", "2.0.3", "--name",
                  self.target, "--healthy-seconds", "60")
        kept = os.path.join(folder, self.target + "." + OLD_SUFFIX)
        seen = {}

        def confirm_once_the_old_build_is_kept():
            # While the updater waits for the new build's word (its ".wait" file in the staging
            # folder, once the new build is in place), the old build is kept beside it; the
            # confirmation, through the publisher's tool, then has to find that staging folder.
            swapped = lambda: (os.path.exists(self.staged(".wait")) and
                               not os.path.exists(os.path.join(folder, self.target + ".tolvan_new")))
            if wait_until(swapped, 90) and os.path.exists(kept):
                seen["beside"] = sorted(os.listdir(folder))
                seen["confirm"] = self.tool("confirm", self.target, self.platform.path(folder),
                                            check=False).returncode

        confirmer = threading.Thread(target=confirm_once_the_old_build_is_kept)
        confirmer.start()
        code, boxes = self.run_updater(folder)
        confirmer.join()
        self.assertEqual((code, boxes), (0, 1))
        self.assertIn("beside", seen, "the old build was kept as NAME.%s" % OLD_SUFFIX)
        self.assertEqual(seen["confirm"], 0)
        self.assertEqual([n for n in seen["beside"] if "tolvan" in n and n.split(".")[0] != "tolvan_sj"], [])
        self.assert_instances_replaced(folder, old, [running], self.new_build())

        status = self.tool("status", self.target, check=False)
        self.assertEqual((status.stdout.split(b"\n")[0], status.returncode), (b"updated", 0))
        app_data = self.platform.app_data(self.data_home)
        self.assertTrue(os.path.exists(os.path.join(self.staging(), self.target + ".log")))
        # Under Wine other runs share the application-data folder: only this run's names count.
        theirs = os.path.join(app_data, "tolvan")
        self.assertEqual([n for n in os.listdir(theirs) if n.startswith(self.target)] if os.path.isdir(theirs) else [],
                         [], "nothing of this run in a folder of the updater's name")
        self.assertTrue(wait_until(lambda: not os.path.exists(kept), 30), "the kept build goes once confirmed")

        heads = read_bytes(self.requests).decode("latin-1")
        agents = [l for l in heads.split("\r\n") if l.lower().startswith("user-agent:")]
        self.assertEqual(agents, ["User-Agent: %s %s/2.0.3" % (AGENT, self.target)] * 2,
                         "the feed's and the build's request")


# Only this file's scenarios: the inherited ones are e2e_test.py's to run.
for _name in [n for n in dir(e2e_test.E2E) if n.startswith("test_")]:
    setattr(Publisher, _name, None)


if __name__ == "__main__":
    e2e_test.main(("--publisher-writer", "--signing-key", "--release-tool"))
