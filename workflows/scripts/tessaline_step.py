#!/usr/bin/python3
"""One step of the batch workflow (workflows/Snakefile): detect, report or merge.

detect and report never fail the job: whatever happens, they write a small JSON status file
({"status": "ok" | "failed", ...}), so one bad recording is reported in runs.csv and the other
recordings go on. tessaline-cli finds its own files from its executable and writes only into the
output folder, so every recording just gets a private working folder to run in.
"""
import argparse
import csv
import html
import json
import os
import subprocess
import sys
import traceback

RUN_COLUMNS = [
    "recording", "file", "status", "failed_step", "message",
    "events_total", "events_accepted", "events_rejected",
    "capture_rate_hz", "capture_rate_halfwidth_hz",
    "capture_rate_ml_hz", "capture_rate_ml_lower_hz", "capture_rate_ml_upper_hz",
    "capture_rate_dead_time_s",
    "baseline_mean_pA", "baseline_stdev_pA",
    "threshold_sigma", "hysteresis_sigma", "threshold_pA",
    "analysis", "report",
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


def write_json(path, data):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as out:
        json.dump(data, out, indent=2)
        out.write("\n")
    os.replace(tmp, path)


def prepare_work_dir(tessaline, run_dir):
    """The recording's own working folder."""
    work = os.path.join(run_dir, "work")
    os.makedirs(work, exist_ok=True)
    return work


def run_cli(tessaline, work, args, log_path):
    command = [os.path.join(tessaline, "bin", "tessaline-cli")] + args
    with open(log_path, "a", encoding="utf-8") as log:
        log.write("$ " + " ".join(command) + "\n")
        log.flush()
        done = subprocess.run(command, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, check=False)
        log.write(done.stdout)
        log.write(done.stderr)
        log.write(f"exit code {done.returncode}\n")
    return done


def failure_text(done, fallback):
    lines = [line.strip() for line in (done.stderr or "").splitlines() if line.strip()]
    errors = [line for line in lines if not line.startswith(("note:", "progress:"))]
    return errors[-1] if errors else fallback


def detect(args):
    run_dir = os.path.abspath(args.run_dir)
    analysis = os.path.join(run_dir, "analysis")
    status = {"step": "detect", "file": args.recording, "analysis": analysis}
    try:
        work = prepare_work_dir(args.tessaline, run_dir)
        cli = ["detect", "--output", analysis, "--type", args.type]
        if args.decoder:
            cli += ["--decoder", os.path.abspath(args.decoder)]
        if args.config:
            cli += ["--config", os.path.abspath(args.config)]
        for assignment in args.set or []:
            cli += ["--set", assignment]
        cli.append(os.path.abspath(args.recording))
        done = run_cli(args.tessaline, work, cli, args.log)
        complete = os.path.isfile(os.path.join(analysis, "summary.txt"))
        if done.returncode == 0 and complete:
            status.update(status="ok", exit_code=0, message="")
        else:
            meaning = DETECTION_CODES.get(done.returncode)
            fallback = f"detection ended with status {done.returncode}" + (
                f": {meaning}" if meaning else "")
            status.update(status="failed", exit_code=done.returncode,
                          message=failure_text(done, fallback))
    except Exception as error:  # a broken step is one failed recording, not a failed batch
        with open(args.log, "a", encoding="utf-8") as log:
            traceback.print_exc(file=log)
        status.update(status="failed", exit_code=None, message=str(error))
    write_json(args.status, status)


def pick(summary, *keys):
    value = summary
    for key in keys:
        if not isinstance(value, dict) or value.get(key) is None:
            return None
        value = value[key]
    return value


def report(args):
    run_dir = os.path.abspath(args.run_dir)
    out = os.path.join(run_dir, "report")
    with open(args.detect_status, encoding="utf-8") as f:
        detected = json.load(f)
    status = {"file": args.recording, "analysis": detected.get("analysis", "")}
    if detected.get("status") != "ok":
        status.update(status="failed", failed_step="detect", message=detected.get("message", ""))
        write_json(args.status, status)
        return
    try:
        work = prepare_work_dir(args.tessaline, run_dir)
        cli = ["report", detected["analysis"], "--out", out]
        if args.with_recording:
            cli += ["--recording", os.path.abspath(args.recording), "--type", args.type]
            if args.decoder:
                cli += ["--decoder", os.path.abspath(args.decoder)]
        done = run_cli(args.tessaline, work, cli, args.log)
        if done.returncode != 0:
            status.update(status="failed", failed_step="report",
                          message=failure_text(done, f"report ended with status {done.returncode}"))
        else:
            with open(os.path.join(out, "summary.json"), encoding="utf-8") as f:
                summary = json.load(f)
            status.update(status="ok", failed_step="", message="",
                          report=os.path.join(out, "index.html"), summary=summary)
    except Exception as error:
        with open(args.log, "a", encoding="utf-8") as log:
            traceback.print_exc(file=log)
        status.update(status="failed", failed_step="report", message=str(error))
    write_json(args.status, status)


def run_row(status_path, base):
    with open(status_path, encoding="utf-8") as f:
        status = json.load(f)
    name = os.path.basename(os.path.dirname(os.path.abspath(status_path)))
    summary = status.get("summary") or {}
    relative = lambda p: os.path.relpath(p, base) if p else ""
    row = {
        "recording": name,
        "file": status.get("file", ""),
        "status": status.get("status", "failed"),
        "failed_step": status.get("failed_step", ""),
        "message": status.get("message", ""),
        "events_total": pick(summary, "events", "total"),
        "events_accepted": pick(summary, "events", "accepted"),
        "events_rejected": pick(summary, "events", "rejected"),
        "capture_rate_hz": pick(summary, "capture_rate", "rate_hz"),
        "capture_rate_halfwidth_hz": pick(summary, "capture_rate", "halfwidth_hz"),
        "capture_rate_ml_hz": pick(summary, "capture_rate", "maximum_likelihood", "rate_hz"),
        "capture_rate_ml_lower_hz": pick(summary, "capture_rate", "maximum_likelihood",
                                         "lower_hz"),
        "capture_rate_ml_upper_hz": pick(summary, "capture_rate", "maximum_likelihood",
                                         "upper_hz"),
        "capture_rate_dead_time_s": pick(summary, "capture_rate", "maximum_likelihood",
                                         "dead_time_s"),
        "baseline_mean_pA": pick(summary, "baseline", "baseline_pA", "mean"),
        "baseline_stdev_pA": pick(summary, "baseline", "stdev_pA", "mean"),
        "threshold_sigma": pick(summary, "threshold_sigma"),
        "hysteresis_sigma": pick(summary, "hysteresis_sigma"),
        "threshold_pA": pick(summary, "threshold_pA"),
        "analysis": relative(status.get("analysis", "")) if status.get("status") == "ok" else "",
        "report": relative(status.get("report", "")),
    }
    return {key: ("" if value is None else value) for key, value in row.items()}


def number(value, digits=4):
    if value == "" or value is None:
        return "–"
    if isinstance(value, int):
        return str(value)
    return f"{value:.{digits}g}"


def merge(args):
    base = os.path.dirname(os.path.abspath(args.out_table))
    rows = [run_row(path, base) for path in args.statuses]
    rows.sort(key=lambda r: r["recording"])
    tmp = args.out_table + ".tmp"
    with open(tmp, "w", newline="", encoding="utf-8") as out:
        writer = csv.DictWriter(out, fieldnames=RUN_COLUMNS, lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)
    os.replace(tmp, args.out_table)

    good = sum(1 for r in rows if r["status"] == "ok")
    lines = [
        "<!DOCTYPE html>", '<html lang="en">', "<head>", '<meta charset="utf-8">',
        "<title>Batch detection runs</title>",
        "<style>body{font-family:'DejaVu Sans',Arial,sans-serif;max-width:1200px;margin:2em auto;"
        "padding:0 1.5em;color:#1a1a1a}table{border-collapse:collapse}th,td{border-bottom:1px solid"
        " #ddd;padding:.3em .8em .3em 0;text-align:left}th{border-bottom:2px solid #999}"
        "td.num{text-align:right;font-variant-numeric:tabular-nums}.failed{color:#a33a3e}"
        "a{color:#4c72b0}</style>",
        "</head>", "<body>", "<h1>Batch detection runs</h1>",
        f"<p>{len(rows)} recordings: {good} analysed, {len(rows) - good} failed. "
        'The same numbers are in <a href="runs.csv">runs.csv</a>.</p>',
        "<table>",
        "<tr><th>Recording</th><th>Status</th><th>Events</th><th>Accepted</th><th>Rejected</th>"
        "<th>Capture rate, ML (s⁻¹, 95 %)</th><th>Capture rate, histogram fit (s⁻¹)</th>"
        "<th>Baseline (pA)</th><th>Noise σ (pA)</th>"
        "<th>Threshold (σ)</th><th>Report</th></tr>",
    ]
    for r in rows:
        name = html.escape(r["recording"])
        if r["status"] == "ok":
            rate = f'{number(r["capture_rate_hz"], 3)} ± {number(r["capture_rate_halfwidth_hz"], 2)}'
            ml = "–"
            if r["capture_rate_ml_hz"] != "":
                ml = (f'{number(r["capture_rate_ml_hz"], 3)} '
                      f'({number(r["capture_rate_ml_lower_hz"], 3)}–'
                      f'{number(r["capture_rate_ml_upper_hz"], 3)})')
            link = f'<a href="{html.escape(r["report"])}">report</a>' if r["report"] else "–"
            lines.append(
                f"<tr><td>{name}</td><td>ok</td><td class=num>{number(r['events_total'])}</td>"
                f"<td class=num>{number(r['events_accepted'])}</td>"
                f"<td class=num>{number(r['events_rejected'])}</td><td class=num>{ml}</td>"
                f"<td class=num>{rate}</td>"
                f"<td class=num>{number(r['baseline_mean_pA'])}</td>"
                f"<td class=num>{number(r['baseline_stdev_pA'], 3)}</td>"
                f"<td class=num>{number(r['threshold_sigma'], 3)}</td><td>{link}</td></tr>")
        else:
            message = html.escape(f"{r['failed_step']} failed: {r['message']}")
            lines.append(f'<tr><td>{name}</td><td class="failed" colspan="10">{message}</td></tr>')
    lines += ["</table>", "</body>", "</html>", ""]
    tmp = args.out_page + ".tmp"
    with open(tmp, "w", encoding="utf-8") as out:
        out.write("\n".join(lines))
    os.replace(tmp, args.out_page)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    steps = parser.add_subparsers(dest="step", required=True)
    for name in ("detect", "report"):
        step = steps.add_parser(name)
        step.add_argument("--tessaline", required=True, help="staged program folder")
        step.add_argument("--run-dir", required=True)
        step.add_argument("--type", required=True)
        step.add_argument("--decoder", default="")
        step.add_argument("--status", required=True)
        step.add_argument("--log", required=True)
        step.add_argument("recording")
    steps.choices["detect"].add_argument("--config", default="")
    steps.choices["detect"].add_argument("--set", action="append")
    steps.choices["report"].add_argument("--detect-status", required=True)
    steps.choices["report"].add_argument("--with-recording", action="store_true")
    merged = steps.add_parser("merge")
    merged.add_argument("--out-table", required=True)
    merged.add_argument("--out-page", required=True)
    merged.add_argument("statuses", nargs="+")
    args = parser.parse_args()
    if args.step in ("detect", "report"):
        os.makedirs(os.path.dirname(os.path.abspath(args.status)), exist_ok=True)
        open(args.log, "w", encoding="utf-8").close()
    {"detect": detect, "report": report, "merge": merge}[args.step](args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
