#!/usr/bin/python3
"""Canvas Output at 1080p through the real commands: the editor renders each frame under a
candidate and publishes it, the output page's side takes the bytes and reports them shown, at
30 a second for 30 s (coverage >= 0.98, accept-to-present p95 <= 50 ms) and at 60 for 10 s
(>= 57 delivered a second), the 60 paired: each frame taken before the next is rendered, and
each frame's take in flight while the next renders, as the output page's pull runs beside the
editor's renders. The page's paint is not in it (WebKit draws from the taken bytes); the floor is
a plain copy of the same bytes, timed in the same loop.
Usage: canvas_output.py QV_INVOKE"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../tests/output"))
from frame_wire_test import Runner  # noqa: E402


def median(v):
    return sorted(v)[len(v) // 2]


def phase(r, fps, seconds, page, prefix, overlap=False):
    r.call("get_realtime_output_presentation_metrics", {"reset": True})
    take = {**page, "afterSequence": 0, "sharedFrameTransport": False}
    period, pending, copy_ms, taken, in_flight = 1.0 / fps, [], [], 0, None
    frame = b""

    def take_frame():
        return r.send("take_realtime_output_frame", take, "realtime-output", **{"async": True})

    start = time.monotonic()
    for i in range(int(fps * seconds) + overlap):
        deadline = start + i * period
        delay = deadline - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        last = i == int(fps * seconds)
        if not last:
            r.call("render_effect_stack", {"items": [], "scale": 1, "realtimeOutputCandidate": f"{prefix}{i}"})
        if overlap:
            # The previous frame's take ran while this one rendered; it is published after.
            got = r.answer(in_flight, "take_realtime_output_frame") if in_flight is not None else None
            if not last:
                r.call("resolve_realtime_output_frame", {"candidate": f"{prefix}{i}", "accepted": True})
                in_flight = take_frame()
        else:
            r.call("resolve_realtime_output_frame", {"candidate": f"{prefix}{i}", "accepted": True})
            got = r.answer(take_frame(), "take_realtime_output_frame")
        if not got:
            continue
        frame = got
        t0 = time.perf_counter()
        copy = bytearray(frame)
        copy_ms.append((time.perf_counter() - t0) * 1000)
        del copy
        sequence = int.from_bytes(frame[9:17], "little")
        taken += 1
        pending.append({"sequence": sequence, "presentedAtMs": time.time() * 1000, "transport": "inline",
                        "presenter": "webgl"})
        if len(pending) == 32:
            r.call("report_realtime_output_app_presentations", {"batch": {"session": session(r), "appPresented": pending}},
                   "realtime-output")
            pending = []
    if pending:
        r.call("report_realtime_output_app_presentations", {"batch": {"session": session(r), "appPresented": pending}},
               "realtime-output")
    elapsed = time.monotonic() - start
    m = r.call("get_realtime_output_presentation_metrics")
    lag = m["acceptToAppPresentLagMs"]
    print(f"{fps} fps for {seconds} s{', take beside render' if overlap else ''}: accepted {m['acceptedFrames']}, shown {m['appPresentedFrames']}, "
          f"coverage {m['appPresentationCoverage']:.4f}, delivered {taken / elapsed:.1f}/s, "
          f"accept-to-present p50 {lag['p50Ms']:.1f} p95 {lag['p95Ms']:.1f} ms, "
          f"plain copy of the {len(frame)} bytes p50 {median(copy_ms):.2f} ms")


def session(r):
    return r.call("get_realtime_output_presentation_metrics")["session"]


def main():
    with tempfile.TemporaryDirectory() as bytes_dir:
        r = Runner(sys.argv[1], bytes_dir)
        on = r.send("set_realtime_output_enabled", {"enabled": True}, **{"async": True})
        r.next_line(lambda l: l.get("event") == "quorvane:realtime-output-presentation-session")
        page = {"activationGeneration": 1, "documentGeneration": "bench-1", "transportNonce": 1}
        readiness = r.call("get_realtime_output_readiness_generation", page, "realtime-output")
        r.call("acknowledge_realtime_output_readiness", {**page, "readinessGeneration": readiness}, "realtime-output")
        r.next_line(lambda l: l.get("call") == on)
        r.call("invalidate_realtime_output_frames")
        r.call("create_blank_canvas", {"width": 1920, "height": 1080, "colorSpace": "srgb"})
        print("load average", open("/proc/loadavg").read().split()[:3])
        phase(r, 30, 30, page, "a")
        for run in range(2):
            phase(r, 60, 10, page, f"b{run}-")
            phase(r, 60, 10, page, f"c{run}-", overlap=True)
        r.proc.stdin.close()
        r.proc.wait(timeout=30)


if __name__ == "__main__":
    main()
