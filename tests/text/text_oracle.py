#!/usr/bin/python3
"""What the text tests hold the layout and the letter case against, computed independently.

Reads one JSON request on stdin and answers JSON on stdout:
  {"pens": {"font": path, "font_px": f, "tracking": f, "strings": [...]}}
      -> per string, per line, [glyph id, pen] of each character, from cmap, hmtx and 'kern'
  {"case": [...]} -> per string [str.upper(), str.lower()]
"""
import json
import sys


def kern_pairs(font):
    pairs = {}
    if "kern" not in font:
        return pairs
    for table in font["kern"].kernTables:
        if getattr(table, "format", None) != 0:
            continue
        coverage = getattr(table, "coverage", 1)
        # Microsoft header: bit 0 horizontal, 1 minimum, 2 cross-stream; Apple: 0x8000 vertical.
        if table.version == 0 and (coverage & 7) != 1:
            continue
        if table.version != 0 and (coverage & 0xE0):
            continue
        for (left, right), value in table.kernTable.items():
            key = (font.getGlyphID(left), font.getGlyphID(right))
            pairs[key] = pairs.get(key, 0) + value
    return pairs


def pens(request):
    from fontTools.ttLib import TTFont

    font = TTFont(request["font"])
    os2 = font["OS/2"] if "OS/2" in font else None
    if os2 is not None and os2.fsSelection & 0x80:
        asc, desc = os2.sTypoAscender, os2.sTypoDescender
    else:
        asc, desc = font["hhea"].ascent, font["hhea"].descent
    sf = request["font_px"] / (asc - desc)
    cmap = font.getBestCmap()
    hmtx = font["hmtx"]
    pairs = kern_pairs(font)
    out = []
    for text in request["strings"]:
        lines = []
        for line in text.split("\n"):
            pen, prev, placed = 0.0, None, []
            for ch in line:
                name = cmap.get(ord(ch))
                gid = font.getGlyphID(name) if name else 0
                if prev is not None:
                    pen += sf * pairs.get((prev, gid), 0)
                prev = gid
                placed.append([gid, pen])
                pen += request["tracking"] + sf * hmtx[font.getGlyphName(gid)][0]
            lines.append({"chars": placed, "width": pen})
        out.append(lines)
    return out


def main():
    request = json.load(sys.stdin)
    if "pens" in request:
        json.dump(pens(request["pens"]), sys.stdout)
    else:
        json.dump([[s.upper(), s.lower()] for s in request["case"]], sys.stdout)


if __name__ == "__main__":
    main()
