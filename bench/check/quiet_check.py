#!/usr/bin/env python3
"""What one quiet check at a launch costs: a feed job whose feed names the running version,
served by nginx on 127.0.0.1, run by the keyed updater natively and under Wine. Prints, per
platform, the bytes of the request and of the answer as nginx counts them (headers included),
the TCP segments that the loopback carried (natively, where the run has a network namespace of
its own, so that nothing else is counted), the feed's size and its signatures' share, the
time to the updater's exit, and under Wine the time its self-removal batch runs after it.
Judges nothing.

    quiet_check.py --updater U --updater-exe W --writer T --writer-exe X --release-tool R
                   --key K --build B [--checks N] [--segments]

Run by bench/check/run, which builds what it needs and starts the Wine prefix.
"""
import argparse
import os
import re
import shutil
import socket
import statistics
import subprocess
import tempfile
import time


def tcp_segments():
    """The namespace's TCP segments sent so far (each loopback segment is sent once)."""
    with open("/proc/net/snmp") as f:
        rows = [line.split() for line in f if line.startswith("Tcp:")]
    return int(rows[1][rows[0].index("OutSegs")])


def start_nginx(tmp, www):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    conf = os.path.join(tmp, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""daemon on;
worker_processes 1;
pid %(tmp)s/nginx.pid;
error_log %(tmp)s/error.log;
events { worker_connections 64; }
http {
  log_format wire '$status $request_length $bytes_sent';
  access_log %(tmp)s/access.log wire;
  client_body_temp_path %(tmp)s/body;
  proxy_temp_path %(tmp)s/proxy;
  fastcgi_temp_path %(tmp)s/fastcgi;
  uwsgi_temp_path %(tmp)s/uwsgi;
  scgi_temp_path %(tmp)s/scgi;
  server { listen 127.0.0.1:%(port)d; root %(www)s; }
}
""" % {"tmp": tmp, "www": www, "port": port})
    subprocess.run(["nginx", "-c", conf, "-p", tmp], check=True)
    return port


def access_lines(tmp):
    path = os.path.join(tmp, "access.log")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [tuple(int(x) for x in line.split()) for line in f if line.strip()]


def main():
    parser = argparse.ArgumentParser()
    for option in ("--updater", "--updater-exe", "--writer", "--writer-exe", "--release-tool", "--key",
                   "--build"):
        parser.add_argument(option, required=True)
    parser.add_argument("--checks", type=int, default=5)
    parser.add_argument("--segments", action="store_true", help="the run has a network namespace of its own")
    parser.add_argument("--only", choices=("native", "wine"), help="one platform (Wine needs the display's "
                        "network namespace, so it runs outside the native one's)")
    args = parser.parse_args()

    tmp = tempfile.mkdtemp(prefix="tsj-check-")
    os.chmod(tmp, 0o755)  # nginx's workers run as another user
    www = os.path.join(tmp, "www")
    os.makedirs(www)
    try:
        port = start_nginx(tmp, www)
        shutil.copy(args.build, os.path.join(www, "app-2.0.4.exe"))
        feed = os.path.join(www, "app.feed")
        subprocess.run([args.release_tool, "release", "--key", args.key, "--build", args.build, "--url",
                        "http://127.0.0.1:%d/app-2.0.4.exe" % port, "--version", "2.0.4", "--out", feed],
                       check=True)
        with open(feed, "rb") as f:
            body = f.read()
        hex_signatures = sum(len(m) for m in re.findall(rb"^(?:feed_)?signature=([0-9a-fA-F]+)$", body, re.M))
        if args.only != "wine":
            print("feed: %d bytes, of which %d (%.0f %%) the two hex-coded signatures"
                  % (len(body), hex_signatures, 100.0 * hex_signatures / len(body)))
        feed_url = "http://127.0.0.1:%d/app.feed" % port
        platforms = [("native", args.updater, args.writer, []), ("wine", args.updater_exe, args.writer_exe, ["wine"])]
        platforms = [p for p in platforms if args.only in (None, p[0])]
        for name, updater, writer, runner in platforms:
            folder = os.path.join(tmp, name)
            os.makedirs(folder)
            env = dict(os.environ, XDG_DATA_HOME=os.path.join(tmp, name + "-data"))
            requests, answers, segments, exits, batches, statuses = [], [], [], [], [], set()
            for _ in range(args.checks):
                exe = os.path.join(folder, os.path.basename(updater))
                shutil.copy(updater, exe)
                subprocess.run(runner + [writer, "write", folder, "--feed", feed_url, "--version", "2.0.4",
                                         "--name", "app"], env=env, check=True, stdout=subprocess.DEVNULL)
                logged = len(access_lines(tmp))
                before = tcp_segments()
                started = time.monotonic()
                subprocess.run(runner + [exe], cwd=folder, env=env, check=True, timeout=120)
                exits.append((time.monotonic() - started) * 1000)
                if runner:
                    # Its batch deletes the updater, then itself, after the updater has ended.
                    batch = os.path.join(folder, "killself.bat")
                    while os.path.exists(batch) or os.path.exists(exe):
                        time.sleep(0.002)
                    batches.append((time.monotonic() - started) * 1000 - exits[-1])
                segments.append(tcp_segments() - before)
                for _ in range(100):
                    if len(access_lines(tmp)) > logged:
                        break
                    time.sleep(0.01)
                lines = access_lines(tmp)[logged:]
                requests.append(sum(line[1] for line in lines))
                answers.append(sum(line[2] for line in lines))
                statuses.update(line[0] for line in lines)
            print("%s: %d checks, answer statuses %s; per check (median): request %d bytes, answer %d bytes, "
                  "%d on the wire at HTTP level%s; updater exits after %.0f ms%s"
                  % (name, args.checks, sorted(statuses), statistics.median(requests), statistics.median(answers),
                     statistics.median(requests) + statistics.median(answers),
                     ", %d TCP segments" % statistics.median(segments) if args.segments else "",
                     statistics.median(exits),
                     ", its self-removal batch runs %.0f ms more" % statistics.median(batches) if batches else ""))
    finally:
        pid = os.path.join(tmp, "nginx.pid")
        if os.path.exists(pid):
            with open(pid) as f:
                os.kill(int(f.read().strip()), 15)
        time.sleep(0.2)
        shutil.rmtree(tmp, True)


if __name__ == "__main__":
    main()
