#!/usr/bin/python3
# Builds renderer/src/shared/fonts/emoji.ttf: the emoji the pages show (the flags of the languages they offer,
# the symbols of the Learn page), cut out of Debian's Noto Color Emoji (SIL Open Font License 1.1). The pages
# name it only for these characters, so a machine without an emoji font still draws them, and nothing else
# changes font.
#
#   apt-get download fonts-noto-color-emoji && dpkg-deb -x fonts-noto-color-emoji_*.deb noto
#   scripts/make-emoji-font.py noto/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf   (needs python3-fonttools)
import sys
from pathlib import Path

from fontTools import subset
from fontTools.ttLib import TTFont

# The languages' countries, as the pages' flag tables name them.
FLAGS = "FR GB ES DE IT PT JP CN".split()
# The triangular ruler and the books of the Learn page's rule and keyword chips and card headers.
SYMBOLS = "\U0001F4D0\U0001F4DA"
OUT = Path(__file__).resolve().parent.parent / "renderer/src/shared/fonts/emoji.ttf"


def regional(letter: str) -> str:
    return chr(0x1F1E6 + ord(letter) - ord("A"))


def main(source: str) -> None:
    font = TTFont(source)
    cmap = font.getBestCmap()
    wanted = {tuple(cmap[ord(regional(c))] for c in flag) for flag in FLAGS}
    # The subsetter keeps every ligature whose letters survive, which would keep most of the world's flags:
    # drop the ligatures of the other pairs first.
    for lookup in font["GSUB"].table.LookupList.Lookup:
        for table in lookup.SubTable:
            if table.LookupType != 4:
                continue
            for first, ligatures in table.ligatures.items():
                table.ligatures[first] = [l for l in ligatures if (first, *l.Component) in wanted]
    options = subset.Options()
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    subsetter = subset.Subsetter(options)
    subsetter.populate(text="".join(regional(c) for flag in FLAGS for c in flag) + SYMBOLS)
    subsetter.subset(font)
    font.save(OUT)
    print(f"{OUT}: {len(font.getGlyphOrder())} glyphs, {OUT.stat().st_size} bytes")


if __name__ == "__main__":
    main(sys.argv[1])
