#!/usr/bin/python3
"""Cluster status command of the Slurm profile: prints running, success or failed for a job id.

Snakemake calls it for every job it waits on. squeue knows jobs until a while after they end
(MinJobAge); sacct, where the cluster keeps accounting, knows them afterwards. A job neither
knows was lost and counts as failed. When Slurm cannot be reached the answer is running, so a
controller restart does not fail the batch; Snakemake asks again. Always exits 0: any other exit
stops Snakemake.
"""
import subprocess
import sys

RUNNING = {"PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "SUSPENDED", "REQUEUED",
           "REQUEUE_FED", "REQUEUE_HOLD", "RESIZING", "SIGNALING", "STAGE_OUT", "STOPPED",
           "RESV_DEL_HOLD"}
# Pending for a reason no wait will change: cancelled here and failed, or the batch would wait
# for ever.
NEVER_STARTS = {"PartitionTimeLimit", "PartitionNodeLimit", "BadConstraints", "InvalidAccount",
                "InvalidQOS", "DependencyNeverSatisfied", "QOSMaxWallDurationPerJobLimit",
                "AssocMaxWallDurationPerJobLimit", "QOSMaxCpuPerJobLimit",
                "QOSMaxMemoryPerJob"}
UNREACHABLE = ("Unable to contact", "Socket timed out", "Connection refused",
               "Zero Bytes were transmitted", "Communication connection failure")


def run(command):
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=120, check=False)
    except (OSError, subprocess.TimeoutExpired) as error:
        return None, str(error)
    return done, done.stderr


def squeue_state(job):
    done, err = run(["squeue", "--noheader", "--states=all", "--jobs", job,
                     "--format=%T|%r"])
    if done is None or any(text in err for text in UNREACHABLE):
        return "unreachable", ""
    for line in done.stdout.splitlines():
        state, _, reason = line.strip().partition("|")
        if state:
            return state, reason
    return None, ""


def sacct_state(job):
    done, err = run(["sacct", "--noheader", "--parsable2", "--allocations", "--jobs", job,
                     "--format=State"])
    if done is None or any(text in err for text in UNREACHABLE):
        return "unreachable"
    if done.returncode != 0:
        return None  # no accounting on this cluster
    for line in done.stdout.splitlines():
        if line.strip():
            return line.split()[0]  # "CANCELLED by 1000" -> CANCELLED
    return None


def status(job):
    state, reason = squeue_state(job)
    if state is None:
        state = sacct_state(job)
    if state == "unreachable":
        print(f"status.py: Slurm did not answer about job {job}; asking again later",
              file=sys.stderr)
        return "running"
    if state is None:
        print(f"status.py: Slurm does not know job {job}: lost", file=sys.stderr)
        return "failed"
    state = state.rstrip("+")
    if state == "COMPLETED":
        return "success"
    if state == "PENDING" and reason in NEVER_STARTS:
        print(f"status.py: job {job} can never start ({reason}); cancelled", file=sys.stderr)
        run(["scancel", job])
        return "failed"
    if state in RUNNING:
        return "running"
    print(f"status.py: job {job} ended {state}", file=sys.stderr)
    return "failed"


if __name__ == "__main__":
    # sbatch --parsable prints "jobid" or "jobid;cluster".
    print(status(sys.argv[1].split(";")[0].strip()) if len(sys.argv) > 1 else "failed")
