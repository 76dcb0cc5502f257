"""Shared pieces of the batch-workflow tests: simulated recordings, a sample sheet, runs.csv."""
import csv
import os
import shutil
import subprocess
import sys

SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests

# Shaped like the demo, shorter and at 100 kHz; the default filter cutoffs are lowered to fit.
SHAPE = ["--format", "f64", "--rate-hz", "100000", "--depth-pA", "40", "80",
         "--dwell-us", "200", "1000"]
DETECTION_SET = ["data_cutoff=20000", "event_cutoff=20000"]
BYTES_PER_SAMPLE = 8


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(SKIP)


def simulate(stage, folder, name, seconds, events_per_s, seed, files=1):
    """A simulated recording in folder/name: its .bin files (time order) and decoder file."""
    out = os.path.join(folder, name)
    command = [os.path.join(stage, "bin", "tessaline-cli"), "simulate", "--out", out, "--stem", name,
               "--seed", str(seed), "--seconds", str(seconds), "--events-per-s",
               str(events_per_s), "--files", str(files)] + SHAPE
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    bins = sorted(os.path.join(out, f) for f in os.listdir(out) if f.endswith(".bin"))
    return bins, os.path.join(out, "binary_decoder.ini")


def fake_program(stage, folder, script):
    """The staged program with bin/tessaline-cli replaced by a bash script: script runs first
    and may block or stop the job; otherwise the real program runs (and finds its own files)."""
    os.makedirs(os.path.join(folder, "bin"))
    for name in ("lib", "share"):
        os.symlink(os.path.join(stage, name), os.path.join(folder, name))
    wrapper = os.path.join(folder, "bin", "tessaline-cli")
    real = os.path.join(stage, "bin", "tessaline-cli")
    with open(wrapper, "w", encoding="utf-8") as out:
        out.write(f"#!/bin/bash\n{script}\nexec '{real}' \"$@\"\n")
    os.chmod(wrapper, 0o755)
    return folder


def write_sheet(path, rows):
    """rows: dicts with the sheet's columns; written as TSV when path ends in .tsv."""
    columns = []
    for row in rows:
        columns += [c for c in row if c not in columns]
    delimiter = "\t" if path.endswith(".tsv") else ","
    with open(path, "w", newline="", encoding="utf-8") as out:
        writer = csv.DictWriter(out, fieldnames=columns, delimiter=delimiter, lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)


def write_config(path, stage, **values):
    lines = [f'tessaline: "{stage}"', 'output: "results"', "type: binary",
             f"detection_set: {DETECTION_SET!r}".replace("'", '"')]
    for key, value in values.items():
        if isinstance(value, bool):
            value = "true" if value else "false"
        elif isinstance(value, str):
            value = f'"{value}"'
        elif isinstance(value, list):
            value = repr(value).replace("'", '"')
        lines.append(f"{key}: {value}")
    with open(path, "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")


def read_runs(path):
    with open(path, newline="", encoding="utf-8") as f:
        return {row["recording"]: row for row in csv.DictReader(f)}


def shipped_file(stage, name):
    """A file of the program's read-only defaults, e.g. configs/default_config_binary.ini."""
    return os.path.join(stage, "share", "tessaline", name)


def file_count(folder):
    return sum(len(files) for _, _, files in os.walk(folder))


def snakemake_command(source, workdir, config, *extra):
    return ["snakemake", "--snakefile", os.path.join(source, "workflows", "Snakefile"),
            "--configfile", config, "--directory", workdir] + list(extra)


def have_snakemake():
    return shutil.which("snakemake") is not None
