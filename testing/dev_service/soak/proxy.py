"""A loopback TCP proxy a soak puts in front of the relay for one member.

It passes bytes both ways between each accepted connection and a new one to
the relay's port. kill() closes the listener and every connection (the
member's link sees its TCP connection end and, until restart(), a refused
dial); restart() listens again on the same port. One thread runs every
connection with a selector; kill, restart and close may be called from any
thread.
"""
import selectors
import socket
import threading


class Proxy:
    def __init__(self, target_port):
        self.target_port = target_port
        self._lock = threading.Lock()
        self._sel = selectors.DefaultSelector()
        self._pairs = {}  # socket -> its other end
        self._listener = None
        self._wake_r, self._wake_w = socket.socketpair()
        self._sel.register(self._wake_r, selectors.EVENT_READ, 'wake')
        self._pending = []  # actions for the proxy's thread
        self._stop = False
        self.port = self._listen(0)
        self._thread = threading.Thread(target=self._run, name='soak-proxy', daemon=False)
        self._thread.start()

    def _listen(self, port):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(('127.0.0.1', port))
        s.listen(16)
        s.setblocking(False)
        self._listener = s
        self._sel.register(s, selectors.EVENT_READ, 'accept')
        return s.getsockname()[1]

    def _post(self, action):
        with self._lock:
            self._pending.append(action)
        self._wake_w.send(b'x')

    def kill(self):
        self._post('kill')

    def restart(self):
        self._post('restart')

    def close(self):
        self._post('stop')
        self._thread.join()
        self._wake_r.close()
        self._wake_w.close()

    def _drop_all(self):
        if self._listener is not None:
            self._sel.unregister(self._listener)
            self._listener.close()
            self._listener = None
        for s in list(self._pairs):
            self._sel.unregister(s)
            s.close()
        self._pairs.clear()

    def _close_pair(self, s):
        other = self._pairs.pop(s, None)
        for x in (s, other):
            if x is None:
                continue
            self._pairs.pop(x, None)
            try:
                self._sel.unregister(x)
            except (KeyError, ValueError):
                pass
            x.close()

    def _accept(self):
        try:
            client, _ = self._listener.accept()
        except OSError:
            return
        try:
            upstream = socket.create_connection(('127.0.0.1', self.target_port), timeout=2)
        except OSError:
            client.close()
            return
        for s in (client, upstream):
            s.setblocking(False)
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._pairs[client] = upstream
        self._pairs[upstream] = client
        self._sel.register(client, selectors.EVENT_READ, 'data')
        self._sel.register(upstream, selectors.EVENT_READ, 'data')

    def _forward(self, s):
        try:
            data = s.recv(65536)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b''
        other = self._pairs.get(s)
        if not data or other is None:
            self._close_pair(s)
            return
        try:
            # The other end is blocking for this write: loopback drains fast,
            # and a member that stops reading stalls only its own pair.
            other.setblocking(True)
            other.settimeout(5)
            other.sendall(data)
            other.setblocking(False)
        except OSError:
            self._close_pair(s)

    def _run(self):
        while not self._stop:
            for key, _ in self._sel.select(timeout=0.5):
                if key.data == 'wake':
                    self._wake_r.recv(64)
                    with self._lock:
                        actions, self._pending = self._pending, []
                    for a in actions:
                        if a == 'kill':
                            self._drop_all()
                        elif a == 'restart' and self._listener is None:
                            self._listen(self.port)
                        elif a == 'stop':
                            self._drop_all()
                            self._stop = True
                    break  # the selector's keys may have changed
                if key.data == 'accept' and self._listener is not None:
                    self._accept()
                elif key.data == 'data' and key.fileobj in self._pairs:
                    self._forward(key.fileobj)
        self._sel.close()
