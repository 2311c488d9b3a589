#!/usr/bin/python3
"""Writes a font source (WOFF, OTF or TTF) as a plain sfnt file for the build to compile in.

convert_font.py SOURCE OUTPUT [FAMILY]: FAMILY, when given, replaces the family names (name IDs
1, 4, 16 and the PostScript name 6), for a stand-in face that keeps the family the editor offers.
"""
import sys

from fontTools.ttLib import TTFont


def main():
    source, output = sys.argv[1], sys.argv[2]
    font = TTFont(source)
    font.flavor = None
    if len(sys.argv) > 3:
        family = sys.argv[3]
        names = font["name"]
        for record in list(names.names):
            if record.nameID in (1, 4, 16):
                names.setName(family, record.nameID, record.platformID, record.platEncID, record.langID)
            elif record.nameID == 6:
                names.setName(family.replace(" ", "") + "-Regular", 6, record.platformID, record.platEncID,
                              record.langID)
    font.save(output)


if __name__ == "__main__":
    main()
