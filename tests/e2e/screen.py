#!/usr/bin/env python3
"""Reads what the end-to-end tests check: the newest fields of a page log line, and screenshots
(as raw RGB through ffmpeg) compared over a region or counted for one colour."""
import json
import subprocess
import sys


def fields(log, message):
    """The fields of the newest log line with this message, as JSON."""
    found = None
    with open(log, encoding="utf-8", errors="replace") as f:
        for line in f:
            if f" {message} " in line and "fields=" in line:
                found = line.split("fields=", 1)[1].strip()
    return json.loads(found) if found else None


def pixels(png):
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                            "-of", "csv=p=0", png], capture_output=True, text=True, check=True)
    w, h = map(int, probe.stdout.strip().split(","))
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True).stdout
    return w, h, raw


def region(png, x, y, w, h):
    W, _, raw = pixels(png)
    return b"".join(raw[((y + row) * W + x) * 3:((y + row) * W + x + w) * 3] for row in range(h))


def count(png, rgb, x=0, y=0, w=None, h=None):
    W, H, _ = pixels(png)
    data = region(png, x, y, w or W, h or H)
    target = bytes(rgb)
    return sum(1 for i in range(0, len(data), 3) if data[i:i + 3] == target)


def box_of(png, keep, x, y, w, h):
    """The smallest box around the pixels of a region that `keep` takes (an RGB triple), as
    "x0 y0 x1 y1" on the screen (x1, y1 past the last), or nothing when there are none."""
    data = region(png, x, y, w, h)
    xs, ys = [], []
    for i in range(0, len(data), 3):
        if keep(data[i:i + 3]):
            xs.append(i // 3 % w)
            ys.append(i // 3 // w)
    return (x + min(xs), y + min(ys), x + max(xs) + 1, y + max(ys) + 1) if xs else None


def main():
    cmd = sys.argv[1]
    if cmd == "field":  # log message python-expression-over-f
        f = fields(sys.argv[2], sys.argv[3])
        print("" if f is None else eval(sys.argv[4], {"f": f}))
    elif cmd == "rect":  # log message list-key selector (an index, or key=value) -> "x y w h"
        f = fields(sys.argv[2], sys.argv[3])
        items = f[sys.argv[4]] if f else []
        sel = sys.argv[5]
        if "=" in sel:
            k, v = sel.split("=", 1)
            items = [i for i in items if str(i.get(k)) == v]
            item = items[0] if items else None
        else:
            item = items[int(sel)] if int(sel) < len(items) else None
        if item is None:
            sys.exit(1)
        print(item["x"], item["y"], item["w"], item["h"])
    elif cmd == "same":  # a.png b.png x y w h -> exit 0 when the regions are equal
        a, b = sys.argv[2], sys.argv[3]
        x, y, w, h = map(int, sys.argv[4:8])
        sys.exit(0 if region(a, x, y, w, h) == region(b, x, y, w, h) else 1)
    elif cmd == "count":  # png r g b [x y w h]
        rgb = list(map(int, sys.argv[3:6]))
        box = list(map(int, sys.argv[6:10])) if len(sys.argv) > 6 else []
        print(count(sys.argv[2], rgb, *box))
    elif cmd in ("bright-box", "colour-box"):
        # bright-box png floor x y w h: pixels whose every channel is at least floor;
        # colour-box png r g b [tolerance]: pixels of that colour (each channel within the
        # tolerance, 0 unless given), over the whole screen.
        # -> "x0 y0 x1 y1", exit 1 when there are none.
        png = sys.argv[2]
        if cmd == "bright-box":
            floor = int(sys.argv[3])
            box = box_of(png, lambda p: min(p) >= floor, *map(int, sys.argv[4:8]))
        else:
            W, H, _ = pixels(png)
            rgb = bytes(map(int, sys.argv[3:6]))
            near = int(sys.argv[6]) if len(sys.argv) > 6 else 0
            close = lambda p: abs(p[0] - rgb[0]) <= near and abs(p[1] - rgb[1]) <= near and abs(p[2] - rgb[2]) <= near
            box = box_of(png, close if near else lambda p: p == rgb, 0, 0, W, H)
        if box is None:
            sys.exit(1)
        print(*box)
    elif cmd == "menu-action":  # gdbus menus text, label -> the action of the item with that label
        text = open(sys.argv[2], encoding="utf-8").read()
        label = sys.argv[3]
        import re
        for item in re.findall(r"\{[^{}]*\}", text):
            if f"'label': <'{label}'>" in item:
                m = re.search(r"'action': <'app\.([^']+)'>", item)
                if m:
                    print(m.group(1))
                    return
        sys.exit(1)


if __name__ == "__main__":
    main()
