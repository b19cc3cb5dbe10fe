#!/usr/bin/env python3
"""Draws the three bitmaps of the site list's column header (standard library only).

Run once from this folder; the PNGs are committed next to this script:
  header_tile.png   1 x 15, the gradient tile (bitmap 130)
  header_left.png   2 x 15, the left edge of the column displayed first (bitmap 131)
  header_right.png  2 x 15, the right edge of every column (bitmap 136)
Each is opaque grey, top row first.
"""
from make_icons import write_png

# Grey levels of the gradient tile, top to bottom.
TILE = (98, 208, 255, 255, 255, 255, 250, 243, 237, 230, 223, 218, 221, 173, 87)

# The left edge's dark column: grey 91, one step off in a few rows as the
# artwork has it; its second column follows the tile a little darker.
LEFT_DARK = (91, 91, 92, 91, 91, 91, 90, 91, 91, 91, 92, 91, 91, 90, 91)
LEFT_INNER = tuple(max(0, level - 3) for level in TILE)

# The right edge: the tile, then a dark column of grey 90.
RIGHT_DARK = (90,) * len(TILE)


def grey(level):
    return (level, level, level, 255)


def columns(*cols):
    """Rows of pixels from columns of grey levels."""
    return [[grey(col[row]) for col in cols] for row in range(len(TILE))]


if __name__ == "__main__":
    write_png("header_tile.png", (1, 15), columns(TILE))
    write_png("header_left.png", (2, 15), columns(LEFT_DARK, LEFT_INNER))
    write_png("header_right.png", (2, 15), columns(TILE, RIGHT_DARK))
