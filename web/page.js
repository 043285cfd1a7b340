// The results page: one uPlot panel per output, their time axes zoomed and
// panned together.  Each run's rows come as a pyramid of levels: the rows
// themselves (when the run is short enough) and coarser levels holding the
// smallest and largest value of each time bin.  Every redraw picks, per
// run, the coarsest level whose bins are no wider than a pixel, so that
// every peak stays drawn at any zoom while the points drawn stay a few per
// pixel.  The page writes what it drew into #state, for tests and scripts.
(function () {
  "use strict";
  var page = JSON.parse(document.getElementById("rigsim-data").textContent);
  var palette = ["#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                 "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"];

  // Little-endian float64 values, base64 encoded: exact and compact.
  function decode(text) {
    var bytes = atob(text), n = bytes.length, buffer = new ArrayBuffer(n);
    var view = new Uint8Array(buffer);
    for (var i = 0; i < n; ++i) view[i] = bytes.charCodeAt(i);
    return new Float64Array(buffer);
  }
  page.runs.forEach(function (run) {
    run.levels.forEach(function (level) {
      var shared = level.t ? decode(level.t) : null;
      level.cols = level.cols.map(function (col) {
        return { t: shared || decode(col.t), y: decode(col.y) };
      });
    });
  });

  var first = Infinity, last = -Infinity;
  page.runs.forEach(function (run) {
    if (run.start < first) first = run.start;
    if (run.end > last) last = run.end;
  });
  if (!(first < last)) { first -= 0.5; last += 0.5; }
  var view = { min: first, max: last };

  function lowerBound(a, x) {
    var lo = 0, hi = a.length;
    while (lo < hi) { var mid = (lo + hi) >> 1; if (a[mid] < x) lo = mid + 1; else hi = mid; }
    return lo;
  }

  // The coarsest level whose bins fit a pixel of the view; levels run from
  // the finest (bin 0: the rows themselves) to the coarsest.
  function pickLevel(run, pixels) {
    var perPixel = (view.max - view.min) / Math.max(1, pixels);
    for (var k = run.levels.length - 1; k > 0; --k)
      if (run.levels[k].bin <= perPixel) return k;
    return 0;
  }

  function visible(col) {
    var from = Math.max(0, lowerBound(col.t, view.min) - 1);
    var to = Math.min(col.t.length, lowerBound(col.t, view.max) + 1);
    return [Array.prototype.slice.call(col.t, from, to),
            Array.prototype.slice.call(col.y, from, to)];
  }

  function exact(v) { return v == null ? "\u2014" : String(v); }

  var container = document.getElementById("panels");
  var panels = [];
  var syncing = false;

  function panelWidth() { return Math.max(300, container.clientWidth); }

  // The y axes of all panels are as wide as the widest one needs for its
  // longest tick label: no label is clipped, and every panel's time axis
  // starts at the same pixel, so that the cursor lines up across panels.
  var axisWidth = 0;
  function axisSize(u, values, axisIdx) {
    var axis = u.axes[axisIdx], widest = 0;
    u.ctx.font = axis.font[0];
    (values || []).forEach(function (v) {
      widest = Math.max(widest, u.ctx.measureText(v).width);
    });
    axisWidth = Math.max(axisWidth, Math.ceil(widest / devicePixelRatio) + 24);
    return axisWidth;
  }

  // Tick labels with as many digits as the ticks' spacing needs, so that
  // close ticks of a large value stay apart ("403.108", not "403.11").
  function tickText(v, incr) {
    if (v === 0) return "0";
    var magnitude = Math.abs(v);
    if (magnitude >= 1e6 || magnitude < 1e-3 || incr < 1e-4) {
      var digits = Math.max(1, Math.ceil(Math.log10(magnitude / incr)) + 1);
      return v.toExponential(Math.min(15, digits - 1)).replace(/\.?0+e/, "e");
    }
    // As many decimals as the spacing has: 2.5 apart needs one.
    var decimals = 0;
    while (decimals < 15) {
      var scaled = incr * Math.pow(10, decimals);
      if (Math.abs(scaled - Math.round(scaled)) <= 1e-9 * scaled) break;
      ++decimals;
    }
    return v.toFixed(decimals);
  }
  function ticks(u, splits, axisIdx, space, incr) {
    return splits.map(function (v) { return v == null ? "" : tickText(v, incr); });
  }

  // A constant output gets a range around its value, so that its line runs
  // through the middle of the panel rather than along an edge.
  function valueRange(u, min, max) {
    if (min == null || max == null) return [0, 1];
    if (min === max) {
      var pad = min === 0 ? 1 : Math.abs(min) * 0.1;
      return [min - pad, max + pad];
    }
    return uPlot.rangeNum(min, max, 0.1, true);
  }

  function seriesLabel(run, column) {
    var label = page.runs.length === 1 ? column.name : run.label;
    if (run.stopped) label += " (stopped at t = " + exact(run.end) + ")";
    return label;
  }

  // A cross and a dashed line where each run that stopped early stopped.
  function drawStops(u) {
    var column = u.rigsimColumn, ctx = u.ctx;
    page.runs.forEach(function (run, r) {
      if (!run.stopped || run.lastValues.length <= column) return;
      var x = u.valToPos(run.end, "x", true);
      var y = u.valToPos(run.lastValues[column], "y", true);
      if (!isFinite(x) || !isFinite(y)) return;
      var s = 6 * devicePixelRatio;
      ctx.save();
      ctx.strokeStyle = palette[r % palette.length];
      ctx.lineWidth = 2 * devicePixelRatio;
      ctx.beginPath();
      ctx.moveTo(x - s, y - s); ctx.lineTo(x + s, y + s);
      ctx.moveTo(x - s, y + s); ctx.lineTo(x + s, y - s);
      ctx.stroke();
      ctx.setLineDash([4 * devicePixelRatio, 4 * devicePixelRatio]);
      ctx.lineWidth = devicePixelRatio;
      ctx.beginPath();
      ctx.moveTo(x, u.bbox.top); ctx.lineTo(x, u.bbox.top + u.bbox.height);
      ctx.stroke();
      ctx.restore();
    });
  }

  function makePanel(column, index) {
    var box = document.createElement("div");
    box.className = "panel";
    box.setAttribute("data-column", column.name);
    var heading = document.createElement("div");
    heading.className = "heading";
    heading.textContent = column.unit ? column.name + " [" + column.unit + "]" : column.name;
    box.appendChild(heading);
    container.appendChild(box);
    var series = [{ label: page.xLabel, value: function (u, v) { return exact(v); } }];
    page.runs.forEach(function (run, r) {
      series.push({ label: seriesLabel(run, column), stroke: palette[r % palette.length],
                    width: 1.25, spanGaps: true, points: { show: false },
                    value: function (u, v) { return exact(v); } });
    });
    var last = index + 1 === page.columns.length;
    var opts = {
      width: panelWidth(), height: 170,
      series: series,
      scales: { x: { time: false, auto: false }, y: { range: valueRange } },
      axes: [{ label: last ? page.xLabel : null, labelSize: last ? 20 : 0 },
             { size: axisSize, values: ticks }],
      cursor: { sync: { key: "rigsim", setSeries: true }, drag: { x: true, y: false, setScale: true } },
      legend: { live: true },
      hooks: {
        setScale: [function (u, key) {
          if (key !== "x" || syncing) return;
          var x = u.scales.x;
          if (x.min === view.min && x.max === view.max) return;
          zoom(x.min, x.max);
        }],
        draw: [drawStops]
      }
    };
    var u = new uPlot(opts, [[]], box);
    u.rigsimColumn = index;
    return { box: box, plot: u, column: index, drawn: 0, level: [] };
  }

  // The visible rows of every run in one table of shared times, as uPlot
  // draws series: a run's gaps between its own times are spanned.
  function panelData(panel) {
    var pixels = panel.plot.bbox.width / devicePixelRatio;
    var tables = [], levels = [], drawn = 0;
    page.runs.forEach(function (run) {
      var k = pickLevel(run, pixels);
      levels.push(k);
      var part = visible(run.levels[k].cols[panel.column]);
      drawn += part[0].length;
      tables.push(part);
    });
    panel.drawn = drawn;
    panel.level = levels;
    panel.values = tables;
    return tables.length === 1 ? tables[0] : uPlot.join(tables);
  }

  function redraw() {
    syncing = true;
    panels.forEach(function (panel) {
      panel.plot.batch(function () {
        panel.plot.setData(panelData(panel), false);
        panel.plot.setScale("x", { min: view.min, max: view.max });
      });
    });
    syncing = false;
    // uPlot draws in a microtask; after it, a panel drawn before a later
    // one widened the axes is drawn again, and then the state is written.
    queueMicrotask(function () {
      panels.forEach(function (panel) {
        if (panel.plot.axes[1]._size !== axisWidth) panel.plot.redraw(false, true);
      });
      queueMicrotask(writeState);
    });
  }

  function zoom(min, max) {
    if (!(min < max)) return;
    view.min = min; view.max = max;
    var hash = "#x=" + min + "," + max;
    if (location.hash !== hash) history.replaceState(null, "", hash);
    redraw();
  }

  // #x=FROM,TO in the address: the view to open on.
  function viewFromAddress() {
    var m = /(?:^#|&)x=([^,&]+),([^&]+)/.exec(location.hash);
    if (!m) return false;
    var min = Number(m[1]), max = Number(m[2]);
    if (!(min < max)) return false;
    view.min = min; view.max = max;
    return true;
  }

  // Upward crossings of the middle of the drawn range: about the number of
  // periods of an oscillation in view.
  function crossings(t, y) {
    var low = Infinity, high = -Infinity, i;
    for (i = 0; i < y.length; ++i) {
      if (t[i] < view.min || t[i] > view.max) continue;
      if (y[i] < low) low = y[i];
      if (y[i] > high) high = y[i];
    }
    var middle = (low + high) / 2, count = 0, below = null;
    for (i = 0; i < y.length; ++i) {
      if (t[i] < view.min || t[i] > view.max) continue;
      if (below === true && y[i] >= middle) ++count;
      below = y[i] < middle;
    }
    return { low: low, high: high, crossings: count };
  }

  // What was drawn, for whoever reads the page back: per panel the rows
  // drawn, the level of each run, the values in view and any label whose
  // text does not fit its box.
  function writeState() {
    var state = { panels: panels.length, runs: page.runs.length,
                  x: [view.min, view.max], clipped: [], panel: [],
                  stopped: page.runs.filter(function (run) { return run.stopped; })
                                    .map(function (run) { return run.label; }) };
    panels.forEach(function (panel) {
      var entry = { name: page.columns[panel.column].name, drawn: panel.drawn,
                    shown: [panel.plot.scales.x.min, panel.plot.scales.x.max],
                    levels: panel.level, runs: [] };
      panel.values.forEach(function (part) {
        entry.runs.push(crossings(part[0], part[1]));
      });
      state.panel.push(entry);
      var labels = panel.box.querySelectorAll(".heading, .u-legend th, .u-legend td");
      Array.prototype.forEach.call(labels, function (label) {
        if (label.scrollWidth > label.clientWidth + 1)
          state.clipped.push(label.textContent);
      });
    });
    var rect = panels.map(function (panel) {
      var r = panel.plot.over.getBoundingClientRect();
      return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
    });
    state.plotAreas = rect;
    // From the start of loading to this view drawn.
    state.loadMs = Math.round(performance.now());
    state.aligned = rect.every(function (r) { return r[0] === rect[0][0] && r[2] === rect[0][2]; });
    document.getElementById("state").textContent = JSON.stringify(state);
  }

  document.title = page.title;
  document.getElementById("title").textContent = page.title;
  document.getElementById("subtitle").textContent = page.subtitle;
  viewFromAddress();
  page.columns.forEach(function (column, j) { panels.push(makePanel(column, j)); });
  redraw();

  // The wheel zooms about the cursor; with shift (or sideways) it pans.
  panels.forEach(function (panel) {
    panel.plot.over.addEventListener("wheel", function (e) {
      e.preventDefault();
      var u = panel.plot, span = view.max - view.min;
      var at = u.posToVal(e.clientX - u.over.getBoundingClientRect().left, "x");
      if (e.shiftKey || Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
        var shift = span * 0.1 * Math.sign(e.deltaX || e.deltaY);
        zoom(view.min + shift, view.max + shift);
      } else {
        var factor = e.deltaY < 0 ? 0.8 : 1.25;
        zoom(at - (at - view.min) * factor, at + (view.max - at) * factor);
      }
    }, { passive: false });
    panel.plot.over.addEventListener("dblclick", function () { zoom(first, last); });
  });
  window.addEventListener("hashchange", function () {
    if (viewFromAddress()) redraw();
  });
  window.addEventListener("resize", function () {
    panels.forEach(function (panel) { panel.plot.setSize({ width: panelWidth(), height: 170 }); });
    redraw();
  });
})();
