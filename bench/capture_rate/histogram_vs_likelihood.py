#!/usr/bin/python3
"""Both capture-rate estimates of tessaline-cli on simulated start times.

Delays are a dead time plus an exponential at the true rate. In the cases with event
durations the dead time is the event (0.2 to 1.5 ms) plus 0.4 ms of open pore, as the
recording simulator places events, and the table carries duration_us, so the likelihood counts
each delay from the previous event's end. Prints one row per case: the histogram fit and the
maximum-likelihood rate with its 95 % interval.
Usage: bench/capture_rate/histogram_vs_likelihood.py build/stage/tessaline-cli
"""
import csv
import os
import random
import subprocess
import sys
import tempfile

CASES = [  # events, true rate (1/s), dead time (s) or None for varying events, seed
    (147, 30.0, 0.0, 1),
    (147, 30.0, 0.002, 2),
    (147, 30.0, None, 7),
    (1000, 100.0, 0.0006, 3),
    (100000, 100.0, 0.0, 4),
    (100000, 100.0, 0.0006, 5),
    (100000, 100.0, 0.002, 6),
    (100000, 100.0, None, 8),
]


def main():
    cli = sys.argv[1] if len(sys.argv) > 1 else "build/stage/tessaline-cli"
    print("| events | true rate | dead time | histogram fit | maximum likelihood (95 %) | "
          "estimated dead time |")
    print("|---:|---:|---:|---:|---:|---:|")
    with tempfile.TemporaryDirectory() as tmp:
        for events, rate, dead, seed in CASES:
            rng = random.Random(seed)
            path = os.path.join(tmp, "events.csv")
            t = 0.0
            with open(path, "w", encoding="utf-8") as out:
                out.write("start_time_s\n" if dead is not None else "start_time_s,duration_us\n")
                for _ in range(events):
                    if dead is None:
                        length = rng.uniform(0.0002, 0.0015)
                        out.write(f"{t!r},{length * 1e6!r}\n")
                        t += length + 0.0004 + rng.expovariate(rate)
                    else:
                        out.write(f"{t!r}\n")
                        t += dead + rng.expovariate(rate)
            result = subprocess.run([cli, "capture-rate", path, "--table"], check=True,
                                    capture_output=True, text=True)
            row = next(csv.DictReader(result.stdout.splitlines()))
            fit = (f'{float(row["rate_hz"]):.1f} ± {float(row["halfwidth_hz"]):.1f}'
                   if row["rate_hz"] else "failed")
            ml = (f'{float(row["ml_rate_hz"]):.2f} ({float(row["ml_lower_hz"]):.2f}–'
                  f'{float(row["ml_upper_hz"]):.2f})')
            shown = "event + 0.4 ms" if dead is None else f"{dead * 1e3:g} ms"
            after = " after each event" if row["dead_time_after_event"] == "1" else ""
            print(f"| {events} | {rate:g} | {shown} | {fit} | {ml} | "
                  f'{float(row["dead_time_s"]) * 1e3:.3f} ms{after} |')


if __name__ == "__main__":
    main()
