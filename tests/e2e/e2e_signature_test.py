#!/usr/bin/env python3
"""Whole runs of an updater built with a test key: only a build signed with that key is
installed. The runs are laid out, driven and checked as in e2e_test.py.

    e2e_signature_test.py <e2e_test.py's options> --plain-updater P --signing-key K
                          --other-key O [unittest args]

--updater is the keyed build, --plain-updater the ordinary one without a key; the keys are
the private halves, which sign here as a publisher would, with openssl.
"""
import argparse
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import unittest

import e2e_test
from run_support import read_bytes, write_bytes

ARGS = None


class SignedE2E(e2e_test.E2E):
    def setUp(self):
        super().setUp()
        self.updater_program = ARGS.updater
        self.signature = None

    def updater_folder(self, name="updater"):
        folder = super().updater_folder(name)
        shutil.copy2(self.updater_program, os.path.join(folder, self.platform.updater_name))
        return folder

    def write_job(self, folder, url, **options):
        extra = []
        if self.signature is not None:
            path = os.path.join(self.work, "build.sig")
            write_bytes(path, self.signature)
            extra = ["--signature-file", path]
        super().write_job(folder, url, extra=extra, **options)

    def sign(self, data, key):
        path = os.path.join(self.work, "to-sign")
        write_bytes(path, data)
        return subprocess.run(["openssl", "dgst", "-sha256", "-sign", key, path],
                              check=True, capture_output=True).stdout

    def test_SignedBuildIsInstalled(self):
        self.signature = self.sign(self.new_build(), ARGS.signing_key)
        self.whole_update("signed")

    def test_WronglySignedBuildLeavesTheOldProgramRunning(self):
        build = self.new_build()
        good = self.sign(build, ARGS.signing_key)
        wrong = {
            "another key's signature": self.sign(build, ARGS.other_key),
            "a flipped byte": good[:-1] + bytes([good[-1] ^ 1]),
            "the old build's signature": self.sign(read_bytes(ARGS.app_v1), ARGS.signing_key),
            "no signature": None,
        }
        for what, signature in wrong.items():
            with self.subTest(what):
                self.signature = signature
                folder = self.updater_folder(what.replace(" ", "_").replace("'", ""))
                old = self.put_old_build(folder)
                running = self.start_old_instance(old)
                # The right digest: the signature alone must stop the build.
                self.write_job(folder, self.serve_new_build(),
                               sha256=hashlib.sha256(build).hexdigest())
                code, boxes = self.run_updater(folder)
                self.assertEqual((code, boxes), (0, 1), "the failure message, and no notice")
                self.assertIsNone(running.poll(), "the old program keeps running")
                self.assertEqual(read_bytes(old), read_bytes(ARGS.app_v1))
                self.assertFalse(os.path.exists(self.staged(".exe")))
                self.assertFalse(os.path.exists(self.staged(".tolvan")))
                self.assertFalse(os.path.exists(os.path.join(folder, "tolvan_sj.ini")))

    def test_UpdaterWithoutAKeyIgnoresTheSignature(self):
        self.updater_program = ARGS.plain_updater
        self.signature = self.sign(self.new_build(), ARGS.other_key)
        self.whole_update("unkeyed")


# Only this file's scenarios: the inherited ones are e2e_test.py's to run.
for _name in [n for n in dir(e2e_test.E2E) if n.startswith("test_")]:
    setattr(SignedE2E, _name, None)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--platform", "--updater", "--writer", "--app-v1", "--app-v2", "--server",
                   "--artifacts", "--plain-updater", "--signing-key", "--other-key"):
        parser.add_argument(option, required=True)
    parser.add_argument("--holder")
    parser.add_argument("--browser")
    parser.add_argument("--titled")
    parser.add_argument("--box-text")
    ARGS, rest = parser.parse_known_args()
    e2e_test.ARGS = ARGS
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
