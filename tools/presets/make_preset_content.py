#!/usr/bin/env python3
"""Writes the built-in preset catalogues, their demo photographs, the preview base picture and
the preview catalogue into OUT_DIR, with an assembler file that links them into the executable.

The pictures are drawn by ffmpeg's gradient source from a fixed seed (one frame per photograph,
in name order), so the build holds no binary content of its own.

usage: make_preset_content.py OUT_DIR [FFMPEG]
"""
import json
import math
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing cached beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from incbin_table import write_incbin_table  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from preview_specs import preview_specs  # noqa: E402

DEMO_SIZE = 160
BASE_SIZE = 256

# id, name, category, demo photograph, items, tags. Items are effect types; a list is a group
# of those types; "scene3d" is a 3D scene item.
FIRST = [
    ("scarlet-index", "Relief Press", "Print", "facade", ["image_correction", "surface", "texture"], "relief, red, charcoal, print"),
    ("indigo-herbarium", "Indigo Etch", "Print", "fern", ["image_correction", "texture", "gradient_map"], "indigo, engraving, crosshatch"),
    ("acid-cut", "Acid Cut", "Print", "macaw", ["image_correction", "filter", "filter", "texture", "gradient_map", "surface"], "acid, stencil, yellow, two tone"),
    ("newsflower", "Stipple Press", "Print", "bloom", ["image_correction", "gradient_map", "texture", "surface"], "charcoal, ivory, stipple, editorial"),
    ("violet-transfer", "Violet Transfer", "Print", "statue", ["image_correction", "texture", "gradient_map", "texture", "surface"], "violet, transfer, dither"),
    ("cobalt-relay", "Cobalt Relay", "Signal", "taxi", ["image_correction", "gradient_map", "screens", "surface", "surface"], "cobalt, crt, apricot"),
    ("amber-scope", "Amber Scope", "Signal", "dish", ["filter", "filter", "screens", "surface"], "amber, wireframe, instrument, outline"),
    ("pocket-garden", "Pocket Screen", "Signal", "succulent", ["texture", "screens", "gradient_map"], "moss, lcd, pixel, handheld"),
    ("thermal-harvest", "Thermal Bands", "Signal", "wheat", ["image_correction", "texture", "gradient_map", "screens"], "thermal, coral, aubergine, sensor"),
    ("night-channel", "Night Channel", "Signal", "television", [["image_correction", "gradient_map", "screens", "surface"]], "olive, vhs, archive, loop"),
    ("opal-current", "Opal Refraction", "Optics", "koi", ["image_correction", "gradient_map", "distortion", "surface", "surface"], "pearl, aqua, coral, prism"),
    ("silver-reverie", "Silver Diffusion", "Optics", "swan", ["image_correction", "gradient_map", "surface", "surface", "surface"], "silver, charcoal, long exposure, quiet"),
    ("solar-dust", "Warm Halation", "Optics", "dunes", ["image_correction", "gradient_map", "surface", "surface", "surface"], "terracotta, diffusion, film"),
    ("ultraviolet-pool", "Ultraviolet", "Optics", "jellyfish", [["image_correction", "gradient_map", "surface", "filter"]], "ultraviolet, lilac, loop"),
    ("polar-light", "Cool Flare", "Optics", "aurora", ["image_correction", "gradient_map", "surface", "surface", "surface"], "mint, lavender, luminous"),
    ("glasshouse", "Reeded", "Distortion", "forest", ["image_correction", "distortion", "gradient_map", "surface"], "bottle green, glass, vertical"),
    ("silk-current", "Liquid Drift", "Distortion", "tide", [["distortion", "distortion", "surface"]], "liquid, continuous, refraction, loop"),
    ("radial-archive", "Radial Archive", "Distortion", "butterfly", [["image_correction", "modulation", "distortion", "distortion"]], "radial, indigo, halftone, loop"),
    ("chromatic-orbit", "Chromatic Orbit", "Distortion", "disc", ["image_correction", "gradient_map", "distortion", "distortion", "surface"], "orb, lens, metallic, spectrum"),
    ("folded-city", "Folded Mono", "Distortion", "apartments", ["image_correction", "distortion", "distortion", "gradient_map", "surface"], "brutalist, mirror, graphite, geometry"),
    ("split-horizon", "Spectral Drift", "Glitch", "palms", ["image_correction", "gradient_map", "distortion", "screens"], "spectral, registration, horizontal"),
    ("redline", "Redline", "Glitch", "rider", ["image_correction", "modulation", "data_corruption", "surface"], "red, frequency, linework, transmission"),
    ("cinder-buffer", "Buffer Trails", "Glitch", "volcano", ["image_correction", "pixel_sort", "gradient_map", "data_corruption"], "sorting, vertical, amber, plum"),
    ("broken-porcelain", "Blue Interlace", "Glitch", "horse", ["image_correction", "data_corruption", "data_corruption", "gradient_map", "screens"], "blue grey, interlace, byte stride, blocks"),
    ("tidal-static", "Static", "Glitch", "surf", ["image_correction", "filter", "distortion", "fft_eq", "gradient_map"], "cobalt, interference, scanline"),
]
SECOND = [
    ("handheld-bob-zoom", "Handheld \u2014 Bob & Zoom", "Transform", "handheld-lake", [["translate"]], "transform, free-transform, camera, handheld, motion"),
    ("handheld-perspective", "Handheld \u2014 Perspective", "Transform", "handheld-building", [["translate"]], "transform, free-transform, camera, handheld, perspective, motion"),
    ("spectral-smear-study", "Spectral Smear", "Distortion", "smear-flamingo", ["distortion", "data_corruption", "screens"], "distortion, warp, glitch, spectral, smear, rgb, glitch-machine"),
    ("stipple-poster-heavy", "Newsprint Glow", "Texture & Pattern", "print-lily", ["texture", "texture", "surface"], "halftone, newsprint, poster, print, multi-effect"),
    ("airbrush-soft-retouch", "Airbrush Film", "Filter", "film-portrait", ["filter", "surface", "surface", "surface"], "airbrush, film, portrait, multi-effect"),
    ("airbrush-glossy-poster", "Gloss Poster", "Filter", "gloss-headphones", ["filter", "gradient_map", "surface", "data_corruption"], "airbrush, poster, bloom, multi-effect"),
    ("airbrush-sprayed-illustration", "Chrome Spray", "Material", "chrome-car", ["filter", "gradient_map", "distortion"], "airbrush, chrome, illustration, multi-effect"),
    ("turpentine", "Turpentine", "Texture & Pattern", "paint-poppies", ["pixel_sort", "anisotropic_kuwahara", "texture"], "texture-pattern, pixel-sort, painterly, ink-bleed"),
    ("algorithm", "Algorithm", "Glitch", "algorithm-building", ["image_correction", "gradient_map", "distortion", "texture", "filter", "image_correction", "fft_eq", "surface"], "glitch, refraction, ascii, gradient-map, flare"),
    ("aurora", "Aurora", "Optics", "aurora-jellies", ["surface", "distortion", "filter", "surface", "surface", "fft_eq", "surface"], "optics, bokeh, refraction, wireframe, halation"),
    ("retro-text", "Retro Text", "Texture & Pattern", "retro-marquee", ["generative", "text", "distortion", "texture", "texture", "image_correction", "fft_eq", "surface"], "texture-pattern, text, checker, dither, ascii"),
    ("vhs-bloom-panic", "VHS Panic", "Glitch", "vhs-street", ["data_corruption", "data_corruption", "screens", "surface", "surface"], "vhs, glitch, music-video, multi-effect"),
    ("teletext-mall-screen", "Teletext Mall", "Glitch", "teletext-mall", ["data_corruption", "screens", "surface", "surface"], "teletext, led, screen, multi-effect"),
    ("led-screen", "LED Screen", "Glitch", "display-city", ["screens", "scene3d", "translate", "surface", "surface", "surface", "filter", "filter", "image_correction"], "led, screen, lcd, 3d, handheld, multi-effect"),
    ("prism-glass-portrait", "Prism Portrait", "Material", "prism-portrait", ["distortion", "surface", "gradient_map", "surface"], "prism, glass, portrait, multi-effect"),
    ("wind-sway", "Wind Sway", "Transform", "wind-reeds", [["translate"]], "transform, motion, wind, sway, handheld, loop"),
]

# The member of each family an item runs, taken in turn so that repeated items differ.
MEMBERS = {
    "surface": ["halation", "film_grain", "vignette", "bloom", "glow", "diffusion_glow"],
    "texture": ["halftone", "stipple", "dither", "cross_hatching", "ascii", "risograph"],
    "distortion": ["refraction", "chromatic_aberration", "mirror_tile", "smear", "reeded_glass", "flow_field"],
    "data_corruption": ["rgb_shift", "byte_stride", "glitch_blocks", "teletext", "sample_hold"],
    "filter": ["toon", "wireframe", "airbrush", "watercolor"],
}
LABELS = {"image_correction": "Image correction", "gradient_map": "Gradient map", "screens": "Screens",
          "modulation": "Modulation", "pixel_sort": "Pixel sort", "fft_eq": "FFT EQ", "translate": "Transform",
          "anisotropic_kuwahara": "Anisotropic Kuwahara", "generative": "Checker", "text": "Text"}

# The animated presets: (item index inside the group, parameter, keyframe times, values).
def keys(duration, count, wave):
    return [(duration * i / (count - 1), wave(i / (count - 1))) for i in range(count)]

def sway(amplitude, turns=1.0, offset=0.0):
    return lambda t: round(amplitude * math.sin(2 * math.pi * (turns * t + offset)), 4)

ANIMATIONS = {
    "night-channel": (4, False, [(2, "tapePhase", keys(4, 2, lambda t: t))]),
    "ultraviolet-pool": (4, False, [(2, "intensity", keys(4, 5, lambda t: round(0.5 + 0.4 * math.sin(2 * math.pi * t), 4))),
                                    (2, "radius", keys(4, 5, lambda t: round(12 + 8 * math.cos(2 * math.pi * t), 4)))]),
    "silk-current": (8, False, [(0, "phoenixPhase", keys(8, 3, lambda t: t)), (1, "phase", keys(8, 3, lambda t: t))]),
    "radial-archive": (8, False, [(2, "kaleidoRotation", keys(8, 2, lambda t: 360 * t))]),
    "handheld-bob-zoom": (2, True, [(0, "transform.translate.x", keys(2, 6, sway(6))),
                                    (0, "transform.translate.y", keys(2, 6, sway(4, 2))),
                                    (0, "transform.rotate", keys(2, 6, sway(0.8, 1, 0.25)))]),
    "handheld-perspective": (2, True, [(0, "perspectiveTlX", keys(2, 6, sway(0.02))),
                                       (0, "perspectiveTrY", keys(2, 6, sway(0.015, 1, 0.25))),
                                       (0, "perspectiveBlY", keys(2, 6, sway(0.015, 1, 0.5))),
                                       (0, "perspectiveBrX", keys(2, 6, sway(0.02, 1, 0.75)))]),
    "wind-sway": (5, True, [(0, "transform.rotate", keys(5, 31, sway(1.5))),
                            (0, "transform.translate.x", keys(5, 31, sway(8, 1, 0.1))),
                            (0, "transform.translate.y", keys(5, 31, sway(2, 2)))]),
}


def effect_item(pid, index, kind, turn):
    parameters = {}
    if kind in MEMBERS:
        members = MEMBERS[kind]
        parameters["effectType"] = members[turn % len(members)]
        label = parameters["effectType"].replace("_", " ").capitalize()
    else:
        label = LABELS[kind]
    if kind == "generative":
        parameters["mode"] = "procedural"
    if kind == "translate":
        # Whole: an animated path inside it would otherwise leave the rest of it unset.
        parameters["transform"] = {"translate": {"x": 0.5, "y": 0.5}, "rotate": 0, "scale": {"x": 1, "y": 1}, "anchor": {"x": 0.5, "y": 0.5}}
    return {"kind": "effect", "id": f"{pid}-{index + 1}", "name": label, "enabled": True, "order": index,
            "blendMode": "normal", "opacity": 1, "type": kind, "parameters": parameters}


def items_of(pid, spec):
    turns = {}
    out = []
    for index, entry in enumerate(spec):
        if isinstance(entry, list):
            children = [effect_item(f"{pid}-g{index + 1}", i, k, i) for i, k in enumerate(entry)]
            out.append({"kind": "group", "id": f"{pid}-g{index + 1}", "name": "Group", "enabled": True,
                        "order": index, "blendMode": "normal", "opacity": 1, "collapsed": False,
                        "children": children})
        elif entry == "scene3d":
            out.append({"kind": "scene3d", "id": f"{pid}-{index + 1}", "name": "3D scene", "enabled": True,
                        "order": index, "blendMode": "normal", "opacity": 1, "collapsed": False,
                        "cameraId": "", "environment": {}, "render": {}, "children": []})
        else:
            turn = turns.get(entry, 0)
            turns[entry] = turn + 1
            out.append(effect_item(pid, index, entry, turn))
    return out


def animation_of(pid, items):
    duration, looping, tracks = ANIMATIONS[pid]
    group = items[0]["children"]
    out_tracks, instances = [], []
    for n, (child, path, frames) in enumerate(tracks):
        track_id = f"{pid}-track-{n + 1}"
        instance_id = f"{pid}-handheld-{n + 1}"
        keyframes = []
        for k, (time, value) in enumerate(frames):
            keyframe = {"id": f"{track_id}-k{k + 1}", "timestamp": round(time, 6), "value": value,
                        "interpolation": "ease-in-out" if not looping else "linear"}
            if looping:
                keyframe["presetInstanceId"] = instance_id
            keyframes.append(keyframe)
        out_tracks.append({"id": track_id, "effectId": group[child]["id"], "parameterPath": path,
                           "keyframes": keyframes})
        if looping:
            instances.append({"id": instance_id, "trackId": track_id, "presetType": "handheld", "parameters": {},
                              "startTime": 0, "endTime": duration, "baselineValue": 0, "loop": True})
    return {"duration": duration, "tracks": out_tracks, "presetInstances": instances}


def catalogue(rows):
    presets = []
    for pid, name, category, demo, spec, tags in rows:
        items = items_of(pid, spec)
        preset = {"id": "builtin-" + pid, "name": name,
                  "description": f"{name}: {tags.split(', ')[0]} look in {len(items)} layer{'s' if len(items) > 1 else ''}.",
                  "category": category, "tags": tags.split(", "), "demoImage": demo, "createdAt": 0,
                  "items": items}
        if pid in ANIMATIONS:
            preset["animation"] = animation_of(pid, items)
        presets.append(preset)
    return json.dumps({"presets": presets}, indent=2, ensure_ascii=False) + "\n"


def main():
    out = sys.argv[1]
    ffmpeg = sys.argv[2] if len(sys.argv) > 2 else "ffmpeg"
    os.makedirs(out, exist_ok=True)
    files = []
    for n, rows in enumerate((FIRST, SECOND), 1):
        name = f"presets-{n}.json"
        with open(os.path.join(out, name), "w", encoding="utf-8") as f:
            f.write(catalogue(rows))
        files.append(name)
    with open(os.path.join(out, "preview_specs.json"), "w", encoding="utf-8") as f:
        json.dump(preview_specs(), f, separators=(",", ":"))
    files.append("preview_specs.json")
    demos = sorted({row[3] for row in FIRST + SECOND})

    def gradients(size, colours, seed, frames, target):
        subprocess.run([ffmpeg, "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        f"gradients=s={size}x{size}:n={colours}:seed={seed}:speed=0.2:r=1", "-frames:v", str(frames),
                        "-q:v", "4", "-start_number", "0", os.path.join(out, target)], check=True)

    gradients(DEMO_SIZE, 3, 57, len(demos), "demo-%02d.jpg")
    for i, d in enumerate(demos):
        os.replace(os.path.join(out, f"demo-{i:02d}.jpg"), os.path.join(out, d + ".jpg"))
        files.append(d + ".jpg")
    gradients(BASE_SIZE, 4, 512, 1, "preview-base.png")
    files.append("preview-base.png")

    write_incbin_table(os.path.join(out, "preset_content.S"), "tools/presets/make_preset_content.py",
                       "qv_preset_content", "qv_preset_content_count", "qv_pc", "name", [(n, n) for n in files])


if __name__ == "__main__":
    main()
