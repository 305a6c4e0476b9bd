#!/usr/bin/env python3
"""Tests of the soak's own parts: the member lines it reads, who counts as
back, the table, and the proxy's kill and restart over real loopback sockets."""
import os
import socket
import sys
import threading
import time
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import measure  # noqa: E402
import members  # noqa: E402
import report  # noqa: E402
from proxy import Proxy  # noqa: E402


class FakeMember:
    """A member seen through its lines only: its newest sample and what it heard when."""

    def __init__(self, name, tone, status='live', e2e='encrypted', epoch=3, heard=(), age=0.0):
        self.name, self.tone = name, tone
        now = time.monotonic()
        self.sample = members.Sample(now - age, status, e2e, epoch, 3, 'quic', {})
        self.heard = {float(hz): now - age for hz in heard}

    def latest(self):
        return self.sample

    def heard_since(self, hz, since):
        return self.heard.get(float(hz), -1e9) >= since


class ParseLevelTest(unittest.TestCase):
    def test_reads_lines_and_refuses_others(self):
        s = members.parse_level('@level 34859085 live encrypted 2 3 quic 190=0.000338 230=9.45e-05\n')
        self.assertEqual((s.t, s.status, s.e2e, s.epoch, s.peers, s.path), (34859.085, 'live', 'encrypted', 2, 3, 'quic'))
        self.assertEqual(s.powers, {190.0: 0.000338, 230.0: 9.45e-05})
        for line in ['[m1] started', '@level 1 live', '@level x live - 0 1 ws', '@level 1 live - 0 1 ws 190', '@pid 12']:
            with self.subTest(line=line):
                self.assertIsNone(members.parse_level(line))


class SnapshotTest(unittest.TestCase):
    def snapshot(self, team):
        return measure.Snapshot(team, time.monotonic())

    def test_who_is_back(self):
        tones = [190, 230, 270]

        def team(over):
            out = []
            for i, t in enumerate(tones):
                kw = dict(heard=[x for x in tones if x != t])
                kw.update(over.get(i, {}))
                out.append(FakeMember('m%d' % (i + 1), t, **kw))
            return out

        cases = [
            ('all back', {}, 3, 6),
            # Not hearing one other leaves the listener out, and the talker it misses too.
            ('one pair unheard', {0: dict(heard=[230])}, 1, 5),
            ('one member joining', {1: dict(e2e='joining', epoch=0)}, 2, 6),
            ('one member on another epoch', {2: dict(epoch=4)}, 2, 6),
            ('one member reconnecting', {0: dict(status='reconnecting')}, 2, 6),
            # Whom a silent member no longer hears is not back either.
            ('one member silent for 2 s', {1: dict(age=2.0)}, 0, 4),
            ('heard only 0.5 s ago', {0: dict(age=0.5)}, 0, 4),
        ]
        for name, over, back, pairs in cases:
            with self.subTest(name):
                snap = self.snapshot(team(over))
                self.assertEqual((snap.back, snap.pairs, snap.num_pairs), (back, pairs, 6))
                self.assertEqual(snap.settled(), back == 3)

    def test_states_and_epochs_at_the_end(self):
        team = [FakeMember('m1', 190, heard=[230]), FakeMember('m2', 230, e2e='joining', epoch=0, heard=[190])]
        snap = self.snapshot(team)
        self.assertEqual(snap.states, ['live/encrypted@3/quic', 'live/joining@0/quic'])
        self.assertEqual(snap.epochs, [0, 3])


class FaultTableTest(unittest.TestCase):
    def test_one_row_per_kind_with_its_figures(self):
        def result(name, recovery, back=3, pairs=6, epoch=3):
            snap = measure.Snapshot([FakeMember('m%d' % i, 190 + 40 * i, epoch=epoch) for i in range(3)], time.monotonic())
            r = measure.FaultResult(name, recovery, snap)
            r.back, r.pairs = back, pairs
            return r

        table = report.fault_table([result('move', 0.5), result('tcp drop', 2.0), result('move', 1.5),
                                    result('tcp drop', None, back=1, pairs=2)])
        rows = [[c.strip() for c in line.split('|')] for line in table.splitlines()]
        self.assertEqual([r[0] for r in rows], ['fault', 'move', 'tcp drop'])
        self.assertEqual(rows[1][1:5], ['2', '0.5 / 1.0 / 1.5', '6/6', '12/12'])
        self.assertEqual(rows[2][1:5], ['2', '2.0 / 2.0 / 2.0 (1 never settled)', '4/6', '8/12'])
        self.assertEqual(rows[1][5:], ['live/encrypted/quic', '2/2 on one'])


class ProxyTest(unittest.TestCase):
    def setUp(self):
        self.server = socket.socket()
        self.server.bind(('127.0.0.1', 0))
        self.server.listen(8)
        self.done = False
        threading.Thread(target=self.echo, daemon=True).start()
        self.proxy = Proxy(self.server.getsockname()[1])

    def tearDown(self):
        self.proxy.close()
        self.done = True
        self.server.close()

    def echo(self):
        while not self.done:
            try:
                c, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self.echo_one, args=(c,), daemon=True).start()

    @staticmethod
    def echo_one(c):
        with c:
            while True:
                data = c.recv(65536)
                if not data:
                    return
                c.sendall(data)

    def round_trip(self, payload):
        with socket.create_connection(('127.0.0.1', self.proxy.port), timeout=5) as c:
            c.sendall(payload)
            got = b''
            while len(got) < len(payload):
                chunk = c.recv(65536)
                if not chunk:
                    break
                got += chunk
            return got

    def test_passes_bytes_both_ways(self):
        payload = os.urandom(300000)  # more than one read and one socket buffer
        self.assertEqual(self.round_trip(payload), payload)

    def test_kill_ends_connections_and_refuses_until_restart(self):
        c = socket.create_connection(('127.0.0.1', self.proxy.port), timeout=5)
        c.sendall(b'x')
        self.assertEqual(c.recv(1), b'x')
        self.proxy.kill()
        self.assertEqual(c.recv(1), b'')  # the member's connection ends
        c.close()
        deadline = time.monotonic() + 5
        refused = False
        while time.monotonic() < deadline and not refused:
            try:
                socket.create_connection(('127.0.0.1', self.proxy.port), timeout=1).close()
                time.sleep(0.02)
            except ConnectionRefusedError:
                refused = True
        self.assertTrue(refused)
        self.proxy.restart()
        deadline = time.monotonic() + 5
        while True:
            try:
                self.assertEqual(self.round_trip(b'again'), b'again')
                break
            except ConnectionRefusedError:
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.02)


if __name__ == '__main__':
    unittest.main()
