"""Builds of several files for the runs that update a set: the sample program, its two
libraries and a data file in a subfolder, laid out in a folder, published with
`tolvan_sj_job release --folder`, and the folder's files compared with a build's. The
end-to-end tests and the kill test share it."""
import hashlib
import os
import subprocess

from run_support import read_bytes, write_bytes

# Where the program finds its data, and what a release that drops a file drops.
NOTES = "data/notes.txt"
EXTRA = "data/extra.txt"


class SampleSet:
    """The sample's files of each version, from the build's folders set_v1, set_v2, set_v3
    (each holding the files that version changes: version 3 changes set_beta alone)."""

    def __init__(self, platform, folders):
        self.platform = platform
        self.folders = folders

    def library(self, name):
        return name + (".dll" if self.platform.windows else ".so")

    def part(self, name, version):
        """The bytes of name as the newest version up to version built it."""
        for v in range(version, 0, -1):
            path = os.path.join(self.folders[v - 1], name)
            if os.path.exists(path):
                return read_bytes(path)
        raise FileNotFoundError(name)

    def build(self, version, target, extra=False):
        """{path with '/': bytes} of the build, the program named target + ".exe"; with extra a
        second data file that the next release drops."""
        program = "set_app.exe" if self.platform.windows else "set_app"
        files = {target + ".exe": self.part(program, version),
                 self.library("set_alpha"): self.part(self.library("set_alpha"), version),
                 self.library("set_beta"): self.part(self.library("set_beta"), version),
                 NOTES: b"notes %d\n" % min(version, 2)}
        if extra:
            files[EXTRA] = b"dropped by the next release\n"
        return files

    @staticmethod
    def started_line(version, alpha, beta, data):
        """What the program logs when it starts with those files."""
        return "started v%d alpha %d beta %d data notes %d" % (version, alpha, beta, data)


def lay_out(root, files):
    for path, data in files.items():
        full = os.path.join(root, *path.split("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        write_bytes(full, data)
        if path.endswith(".exe"):
            os.chmod(full, 0o755)


def digest(data):
    """What a tree holds for a file: enough of its SHA-256 to tell builds apart, and short in a
    failure's message."""
    return hashlib.sha256(data).hexdigest()[:16]


def folder_tree(root, ignore=("sample_app.log",)):
    """{path with '/': the file's digest, or ("link", where) for a link} of everything under
    root, folders as ("folder",) so that an emptied one shows."""
    tree = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            full = os.path.join(folder, name)
            path = os.path.relpath(full, root).replace(os.sep, "/")
            if path in ignore:
                continue
            if os.path.islink(full):
                tree[path] = ("link", os.readlink(full))
            elif os.path.isdir(full):
                tree[path] = ("folder",)
            else:
                tree[path] = digest(read_bytes(full))
        dirs[:] = [d for d in dirs if not os.path.islink(os.path.join(folder, d))]
    return tree


def with_folders(files):
    """files as folder_tree gives a folder that holds exactly them."""
    tree = {path: digest(data) for path, data in files.items()}
    for path in files:
        parts = path.split("/")[:-1]
        for n in range(1, len(parts) + 1):
            tree["/".join(parts[:n])] = ("folder",)
    return tree


def release_folder(platform, tool, key, folder, base_url, version, out):
    """The publisher's `release --folder`: a signed feed of every file in folder, each at
    base_url + its path. Gives the feed's bytes."""
    path = platform.path
    subprocess.run(platform.command(tool, "release", "--key", path(key), "--folder", path(folder),
                                    "--base-url", base_url, "--version", version, "--show",
                                    "Sample Set %s" % version, "--out", path(out)),
                   env=platform.env(), check=True, stdout=subprocess.DEVNULL)
    return read_bytes(out)


def signed_again(feed, key):
    """feed with its last line's signature made anew over every byte before it, as the
    publisher's key signs: a feed that only its contents can make the updater refuse."""
    body = feed[:feed.rindex(b"\nfeed_signature=") + 1]
    signature = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key], input=body,
                               capture_output=True, check=True).stdout
    return body + b"feed_signature=" + signature.hex().encode() + b"\n"


def with_path(feed, old, new, key):
    """feed with the file at path old named new instead, signed again."""
    lines = feed.split(b"\n")
    named = [n for n, line in enumerate(lines) if line.startswith(b"file=") and line.endswith(b" " + old.encode())]
    if len(named) != 1:
        raise ValueError("no file line for %s in the feed" % old)
    line = lines[named[0]]
    lines[named[0]] = line[:len(line) - len(old)] + new.encode()
    return signed_again(b"\n".join(lines), key)
