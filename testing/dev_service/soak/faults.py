"""The faults a soak injects, one at a time, in turn.

Each kind says how to put it on (commands to hv-dev-service's control socket,
or the soak's own proxies killed and restarted) and how long after that the
relay is reachable again. A kind aimed at one member takes the oldest open
connection the relay lists, a different one each time.
"""
import socket


class Control:
    """hv-dev-service's control socket: one command line, one answer line."""

    def __init__(self, path):
        self.path = path

    def send(self, line):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(5)
            s.connect(self.path)
            s.sendall((line + '\n').encode())
            answer = b''
            while not answer.endswith(b'\n'):
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
        answer = answer.decode().strip()
        if answer.startswith('error'):
            raise RuntimeError('%s: %s' % (line, answer))
        return answer

    def open_connections(self):
        """The numbers of the relay's open member connections, oldest first."""
        answer = self.send('members')
        if answer == 'none':
            return []
        return [int(item.split()[1]) for item in answer.split('; ')]


class Fault:
    def __init__(self, name, commands=(), outage=0.0, one_member=False, tcp_drop=False):
        self.name = name
        self.commands = commands  # control lines; "{conn}" is the aimed member's connection
        self.outage = outage      # seconds until the relay is reachable again
        self.one_member = one_member
        self.tcp_drop = tcp_drop  # the proxies killed, restarted after `outage`


def fault_kinds():
    """Every kind, in the order a run goes through them: a short run gets the
    ones that failed before first."""
    kinds = [
        Fault('tcp drop (proxies 2 s)', outage=2.0, tcp_drop=True),
        Fault('close 4000 to all', ['close 4000']),
        Fault('silent 6 s', ['silent 6'], outage=6.0),
        Fault('move', ['move']),
        Fault('close 4010 to one', ['close 4010 {conn}'], one_member=True),
        Fault('black hole 6 s', ['black-hole 6'], outage=6.0),
        Fault('close 4009 to all', ['close 4009']),
        Fault('bare tcp close', ['tcp-close']),
        Fault('quic drop 6 s', ['quic-drop 6'], outage=6.0),
        Fault('quic gone 10 s', ['quic-gone 10'], outage=10.0),
        Fault('close 1000 to one', ['close 1000 {conn}'], one_member=True),
        Fault('close 4011 to one', ['close 4011 {conn}'], one_member=True),
        Fault('close without code', ['close 0']),
        Fault('close 4012 to all', ['close 4012']),
    ]
    kinds += [Fault('close %d to all' % code, ['close %d' % code]) for code in range(4001, 4009)]
    return kinds


def inject(fault, control, proxies, turn):
    """Puts `fault` on; what happened, for the log."""
    if fault.tcp_drop:
        for p in proxies:
            p.kill()
        return 'proxies killed'
    conn = None
    if fault.one_member:
        open_conns = control.open_connections()
        if not open_conns:
            raise RuntimeError('no open connection to aim at')
        conn = open_conns[turn % len(open_conns)]
    for line in fault.commands:
        control.send(line.format(conn=conn))
    return ', '.join(line.format(conn=conn) for line in fault.commands)


def lift(fault, proxies):
    """What of the fault the soak takes off itself once its outage is over."""
    if fault.tcp_drop:
        for p in proxies:
            p.restart()
