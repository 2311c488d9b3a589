#!/usr/bin/env python3
"""Canvas Output's frame bytes as the output page reads them, unpacked with struct: the editor
renders preview frames under candidates, resolves them, and the output page takes the newest."""
import json
import os
import queue
import struct
import subprocess
import sys
import tempfile
import threading

HEADER = struct.Struct("<IIBQB")  # width, height, P3 flag, presentation sequence, 0


class Runner:
    def __init__(self, exe, bytes_dir):
        self.proc = subprocess.Popen([exe, "--events", "--bytes-dir", bytes_dir], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.seen = []  # lines read while waiting for another: an asynchronous answer may come first
        self.calls = 0
        self.bytes_dir = bytes_dir
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(json.loads(line))

    def send(self, command, args=None, window="main", **extra):
        request = {"command": command, "args": args or {}, "window": window, **extra}
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        self.calls += 1
        return self.calls - 1

    def next_line(self, match):
        for i, line in enumerate(self.seen):
            if match(line):
                return self.seen.pop(i)
        while True:
            line = self.lines.get(timeout=30)
            if match(line):
                return line
            self.seen.append(line)

    def call(self, command, args=None, window="main"):
        return self.answer(self.send(command, args, window, id=command), command)

    def answer(self, n, command):
        """The answer of call n (sent with an id or as async): its value or its bytes."""
        answer = self.next_line(lambda l: l.get("call") == n)
        if "bytes" in answer:
            # Read once and removed: a long run of full-HD frames would otherwise fill the disk.
            path = os.path.join(self.bytes_dir, f"{n}.bin")
            with open(path, "rb") as f:
                data = f.read()
            os.remove(path)
            return data
        if "error" in answer:
            raise AssertionError(f"{command}: {answer['error']}")
        return answer["ok"]


def check(cond, what):
    if not cond:
        print("FAILED:", what)
        sys.exit(1)


def main():
    exe = sys.argv[1]
    with tempfile.TemporaryDirectory() as bytes_dir:
        r = Runner(exe, bytes_dir)
        on = r.send("set_realtime_output_enabled", {"enabled": True}, **{"async": True})
        r.next_line(lambda l: l.get("event") == "quorvane:realtime-output-presentation-session")
        page = {"activationGeneration": 1, "documentGeneration": "page-1", "transportNonce": 1}
        readiness = r.call("get_realtime_output_readiness_generation", page, "realtime-output")
        check(r.call("acknowledge_realtime_output_readiness", {**page, "readinessGeneration": readiness},
                     "realtime-output") is True, "acknowledged")
        check(r.next_line(lambda l: l.get("call") == on)["ok"] is True, "Canvas Output became ready")
        check(r.call("invalidate_realtime_output_frames") == {"enabled": True}, "frames accepted")

        check(r.call("create_blank_canvas", {"width": 3, "height": 2, "colorSpace": "srgb"}) == [3, 2], "canvas")
        for i in range(1, 10):
            r.call("render_effect_stack", {"items": [], "scale": 1, "realtimeOutputCandidate": f"preview-{i}"})
        check(r.call("resolve_realtime_output_frame", {"candidate": "preview-1", "accepted": True}) is False,
              "the ninth preview frame evicted the first")
        check(r.call("resolve_realtime_output_frame", {"candidate": "preview-9", "accepted": True}) is True,
              "the newest frame is published")
        check(r.call("resolve_realtime_output_frame", {"candidate": "preview-5", "accepted": True}) is False,
              "older frames leave the queue once a newer one is shown")

        take = {**page, "afterSequence": 0, "sharedFrameTransport": False}
        frame = r.call("take_realtime_output_frame", take, "realtime-output")
        check(len(frame) == HEADER.size + 3 * 2 * 4, f"frame length {len(frame)}")
        check(HEADER.unpack_from(frame) == (3, 2, 0, 1, 0), f"header {HEADER.unpack_from(frame)}")
        check(frame[HEADER.size:] == bytes(24), "blank pixels")
        check(r.call("take_realtime_output_frame", take, "realtime-output") == b"", "taken once")

        r.call("render_effect_stack", {"items": [], "scale": 1, "realtimeOutputCandidate": "preview-10"})
        check(r.call("resolve_realtime_output_frame", {"candidate": "preview-10", "accepted": True}) is True, "second")
        covered = {**take, "afterSequence": 2}
        check(r.call("take_realtime_output_frame", covered, "realtime-output") == b"", "afterSequence covers it")
        check(r.call("take_realtime_output_frame", take, "realtime-output") == b"", "and it was discarded")

        r.call("render_effect_stack", {"items": [], "scale": 1, "realtimeOutputCandidate": "preview-11"})
        check(r.call("resolve_realtime_output_frame", {"candidate": "preview-11", "accepted": True}) is True, "third")
        frame = r.call("take_realtime_output_frame", {**take, "afterSequence": 2}, "realtime-output")
        check(HEADER.unpack_from(frame)[3] == 3, "the sequence keeps counting")
        r.proc.stdin.close()
        r.proc.wait(timeout=30)
    print("frame wire: all checks passed")


if __name__ == "__main__":
    main()
