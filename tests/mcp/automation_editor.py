"""qv-invoke as the editor for the automation tests: commands in, answers and events out."""
import json
import subprocess


class Editor:
    def __init__(self, qv_invoke, data_home, env=None):
        env = dict(env or {}, XDG_DATA_HOME=data_home)
        self.proc = subprocess.Popen([qv_invoke, "--events"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, text=True)
        self.events = []

    def call(self, command, **args):
        self.proc.stdin.write(json.dumps({"command": command, "args": args, "window": "main"}) + "\n")
        self.proc.stdin.flush()
        while True:
            line = json.loads(self.proc.stdout.readline())
            if "event" in line:
                self.events.append(line)
                continue
            return line

    def wait_event(self, name):
        while True:
            for i, e in enumerate(self.events):
                if e["event"] == name:
                    return self.events.pop(i)
            self.events.append(json.loads(self.proc.stdout.readline()))

    def close(self):
        self.proc.stdin.close()
        stderr = self.proc.stderr.read()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return stderr
