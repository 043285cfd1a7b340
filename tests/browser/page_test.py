#!/usr/bin/env python3
"""The results page in a real browser: headless Chromium opens pages that
rigsim wrote, takes a screenshot at a fixed size and dumps the DOM after
the page's script has run, which writes what it drew into #state.

Checked: one panel per output, each panel's plot area drawn (pixels other
than the background) and inside the window, no heading or legend label
clipped, y tick labels not cut at the page's left edge; the zoom given in
the address (the lumped block's ring, 36 s to 36.03 s, about 6.5 periods
of 215 Hz); a turn of the wheel and a drag over one panel zoom every panel; every peak of the whole run in the whole-run view (the page's
extremes equal the CSV's); a sweep page with a run per value and the run
that stopped early marked.

usage: page_test.py RIGSIM LUMPED.mex DISTRIBUTED.mex
Exits 77 (skipped) when chromium is not installed.
"""
import csv
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import numpy
from PIL import Image

WIDTH, HEIGHT = 1200, 2100
SKIP = 77


def chromium_command():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def browse(browser, profile, url, *action):
    flags = ["--headless", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--hide-scrollbars", "--user-data-dir=" + profile,
             "--window-size=%d,%d" % (WIDTH, HEIGHT),
             # Timers (the drag's steps) run in virtual time, at once.
             "--virtual-time-budget=3000"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # Chromium refuses root otherwise
    done = subprocess.run([browser] + flags + list(action) + [url],
                          capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        sys.exit("chromium failed: " + done.stderr[-2000:])
    return done.stdout


def page_state(browser, profile, url):
    dom = browse(browser, profile, url, "--dump-dom")
    found = re.search(r'<pre id="state">(.*?)</pre>', dom, re.S)
    if not found or not found.group(1):
        sys.exit("the page wrote no state; its script did not run:\n" + dom[-2000:])
    text = found.group(1).replace("&quot;", '"').replace("&amp;", "&")
    return json.loads(text.replace("&lt;", "<").replace("&gt;", ">"))


def read_png(path):
    """The screenshot as an array of rows of RGB pixels."""
    with Image.open(path) as image:
        return numpy.asarray(image.convert("RGB"), dtype=numpy.int16)


def coloured_share(image, left, top, width, height):
    """The share of pixels in the box that are neither white nor grey (the
    background and the grid): a series' line is coloured."""
    box = image[top:top + height, left:left + width]
    spread = box.max(axis=2) - box.min(axis=2)
    return float((spread > 40).mean())


def dark_in_columns(image, left, right, top, bottom):
    box = image[top:bottom, left:right]
    return bool((box.max(axis=2) < 120).any())


WHEEL_SCRIPT = """<script>
(function () {
  var over = document.querySelectorAll(".u-over")[3];
  var box = over.getBoundingClientRect();
  over.dispatchEvent(new WheelEvent("wheel", { deltaY: -100, bubbles: true,
      cancelable: true, clientX: box.left + box.width / 2,
      clientY: box.top + box.height / 2 }));
})();
</script>
"""

# uPlot ignores a move without movement while the button is down, as a
# stray event; a real drag always moves.
DRAG_SCRIPT = """<script>
(function () {
  var over = document.querySelectorAll(".u-over")[3];
  var box = over.getBoundingClientRect();
  function send(type, x, target) {
    (target || over).dispatchEvent(new MouseEvent(type, { bubbles: true,
        clientX: box.left + x, clientY: box.top + 50, button: 0,
        buttons: type === "mouseup" ? 0 : 1, movementX: 100 }));
  }
  var steps = [
    function () { send("mouseenter", 100); send("mousemove", 100); send("mousedown", 100); },
    function () { send("mousemove", 200); },
    function () { send("mousemove", 300); },
    function () { send("mouseup", 300, document); }];
  function next() { if (steps.length) { steps.shift()(); setTimeout(next, 50); } }
  setTimeout(next, 50);
})();
</script>
"""

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def check_layout(state, image, outputs, name):
    check(state["panels"] == outputs,
          "%s: %d panels for %d outputs" % (name, state["panels"], outputs))
    check(not state["clipped"], "%s: labels clipped: %s" % (name, state["clipped"]))
    check(state["aligned"], "%s: the panels' time axes do not line up: %s"
          % (name, state["plotAreas"]))
    height, width = image.shape[0], image.shape[1]
    for (left, top, w, h), panel in zip(state["plotAreas"], state["panel"]):
        inside = left >= 0 and top >= 0 and left + w <= width and top + h <= height
        check(inside, "%s: %s's plot area %s is not inside the window"
              % (name, panel["name"], (left, top, w, h)))
        if not inside:
            continue
        check(panel["drawn"] > 0, "%s: %s drew no rows" % (name, panel["name"]))
        share = coloured_share(image, left, top, w, h)
        check(share > 0.001, "%s: %s's plot area is blank (%.4f coloured)"
              % (name, panel["name"], share))
        # The y tick labels sit left of the plot area, none cut at the edge.
        check(dark_in_columns(image, 4, left, top, top + h),
              "%s: %s has no y tick labels" % (name, panel["name"]))
        check(not dark_in_columns(image, 0, 3, top, top + h),
              "%s: %s's y tick labels run off the page" % (name, panel["name"]))


def run(command):
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        sys.exit("%s failed (%d): %s" % (command[:2], done.returncode, done.stderr))


def csv_extremes(path, column):
    with open(path) as f:
        rows = csv.reader(f)
        header = next(rows)
        j = [h.split(" [")[0] for h in header].index(column)
        values = [float(row[j]) for row in rows]
    return min(values), max(values)


def panel(state, name):
    return next(p for p in state["panel"] if p["name"] == name)


def main():
    rigsim, lumped, distributed = sys.argv[1:4]
    browser = chromium_command()
    if browser is None:
        print("skipped: chromium is not installed (scripts/setup installs it)")
        return SKIP
    work = tempfile.mkdtemp(prefix="rigsim-page-")
    try:
        # The demonstration's scenario on the lumped block, and a sweep of
        # the distributed block whose early closing stops.
        page = os.path.join(work, "lumped.html")
        table = os.path.join(work, "lumped.csv")
        sweep = os.path.join(work, "sweep.html")
        with ThreadPoolExecutor() as pool:
            list(pool.map(run, [
                [rigsim, "run", lumped, "--stop", "40", "--input",
                 "0:0.25,6:0,14:-0.05", "--dt", "0.001", "--out", table,
                 "--html", page],
                [rigsim, "sweep", distributed, "--solver", "dopri5",
                 "--rtol", "1e-6", "--atol", "1e-8", "--stop", "5", "--dt",
                 "0.001", "--input", "0:1,1.5:0,{close}:-1", "--vary",
                 "close=2:8:2", "--out", os.path.join(work, "summary.csv"),
                 "--keep", os.path.join(work, "keep"), "--html", sweep]]))
        # The wheel over one panel zooms every panel: the page with a script
        # added that turns the wheel once over the middle of the fourth.
        wheel = os.path.join(work, "wheel.html")
        drag = os.path.join(work, "drag.html")
        with open(page) as f:
            text = f.read()
        for path, script in ((wheel, WHEEL_SCRIPT), (drag, DRAG_SCRIPT)):
            with open(path, "w") as out:
                out.write(text + script)
        # Each view in a browser of its own, all at once.
        views = {"whole": "file://" + page, "wheel": "file://" + wheel,
                 "drag": "file://" + drag,
                 "zoomed": "file://" + page + "#x=36,36.03",
                 "sweep": "file://" + sweep}
        with ThreadPoolExecutor() as pool:
            states = {name: pool.submit(page_state, browser,
                                        os.path.join(work, name + "-dom"), url)
                      for name, url in views.items()}
            shots = {name: pool.submit(shoot, browser, os.path.join(work, name),
                                       url, work, name)
                     for name, url in views.items()}
            states = {name: future.result() for name, future in states.items()}
            images = {name: read_png(future.result()) for name, future in shots.items()}
        outputs = 9
        for name in views:
            check_layout(states[name], images[name], outputs, name)

        # Every peak in view: the whole-run view draws bins, far fewer points
        # than rows, yet keeps the extremes of every row.
        whole = states["whole"]
        for name in ("end_node_pressure", "outflow"):
            drawn = panel(whole, name)
            low, high = csv_extremes(table, name)
            check(drawn["levels"] != [0], "whole run: %s drew every row" % name)
            check(drawn["drawn"] <= 10 * WIDTH,
                  "whole run: %s drew %d points" % (name, drawn["drawn"]))
            check((drawn["runs"][0]["low"], drawn["runs"][0]["high"]) == (low, high),
                  "whole run: %s shows %s, the rows %s"
                  % (name, drawn["runs"][0], (low, high)))

        # Zoomed by the wheel about the middle: a fifth of the span less,
        # in every panel.
        turned = states["wheel"]
        check(abs(turned["x"][0] - 4) < 0.2 and abs(turned["x"][1] - 36) < 0.2,
              "wheel: the page shows %s, not about [4, 36]" % turned["x"])
        for drawn in turned["panel"]:
            check(drawn["shown"] == turned["x"],
                  "wheel: %s shows %s" % (drawn["name"], drawn["shown"]))

        # A drag across the fourth panel from 100 to 300 pixels into its plot
        # area zooms every panel to the times under those pixels (in the
        # whole-run layout, before the zoom's tick labels resized the axes).
        dragged = states["drag"]
        width = whole["plotAreas"][3][2]
        expected = [40 * 100 / width, 40 * 300 / width]
        check(all(abs(a - b) < 0.1 for a, b in zip(dragged["x"], expected)),
              "drag: the page shows %s, not about %s" % (dragged["x"], expected))
        for drawn in dragged["panel"]:
            check(drawn["shown"] == dragged["x"],
                  "drag: %s shows %s" % (drawn["name"], drawn["shown"]))

        # The ring with the valve shut, zoomed from the address.
        zoomed = states["zoomed"]
        check(zoomed["x"] == [36, 36.03], "zoom: the page shows %s" % zoomed["x"])
        ring = panel(zoomed, "end_node_pressure")
        check(ring["levels"] == [0], "zoom: the rows themselves are not drawn")
        check(6 <= ring["runs"][0]["crossings"] <= 7,
              "zoom: %d periods of the ring in 0.03 s, not about 6.5"
              % ring["runs"][0]["crossings"])
        check(25 <= ring["drawn"] <= 40, "zoom: %d rows drawn" % ring["drawn"])

        swept = states["sweep"]
        check(swept["runs"] == 2, "sweep: %d runs on the page" % swept["runs"])
        check(swept["stopped"] == ["close = 2"],
              "sweep: stopped runs %s" % swept["stopped"])
        check(swept["x"][1] == 5, "sweep: the view ends at %s" % swept["x"][1])
    finally:
        if os.environ.get("RIGSIM_KEEP_PAGES"):
            print("pages and screenshots kept in " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


def shoot(browser, profile, url, work, name):
    path = os.path.join(work, name + ".png")
    browse(browser, profile, url, "--screenshot=" + path)
    return path


if __name__ == "__main__":
    sys.exit(main())
