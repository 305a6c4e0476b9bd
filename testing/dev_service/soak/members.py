"""The members of a soak: each one hv-dev-session (the program's own start-up)
in its own private session bus with a throwaway gnome-keyring, data folder and
null audio back end, sending its own voice-like tone and reporting every 50 ms
how loud each other member's tone is in its output (the "@level" lines).
"""
import os
import signal
import subprocess
import threading
import time

# Bases 40 Hz apart, each under 760 Hz: the voice's second partial is at four
# times its base, clear of every base and 160 Hz from the next one, and 0.2 s
# of output (5 Hz apart) tells them apart.
TONES = [190, 230, 270, 310, 350, 390, 430, 470]
HEARD_POWER = 1e-4  # as hv-dev-session's own check of the other member's voice


class Sample:
    """One "@level" line: when, the session's status, end-to-end state and epoch, members, media path, powers by tone."""

    def __init__(self, t, status, e2e, epoch, peers, path, powers):
        self.t, self.status, self.e2e, self.epoch, self.peers, self.path, self.powers = t, status, e2e, epoch, peers, path, powers


def parse_level(line):
    """The Sample of one "@level" line, or None for any other text."""
    words = line.split()
    if len(words) < 7 or words[0] != '@level':
        return None
    try:
        powers = {}
        for item in words[7:]:
            hz, power = item.split('=')
            powers[float(hz)] = float(power)
        return Sample(int(words[1]) / 1000.0, words[2], words[3], int(words[4]), int(words[5]), words[6], powers)
    except ValueError:
        return None


class Member:
    def __init__(self, name, tone, others, session_bin, state_dir, work, relay_port):
        self.name, self.tone, self.others = name, tone, others
        self.home = os.path.join(work, name)
        self.pid = None  # hv-dev-session's own, once it reported it
        self.samples = []  # the newest few seconds of Sample, oldest first
        self.lines = 0
        self.steps = []  # the "[name] ..." lines
        self._lock = threading.Lock()
        run_dir = os.path.join(self.home, 'run')
        os.makedirs(run_dir, exist_ok=True)
        os.chmod(run_dir, 0o700)
        env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, 'data'),
                   XDG_CONFIG_HOME=os.path.join(self.home, 'config'), XDG_RUNTIME_DIR=run_dir,
                   APPDATA=os.path.join(self.home, 'appdata'), DISPLAY='')
        script = ('echo -n "throwaway" | gnome-keyring-daemon --unlock --components=secrets >/dev/null\n'
                  'exec "$0" "$@"')
        args = [session_bin, '--state', state_dir, '--member', name, '--tone', str(tone), '--soak',
                '--listen', ','.join(str(t) for t in others), '--relay-port', str(relay_port)]
        self.out_path = os.path.join(work, name + '.out')
        self._out = open(self.out_path, 'w')
        self.proc = subprocess.Popen(['dbus-run-session', '--', 'bash', '-c', script] + args, env=env,
                                     stdout=subprocess.PIPE, stderr=self._out, text=True, bufsize=1,
                                     start_new_session=True)
        self._reader = threading.Thread(target=self._read, name='soak-' + name)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            sample = parse_level(line)
            with self._lock:
                if sample is not None:
                    self.samples.append(sample)
                    self.lines += 1
                    if len(self.samples) > 400:  # 20 s at 50 ms
                        del self.samples[:200]
                if line.startswith('@pid '):
                    self.pid = int(line.split()[1])
                elif line.startswith('['):
                    self.steps.append(line.rstrip())
            self._out.write(line)
            self._out.flush()

    def latest(self):
        with self._lock:
            return self.samples[-1] if self.samples else None

    def heard_since(self, hz, since):
        """Whether `hz` was heard in any sample taken at `since` or after."""
        with self._lock:
            for s in reversed(self.samples):
                if s.t < since:
                    return False
                if s.powers.get(float(hz), 0.0) >= HEARD_POWER:
                    return True
        return False

    def running(self):
        return self.proc.poll() is None

    def usage(self):
        """(RSS in MiB, threads, descriptors) of hv-dev-session, or None."""
        if self.pid is None:
            return None
        try:
            rss = threads = 0
            with open('/proc/%d/status' % self.pid) as f:
                for line in f:
                    if line.startswith('VmRSS:'):
                        rss = int(line.split()[1]) / 1024.0
                    elif line.startswith('Threads:'):
                        threads = int(line.split()[1])
            return rss, threads, len(os.listdir('/proc/%d/fd' % self.pid))
        except OSError:
            return None

    def stop(self, grace=20):
        """Asks the program to close (SIGTERM closes its main window), then ends the group it leaves."""
        if self.pid is not None and self.running():
            try:
                os.kill(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        try:
            self.proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass
        # The keyring daemon forks away from the bus it served: end what of the group is left.
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()
        self._reader.join()
        self._out.close()
