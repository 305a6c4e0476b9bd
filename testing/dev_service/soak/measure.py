"""What a soak measures of its members: whether every member hears every other
(a pair counts as heard at a moment when the talker's tone was loud enough in
the listener's output in the 0.3 s before it), whether each is live and in the
encrypted room on one epoch, and how long after a fault that holds again.
"""
import statistics
import time

HOLD = 0.3    # a gap shorter than this is no dropout
FRESH = 1.0   # a member whose newest line is older is not reporting


class Snapshot:
    """The members at one moment: per member whether it is back, the pairs heard, the states."""

    def __init__(self, members, now):
        self.num_members = len(members)
        latest = [m.latest() for m in members]
        self.states = []
        for s in latest:
            self.states.append('gone' if s is None or s.t < now - FRESH else '%s/%s@%d/%s' % (s.status, s.e2e, s.epoch, s.path))
        live = [s is not None and s.t >= now - FRESH and s.status == 'live' for s in latest]
        epochs = [s.epoch for s, ok in zip(latest, live) if ok]
        self.epoch = statistics.mode(epochs) if epochs else 0
        in_room = [ok and s.e2e == 'encrypted' and s.epoch == self.epoch for s, ok in zip(latest, live)]
        hears = [[i != j and m.heard_since(other.tone, now - HOLD) for j, other in enumerate(members)]
                 for i, m in enumerate(members)]
        self.pairs = sum(sum(row) for row in hears)
        self.num_pairs = len(members) * (len(members) - 1)
        self.back = 0
        for i in range(len(members)):
            hears_all = all(hears[i][j] for j in range(len(members)) if j != i)
            heard_by_all = all(hears[j][i] for j in range(len(members)) if j != i)
            self.back += in_room[i] and hears_all and heard_by_all
        self.epochs = sorted(set(s.epoch for s in latest if s is not None))

    def settled(self):
        return self.back == self.num_members


def wait_settled(members, since, settle, deadline, on_tick=None):
    """Watches from `since` until every member has been back for `settle` s in a
    row or `deadline` (monotonic seconds) passes; the start of that stretch
    (None when it never came) and the last snapshot."""
    stretch = None
    snap = None
    while time.monotonic() < since:
        if on_tick:
            on_tick(time.monotonic())
        time.sleep(0.05)
    while True:
        now = time.monotonic()
        snap = Snapshot(members, now)
        if snap.settled():
            stretch = stretch if stretch is not None else now
            if now - stretch >= settle:
                return stretch, snap
        else:
            stretch = None
        if now >= deadline:
            return None, snap
        if on_tick:
            on_tick(now)
        time.sleep(0.05)


class FaultResult:
    def __init__(self, name, recovery, snap):
        self.name = name
        self.recovery = recovery  # seconds from injection until every member was back; None: not back
        self.back = snap.back
        self.num_members = snap.num_members
        self.pairs = snap.pairs
        self.num_pairs = snap.num_pairs
        self.states = snap.states
        self.epochs = snap.epochs
