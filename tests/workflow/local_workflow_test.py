#!/usr/bin/python3
"""The batch workflow on this machine (--cores 2) from a sample sheet: the status of each kind
of recording, the combined events table, and which jobs a later start runs again.

  local_workflow_test.py STAGE SOURCE
"""
import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import workflow_fixtures as wf  # noqa: E402

STAGE = SOURCE = ""


def snakemake(work, config, *extra):
    done = subprocess.run(wf.snakemake_command(SOURCE, work, config, "--cores", "2", *extra),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          check=False)
    return done.returncode, done.stdout


def analysed(output):
    """The recordings a run analysed."""
    return set(re.findall(r"rule analyse:.*?wildcards: name=([^\n]+)", output, re.S))


class Batch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tl-workflow-")
        data = os.path.join(cls.work, "data")
        rows = []
        for name, seconds, rate, seed in (("a", 0.6, 25, 1), ("quiet", 0.6, 0, 2),
                                          ("short", 0.6, 25, 3), ("bad", 0.6, 25, 4)):
            bins, decoder = wf.simulate(STAGE, data, name, seconds, rate, seed)
            rows.append({"recording": name, "files": os.path.relpath(bins[0], data),
                         "decoder": os.path.relpath(decoder, data)})
        # Cut at a record boundary: only the expected length shows it.
        short = os.path.join(data, rows[2]["files"])
        os.truncate(short, os.path.getsize(short) // 2 // wf.BYTES_PER_SAMPLE
                    * wf.BYTES_PER_SAMPLE)
        rows[2]["expected_seconds"] = "0.6"
        # Cut inside its first record: no whole sample, detection fails.
        os.truncate(os.path.join(data, rows[3]["files"]), 5)
        # Two files as one recording, named by a pattern, with its own settings file (and a
        # name the shell must quote).
        wf.simulate(STAGE, data, "pair", 0.4, 25, 5, files=2)
        cls.settings = os.path.join(data, "pair-settings.ini")
        shutil.copyfile(wf.shipped_file(STAGE, "configs/default_config_binary.ini"), cls.settings)
        rows.append({"recording": "the pair", "files": "pair/*.bin",
                     "decoder": "pair/binary_decoder.ini",
                     "detection_config": "pair-settings.ini", "set": "threshold=5.5"})
        cls.sheet = os.path.join(data, "sheet.csv")
        wf.write_sheet(cls.sheet, rows)
        cls.config = os.path.join(cls.work, "config.yaml")
        wf.write_config(cls.config, STAGE, sample_sheet=cls.sheet, threads=1)
        cls.code, cls.output = snakemake(cls.work, cls.config)
        cls.results = os.path.join(cls.work, "results")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def runs(self):
        return wf.read_runs(os.path.join(self.results, "runs.csv"))

    def test_1_each_recording_gets_its_status(self):
        self.assertEqual(self.code, 0, self.output[-3000:])
        runs = self.runs()
        self.assertEqual({n: r["status"] for n, r in runs.items()},
                         {"a": "ok", "quiet": "ok", "short": "warning", "bad": "failed",
                          "the pair": "ok"})
        self.assertIn("truncated: 0.3 s of the expected 0.6 s", runs["short"]["message"])
        self.assertEqual(runs["short"]["duration_s"], "0.3")
        self.assertEqual(runs["short"]["samples"], "30000")
        self.assertEqual(runs["bad"]["failed_step"], "detect")
        self.assertTrue(runs["bad"]["message"])
        quiet = runs["quiet"]
        self.assertEqual((quiet["events_total"], quiet["message"]), ("0", "0 events"))
        self.assertAlmostEqual(float(quiet["baseline_mean_pA"]), 100, delta=2)
        self.assertAlmostEqual(float(quiet["baseline_stdev_pA"]), 5, delta=1)
        self.assertEqual(runs["the pair"]["threshold_sigma"], "5.5")
        self.assertAlmostEqual(float(runs["the pair"]["duration_s"]), 0.4, places=6)
        self.assertEqual(len(runs["the pair"]["files"].split(";")), 2)
        for name in ("a", "the pair"):
            self.assertGreater(float(runs[name]["capture_rate_hz"]), 0, name)
            self.assertTrue(os.path.isfile(os.path.join(self.results, runs[name]["report"])))
        with open(os.path.join(self.results, "index.html"), encoding="utf-8") as f:
            page = f.read()
        self.assertIn("ok, 0 events", page)
        self.assertIn("runs/a/report/index.html", page)

    def test_2_traces_are_packed_and_every_event_is_in_one_table(self):
        runs = self.runs()
        db = sqlite3.connect(os.path.join(self.results, "events.sqlite"))
        counted = dict(db.execute("SELECT recording, COUNT(*) FROM events GROUP BY recording"))
        recordings = {r: s for r, s in db.execute("SELECT recording, status FROM recordings")}
        db.close()
        for name in ("a", "short", "the pair"):
            self.assertEqual(counted.get(name), int(runs[name]["events_total"]), name)
        self.assertNotIn("quiet", counted)
        self.assertEqual(recordings["bad"], "failed")
        analysis = os.path.join(self.results, "runs", "a", "analysis")
        self.assertEqual(os.listdir(os.path.join(analysis, "events")), ["traces.pack"])
        # A good run's step log is in its status file; a failed one keeps analyse.log.
        with open(os.path.join(self.results, "runs", "a", "status.json"), encoding="utf-8") as f:
            self.assertIn("tessaline-cli detect", json.load(f)["log"])
        self.assertFalse(os.path.exists(os.path.join(self.results, "runs", "a", "analyse.log")))
        with open(os.path.join(self.results, "runs", "bad", "analyse.log"), encoding="utf-8") as f:
            self.assertIn("exit code", f.read())
        for name in runs:
            self.assertLessEqual(wf.file_count(os.path.join(self.results, "runs", name)), 20)

    def test_3_later_starts_rerun_what_changed_and_the_failures(self):
        # Unchanged: only the failed recording runs again.
        code, output = snakemake(self.work, self.config)
        self.assertEqual(code, 0, output[-3000:])
        self.assertEqual(analysed(output), {"bad"})
        # A settings file touched but not changed reruns nothing of its own.
        os.utime(self.settings)
        code, output = snakemake(self.work, self.config)
        self.assertEqual(analysed(output), {"bad"})
        # Changed: its recording runs again.
        with open(self.settings, "a", encoding="utf-8") as f:
            f.write("; edited\n")
        code, output = snakemake(self.work, self.config)
        self.assertEqual(analysed(output), {"the pair", "bad"})
        # A deleted report is made again.
        shutil.rmtree(os.path.join(self.results, "runs", "a", "report"))
        code, output = snakemake(self.work, self.config)
        self.assertEqual(analysed(output), {"a", "bad"})
        # With retry_failed off nothing is left to do; the thread count changes no result.
        off = os.path.join(self.work, "no-retry.yaml")
        wf.write_config(off, STAGE, sample_sheet=self.sheet, threads=2, retry_failed=False)
        code, output = snakemake(self.work, off)
        self.assertEqual(code, 0, output[-3000:])
        self.assertIn("Nothing to be done", output)
        # A setting of the workflow's config reruns every recording.
        changed = os.path.join(self.work, "changed.yaml")
        wf.write_config(changed, STAGE, sample_sheet=self.sheet, threads=1,
                        detection_set=wf.DETECTION_SET + ["threshold=6.5"])
        code, output = snakemake(self.work, changed)
        self.assertEqual(analysed(output), {"a", "quiet", "short", "bad", "the pair"})
        self.assertEqual(self.runs()["a"]["threshold_sigma"], "6.5")


class Stopping(unittest.TestCase):
    def test_sigterm_ends_the_job_without_a_result(self):
        """What Slurm's time limit or scancel does: the step stops its detection and leaves no
        status file and no scratch folder, so the job is retried."""
        work = tempfile.mkdtemp(prefix="tl-stop-")
        self.addCleanup(shutil.rmtree, work, True)
        bins, decoder = wf.simulate(STAGE, work, "x", 0.2, 10, 1)
        gate = os.path.join(work, "started")
        os.mkfifo(gate)
        # detect says it started (through the FIFO), then blocks until it is killed.
        program = wf.fake_program(STAGE, os.path.join(work, "stage"), f"""\
if [ "$1" = detect ] && [ "$2" != --help ]; then echo started > '{gate}'; exec tail -f /dev/null; fi""")
        settings = {"files": bins, "type": "binary", "decoder": decoder, "detection_config": "",
                    "set": wf.DETECTION_SET, "detect_options": [], "expected_seconds": 0,
                    "report": True, "report_recording": False}
        run = os.path.join(work, "run")
        scratch = os.path.join(work, "tmp")
        os.makedirs(scratch)
        step = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(SOURCE, "workflows", "scripts", "tessaline_step.py"),
             "analyse", "--tessaline", program, "--name", "x", "--settings",
             json.dumps(settings), "--analysis", os.path.join(run, "analysis"), "--report",
             os.path.join(run, "report"), "--status", os.path.join(run, "status.json"), "--log",
             os.path.join(run, "analyse.log")], env=dict(os.environ, TMPDIR=scratch))
        with open(gate, encoding="utf-8") as f:  # returns once detect has started
            self.assertEqual(f.readline().strip(), "started")
        step.send_signal(signal.SIGTERM)
        self.assertEqual(step.wait(), 128 + signal.SIGTERM)
        self.assertFalse(os.path.exists(os.path.join(run, "status.json")))
        self.assertEqual(os.listdir(scratch), [])
        with open(os.path.join(run, "analyse.log"), encoding="utf-8") as f:
            self.assertIn("stopped by SIGTERM", f.read())


class LostJob(unittest.TestCase):
    def test_a_job_that_never_finishes_is_listed_and_redone_next_time(self):
        work = tempfile.mkdtemp(prefix="tl-lost-")
        self.addCleanup(shutil.rmtree, work, True)
        data = os.path.join(work, "data")
        rows = []
        for name, seed in (("kept", 1), ("lost", 2)):
            bins, decoder = wf.simulate(STAGE, data, name, 0.3, 20, seed)
            rows.append({"recording": name, "files": os.path.relpath(bins[0], data),
                         "decoder": os.path.relpath(decoder, data)})
        sheet = os.path.join(data, "sheet.csv")
        wf.write_sheet(sheet, rows)
        # The job of "lost" is stopped from outside as a scheduler would, at every attempt.
        program = wf.fake_program(STAGE, os.path.join(work, "stage"), """\
for a in "$@"; do case $a in */lost_*) kill -TERM $PPID; exec tail -f /dev/null;; esac; done""")
        config = os.path.join(work, "config.yaml")
        wf.write_config(config, program, sample_sheet=sheet, threads=1, retries=1)
        code, output = snakemake(work, config, "--keep-going")
        self.assertNotEqual(code, 0)
        self.assertEqual(output.count("wildcards: name=lost"), 2, "tried twice")
        runs = wf.read_runs(os.path.join(work, "results", "runs.csv"))
        self.assertEqual(runs["kept"]["status"], "ok")
        self.assertEqual((runs["lost"]["status"], runs["lost"]["failed_step"]), ("failed", "job"))
        with open(os.path.join(work, "results", "index.html"), encoding="utf-8") as f:
            self.assertIn("The batch did not finish", f.read())
        # With the program whole again, the next run does what is missing, and only that.
        wf.write_config(config, STAGE, sample_sheet=sheet, threads=1, retries=1)
        code, output = snakemake(work, config)
        self.assertEqual(code, 0, output[-3000:])
        self.assertEqual(analysed(output), {"lost"})
        self.assertEqual(wf.read_runs(os.path.join(work, "results", "runs.csv"))["lost"]["status"],
                         "ok")


class ClusterStatus(unittest.TestCase):
    """The Slurm profile's status.py against stand-ins for squeue, sacct and scancel: each
    prints a fixed answer, so every way a job can end is covered, accounting or not."""

    def status(self, squeue, sacct):
        bin_dir = tempfile.mkdtemp(prefix="tl-status-")
        self.addCleanup(shutil.rmtree, bin_dir, True)
        for tool, (code, out, err) in (("squeue", squeue), ("sacct", sacct),
                                       ("scancel", (0, "", ""))):
            with open(os.path.join(bin_dir, tool), "w", encoding="utf-8") as f:
                f.write(f"#!/bin/bash\necho \"{tool} $*\" >> '{bin_dir}/calls'\n"
                        f"printf '%s' '{out}'\nprintf '%s' '{err}' >&2\nexit {code}\n")
            os.chmod(os.path.join(bin_dir, tool), 0o755)
        done = subprocess.run(
            ["/usr/bin/python3",
             os.path.join(SOURCE, "workflows", "profiles", "slurm", "status.py"), "42;cluster"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            env=dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"]))
        self.assertEqual(done.returncode, 0, "any other exit stops Snakemake")
        calls = ""
        if os.path.exists(os.path.join(bin_dir, "calls")):
            with open(os.path.join(bin_dir, "calls"), encoding="utf-8") as f:
                calls = f.read()
        return done.stdout.strip(), calls

    def test_every_end_of_a_job_gives_its_answer(self):
        gone = (1, "", "slurm_load_jobs error: Invalid job id specified")
        no_accounting = (1, "", "Slurm accounting storage is disabled")
        cases = [
            ("pending", (0, "PENDING|Priority\n", ""), no_accounting, "running"),
            ("running", (0, "RUNNING|None\n", ""), no_accounting, "running"),
            ("completed", (0, "COMPLETED|None\n", ""), no_accounting, "success"),
            ("time limit", (0, "TIMEOUT|TimeLimit\n", ""), no_accounting, "failed"),
            ("out of memory", (0, "OUT_OF_MEMORY|OutOfMemory\n", ""), no_accounting, "failed"),
            ("node lost", (0, "NODE_FAIL|None\n", ""), no_accounting, "failed"),
            ("aged out, accounting says done", gone, (0, "COMPLETED\n", ""), "success"),
            ("aged out, accounting says cancelled", gone, (0, "CANCELLED by 0\n", ""),
             "failed"),
            ("unknown to both", gone, no_accounting, "failed"),
            ("controller away", (1, "", "squeue: error: Unable to contact slurm controller"),
             no_accounting, "running"),
        ]
        for what, squeue, sacct, expected in cases:
            with self.subTest(what):
                self.assertEqual(self.status(squeue, sacct)[0], expected)

    def test_a_job_that_can_never_start_is_cancelled(self):
        answer, calls = self.status((0, "PENDING|PartitionTimeLimit\n", ""), (0, "", ""))
        self.assertEqual(answer, "failed")
        self.assertIn("scancel 42\n", calls)


class SheetErrors(unittest.TestCase):
    def test_a_bad_sheet_is_refused_with_its_line(self):
        work = tempfile.mkdtemp(prefix="tl-sheet-")
        self.addCleanup(shutil.rmtree, work, True)
        bins, decoder = wf.simulate(STAGE, work, "x", 0.2, 10, 1)
        file = os.path.relpath(bins[0], work)
        cases = [
            ("named twice", "recording,files\nx,{f}\nx,{f}\n", "line 3: the recording x is named twice"),
            ("unknown column", "recording,files,colour\nx,{f}\n", "unknown: colour"),
            ("missing file", "recording,files\nx,nowhere.bin\n", "no file"),
            ("path in the name", "recording,files\n../x,{f}\n", "cannot name a recording"),
            ("bad number", "recording,files,threads\nx,{f},two\n", "threads must be a number"),
        ]
        for what, text, message in cases:
            with self.subTest(what):
                sheet = os.path.join(work, "sheet.csv")
                with open(sheet, "w", encoding="utf-8") as f:
                    f.write(text.format(f=file))
                config = os.path.join(work, "config.yaml")
                wf.write_config(config, STAGE, sample_sheet=sheet, decoder=decoder)
                code, output = snakemake(work, config, "-n")
                self.assertNotEqual(code, 0)
                self.assertIn(message, output)
                self.assertFalse(os.path.exists(os.path.join(work, "results")))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    STAGE, SOURCE = (os.path.abspath(p) for p in sys.argv[1:3])
    if not wf.have_snakemake():
        wf.skip("snakemake is not installed (scripts/install-deps.sh)")
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
