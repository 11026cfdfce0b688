#!/usr/bin/python3
"""ps2sim inspect in a real browser: headless Chromium driven by Selenium against the
inspector serving a short recording of the sprites example.

usage: inspect_browser.py PS2SIM PS2SPRITES WORKDIR [SCREENSHOT]
Exit 0 when every check passes, 1 on a failed check, 77 when Chromium or Selenium is
missing (CTest reports it as skipped)."""
import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.actions.action_builder import ActionBuilder
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print("skipped: python3-selenium is not installed")
    sys.exit(77)

PS2SIM, SPRITES, WORK = sys.argv[1:4]
SHOT = sys.argv[4] if len(sys.argv) > 4 else os.path.join(WORK, "inspector.png")
WAIT = 30  # seconds for anything the page does
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
DRIVER = shutil.which("chromedriver")
if not CHROMIUM or not DRIVER:
    print("skipped: chromium and chromium-driver are not installed")
    sys.exit(77)

failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)
    return cond


def api(url, path):
    with urllib.request.urlopen(url + "api/" + path, timeout=WAIT) as r:
        return json.load(r)


os.makedirs(WORK, exist_ok=True)
rec = os.path.join(WORK, "sprites.rec")
subprocess.run([PS2SIM, "--headless", "--frames", "3", "--record", rec, "--", SPRITES],
               check=True, timeout=120, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

server = subprocess.Popen([PS2SIM, "inspect", rec, "--no-browser", "--port", "0"],
                          stdout=subprocess.PIPE, text=True)
# The URL is the first line; a server that never prints one fails the test, not CI.
timer = threading.Timer(WAIT, server.kill)
timer.start()
line = server.stdout.readline()
timer.cancel()
m = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
if not m:
    server.kill()
    sys.exit("no URL from ps2sim inspect: " + repr(line))
url, port = m.group(0), int(m.group(1))
driver = None
profile = tempfile.mkdtemp(prefix="inspect-chromium-", dir=WORK)
try:
    # A page elsewhere reaching the server by a rebound name is refused.
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT)
    c.request("GET", "/api/info", headers={"Host": "rebound.example:%d" % port})
    r = c.getresponse()
    check(r.status == 403 and b"localhost" in r.read(), "a foreign Host is refused (403)")
    c.close()

    opts = webdriver.ChromeOptions()
    opts.binary_location = CHROMIUM
    for a in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--disable-dev-shm-usage", "--window-size=1600,1000", "--user-data-dir=" + profile):
        opts.add_argument(a)
    driver = webdriver.Chrome(service=Service(DRIVER), options=opts)
    driver.set_page_load_timeout(WAIT)
    driver.set_script_timeout(WAIT)
    wait = WebDriverWait(driver, WAIT)

    driver.get(url + "#f=1")
    wait.until(lambda d: d.execute_script("return document.body.dataset.ready === '1'"))
    names = [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#events .ev.k-draw .tag")]
    frame = api(url, "frame?f=1")
    check(len(names) == len(frame["draws"]) and len(names) > 100,
          "the draw list shows every draw of frame 1 (%d)" % len(names))
    check("SPRITE" in names and "TRIANGLE_STRIP" in names,
          "the draws are named by primitive: %s" % sorted(set(names)))

    def picture():
        return driver.execute_script("return document.getElementById('draw-canvas').toDataURL()")

    def select(d):
        driver.find_element(By.ID, "ev-d%d" % d).click()
        wait.until(lambda dr: "d=%d" % d in dr.execute_script("return location.hash")
                   and ("#%d " % d) in dr.find_element(By.ID, "draw-caption").text)

    # A sprite of the example that writes pixels, and one of its pixels that it wrote last.
    sprite, pixel = None, None
    for d in range(len(frame["draws"]) - 1, 0, -1):
        if frame["draws"][d] != "SPRITE":
            continue
        info = api(url, "draw?f=1&d=%d" % d)
        if info["written"] == 0:
            continue
        x0, y0, x1, y1 = info["bounds"]
        for y in range(max(y0, 0) + 1, y1, 2):
            for x in range(max(x0, 0) + 1, x1, 2):
                h = api(url, "pixel?f=1&d=%d&x=%d&y=%d" % (d, x, y))
                if h["steps"] and h["steps"][-1]["draw"] == d and h["steps"][-1]["written"]:
                    sprite, pixel = d, (x, y)
                    break
            if pixel:
                break
        if pixel:
            break
    check(pixel is not None, "found a sprite and a pixel it wrote: draw %s, %s" % (sprite, pixel))

    select(0)
    first = picture()
    select(sprite)
    check(picture() != first, "selecting another draw changes the picture")
    check(driver.execute_script("return location.hash").startswith("#f=1&d=%d" % sprite),
          "the URL holds the frame and the draw")
    # The arrow keys walk the draws.
    driver.find_element(By.ID, "events").send_keys("\ue013")  # Up
    wait.until(lambda dr: "d=%d&" % (sprite - 1) in dr.execute_script("return location.hash + '&'"))
    driver.find_element(By.ID, "events").send_keys("\ue015")  # Down
    wait.until(lambda dr: "d=%d&" % sprite in dr.execute_script("return location.hash + '&'"))
    check(True, "the arrow keys walk the draws")

    # A real click on the middle of the pixel, in the viewport's coordinates.
    canvas = driver.find_element(By.ID, "draw-canvas")
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", canvas)
    z = int(canvas.get_attribute("data-zoom"))
    left, top = driver.execute_script(
        "const r = arguments[0].getBoundingClientRect(); return [r.left, r.top];", canvas)
    actions = ActionBuilder(driver)
    actions.pointer_action.move_to_location(int(left + (pixel[0] + 0.5) * z),
                                            int(top + (pixel[1] + 0.5) * z))
    actions.pointer_action.click()
    actions.perform()
    wait.until(lambda dr: dr.find_elements(By.CSS_SELECTOR, "#history .hist"))
    entries = driver.find_elements(By.CSS_SELECTOR, "#history .hist")
    last = entries[-1].text
    check("SPRITE #%d" % sprite in last and "not written" not in last,
          "the pixel's history ends with the sprite that wrote it: %r" % last.splitlines()[0])
    where = driver.execute_script("return location.hash")
    check("px=%d,%d" % pixel in where, "the URL holds the pixel: %s" % where)
    driver.save_screenshot(SHOT)

    # The memory view shows the ball texture where the example uploaded it (64 x 64 CT32).
    transfers = [e["text"] for e in api(url, "frame?f=0")["events"] if e["kind"] == "transfer"]
    m = re.search(r"(\d+)x(\d+) to DBP=(\d+) DBW=(\d+) PSMCT32", " ".join(transfers))
    check(m is not None, "frame 0 uploads a CT32 texture: %s" % transfers[:1])
    driver.find_element(By.CSS_SELECTOR, ".tab[data-tab=memory]").click()
    driver.execute_script("""
        for (const [id, v] of Object.entries(arguments[0])) document.getElementById(id).value = v;""",
        {"mem-base": m.group(3), "mem-bw": m.group(4), "mem-w": m.group(1), "mem-h": m.group(2),
         "mem-psm": "0"})
    driver.find_element(By.CSS_SELECTOR, "#memory-form button[type=submit]").click()
    wait.until(lambda dr: "block " + m.group(3) in dr.find_element(By.ID, "memory-caption").text)
    count = """
        const c = document.getElementById('memory-canvas');
        const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        const seen = new Set();
        for (let i = 0; i < px.length; i += 4) seen.add(px[i] << 16 | px[i + 1] << 8 | px[i + 2]);
        return [c.width, seen.size, document.getElementById('memory-caption').textContent];"""
    # The caption changes before the picture is decoded and drawn: wait for the picture.
    try:
        wait.until(lambda dr: dr.execute_script(count)[1] > 16)
    except Exception:
        pass
    colours = driver.execute_script(count)
    check(colours[0] > 0 and colours[1] > 16,
          "the memory view shows the uploaded texture (%d colours): %s" % (colours[1], colours[2]))
    # A draw that does not exist is an error on the page, not a blank.
    driver.execute_script("location.hash = '#f=1&d=99999'")
    wait.until(lambda dr: dr.find_element(By.ID, "error").is_displayed())
    check("out of range" in driver.find_element(By.ID, "error").text, "a bad draw number is reported")

    # The static export opens from disk, without the server (frame 0: every draw of a
    # frame is pictures to make, slow in a sanitizer build).
    static = os.path.join(WORK, "static")
    subprocess.run([PS2SIM, "inspect", rec, "--html", static, "--from", "0", "--to", "0"],
                   check=True, timeout=120, stdout=subprocess.DEVNULL)
    driver.get("file://" + os.path.abspath(static) + "/index.html#f=0&d=0")
    wait.until(lambda d: d.execute_script("return document.body.dataset.ready === '1'"))
    names = [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#events .ev.k-draw .tag")]
    check(names == api(url, "frame?f=0")["draws"], "the static export lists the draws: %s" % names)
    wait.until(lambda dr: "#0 " in dr.find_element(By.ID, "draw-caption").text)
    check(driver.execute_script("return document.getElementById('draw-canvas').width") > 0,
          "the static export shows the draw's picture")
finally:
    if driver:
        driver.quit()
    if server.poll() is None:
        server.send_signal(signal.SIGINT)
    try:
        code = server.wait(timeout=WAIT)
    except subprocess.TimeoutExpired:
        server.kill()
        code = None
    shutil.rmtree(profile, ignore_errors=True)
check(code == 0, "Ctrl-C stops the server with status 0 (%s)" % code)
if failures:
    print("%d checks failed" % len(failures))
    sys.exit(1)
print("all checks passed; screenshot in " + SHOT)
