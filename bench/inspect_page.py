#!/usr/bin/python3
"""How fast ps2sim inspect answers the page, measured from outside as the browser asks.

usage: bench/inspect_page.py [PS2SIM [RECORDING]]
  PS2SIM     default build/bin/ps2sim (the release preset)
  RECORDING  default: made once as /tmp/ps2sim-inspect-page-bench.rec,
             build/bin/ps2sim --headless --frames 10000 --record X.rec -- build/bin/ps2sprites

Prints, in milliseconds:
  up        from starting ps2sim inspect to its URL and the answer of /api/info
  frame     a frame shown: its event list (first JSON) and its thumbnail, for frames far
            apart, first visit
  draw      the picture after a draw: the draw's JSON, the target after it and the pixels
            it wrote, for draws spread over a frame (first visit of each)
  pixel     the history of a pixel the last draw of a frame covers
"""
import os
import random
import re
import statistics
import subprocess
import sys
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PS2SIM = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/bin/ps2sim")
REC = sys.argv[2] if len(sys.argv) > 2 else "/tmp/ps2sim-inspect-page-bench.rec"
if not os.path.exists(REC):
    subprocess.run([PS2SIM, "--headless", "--frames", "10000", "--record", REC, "--",
                    os.path.join(os.path.dirname(PS2SIM), "ps2sprites")],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def get(url):
    t = time.perf_counter()
    with urllib.request.urlopen(url, timeout=600) as r:
        body = r.read()
    return (time.perf_counter() - t) * 1000, body


def show(name, ms):
    ms = sorted(ms)
    print("%-6s n=%-3d median %7.1f  p90 %7.1f  max %7.1f" %
          (name, len(ms), statistics.median(ms), ms[int(len(ms) * 0.9) - 1 if len(ms) > 1 else 0], ms[-1]))


random.seed(20)
t0 = time.perf_counter()
server = subprocess.Popen([PS2SIM, "inspect", REC, "--no-browser"], stdout=subprocess.PIPE, text=True)
try:
    url = re.search(r"http://127\.0\.0\.1:\d+/", server.stdout.readline()).group(0)
    _, info = get(url + "api/info")
    up = (time.perf_counter() - t0) * 1000
    frames = int(re.search(rb'"frames":(\d+)', info).group(1))
    print("recording: %s, %d frames" % (REC, frames))
    print("up     %7.1f ms (process start to the answer of /api/info)" % up)

    # The first frame, before anything was replayed.
    a, _ = get(url + "api/frame?f=1")
    b, _ = get(url + "api/thumb.png?f=1")
    print("cold   %7.1f ms (frame 1's event list %.1f + thumbnail %.1f, just after start)" % (a + b, a, b))
    # The server walks the recording in the background, keeping snapshots.
    t = time.perf_counter()
    while int(re.search(rb'"warmed":(\d+)', get(url + "api/info")[1]).group(1)) < frames:
        time.sleep(0.5)
    print("warm   %7.1f s until the background walk passed every frame" % (time.perf_counter() - t))

    # Frames far apart, in an order that jumps back and forth.
    picks = [1, frames // 2, frames - 2, frames // 4, 3 * frames // 4] + \
        random.sample(range(1, frames - 1), 10)
    frame_ms, json_ms, draws_of = [], [], {}
    for f in picks:
        a, body = get(url + "api/frame?f=%d" % f)
        b, _ = get(url + "api/thumb.png?f=%d" % f)
        json_ms.append(a)
        frame_ms.append(a + b)
        draws_of[f] = len(re.search(rb'"draws":\[([^\]]*)\]', body).group(1).split(b","))
    show("frame json", json_ms)
    show("frame json+thumb", frame_ms)

    draw_ms = []
    for f in picks[:5]:
        n = draws_of[f]
        for d in sorted(random.sample(range(n), min(8, n)), key=lambda _: random.random()):
            q = "f=%d&d=%d" % (f, d)
            a, _ = get(url + "api/draw?" + q)
            b, _ = get(url + "api/target.png?" + q + "&when=after")
            c, _ = get(url + "api/written.png?" + q)
            draw_ms.append(a + b + c)
    show("draw json+picture+written", draw_ms)

    pixel_ms = []
    for f in picks[:5]:
        d = draws_of[f] - 1
        ms, _ = get(url + "api/pixel?f=%d&d=%d&x=320&y=240" % (f, d))
        pixel_ms.append(ms)
    show("pixel", pixel_ms)
finally:
    server.terminate()
    server.wait(timeout=10)
