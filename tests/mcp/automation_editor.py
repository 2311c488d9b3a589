"""qv-invoke as the editor for the automation tests: commands in, answers and events out."""
import json
import queue
import subprocess
import threading

# No command of these tests takes this long: past it the call fails, naming itself, rather than
# waiting for the test's own time-out.
ANSWER_WAIT = 60


class Editor:
    def __init__(self, qv_invoke, data_home, env=None):
        env = dict(env or {}, XDG_DATA_HOME=data_home)
        self.proc = subprocess.Popen([qv_invoke, "--events"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, text=True)
        self.events = []
        # Both outputs are read as they come: the lines into a queue, and standard error (the
        # editor's log) into a list, so that a full pipe never stops the editor mid-call.
        self._lines = queue.Queue()
        self._stderr = []
        self._readers = [threading.Thread(target=self._read_lines, daemon=True),
                         threading.Thread(target=lambda: self._stderr.extend(self.proc.stderr), daemon=True)]
        for reader in self._readers:
            reader.start()

    def _read_lines(self):
        for line in self.proc.stdout:
            self._lines.put(json.loads(line))
        self._lines.put(None)

    def _next(self, waiting_for):
        try:
            line = self._lines.get(timeout=ANSWER_WAIT)
        except queue.Empty:
            raise AssertionError(f"{waiting_for}: no answer in {ANSWER_WAIT} s; log so far: {''.join(self._stderr)[-2000:]}")
        if line is None:
            raise AssertionError(f"{waiting_for}: the editor ended; log: {''.join(self._stderr)[-2000:]}")
        return line

    def call(self, command, **args):
        self.proc.stdin.write(json.dumps({"command": command, "args": args, "window": "main"}) + "\n")
        self.proc.stdin.flush()
        while True:
            line = self._next(command)
            if "event" in line:
                self.events.append(line)
                continue
            return line

    def wait_event(self, name):
        while True:
            for i, e in enumerate(self.events):
                if e["event"] == name:
                    return self.events.pop(i)
            self.events.append(self._next(f"the event {name}"))

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)
        for reader in self._readers:
            reader.join(timeout=30)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return "".join(self._stderr)
