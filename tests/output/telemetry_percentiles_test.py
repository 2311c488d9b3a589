#!/usr/bin/python3
"""Presentation telemetry over 30 s of frames at 30 fps, as the output page reports them: the
coverage of what was published and the interval percentiles against NumPy's nearest-rank
percentiles of the same samples, and the batch limit's text."""
import random
import sys

import numpy

from frame_wire_test import Runner, check

FRAMES = 900  # 30 s at 30 fps
UNREPORTED = set(range(50, FRAMES, 100))  # frames the page never showed


def main():
    import tempfile

    with tempfile.TemporaryDirectory() as bytes_dir:
        r = Runner(sys.argv[1], bytes_dir)
        on = r.send("set_realtime_output_enabled", {"enabled": True}, **{"async": True})
        r.next_line(lambda l: l.get("event") == "quorvane:realtime-output-presentation-session")
        page = {"activationGeneration": 1, "documentGeneration": "page-1", "transportNonce": 1}
        readiness = r.call("get_realtime_output_readiness_generation", page, "realtime-output")
        r.call("acknowledge_realtime_output_readiness", {**page, "readinessGeneration": readiness}, "realtime-output")
        check(r.next_line(lambda l: l.get("call") == on)["ok"] is True, "Canvas Output became ready")
        r.call("invalidate_realtime_output_frames")
        r.call("create_blank_canvas", {"width": 2, "height": 2, "colorSpace": "srgb"})

        rng = random.Random(54)
        base = 1.7e12
        shown_at, pending = [], []
        for i in range(FRAMES):
            r.call("render_effect_stack", {"items": [], "scale": 1, "realtimeOutputCandidate": f"f{i}"})
            check(r.call("resolve_realtime_output_frame", {"candidate": f"f{i}", "accepted": True}) is True, f"f{i}")
            if i in UNREPORTED:
                continue
            at = base + i * 1000 / 30 + rng.uniform(-4, 4)
            shown_at.append(at)
            pending.append({"sequence": i + 1, "presentedAtMs": at, "transport": "inline", "presenter": "canvas2d"})
            if len(pending) == 32 or i == FRAMES - 1:
                r.call("report_realtime_output_app_presentations", {"batch": {"session": 1, "appPresented": pending}},
                       "realtime-output")
                pending = []
        too_many = {"session": 1, "appPresented": [], "errors": [{"identity": "framePull"}] * 33}
        n = r.send("report_realtime_output_app_presentations", {"batch": too_many}, "realtime-output", id="big")
        answer = r.next_line(lambda l: l.get("call") == n)
        check(answer.get("error") == "realtime output presentation batch has 33 samples; maximum is 32", str(answer))

        m = r.call("get_realtime_output_presentation_metrics")
        check(m["acceptedFrames"] == FRAMES, f"accepted {m['acceptedFrames']}")
        check(m["appPresentationCoverage"] >= 0.98, f"coverage {m['appPresentationCoverage']}")
        gaps = numpy.diff(numpy.array(shown_at))
        stats = m["appPresentIntervalMs"]
        check(stats["sampleCount"] == len(gaps), f"intervals {stats['sampleCount']} != {len(gaps)}")
        for key, q in (("p50Ms", 50), ("p95Ms", 95), ("p99Ms", 99)):
            expected = numpy.percentile(gaps, q, method="inverted_cdf")
            check(stats[key] == expected, f"{key} {stats[key]} != NumPy's {expected}")
        check(abs(stats["averageMs"] - gaps.mean()) < 1e-9, "average")
        check(stats["maxStallMs"] == gaps.max(), "maximum")
        r.proc.stdin.close()
        r.proc.wait(timeout=30)
    print("telemetry percentiles: all checks passed")


if __name__ == "__main__":
    main()
