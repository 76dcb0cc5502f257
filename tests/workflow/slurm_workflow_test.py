#!/usr/bin/python3
"""The batch workflow through its Slurm profile on a real single-node Slurm cluster that this
test starts (munged, slurmctld and slurmd on localhost, a generated slurm.conf in a scratch
folder) and stops. Exits 77 (skipped) with the reason where the cluster cannot start.

  slurm_workflow_test.py STAGE SOURCE [--recordings N] [--keep DIR]

Recordings: plain ones, one cut inside a sample record ("warning"), one without events
("ok, 0 events"), a three-file set with its own decoder, settings and two CPUs, and one whose
first job blocks until Slurm kills it at its time limit (retried with more time, then "ok").
"""
import argparse
import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import workflow_fixtures as wf  # noqa: E402

NODE = "tessnode"
NODE_CPUS = 2
# Guards against a hang only (the workflow must end on its own); never a speed target.
START_GUARD_S = 300
RUN_GUARD_S = 1500


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class LocalSlurm:
    """munged, slurmctld and slurmd for this test only: own key, socket, ports and spool."""

    def __init__(self, scratch):
        self.dir = scratch
        self.procs = []
        self.munged = False
        self.env = dict(os.environ, SLURM_CONF=os.path.join(scratch, "slurm.conf"))

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def log_tail(self):
        text = []
        for name in ("munged.log", "slurmctld.log", "slurmd.log"):
            try:
                with open(self.path("log", name), encoding="utf-8", errors="replace") as f:
                    text.append(f"--- {name}\n" + "".join(f.readlines()[-15:]))
            except OSError:
                pass
        return "\n".join(text)

    def write_conf(self):
        host = socket.gethostname().split(".")[0]
        with open(self.path("slurm.conf"), "w", encoding="utf-8") as out:
            out.write(f"""ClusterName=tessaline-test
SlurmctldHost={host}(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort={free_port()}
SlurmdPort={free_port()}
AuthType=auth/munge
AuthInfo=socket={self.path("munge", "munge.socket")}
CredType=cred/munge
StateSaveLocation={self.path("state")}
SlurmdSpoolDir={self.path("spool")}
SlurmctldPidFile={self.path("slurmctld.pid")}
SlurmdPidFile={self.path("slurmd.pid")}
SlurmctldLogFile={self.path("log", "slurmctld.log")}
SlurmdLogFile={self.path("log", "slurmd.log")}
ProctrackType=proctrack/linuxproc
TaskPlugin=task/affinity
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
KillWait=5
MinJobAge=3600
NodeName={NODE} NodeHostname={host} NodeAddr=127.0.0.1 CPUs={NODE_CPUS} CoresPerSocket={NODE_CPUS} RealMemory=2000 State=UNKNOWN
PartitionName=test Nodes={NODE} Default=YES MaxTime=INFINITE State=UP
""")

    def start(self):
        for tool in ("munged", "slurmctld", "slurmd", "sbatch", "squeue", "scancel"):
            if shutil.which(tool) is None:
                wf.skip(f"{tool} is not installed (slurm-wlm and munge: scripts/install-deps.sh)")
        if os.geteuid() != 0:
            wf.skip("starting slurmctld and slurmd needs root (SlurmUser=root in the generated "
                    "slurm.conf)")
        for sub in ("munge", "state", "spool", "log"):
            os.makedirs(self.path(sub))
        os.chmod(self.path("munge"), 0o755)  # munged wants its socket folder searchable
        key = self.path("munge", "munge.key")
        with open(key, "wb") as out:
            out.write(os.urandom(1024))
        os.chmod(key, 0o400)
        self.write_conf()
        # munged returns once its socket is ready (it daemonizes only then).
        self.munge_socket = self.path("munge", "munge.socket")
        if not self.wait_for(["munged", f"--key-file={key}", f"--socket={self.munge_socket}",
                              f"--pid-file={self.path('munge', 'munged.pid')}",
                              f"--seed-file={self.path('munge', 'munged.seed')}",
                              f"--log-file={self.path('log', 'munged.log')}"]):
            wf.skip("munged did not start here:\n" + self.log_tail())
        self.munged = True
        self.spawn(["slurmctld", "-D", "-i"])
        self.spawn(["slurmd", "-D", "-N", NODE])
        # The cluster is up when a job has run: sbatch --wait returns when it ends. sbatch
        # itself retries for a few seconds while slurmctld opens its port; a few more tries
        # cover a slow start.
        if not any(self.wait_for(["sbatch", "--wait", "--quiet", "--time=1",
                                  "--output=/dev/null", "--wrap", "true"]) for _ in range(10)):
            self.stop()
            wf.skip("the local Slurm cluster did not run a job here:\n" + self.log_tail())

    def spawn(self, command):
        log = open(self.path("log", os.path.basename(command[0]) + ".out"), "w")
        self.procs.append(subprocess.Popen(command, env=self.env, stdout=log,
                                           stderr=subprocess.STDOUT, start_new_session=True))

    def wait_for(self, command):
        try:
            done = subprocess.run(command, env=self.env, timeout=START_GUARD_S,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            return False
        return done.returncode == 0

    def stop(self):
        subprocess.run(["scancel", "--full", "--user", str(os.getuid())], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        for proc in reversed(self.procs):  # slurmd and slurmctld, started here
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.procs = []
        if self.munged:
            subprocess.run(["munged", "--stop", f"--socket={self.munge_socket}"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            self.munged = False


def fake_stage(stage, folder, blocked_file, gate):
    """The staged program, with a tessaline-cli that blocks on its first detect of blocked_file
    (until the job is killed) and passes everything else to the real one."""
    return wf.fake_program(stage, folder, f"""# First attempt: block until the scheduler ends the job.
if [ "$1" = detect ]; then
  for arg in "$@"; do
    if [ "$arg" = '{blocked_file}' ] && mkdir '{gate}' 2>/dev/null; then
      exec tail -f /dev/null
    fi
  done
fi""")


class Checks:
    def __init__(self):
        self.failures = []

    def __call__(self, condition, message):
        if not condition:
            self.failures.append(message)
            print(f"FAILED: {message}")
        return condition


def make_batch(stage, data, plain):
    """The sample sheet rows of the batch; plain: how many ordinary recordings."""
    rows = []
    for k in range(plain):
        name = f"rec{k + 1:02d}"
        bins, decoder = wf.simulate(stage, data, name, 0.6, 25, 100 + k)
        rows.append({"recording": name, "files": os.path.relpath(bins[0], data),
                     "decoder": os.path.relpath(decoder, data)})
    shared_decoder = rows[0]["decoder"]
    bins, _ = wf.simulate(stage, data, "cut", 0.6, 25, 7)
    # Cut inside a sample record: the library analyses the whole records and notes the rest.
    os.truncate(bins[0], os.path.getsize(bins[0]) // 2 + 3)
    rows.append({"recording": "cut", "files": os.path.relpath(bins[0], data),
                 "decoder": shared_decoder})
    bins, _ = wf.simulate(stage, data, "quiet", 0.6, 0, 8)
    rows.append({"recording": "quiet", "files": os.path.relpath(bins[0], data),
                 "decoder": shared_decoder})
    bins, decoder = wf.simulate(stage, data, "split", 0.9, 25, 9, files=3)
    rows.append({"recording": "split", "files": ";".join(os.path.relpath(b, data) for b in bins),
                 "decoder": os.path.relpath(decoder, data), "set": "threshold=5.5",
                 "threads": "2"})
    bins, _ = wf.simulate(stage, data, "stuck", 0.6, 25, 10)
    rows.append({"recording": "stuck", "files": os.path.relpath(bins[0], data),
                 "decoder": shared_decoder, "runtime_min": "1"})
    return rows, bins[0]


def threads_of(analysis):
    with open(os.path.join(analysis, "detection_log.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("time:") and " threads" in line:
                return int(line.split(" on ")[1].split()[0])
    return None


def check_results(check, work, names):
    results = os.path.join(work, "results")
    runs = wf.read_runs(os.path.join(results, "runs.csv"))
    check(sorted(runs) == sorted(names), f"runs.csv names {sorted(runs)}")
    expected = {n: "ok" for n in names}
    expected["cut"] = "warning"
    for name, row in runs.items():
        check(row["status"] == expected[name],
              f"{name}: status {row['status']!r} ({row['message']}), expected {expected[name]!r}")
        if row["status"] == "failed":
            continue
        for column in ("seconds_analysed", "duration_s", "samples", "baseline_mean_pA",
                       "baseline_stdev_pA"):
            check(row[column] != "", f"{name}: {column} is empty")
    cut = runs.get("cut", {})
    check("truncated" in cut.get("message", ""), f"cut: the warning names the cut: {cut}")
    if cut.get("samples"):
        check(abs(float(cut["duration_s"]) - 0.3) < 1e-3, f"cut: duration {cut['duration_s']}")
    quiet = runs.get("quiet", {})
    check(quiet.get("events_total") == "0" and quiet.get("message") == "0 events",
          f"quiet: {quiet}")
    if quiet.get("baseline_mean_pA"):
        check(abs(float(quiet["baseline_mean_pA"]) - 100) < 2, "quiet: baseline near 100 pA")
        check(abs(float(quiet["baseline_stdev_pA"]) - 5) < 1, "quiet: noise near 5 pA")
    stuck = runs.get("stuck", {})
    check(stuck.get("attempt") == "2", f"stuck: finished at attempt {stuck.get('attempt')}")
    killed, texts = [], ""
    for name in os.listdir(os.path.join(work, "logs", "slurm")):
        with open(os.path.join(work, "logs", "slurm", name), encoding="utf-8",
                  errors="replace") as f:
            text = f.read()
        if "wildcards: name=stuck\n" in text:
            killed.append(name)
            texts += text
    check(len(killed) == 2 and "DUE TO TIME LIMIT" in texts,
          f"stuck: two Slurm jobs, the first killed at its time limit ({killed})")
    split = runs.get("split", {})
    check(split.get("threshold_sigma") == "5.5", f"split: its own threshold: {split}")
    if split.get("duration_s"):
        check(abs(float(split["duration_s"]) - 0.9) < 1e-3, f"split: 3 files, 0.9 s: {split}")
    # --cpus-per-task reaches the detection: the job is pinned, the library counts its CPUs.
    for name, cpus in (("split", 2), ("rec01", 1)):
        analysis = os.path.join(results, "runs", name, "analysis")
        if os.path.isdir(analysis):
            check(threads_of(analysis) == cpus, f"{name}: detection ran on "
                  f"{threads_of(analysis)} threads, its job had {cpus} CPUs")
    # The combined table: every event, with its recording.
    db = sqlite3.connect(os.path.join(results, "events.sqlite"))
    counted = dict(db.execute("SELECT recording, COUNT(*) FROM events GROUP BY recording"))
    for name, row in runs.items():
        if row["status"] != "failed":
            check(counted.get(name, 0) == int(row["events_total"]),
                  f"{name}: {counted.get(name, 0)} events in events.sqlite, "
                  f"{row['events_total']} in runs.csv")
    db.close()
    with open(os.path.join(results, "index.html"), encoding="utf-8") as f:
        page = f.read()
    for name in names:
        check(name in page, f"index.html lists {name}")
    check("ok, 0 events" in page, "index.html shows quiet as ok, 0 events")
    counts = {n: wf.file_count(os.path.join(results, "runs", n)) for n in names}
    for name, count in counts.items():
        check(count <= 20, f"{name}: {count} files")
    return runs, counts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("stage")
    parser.add_argument("source")
    parser.add_argument("--recordings", type=int, default=24,
                        help="recordings in the batch (at least 5)")
    parser.add_argument("--keep", help="work in this folder and leave it")
    args = parser.parse_args()
    if not wf.have_snakemake():
        wf.skip("snakemake is not installed (scripts/install-deps.sh)")
    stage = os.path.abspath(args.stage)
    args.source = os.path.abspath(args.source)
    work = os.path.abspath(args.keep) if args.keep else tempfile.mkdtemp(prefix="tl-slurm-")
    os.makedirs(work, exist_ok=True)
    os.chmod(work, 0o755)  # munged refuses a socket below a folder others cannot search
    cluster = LocalSlurm(os.path.join(work, "cluster"))
    check = Checks()
    began = time.monotonic()
    try:
        cluster.start()
        started = time.monotonic()
        data = os.path.join(work, "data")
        rows, blocked = make_batch(stage, data, max(1, args.recordings - 4))
        wf.write_sheet(os.path.join(data, "sheet.tsv"), rows)
        program = fake_stage(stage, os.path.join(work, "stage"), blocked,
                             os.path.join(work, "stuck-once"))
        config = os.path.join(work, "config.yaml")
        wf.write_config(config, program, sample_sheet=os.path.join(data, "sheet.tsv"),
                        threads=1, mem_mb=200, runtime_min=5, retries=2)
        command = wf.snakemake_command(args.source, work, config, "--profile",
                                       os.path.join(args.source, "workflows", "profiles",
                                                    "slurm"))
        # CI=true: Snakemake checks its jobs every second instead of every ten.
        env = dict(cluster.env, CI="true")
        with open(os.path.join(work, "snakemake.log"), "w") as log:
            try:
                done = subprocess.run(command, env=env, stdout=log, stderr=subprocess.STDOUT,
                                      timeout=RUN_GUARD_S)
                code = done.returncode
            except subprocess.TimeoutExpired:
                code = None
        ran = time.monotonic() - started
        with open(os.path.join(work, "snakemake.log"), encoding="utf-8") as f:
            log_text = f.read()
        check(code is not None, "the workflow hung")
        check(code == 0, f"snakemake exit code {code}:\n{log_text[-4000:]}")
        names = [r["recording"] for r in rows]
        runs, counts = check_results(check, work, names)
        # Everything is done: a second start submits nothing.
        again = subprocess.run(command, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, timeout=RUN_GUARD_S)
        check(again.returncode == 0 and "Nothing to be done" in again.stdout,
              f"second run:\n{again.stdout[-2000:]}")
        print(f"{len(names)} recordings through Slurm in {ran:.0f} s (cluster start "
              f"{started - began:.0f} s); statuses: "
              + ", ".join(f"{n}={runs[n]['status']}" for n in sorted(runs) if n in runs))
        print("files per recording: " + ", ".join(f"{n}={c}" for n, c in sorted(counts.items())))
    finally:
        cluster.stop()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    if check.failures:
        print(f"{len(check.failures)} checks failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
