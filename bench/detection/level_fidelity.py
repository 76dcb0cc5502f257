#!/usr/bin/python3
"""Level fidelity through tessaline-cli detect on data from a generator of its own.

The recording simulator the tests use places edges on whole samples and shapes the trace with
a one-pole digital filter. This generator does neither: events start at random fractional
times, and the trace is the exact response of an analog RC (time constant 8 us) to the
piecewise-constant current, sampled at 250 kHz, plus white noise of 10 pA. Events hold one or
two levels 200 or 400 pA deep (two-level events step between them), 0.2 to 1 ms per level
(--dwell-ms), at 100 per second with at least 1 ms of open pore between them.

For every seed and filter setting it prints the events matched (start and end within 8
samples), the share whose level count is right, the 95th percentile of |level - truth| over the
inner levels of the events whose count is right, and the CPU time of the detection run. Two
references per seed use the generator's own noise: the levels measured with their edges known
and 5 time constants next to them left out, and the least-squares bound (edges and rise known,
every sample used), which no detector beats on average: it is set by the shortest levels.
With --rate the same analog trace is sampled faster (4170000: the RC spans 33 samples); the
time settings and the match window scale with it.
Usage: bench/detection/level_fidelity.py [STAGE_DIR] [--seeds 1 2 3] [--seconds 20] [--rate HZ]
       [--dwell-ms MIN MAX]
"""
import argparse
import csv
import math
import os
import random
import resource
import struct
import subprocess
import tempfile

FS = 250000.0
TAU = 8e-6
NOISE = 10.0
BASELINE = 600.0

FILTERS = {
    "unfiltered": [],
    "data filter 8 poles 50 kHz": ["use_data_filter=1", "data_poles=8", "data_cutoff=50000"],
    "event filter 8 poles 50 kHz": ["use_event_filter=1", "event_poles=8",
                                    "event_cutoff=50000"],
}


def generate(seconds, seed, dwell=(0.2e-3, 1.0e-3)):
    rng = random.Random(seed)
    changes = []  # (time s, current pA)
    events = []   # (start s, end s, [levels])
    t = 0.002
    while True:
        t += rng.expovariate(100.0)
        n_levels = rng.choice((1, 2))
        depths = [rng.choice((200.0, 400.0))]
        if n_levels == 2:
            depths.append(600.0 - depths[0])
        start, levels = t, []
        for d in depths:
            changes.append((t, BASELINE - d))
            levels.append(BASELINE - d)
            t += rng.uniform(*dwell)
        if t + 0.002 > seconds:
            changes = changes[:len(changes) - len(depths)]
            break
        changes.append((t, BASELINE))
        events.append((start, t, levels))
        t += 1e-3
    n = int(seconds * FS)
    out = [0.0] * n
    noise = [0.0] * n
    y, level, now, c = BASELINE, BASELINE, 0.0, 0
    for k in range(n):
        tk = k / FS
        while c < len(changes) and changes[c][0] <= tk:
            tc, new = changes[c]
            y = level + (y - level) * math.exp(-(tc - now) / TAU)
            now, level = tc, new
            c += 1
        y = level + (y - level) * math.exp(-(tk - now) / TAU)
        now = tk
        noise[k] = rng.gauss(0.0, NOISE)
        out[k] = y + noise[k]
    return out, events, oracle_p95(changes, noise), bound_p95(changes, noise)


def oracle_p95(changes, noise):
    """p95 of |mean noise| over each inner level, 5 time constants after its edges left out:
    the error of a level measured with the edges known and the transients removed."""
    errors = []
    for (t0, current), (t1, _) in zip(changes, changes[1:]):
        if current == BASELINE:
            continue
        lo, hi = int(math.ceil((t0 + 5 * TAU) * FS)), int(math.floor((t1 - 5 * TAU) * FS))
        if hi > lo:
            errors.append(abs(sum(noise[lo:hi]) / (hi - lo)))
    errors.sort()
    return errors[int(round(0.95 * (len(errors) - 1)))]


def bound_p95(changes, noise):
    """p95 of the error of each inner level fitted by least squares to every sample it shapes,
    with its edges, the rise and its neighbours known: no estimate from the data does better
    on average."""
    errors = []
    for (t0, current), (t1, _) in zip(changes, changes[1:]):
        if current == BASELINE:
            continue
        lo, hi = int(math.ceil(t0 * FS)), min(len(noise), int(math.floor((t1 + 30 * TAU) * FS)))
        num = den = 0.0
        for k in range(lo, hi):
            tk = k / FS
            g = 1.0 - math.exp(-(tk - t0) / TAU) if tk > t0 else 0.0
            if tk > t1:
                g -= 1.0 - math.exp(-(tk - t1) / TAU)
            num += g * noise[k]
            den += g * g
        if den > 0.0:
            errors.append(abs(num / den))
    errors.sort()
    return errors[int(round(0.95 * (len(errors) - 1)))]


def detect(stage, tmp, name, recording, extra):
    # A decoder of our own: float64 at 250 kHz, whatever the stage's last one was.
    decoder = os.path.join(tmp, "decoder.ini")
    with open(decoder, "w", encoding="utf-8") as f:
        f.write(f"[Last Used]\nfile_type = Custom\nheader_bytes = 0\nsamplerate = {FS}\n"
                "n_arrays = 1\narray_index = 0\ndata_size = 8\ndata_type = f\n"
                "data_order = <\nbitmask = 18446744073709551615\nscale = 1.0\noffset = 0.0\n")
    out = os.path.join(tmp, name)
    cli = os.path.join(stage, "bin", "tessaline-cli")
    if not os.path.exists(cli):
        cli = os.path.join(stage, "tessaline-cli")
    args = [cli, "detect", "--output", out, "--type", "binary",
            "--decoder", decoder]
    scale = FS / 250000.0
    if scale != 1.0:
        # The defaults' time keys are samples at 250 kHz: the same times at this rate.
        extra = [f"subevent_minpoints={10 * scale}", f"padding_wait={50 * scale}",
                 f"stepfit_samples={40 * scale}", f"event_minpoints={2 * scale}"] + extra
    for s in extra:
        args += ["--set", s]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(args + [recording], cwd=stage, check=True, capture_output=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
    with open(os.path.join(out, "events.csv"), encoding="utf-8") as f:
        return list(csv.DictReader(f)), cpu


def score(rows, events):
    used = [False] * len(events)
    starts = [e[0] * FS for e in events]
    matched = right = 0
    errors = []
    for r in rows:
        if r["type"] not in ("0", "1"):
            continue
        s = float(r["start_time_s"]) * FS
        e = s + float(r["duration_us"]) * 1e-6 * FS
        for i, (ts, te, levels) in enumerate(events):
            window = 8 * FS / 250000.0
            if used[i] or abs(s - ts * FS) > window or abs(e - te * FS) > window:
                continue
            used[i] = True
            matched += 1
            found = [float(x) for x in r["level_current_pA"].split(";")]
            if len(found) == len(levels) + 2:
                right += 1
                errors += [abs(a - b) for a, b in zip(found[1:-1], levels)]
            break
    errors.sort()
    p95 = errors[int(round(0.95 * (len(errors) - 1)))] if errors else float("nan")
    return matched, right, p95


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("stage", nargs="?", default="build/stage")
    parser.add_argument("--seeds", type=int, nargs="+", default=[1, 2, 3])
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--rate", type=float, default=250000.0)
    # The p95 error is set by the shortest levels; longer ones show where the bound lies.
    parser.add_argument("--dwell-ms", type=float, nargs=2, default=[0.2, 1.0],
                        metavar=("MIN", "MAX"))
    args = parser.parse_args()
    global FS
    FS = args.rate
    stage = os.path.abspath(args.stage)
    print("| seed | filter | true events | matched | level count right | level error p95 (pA) "
          "| detect CPU (s) |")
    print("|---:|---|---:|---:|---:|---:|---:|")
    totals = {}
    with tempfile.TemporaryDirectory() as tmp:
        for seed in args.seeds:
            samples, events, oracle, bound = generate(args.seconds, seed, (args.dwell_ms[0] * 1e-3, args.dwell_ms[1] * 1e-3))
            print(f"| {seed} | (edges known, transients left out) | {len(events)} | – | – | "
                  f"{oracle:.2f} | – |")
            print(f"| {seed} | (edges and rise known, every sample) | {len(events)} | – | – | "
                  f"{bound:.2f} | – |")
            path = os.path.join(tmp, f"rc{seed}.bin")
            with open(path, "wb") as f:
                f.write(struct.pack(f"<{len(samples)}d", *samples))
            for name, extra in FILTERS.items():
                rows, cpu = detect(stage, tmp, f"out{seed}_{len(totals)}", path, extra)
                matched, right, p95 = score(rows, events)
                t = totals.setdefault(name, [0, 0, 0, [], 0.0])
                t[0] += len(events)
                t[1] += matched
                t[2] += right
                t[3].append(p95)
                t[4] += cpu
                print(f"| {seed} | {name} | {len(events)} | {matched} | "
                      f"{100.0 * right / max(1, matched):.2f} % | {p95:.2f} | {cpu:.2f} |")
    print()
    print("| filter | true events | matched | level count right | level error p95, worst seed "
          "| detect CPU (s) |")
    print("|---|---:|---:|---:|---:|---:|")
    for name, (n, matched, right, p95s, cpu) in totals.items():
        print(f"| {name} | {n} | {matched} | {right} ({100.0 * right / max(1, matched):.2f} %) | "
              f"{max(p95s):.2f} | {cpu:.2f} |")


if __name__ == "__main__":
    main()
