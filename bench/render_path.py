#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""The display path on a private Xvfb, Orvex next to GStreamer, in one run.

Orvex: bench binary render_path (virtual camera 1920x1080 YUY2, fast pacing -> the video
renderer, no clock) into a 1920x1080, a 960x540 and a 640x360 window. GStreamer:
videotestsrc ! YUY2 1920x1080 ! videoconvert ! ximagesink sync=false on the same server (and,
for the smaller windows, with videoscale to their size). For each: frames/s, the client's
CPU per frame, and the X server's CPU per frame (Xvfb does the put-image work).

  bench/render_path.py BUILD_DIR [--frames N] [--rounds R]
"""
import argparse
import os
import resource
import subprocess
import sys
import time


def server_cpu(pid):
    """CPU seconds of a process so far (user + system), from /proc."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def start_xvfb():
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                               "-noreset"], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            sys.exit("render_path: Xvfb did not start")
        number += chunk
    os.close(read)
    return server, ":" + number.decode().strip()


def measure(command, env, server_pid, frames):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu0 = server_cpu(server_pid)
    t0 = time.monotonic()
    out = subprocess.run(command, env=env, capture_output=True, text=True)
    seconds = time.monotonic() - t0
    if out.returncode != 0:
        sys.exit(f"render_path: {' '.join(command)} failed:\n{out.stdout}{out.stderr}")
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    client = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    server = server_cpu(server_pid) - cpu0
    return {"fps": frames / seconds, "client_ms": client * 1000 / frames, "server_ms": server * 1000 / frames,
            "seconds": seconds, "stdout": out.stdout.strip()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--frames", type=int, default=600)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    binary = os.path.join(args.build_dir, "bin", "render_path")
    server, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display)
    gst = ["gst-launch-1.0", "-q", "videotestsrc", f"num-buffers={args.frames}", "!",
           "video/x-raw,format=YUY2,width=1920,height=1080", "!", "videoconvert", "!"]
    cases = [
        ("orvex 1920x1080", [binary, "--width", "1920", "--height", "1080", "--frames", str(args.frames)]),
        ("ximagesink 1920x1080", gst + ["ximagesink", "sync=false"]),
        ("orvex 960x540", [binary, "--width", "960", "--height", "540", "--frames", str(args.frames)]),
        ("ximagesink 960x540 (videoscale)",
         gst + ["videoscale", "!", "video/x-raw,width=960,height=540", "!", "ximagesink", "sync=false"]),
        ("orvex 640x360", [binary, "--width", "640", "--height", "360", "--frames", str(args.frames)]),
        ("ximagesink 640x360 (videoscale)",
         gst + ["videoscale", "!", "video/x-raw,width=640,height=360", "!", "ximagesink", "sync=false"]),
    ]
    try:
        # Whole process times (start-up included) for both sides, rounds interleaved.
        results = {name: [] for name, _ in cases}
        for _ in range(args.rounds):
            for name, command in cases:
                results[name].append(measure(command, env, server.pid, args.frames))
        print(f"{args.frames} frames per run, {args.rounds} rounds, Xvfb {display} 1920x1080x24; median of rounds")
        print(f"{'case':34} {'frames/s':>9} {'client ms/frame':>16} {'Xvfb ms/frame':>14}")
        for name, _ in cases:
            runs = sorted(results[name], key=lambda r: r["fps"])
            m = runs[len(runs) // 2]
            print(f"{name:34} {m['fps']:9.1f} {m['client_ms']:16.2f} {m['server_ms']:14.2f}")
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
