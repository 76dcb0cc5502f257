#!/usr/bin/python3
"""One step of the batch workflow (workflows/Snakefile): analyse, merge or events-table.

analyse detects the events of one recording and writes its report, in one job. A recording that
cannot be analysed does not fail the job: it gets a status file saying "failed" and why, so
runs.csv reports it and the other recordings go on. Only a job that is stopped (SIGTERM: the
scheduler's time limit, scancel) ends without a status file, so the workflow retries it. The
status file is written last; a job cut short never leaves one.
"""
import argparse
import configparser
import csv
import html
import json
import math
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import traceback

RUN_COLUMNS = [
    "recording", "status", "failed_step", "message",
    "events_total", "events_accepted", "events_rejected",
    "capture_rate_hz", "capture_rate_halfwidth_hz",
    "capture_rate_ml_hz", "capture_rate_ml_lower_hz", "capture_rate_ml_upper_hz",
    "capture_rate_dead_time_s",
    "baseline_mean_pA", "baseline_stdev_pA",
    "threshold_sigma", "hysteresis_sigma", "threshold_pA",
    "seconds_analysed", "duration_s", "samples", "sampling_rate_hz",
    "attempt", "files", "analysis", "report",
]

# tessaline-cli detect exits with the detection library's result code plus 10
# (docs/detection.md names the codes).
DETECTION_CODES = {
    2: "bad input",
    11: "internal error or invalid detection settings",
    12: "memory could not be allocated",
    13: "a file could not be opened",
    14: "the raw data could not be read (file too short or layout inconsistent)",
    15: "an output could not be written",
}

# Above this share of the recording in dead baseline blocks the run is flagged.
DEAD_SHARE_WARNING = 0.02
# Bytes per sample of a Chimera recording (one 16-bit channel).
CHIMERA_BYTES_PER_SAMPLE = 2


class Stopped(Exception):
    """SIGTERM arrived: the scheduler ends the job (time limit, scancel, node shutdown)."""


def on_sigterm(signum, frame):
    raise Stopped()


def write_json(path, data):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as out:
        json.dump(data, out, indent=2)
        out.write("\n")
    os.replace(tmp, path)


def log_line(log_path, text):
    with open(log_path, "a", encoding="utf-8") as log:
        log.write(text + "\n")


def private_home(scratch):
    """The program's user folders for this job alone: no user's settings change a batch result,
    and no job reads another's state."""
    env = dict(os.environ)
    for variable, name in (("XDG_CONFIG_HOME", "config"), ("XDG_STATE_HOME", "state")):
        env[variable] = os.path.join(scratch, name)
        os.makedirs(env[variable])
    return env


def run_cli(tessaline, env, args, log_path):
    command = [os.path.join(tessaline, "bin", "tessaline-cli")] + args
    with open(log_path, "a", encoding="utf-8") as log:
        log.write("$ " + " ".join(command) + "\n")
        log.flush()
        # subprocess.run kills the child when Stopped is raised while it waits.
        done = subprocess.run(command, cwd=env["XDG_STATE_HOME"], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              check=False)
        log.write(done.stdout)
        log.write(done.stderr)
        log.write(f"exit code {done.returncode}\n")
    return done


def failure_text(done, fallback):
    lines = [line.strip() for line in (done.stderr or "").splitlines() if line.strip()]
    errors = [line for line in lines if not line.startswith(("note:", "progress:"))]
    return errors[-1] if errors else fallback


def read_key_values(path):
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            key, eq, value = line.partition("=")
            if eq:
                values[key.strip()] = value.strip()
    return values


def as_number(text):
    """An int or finite float from text; None otherwise."""
    for kind in (int, float):
        try:
            value = kind(text)
        except (TypeError, ValueError):
            continue
        return value if math.isfinite(value) else None
    return None


def baseline_of(analysis):
    """Mean baseline and noise over the fitted baseline blocks of baseline.csv (dead blocks,
    without a finite fit, left out)."""
    means, noises = [], []
    try:
        with open(os.path.join(analysis, "baseline.csv"), newline="", encoding="utf-8") as f:
            for row in csv.DictReader(f):
                mean, noise = as_number(row.get("baseline_pA")), as_number(row.get("stdev_pA"))
                if mean is not None and noise is not None:
                    means.append(mean)
                    noises.append(noise)
    except OSError:
        return None, None
    if not means:
        return None, None
    return sum(means) / len(means), sum(noises) / len(noises)


def recording_samples(settings, tessaline):
    """Whole samples in the recording's files, from their sizes and layout; None where the
    layout is not known here (ABF2)."""
    if settings["type"] == "chimera":
        return sum(os.path.getsize(f) // CHIMERA_BYTES_PER_SAMPLE for f in settings["files"])
    if settings["type"] != "binary":
        return None
    # Without a decoder of its own, detect reads the shipped one (the job's user folder is empty).
    decoder = settings["decoder"] or os.path.join(tessaline, "share", "tessaline", "configs",
                                                  "binary_decoder.ini")
    ini = configparser.ConfigParser(interpolation=None)
    ini.read(decoder, encoding="utf-8")
    if not ini.has_section("Last Used"):
        return None
    layout = ini["Last Used"]
    try:
        header = int(float(layout.get("header_bytes", "0")))
        stride = int(float(layout["n_arrays"])) * int(float(layout["data_size"]))
    except (KeyError, ValueError):
        return None
    if stride <= 0 or header < 0:
        return None
    return sum(max(0, os.path.getsize(f) - header) // stride for f in settings["files"])


def library_notes(analysis):
    """The library's notes about the input (e.g. a file that ends inside a record)."""
    try:
        with open(os.path.join(analysis, "detection_log.txt"), encoding="utf-8") as f:
            return [line[len("note: "):].strip() for line in f if line.startswith("note: ")]
    except OSError:
        return []


def input_warnings(settings, summary, notes, duration):
    """Reasons to distrust a finished run: a cut or partly unreadable recording."""
    warnings = []
    for note in notes:
        if "trailing bytes" in note:
            path, _, _ = note.rpartition(":")
            warnings.append(f"truncated: {os.path.basename(path)} ends inside a sample record "
                            "(the file was cut short; its last bytes were not analysed)")
        else:
            warnings.append(note)
    processed = summary.get("seconds_processed") or 0
    dead = summary.get("baseline_dead_seconds") or 0
    if processed > 0 and dead / processed > DEAD_SHARE_WARNING:
        warnings.append(f"partly unreadable: {100 * dead / processed:.0f}% of the analysed time "
                        "lay in dead baseline blocks where no events were searched for "
                        "(detection_log.txt lists them)")
    expected = settings.get("expected_seconds") or 0
    if expected and duration is not None and duration < expected * (1 - 1e-9):
        warnings.append(f"truncated: {duration:.6g} s of the expected {expected:.6g} s")
    return warnings


def detect_step(args, settings, env, status):
    cli = ["detect", "--output", args.analysis, "--type", settings["type"]]
    if settings["decoder"]:
        cli += ["--decoder", settings["decoder"]]
    if settings["detection_config"]:
        cli += ["--config", settings["detection_config"]]
    for assignment in settings["set"]:
        cli += ["--set", assignment]
    # The job's CPU share (--cpus-per-task on a cluster, the rule's threads locally).
    cli += ["--threads", str(args.threads)]
    cli += settings["detect_options"]
    cli += settings["files"]
    done = run_cli(args.tessaline, env, cli, args.log)
    summary_path = os.path.join(args.analysis, "summary.txt")
    if done.returncode != 0 or not os.path.isfile(summary_path):
        meaning = DETECTION_CODES.get(done.returncode)
        fallback = f"detection ended with status {done.returncode}" + (
            f": {meaning}" if meaning else "")
        status.update(status="failed", failed_step="detect", exit_code=done.returncode,
                      message=failure_text(done, fallback))
        return None
    summary = {k: as_number(v) for k, v in read_key_values(summary_path).items()}
    rate = summary.get("sampling_rate_hz")
    samples = recording_samples(settings, args.tessaline)
    duration = samples / rate if samples is not None and rate else None
    processed = summary.get("seconds_processed")
    dead = summary.get("baseline_dead_seconds") or 0
    mean, noise = baseline_of(args.analysis)
    total = int(summary.get("events_total") or 0)
    accepted = int((summary.get("events_type_0") or 0) + (summary.get("events_type_1") or 0))
    status.update(
        events_total=total, events_accepted=accepted, events_rejected=total - accepted,
        baseline_mean_pA=mean, baseline_stdev_pA=noise,
        threshold_sigma=summary.get("threshold"), hysteresis_sigma=summary.get("hysteresis"),
        seconds_analysed=None if processed is None else processed - dead,
        duration_s=duration if duration is not None else processed,
        samples=samples if samples is not None else summary.get("samples_processed"),
        sampling_rate_hz=rate)
    warnings = input_warnings(settings, summary, library_notes(args.analysis), duration)
    status["warnings"] = warnings
    return summary


def report_step(args, settings, env, status):
    if not settings["report"]:
        return
    if not status["events_total"]:
        status["report_note"] = "no report: there are no events to show"
        return
    cli = ["report", args.analysis, "--out", args.report, "--png-only"]
    if settings["report_recording"]:
        cli += ["--recording"] + settings["files"] + ["--type", settings["type"]]
        if settings["decoder"]:
            cli += ["--decoder", settings["decoder"]]
    done = run_cli(args.tessaline, env, cli, args.log)
    summary_path = os.path.join(args.report, "summary.json")
    if done.returncode != 0 or not os.path.isfile(summary_path):
        status.update(status="failed", failed_step="report",
                      message=failure_text(done, f"report ended with status {done.returncode}"))
        return
    with open(summary_path, encoding="utf-8") as f:
        report = json.load(f)
    rate = report.get("capture_rate") or {}
    ml = rate.get("maximum_likelihood") or {}
    status.update(report=os.path.join(args.report, "index.html"),
                  capture_rate_hz=rate.get("rate_hz"),
                  capture_rate_halfwidth_hz=rate.get("halfwidth_hz"),
                  capture_rate_ml_hz=ml.get("rate_hz"),
                  capture_rate_ml_lower_hz=ml.get("lower_hz"),
                  capture_rate_ml_upper_hz=ml.get("upper_hz"),
                  capture_rate_dead_time_s=ml.get("dead_time_s"),
                  threshold_pA=report.get("threshold_pA"))


def analyse(args):
    settings = json.loads(args.settings)
    args.analysis = os.path.abspath(args.analysis)
    args.report = os.path.abspath(args.report)
    for folder in (args.analysis, args.report):
        os.makedirs(folder, exist_ok=True)
    status = {"recording": args.name, "files": settings["files"], "analysis": args.analysis,
              "attempt": args.attempt, "status": "failed", "failed_step": "", "message": ""}
    # The job's own scratch folder ($TMPDIR, on a cluster usually the node's disk) for the
    # program's user folders.
    scratch = tempfile.mkdtemp(prefix="tessaline-")
    try:
        env = private_home(scratch)
        if detect_step(args, settings, env, status) is not None:
            status["status"] = "ok"
            report_step(args, settings, env, status)
            if status["status"] == "ok":
                # A finished run's progress file says nothing the summary does not.
                progress = os.path.join(args.analysis, "detection_progress.txt")
                if os.path.exists(progress):
                    os.remove(progress)
                if status["warnings"]:
                    status.update(status="warning", message="; ".join(status["warnings"]))
                elif status["events_total"] == 0:
                    status["message"] = "0 events"
    except Stopped:
        raise
    except Exception as error:  # a broken step is one failed recording, not a failed batch
        with open(args.log, "a", encoding="utf-8") as log:
            traceback.print_exc(file=log)
        status.update(status="failed", failed_step=status.get("failed_step") or "analyse",
                      message=str(error))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    status["failed_before"] = args.failed_before
    status["failed_attempts"] = args.failed_before + (1 if status["status"] == "failed" else 0)
    # After a good run the step's log goes into the status file: one file fewer per recording
    # on a shared file system. A failed run keeps it beside, where it is looked for.
    good = status["status"] in ("ok", "warning")
    if good:
        with open(args.log, encoding="utf-8", errors="replace") as f:
            status["log"] = f.read()
    write_json(args.status, status)
    if good:
        os.remove(args.log)


def load_status(path, incomplete):
    name = os.path.basename(os.path.dirname(os.path.abspath(path)))
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        if not incomplete:
            raise
    return {"recording": name, "status": "failed", "failed_step": "job",
            "message": "no result: its job did not finish at any attempt (time or memory limit, "
                       "node failure, cancelled, or the batch was stopped); the next run "
                       "tries again (logs/slurm and .snakemake/log say more)"}


def run_row(status, base):
    relative = lambda p: os.path.relpath(p, base) if p else ""
    good = status.get("status") in ("ok", "warning")
    row = {key: status.get(key) for key in RUN_COLUMNS}
    row["files"] = ";".join(status.get("files") or [])
    row["analysis"] = relative(status.get("analysis")) if good else ""
    row["report"] = relative(status.get("report"))
    return {key: ("" if value is None else value) for key, value in row.items()}


def number(value, digits=4):
    if value == "" or value is None:
        return "–"
    if isinstance(value, int):
        return str(value)
    return f"{value:.{digits}g}"


def bar_chart(title, unit, rows, key):
    """A small horizontal bar chart (inline SVG) of one figure per recording."""
    values = [(r["recording"], r[key]) for r in rows if isinstance(r[key], (int, float))]
    if not values:
        return ""
    low = min(0.0, min(v for _, v in values))
    high = max(0.0, max(v for _, v in values))
    span = (high - low) or 1.0
    bar_h, label_w, plot_w = 16, 180, 420
    height = bar_h * len(values) + 10
    parts = [f'<figure><figcaption>{html.escape(title)} ({html.escape(unit)})</figcaption>',
             f'<svg width="{label_w + plot_w + 90}" height="{height}" role="img" '
             f'aria-label="{html.escape(title)}">']
    zero = label_w + plot_w * (0.0 - low) / span
    for i, (name, value) in enumerate(values):
        y = 5 + i * bar_h
        x0 = label_w + plot_w * (min(value, 0.0) - low) / span
        w = plot_w * abs(value) / span
        parts.append(f'<text x="{label_w - 6}" y="{y + 12}" text-anchor="end">'
                     f'{html.escape(name)}</text>'
                     f'<rect x="{x0:.1f}" y="{y + 2}" width="{max(w, 0.5):.1f}" height="{bar_h - 4}"'
                     ' fill="#4c72b0"/>'
                     f'<text x="{x0 + w + 4:.1f}" y="{y + 12}">{number(value, 3)}</text>')
    parts.append(f'<line x1="{zero:.1f}" y1="0" x2="{zero:.1f}" y2="{height}" stroke="#999"/>')
    parts.append("</svg></figure>")
    return "".join(parts)


def write_page(path, rows, incomplete):
    counts = {s: sum(1 for r in rows if r["status"] == s) for s in ("ok", "warning", "failed")}
    lines = [
        "<!DOCTYPE html>", '<html lang="en">', "<head>", '<meta charset="utf-8">',
        "<title>Batch detection runs</title>",
        "<style>body{font-family:'DejaVu Sans',Arial,sans-serif;max-width:1300px;margin:2em auto;"
        "padding:0 1.5em;color:#1a1a1a}table{border-collapse:collapse}th,td{border-bottom:1px solid"
        " #ddd;padding:.3em .8em .3em 0;text-align:left;vertical-align:top}th{border-bottom:2px "
        "solid #999}td.num{text-align:right;font-variant-numeric:tabular-nums}.failed{color:#a33a3e}"
        ".warning{color:#8a6100}a{color:#4c72b0}figure{margin:1.5em 0}svg text{font-size:11px}"
        "figcaption{font-weight:bold;margin-bottom:.3em}</style>",
        "</head>", "<body>", "<h1>Batch detection runs</h1>",
        f"<p>{len(rows)} recordings: {counts['ok']} ok, {counts['warning']} with a warning, "
        f"{counts['failed']} failed. The same numbers are in <a href=\"runs.csv\">runs.csv</a>; "
        "every event of the batch is in events.sqlite (table events, column recording).</p>",
    ]
    if incomplete:
        lines.append('<p class="failed">The batch did not finish: recordings without a result '
                     "are listed as failed. Run the workflow again to redo them.</p>")
    lines += [
        "<table>",
        "<tr><th>Recording</th><th>Status</th><th>Events</th><th>Accepted</th><th>Rejected</th>"
        "<th>Capture rate, ML (s⁻¹, 95 %)</th><th>Capture rate, histogram fit (s⁻¹)</th>"
        "<th>Baseline (pA)</th><th>Noise σ (pA)</th>"
        "<th>Threshold (σ)</th><th>Analysed (s)</th><th>Duration (s)</th><th>Report</th>"
        "<th>Note</th></tr>",
    ]
    for r in rows:
        name = html.escape(r["recording"])
        state = r["status"]
        if state == "failed":
            message = html.escape(f"{r['failed_step']} failed: {r['message']}")
            lines.append(f'<tr><td>{name}</td><td class="failed">failed</td>'
                         f'<td colspan="12" class="failed">{message}</td></tr>')
            continue
        rate = "–"
        if r["capture_rate_hz"] != "":
            rate = f'{number(r["capture_rate_hz"], 3)} ± {number(r["capture_rate_halfwidth_hz"], 2)}'
        ml = "–"
        if r["capture_rate_ml_hz"] != "":
            ml = (f'{number(r["capture_rate_ml_hz"], 3)} '
                  f'({number(r["capture_rate_ml_lower_hz"], 3)}–'
                  f'{number(r["capture_rate_ml_upper_hz"], 3)})')
        link = f'<a href="{html.escape(r["report"])}">report</a>' if r["report"] else "–"
        shown = "ok, 0 events" if state == "ok" and r["events_total"] == 0 else state
        lines.append(
            f'<tr><td>{name}</td><td class="{state}">{html.escape(shown)}</td>'
            f"<td class=num>{number(r['events_total'])}</td>"
            f"<td class=num>{number(r['events_accepted'])}</td>"
            f"<td class=num>{number(r['events_rejected'])}</td><td class=num>{ml}</td>"
            f"<td class=num>{rate}</td>"
            f"<td class=num>{number(r['baseline_mean_pA'])}</td>"
            f"<td class=num>{number(r['baseline_stdev_pA'], 3)}</td>"
            f"<td class=num>{number(r['threshold_sigma'], 3)}</td>"
            f"<td class=num>{number(r['seconds_analysed'])}</td>"
            f"<td class=num>{number(r['duration_s'])}</td><td>{link}</td>"
            f'<td class="{state}">{html.escape(r["message"] if state == "warning" else "")}</td>'
            "</tr>")
    lines.append("</table>")
    lines.append("<h2>Recordings compared</h2>")
    for title, unit, key in (("Events", "count", "events_total"),
                             ("Capture rate, ML", "s⁻¹", "capture_rate_ml_hz"),
                             ("Baseline", "pA", "baseline_mean_pA"),
                             ("Noise σ", "pA", "baseline_stdev_pA")):
        lines.append(bar_chart(title, unit, rows, key))
    lines += ["</body>", "</html>", ""]
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as out:
        out.write("\n".join(lines))
    os.replace(tmp, path)


def merge(args):
    base = os.path.dirname(os.path.abspath(args.out_table))
    rows = [run_row(load_status(p, args.incomplete), base) for p in args.statuses]
    rows.sort(key=lambda r: r["recording"])
    tmp = args.out_table + ".tmp"
    with open(tmp, "w", newline="", encoding="utf-8") as out:
        writer = csv.DictWriter(out, fieldnames=RUN_COLUMNS, lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)
    os.replace(tmp, args.out_table)
    write_page(args.out_page, rows, args.incomplete)


def sql_name(name):
    return '"' + name.replace('"', '""') + '"'


def typed(text):
    """Numbers as numbers, so the table sorts and compares them; lists (a;b) stay text."""
    if text == "":
        return None
    try:
        return int(text)
    except ValueError:
        pass
    try:
        return float(text)
    except ValueError:
        return text


def events_table(args):
    """Every event of the batch in one SQLite file: table events (the columns of events.csv and
    a first column recording) and table recordings (one row per recording)."""
    tmp = args.out + ".tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    db = sqlite3.connect(tmp)
    db.execute("PRAGMA journal_mode=OFF")
    db.execute("PRAGMA synchronous=OFF")
    columns = None
    statuses = []
    for path in args.statuses:
        with open(path, encoding="utf-8") as f:
            statuses.append(json.load(f))
    for status in sorted(statuses, key=lambda s: s["recording"]):
        if status.get("status") not in ("ok", "warning"):
            continue
        with open(os.path.join(status["analysis"], "events.csv"), newline="",
                  encoding="utf-8") as f:
            reader = csv.reader(f)
            header = next(reader, None)
            if header is None:
                continue
            if columns is None:
                columns = header
                db.execute("CREATE TABLE events (recording TEXT NOT NULL, "
                           + ", ".join(sql_name(c) for c in columns) + ")")
            for column in header:
                if column not in columns:
                    db.execute(f"ALTER TABLE events ADD COLUMN {sql_name(column)}")
                    columns.append(column)
            insert = (f"INSERT INTO events (recording, {', '.join(sql_name(c) for c in header)})"
                      f" VALUES (?{', ?' * len(header)})")
            db.executemany(insert, ([status["recording"]] + [typed(v) for v in row]
                                    for row in reader if row))
    if columns is None:
        db.execute("CREATE TABLE events (recording TEXT NOT NULL)")
    db.execute("CREATE INDEX events_by_recording ON events (recording)")
    keys = [c for c in RUN_COLUMNS if c not in ("analysis", "report")]
    db.execute("CREATE TABLE recordings (" + ", ".join(sql_name(c) for c in keys) + ")")
    db.executemany(f"INSERT INTO recordings VALUES ({', '.join('?' * len(keys))})",
                   ([";".join(s.get(k) or []) if k == "files" else s.get(k) for k in keys]
                    for s in statuses))
    db.commit()
    db.close()
    os.replace(tmp, args.out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    steps = parser.add_subparsers(dest="step", required=True)
    step = steps.add_parser("analyse")
    step.add_argument("--tessaline", required=True, help="staged program folder")
    step.add_argument("--name", required=True)
    step.add_argument("--settings", required=True, help="the recording's settings (JSON)")
    step.add_argument("--threads", type=int, default=1)
    step.add_argument("--attempt", type=int, default=1)
    step.add_argument("--failed-before", type=int, default=0)
    step.add_argument("--analysis", required=True)
    step.add_argument("--report", required=True)
    step.add_argument("--status", required=True)
    step.add_argument("--log", required=True)
    merged = steps.add_parser("merge")
    merged.add_argument("--out-table", required=True)
    merged.add_argument("--out-page", required=True)
    merged.add_argument("--incomplete", action="store_true",
                        help="recordings without a status file are listed as failed")
    merged.add_argument("statuses", nargs="+")
    table = steps.add_parser("events-table")
    table.add_argument("--out", required=True)
    table.add_argument("statuses", nargs="+")
    args = parser.parse_args()
    if args.step == "analyse":
        signal.signal(signal.SIGTERM, on_sigterm)
        os.makedirs(os.path.dirname(os.path.abspath(args.status)), exist_ok=True)
        open(args.log, "w", encoding="utf-8").close()
        try:
            analyse(args)
        except Stopped:
            log_line(args.log, "stopped by SIGTERM (time limit or cancelled): no result")
            return 128 + signal.SIGTERM
        return 0
    {"merge": merge, "events-table": events_table}[args.step](args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
