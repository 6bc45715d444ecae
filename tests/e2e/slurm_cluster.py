"""A one-node Slurm cluster of a test's own: munged, slurmctld and slurmd
run as its children with their state, spool, logs and munge socket in its
temporary directory, on free ports of 127.0.0.1."""

import os
import re
import shutil
import socket
import subprocess
import time

from daemons import Daemons, free_ports

PROGRAMS = ["mungekey", "munged", "slurmctld", "slurmd", "sbatch", "scontrol",
            "squeue", "scancel", "sinfo"]
ENDED = {"COMPLETED", "FAILED", "CANCELLED", "TIMEOUT", "NODE_FAIL",
         "OUT_OF_MEMORY", "BOOT_FAIL", "DEADLINE", "PREEMPTED"}


def missing_programs():
    path = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
    return [p for p in PROGRAMS if not shutil.which(p, path=path)]


def sbin(name):
    return shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")


SLURM_CONF = """\
ClusterName=pavolatest
SlurmctldHost={host}(127.0.0.1)
SlurmctldPort={ctld_port}
SlurmdPort={slurmd_port}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={root}/munge/munge.socket
MpiDefault=none
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
DependencyParameters=kill_invalid_depend
ReturnToService=2
KillWait=2
MinJobAge=600
StateSaveLocation={root}/state
SlurmdSpoolDir={root}/spool
SlurmctldPidFile={root}/slurmctld.pid
SlurmdPidFile={root}/slurmd.pid
SlurmctldLogFile={root}/slurmctld.log
SlurmdLogFile={root}/slurmd.log
{node} NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=farm Nodes={name} Default=YES MaxTime=INFINITE State=UP
"""


class SlurmCluster:
    def __init__(self, root):
        self.root = root
        self.daemons = Daemons(root)
        self.env = dict(os.environ, SLURM_CONF=os.path.join(root, "slurm.conf"))

    def start(self):
        os.chmod(self.root, 0o755)
        for sub in ("munge", "state", "spool"):
            os.mkdir(os.path.join(self.root, sub), 0o755)
        self._start_munge()
        self._write_conf()
        self.daemons.start("slurmctld", [sbin("slurmctld"), "-D"], env=self.env)
        self.daemons.start("slurmd", [sbin("slurmd"), "-D"], env=self.env)
        self._wait_for_node()

    def _start_munge(self):
        munge = os.path.join(self.root, "munge")
        key = os.path.join(munge, "munge.key")
        subprocess.run([sbin("mungekey"), "--create", "--keyfile", key],
                       check=True, capture_output=True)
        self.daemons.start("munged", [
            sbin("munged"), "-F", "--force", "--socket", munge + "/munge.socket",
            "--key-file", key, "--pid-file", munge + "/munged.pid",
            "--log-file", munge + "/munged.log", "--seed-file", munge + "/munged.seed"])
        for _ in range(100):
            if os.path.exists(munge + "/munge.socket"):
                return
            self.daemons.check_running()
            time.sleep(0.05)
        raise RuntimeError("munged made no socket")

    def _write_conf(self):
        node = subprocess.run([sbin("slurmd"), "-C"], check=True, capture_output=True,
                              text=True).stdout.splitlines()[0]
        name = re.match(r"NodeName=(\S+)", node).group(1)
        ctld_port, slurmd_port = free_ports(2)
        with open(self.env["SLURM_CONF"], "w") as f:
            f.write(SLURM_CONF.format(host=socket.gethostname().split(".")[0],
                                      root=self.root, node=node, name=name,
                                      ctld_port=ctld_port, slurmd_port=slurmd_port))

    def _wait_for_node(self, seconds=30):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.daemons.check_running()
            state = self.client("sinfo", "-h", "-o", "%t", check=False).stdout.strip()
            if state in ("idle", "mix", "alloc"):
                return
            time.sleep(0.2)
        raise RuntimeError("the node did not come up; slurmd said: " + self.daemons.log("slurmd"))

    def client(self, *argv, check=True, timeout=30):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True,
                              check=check, timeout=timeout)

    def task_states(self, job):
        """The state of each task of a job array, by its task id text."""
        out = self.client("scontrol", "-o", "show", "job", str(job)).stdout
        states = {}
        for line in out.splitlines():
            fields = dict(f.split("=", 1) for f in line.split() if "=" in f)
            states[fields.get("ArrayTaskId", "")] = fields.get("JobState", "")
        return states

    def wait_ended(self, job, deadline):
        """Polls until every task of the job has ended; their states."""
        while True:
            states = self.task_states(job)
            if states and all(s in ENDED for s in states.values()):
                return states
            if deadline.left() < 1:
                raise RuntimeError("job %s has not ended: %s" % (job, states))
            time.sleep(0.3)

    def stop(self):
        """Cancels every job, waits until none is left, then stops the
        daemons; always ends them, even when the cluster is not answering."""
        try:
            if self.daemons.procs and all(p.poll() is None for _, p in self.daemons.procs):
                self.client("scancel", "--full", "--user", str(os.getuid()),
                            check=False, timeout=10)
                end = time.monotonic() + 15
                while time.monotonic() < end:
                    if not self.client("squeue", "-h", check=False, timeout=5).stdout.strip():
                        break
                    time.sleep(0.3)
                self.client("scontrol", "shutdown", check=False, timeout=10)
        except (OSError, subprocess.SubprocessError):
            pass
        finally:
            self.daemons.stop_all()
