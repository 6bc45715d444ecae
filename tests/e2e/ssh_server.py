"""An sshd of a test's own on a free port of 127.0.0.1: its own host key,
one user key, and an ssh client configuration in which two host names,
farm1 and farm2, both reach it."""

import getpass
import os
import shutil
import socket
import subprocess
import time

from daemons import Daemons, free_ports

SBIN_PATH = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
HOSTS = ["farm1", "farm2"]

SSHD_CONFIG = """\
Port {port}
ListenAddress 127.0.0.1
HostKey {root}/host_key
PidFile {root}/sshd.pid
AuthorizedKeysFile {root}/user_key.pub
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
SetEnv {set_env}
# GNU parallel opens many sessions at once, and a killed run leaves some
# half open: sshd's default starts dropping new ones at 10.
MaxStartups 200
"""

SSH_CONFIG = """\
Host {hosts}
  HostName 127.0.0.1
  Port {port}
  User {user}
  IdentityFile {root}/user_key
  IdentitiesOnly yes
  HostKeyAlias pavola-test-sshd
  UserKnownHostsFile {root}/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
"""


def missing_programs():
    return [p for p in ("sshd", "ssh", "ssh-keygen", "parallel")
            if not shutil.which(p, path=SBIN_PATH)]


class SshServer:
    def __init__(self, root):
        self.root = root
        self.daemons = Daemons(root)
        self.client_config = os.path.join(root, "ssh_config")
        self.made_privsep_dir = False

    def start(self, env=None):
        """`env`: variables that sshd sets in every session."""
        for key in ("host_key", "user_key"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "",
                            "-f", os.path.join(self.root, key)], check=True)
        (port,) = free_ports(1)
        env = dict(env or {}, PAVOLA_FARM_TEST=self.root)
        set_env = " ".join("%s=%s" % item for item in env.items())
        self._write("sshd_config", SSHD_CONFIG.format(
            port=port, root=self.root, set_env=set_env))
        self._write("ssh_config", SSH_CONFIG.format(
            hosts=" ".join(HOSTS), port=port, root=self.root, user=getpass.getuser()))
        with open(os.path.join(self.root, "host_key.pub")) as f:
            self._write("known_hosts", "pavola-test-sshd " + f.read())
        self._make_privsep_dir()
        self.daemons.start("sshd", [shutil.which("sshd", path=SBIN_PATH), "-D", "-e",
                                    "-f", os.path.join(self.root, "sshd_config")])
        self._wait_for_port(port)

    def _write(self, name, text):
        with open(os.path.join(self.root, name), "w") as f:
            f.write(text)

    def _make_privsep_dir(self):
        # sshd run as root wants this directory, which its service makes.
        if os.geteuid() == 0 and not os.path.isdir("/run/sshd"):
            os.mkdir("/run/sshd", 0o755)
            self.made_privsep_dir = True

    def _wait_for_port(self, port, seconds=10):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.daemons.check_running()
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("sshd did not listen: " + self.daemons.log("sshd"))

    def stop(self):
        self.daemons.stop_all()
        if self.made_privsep_dir:
            os.rmdir("/run/sshd")
