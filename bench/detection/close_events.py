#!/usr/bin/python3
"""Close events through tessaline-cli detect: synthetic pairs 50-300 us apart and the real slice.

Pairs of 30 us blockades 88 pA deep on 136 pA at 500 kHz, a one-pole 100 kHz low-pass, white
noise of 5 pA (its own generator, not the recording simulator). Prints per spacing the events
found, how many match a true start within 4 samples, and how many are merges (count > 1); then
the same for ../shared/real-data/binary/SingleChan-0001_1.bin when it is there (the public
analysis finds 75 events in it).
Usage: bench/detection/close_events.py [STAGE_DIR]   (default build/stage)
"""
import csv
import math
import os
import random
import struct
import subprocess
import sys
import tempfile

FS = 500000.0
SETTINGS = ["padding_wait=100", "event_minpoints=12", "stepfit_samples=80",
            "subevent_minpoints=20", "threshold=6", "hysteresis=7"]
REAL = os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared", "real-data", "binary",
                    "SingleChan-0001_1.bin")


def pairs(spacing_us, count, seed):
    dwell, period = 15, 1500
    spacing = round(spacing_us * 1e-6 * FS)
    clean = [136.0] * (period * (count + 1))
    starts = []
    for k in range(count):
        for start in (period * k + 700, period * k + 700 + spacing):
            starts.append(start)
            for i in range(start, start + dwell):
                clean[i] = 136.0 - 88.0
    alpha = math.exp(-2 * math.pi * 100000.0 / FS)
    rng = random.Random(seed)
    y, out = clean[0], []
    for x in clean:
        y = alpha * y + (1 - alpha) * x
        out.append(y + rng.gauss(0.0, 5.0))
    return out, starts


def detect(stage, tmp, name, recording):
    # float64 at 500 kHz, as both the generator and the real slice write it.
    decoder = os.path.join(tmp, "decoder.ini")
    with open(decoder, "w", encoding="utf-8") as f:
        f.write("[Last Used]\nfile_type = Custom\nheader_bytes = 0\nsamplerate = 500000.0\n"
                "n_arrays = 1\narray_index = 0\ndata_size = 8\ndata_type = f\n"
                "data_order = <\nbitmask = 18446744073709551615\nscale = 1.0\noffset = 0.0\n")
    out = os.path.join(tmp, name)
    cli = os.path.join(stage, "bin", "tessaline-cli")
    if not os.path.exists(cli):
        cli = os.path.join(stage, "tessaline-cli")
    args = [cli, "detect", "--output", out, "--type", "binary",
            "--decoder", decoder]
    for s in SETTINGS:
        args += ["--set", s]
    subprocess.run(args + [os.path.abspath(recording)], cwd=stage, check=True,
                   capture_output=True)
    with open(os.path.join(out, "events.csv"), encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    if os.environ.get("CLOSE_EVENTS_KEEP"):
        import shutil
        shutil.copy(os.path.join(out, "events.csv"), os.path.join(os.environ["CLOSE_EVENTS_KEEP"],
                                                                 name + ".csv"))
    return rows


def main():
    stage = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/stage")
    print("| spacing (us) | true events | accepted | matched | merged |")
    print("|---:|---:|---:|---:|---:|")
    with tempfile.TemporaryDirectory() as tmp:
        for spacing in (50, 100, 150, 200, 300):
            samples, starts = pairs(spacing, 40, spacing)
            path = os.path.join(tmp, f"pairs{spacing}.bin")
            with open(path, "wb") as f:
                f.write(struct.pack(f"<{len(samples)}d", *samples))
            rows = detect(stage, tmp, f"out{spacing}", path)
            accepted = [r for r in rows if r["type"] in ("0", "1")]
            matched = sum(1 for r in accepted
                          if any(abs(float(r["start_time_s"]) * FS - s) <= 4 for s in starts))
            merged = sum(1 for r in rows if int(r["count"]) > 1)
            print(f"| {spacing} | {len(starts)} | {len(accepted)} | {matched} | {merged} |")
        if os.path.isfile(REAL):
            rows = detect(stage, tmp, "real", REAL)
            types = {}
            for r in rows:
                types[r["type"]] = types.get(r["type"], 0) + 1
            merged = sum(1 for r in rows if int(r["count"]) > 1)
            print(f"\nreal slice: {len(rows)} events (public analysis: 75), by type "
                  f"{dict(sorted(types.items()))}, merged {merged}")


if __name__ == "__main__":
    main()
