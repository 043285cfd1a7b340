#!/usr/bin/env python3
"""The figures of a governed step of the set-point.

    loop_figures.py sweep SUMMARY.csv KEEP_DIR STEP_TIME S0 S1 > TABLE.csv
    loop_figures.py run RUN.csv STEP_TIME S0 S1

For each run of a sweep's summary (its kept result file KEEP_DIR/run-K.csv
holds the recorded speed over time), or for one run's result file, with
the set-point stepping from S0 to S1 at STEP_TIME:
- overshoot: how far the speed went beyond S1, in per cent of the step;
- settling: the time after the step from which the speed stays within 5 %
  of the step of S1 (empty when it never does before the run ends);
- stable: yes when the error's peak over the last quarter of the run is
  below half its peak over the quarter after the step, or below 2 % of the
  step (settled); no otherwise, and no for a run that stopped early.
"""
import csv
import os
import sys


def kept_name(run, runs):
    width = len(str(max(runs - 1, 0)))
    return "run-%0*d.csv" % (width, run)


def figures(path, step_time, s0, s1):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    header = rows[0]
    t_col = 0
    s_col = next(i for i, h in enumerate(header) if h.startswith("speed"))
    samples = [(float(r[t_col]), float(r[s_col])) for r in rows[1:]]
    after = [(t, s) for t, s in samples if t >= step_time]
    step = s1 - s0
    sign = 1.0 if step >= 0 else -1.0
    peak = max(sign * (s - s1) for _, s in after)
    overshoot = max(0.0, 100.0 * peak / abs(step))
    band = 0.05 * abs(step)
    settling = ""
    for i in range(len(after)):
        if all(abs(s - s1) <= band for _, s in after[i:]):
            settling = "%.1f" % (after[i][0] - step_time)
            break
    end = after[-1][0]
    quarter = (end - step_time) / 4.0
    early = max(abs(s - s1) for t, s in after if t <= step_time + quarter)
    late = max(abs(s - s1) for t, s in after if t >= end - quarter)
    stable = late < 0.5 * early or late < 0.02 * abs(step)
    return overshoot, settling, stable


def main():
    if sys.argv[1] == "run":
        path, step_time, s0, s1 = sys.argv[2:6]
        overshoot, settling, stable = figures(path, float(step_time),
                                              float(s0), float(s1))
        print("governed run: overshoot %.1f %%, settling %s s, %s" %
              (overshoot, settling or "never",
               "stable" if stable else "not stable"))
        return
    summary, keep, step_time, s0, s1 = sys.argv[2:7]
    step_time, s0, s1 = float(step_time), float(s0), float(s1)
    with open(summary, newline="") as f:
        runs = list(csv.DictReader(f))
    out = csv.writer(sys.stdout, lineterminator="\n")
    out.writerow(["kp", "ki", "end", "overshoot [%]", "settling [s]", "stable"])
    for row in runs:
        kp, ki = row["kp"], row["ki"]
        path = os.path.join(keep, kept_name(int(row["run"]), len(runs)))
        if row["end"] != "done" or not os.path.exists(path):
            out.writerow([kp, ki, row["end"], "", "", "no"])
            continue
        overshoot, settling, stable = figures(path, step_time, s0, s1)
        out.writerow([kp, ki, "done", "%.1f" % overshoot, settling,
                      "yes" if stable else "no"])


if __name__ == "__main__":
    main()
