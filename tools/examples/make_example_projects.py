#!/usr/bin/env python3
"""Writes the built-in example projects as project archives into OUT_DIR, with an assembler file
that links them into the executable.

Each archive holds a manifest.json (a project document whose name is the example's display name
and whose thumbnail is a JPEG data URL) and, where the example brings media, its files under
"assets/". The pictures are drawn by ffmpeg's gradient source from a fixed seed, so the build holds
no binary content of its own. Examples that need video sources or 3D scenes are not written.

usage: make_example_projects.py OUT_DIR [FFMPEG]
"""
import base64
import json
import math
import os
import subprocess
import sys
import zipfile

sys.dont_write_bytecode = True  # nothing cached beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from incbin_table import write_incbin_table  # noqa: E402

WIDTH, HEIGHT = 640, 360
STAMP = "2026-01-01T00:00:00.000Z"


def effect(eid, name, kind, order, **parameters):
    return {"kind": "effect", "id": eid, "name": name, "enabled": True, "order": order, "blendMode": "normal",
            "opacity": 1, "type": kind, "parameters": parameters}


def stack(eid, rows):
    """Layers from (name, type, parameters) rows, ids numbered in stack order."""
    return [effect(f"{eid}-{n + 1}", name, kind, n, **params) for n, (name, kind, params) in enumerate(rows)]


def track(eid, effect_id, path, frames):
    return {"id": f"{eid}-{path}", "effectId": effect_id, "parameterPath": path,
            "keyframes": [{"id": f"{eid}-{path}-{k + 1}", "timestamp": t, "value": v, "interpolation": "ease-in-out"}
                          for k, (t, v) in enumerate(frames)]}


def timeline(eid, name, duration, tracks):
    return {"id": f"{eid}-timeline", "name": name, "duration": duration, "frameRate": 30, "frameStep": 1,
            "tracks": tracks, "createdAt": STAMP, "updatedAt": STAMP}


def sweep(duration, start, end, count=3):
    return [(round(duration * i / (count - 1), 6), round(start + (end - start) * i / (count - 1), 4)) for i in range(count)]


LIVE_AUDIO = {"source": "live", "offsetSecs": 0,
              "inputs": [{"id": "live-input", "kind": "live", "offsetSec": 0, "gain": 1, "muted": False}]}

# id, display name, preview mode (None for a still), layers, keyframe tracks, audio, embedded
# pictures. Left out: "dither-viz" and "energy" (3D SVG layers), "3d-impasto-drift" (3D Augment),
# "3d-display-feedback" (a Scene3D layer) and "car-fire-at-night" (an embedded AI video), which
# need what the renderer does not do yet.
EXAMPLES = [
    ("audio-reactive-cymatic-sand", "Cymatic Sand", "realtime", [
        ("Sand field", "generative", {"mode": "procedural"}),
        ("Particles", "particle", {}),
        ("Heat Mirage", "distortion", {"effectType": "heat_mirage"}),
        ("Optics", "surface", {"effectType": "wax"}),
        ("Spectral Smear", "distortion", {"effectType": "spectral_smear"}),
    ], lambda eid: [track(eid, f"{eid}-3", "strength", sweep(8, 0.2, 0.8))], LIVE_AUDIO, {}),
    ("visualizer", "Visualizer", "realtime", [
        ("Flowing background", "generative", {"mode": "procedural"}),
        ("Flow", "distortion", {"effectType": "flow_field"}),
        ("Dither", "texture", {"effectType": "dither"}),
        ("Particle trails", "particle", {}),
    ], lambda eid: [], LIVE_AUDIO, {}),
    ("space-example", "Space", "animation", [
        ("Liquid field", "generative", {"mode": "procedural"}),
        ("Liquify", "distortion", {"effectType": "liquify"}),
        ("NTSC drift", "screens", {}),
        ("Halation", "surface", {"effectType": "halation"}),
        ("Bloom", "surface", {"effectType": "bloom"}),
    ], lambda eid: [], None, {}),
    ("retro-type-signal", "Retro Type Signal", None, [
        ("Backdrop", "generative", {"mode": "procedural"}),
        ("Type", "text", {}),
        ("Refraction", "distortion", {"effectType": "refraction"}),
        ("Dither", "texture", {"effectType": "dither"}),
        ("ASCII", "texture", {"effectType": "ascii"}),
        ("FFT EQ", "fft_eq", {}),
        ("Halation", "surface", {"effectType": "halation"}),
    ], lambda eid: [], None, {}),
    ("pixel-sort-bloom", "Pixel Sort Bloom", "animation", [
        ("Pixel Sort", "pixel_sort", {}),
        ("ASCII", "texture", {"effectType": "ascii"}),
        ("FFT EQ", "fft_eq", {}),
        ("Optics", "surface", {"effectType": "bloom"}),
        ("Wind Sway", "translate", {}),
    ], lambda eid: [track(eid, f"{eid}-5", "transform.rotate", [(t / 10, round(1.5 * math.sin(t * math.pi / 10), 4)) for t in range(0, 41, 5)])],
     None, {"primary": 23}),
    ("chemical-feed", "Chemical Feed", "animation", [
        ("Media ground", "generative", {"mode": "procedural"}),
        ("Reaction Diffusion", "reaction_diffusion", {}),
        ("Pixel Sort motion", "pixel_sort", {}),
        ("Sonification", "sonification", {"effectType": "echo"}),
        ("FFT EQ", "fft_eq", {}),
        ("Halation", "surface", {"effectType": "halation"}),
    ], lambda eid: [track(eid, f"{eid}-2", "feedRate", sweep(6, 0.03, 0.06))], None, {}),
]


def manifest(eid, name, mode, rows, tracks, audio, primary, thumbnail):
    items = stack(eid, rows)
    if primary is not None:
        media = {"type": "image", "referenceType": "embedded", "data": "data:image/png;base64," + primary,
                 "filename": "source.png", "mimeType": "image/png", "dimensions": {"width": WIDTH, "height": HEIGHT}}
    else:
        media = {"type": "image", "referenceType": "filepath", "filename": "untitled", "mimeType": "image/png",
                 "dimensions": {"width": WIDTH, "height": HEIGHT}}
    animation = {"enabled": mode is not None}
    if mode is not None:
        animation["previewMode"] = mode
        animation["project"] = timeline(eid, name, 8, tracks(eid))
    doc = {"version": "1.0.0", "id": "example-" + eid, "name": name, "createdAt": STAMP, "updatedAt": STAMP,
           "media": {"primary": media}, "canvas": {"blankColorSpace": "srgb"}, "items": items, "animation": animation,
           "thumbnail": "data:image/jpeg;base64," + thumbnail}
    if audio is not None:
        doc["audio"] = audio
    return json.dumps(doc, indent=2, ensure_ascii=False) + "\n"


def main():
    out = sys.argv[1]
    ffmpeg = sys.argv[2] if len(sys.argv) > 2 else "ffmpeg"
    os.makedirs(out, exist_ok=True)

    def gradients(size, seed, frames, target):
        subprocess.run([ffmpeg, "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        f"gradients=s={size}:n=3:seed={seed}:speed=0.2:r=1", "-frames:v", str(frames),
                        "-q:v", "5", "-start_number", "0", os.path.join(out, target)], check=True)

    def take(name):
        path = os.path.join(out, name)
        with open(path, "rb") as f:
            data = f.read()
        os.remove(path)
        return data

    gradients("160x90", 105, len(EXAMPLES), "thumb-%02d.jpg")
    gradients(f"{WIDTH}x{HEIGHT}", 23, 1, "primary-%02d.png")
    primary = base64.b64encode(take("primary-00.png")).decode()

    files = []
    for n, (eid, name, mode, rows, tracks, audio, media) in enumerate(EXAMPLES):
        thumb = base64.b64encode(take(f"thumb-{n:02d}.jpg")).decode()
        text = manifest(eid, name, mode, rows, tracks, audio, primary if "primary" in media else None, thumb)
        archive = eid + ".qorvex"
        with zipfile.ZipFile(os.path.join(out, archive), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr(zipfile.ZipInfo("manifest.json", (2026, 1, 1, 0, 0, 0)), text, zipfile.ZIP_DEFLATED)
        files.append((eid, archive))

    write_incbin_table(os.path.join(out, "example_projects.S"), "tools/examples/make_example_projects.py",
                       "qv_example_projects", "qv_example_project_count", "qv_ex", "id", files)


if __name__ == "__main__":
    main()
