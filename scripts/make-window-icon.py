#!/usr/bin/env python3
"""Draws ui/public/favicon.svg's mark as the window's 32 x 32 RGBA icon and writes it as C++.

The shapes below are those of the favicon (64 x 64 units), sampled 8 x 8 times per pixel.
Run: scripts/make-window-icon.py > desktop/src/shell/window_icon.cpp
"""
import math

SIZE, SUB = 32, 8
SCALE = 64 / SIZE


def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) / 255 for i in (1, 3, 5))


def gradient(p, a, b, c0, c1):
    dx, dy = b[0] - a[0], b[1] - a[1]
    t = ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / (dx * dx + dy * dy)
    t = min(1.0, max(0.0, t))
    return tuple(c0[i] + (c1[i] - c0[i]) * t for i in range(3))


def rounded_box_distance(p, x, y, w, h, r):
    cx, cy = x + w / 2, y + h / 2
    qx, qy = abs(p[0] - cx) - (w / 2 - r), abs(p[1] - cy) - (h / 2 - r)
    return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r


def in_rect(p, x, y, w, h):
    return x <= p[0] < x + w and y <= p[1] < y + h


def near_segment(p, a, b, half):
    # butt caps: within the segment's length and within half the width of it
    if a[0] == b[0]:
        return min(a[1], b[1]) <= p[1] <= max(a[1], b[1]) and abs(p[0] - a[0]) <= half
    return min(a[0], b[0]) <= p[0] <= max(a[0], b[0]) and abs(p[1] - a[1]) <= half


BODY = (hex_colour('#17382e'), hex_colour('#081310'))
PARTS = (hex_colour('#65f0c4'), hex_colour('#28c493'))
PART_RECTS = [(19, 21, 12, 10), (34, 21, 11, 7), (34, 31, 11, 12), (19, 34, 12, 9)]
CUTS = [((32.5, 20), (32.5, 44)), ((17, 32.5), (32, 32.5)), ((32.5, 29.5), (47, 29.5))]


def over(dst, colour, alpha):
    # premultiplied "source over"
    r, g, b, a = dst
    return (colour[0] * alpha + r * (1 - alpha), colour[1] * alpha + g * (1 - alpha),
            colour[2] * alpha + b * (1 - alpha), alpha + a * (1 - alpha))


def sample(p):
    px = (0.0, 0.0, 0.0, 0.0)
    d = rounded_box_distance(p, 4, 4, 56, 56, 15)
    if d <= 0:
        px = over(px, gradient(p, (9, 8), (55, 57), *BODY), 1)
    if abs(d) <= 1:
        px = over(px, hex_colour('#2d5a4b'), 1)
    if in_rect(p, 16, 18, 32, 28):
        px = over(px, hex_colour('#11251f'), 1)
    sheet = rounded_box_distance(p, 16, 18, 32, 28, 0)
    if abs(sheet) <= 0.75:
        px = over(px, hex_colour('#52766a'), 1)
    if any(in_rect(p, *r) for r in PART_RECTS):
        px = over(px, gradient(p, (16, 20), (49, 44), *PARTS), 1)
    if any(near_segment(p, a, b, 0.75) for a, b in CUTS):
        px = over(px, hex_colour('#07100e'), 0.72)
    return px


pixels = []
for y in range(SIZE):
    for x in range(SIZE):
        acc = [0.0, 0.0, 0.0, 0.0]
        for sy in range(SUB):
            for sx in range(SUB):
                p = ((x + (sx + 0.5) / SUB) * SCALE, (y + (sy + 0.5) / SUB) * SCALE)
                s = sample(p)
                for i in range(4):
                    acc[i] += s[i]
        n = SUB * SUB
        a = acc[3] / n
        rgb = [acc[i] / n / a if a > 0 else 0.0 for i in range(3)]
        pixels += [round(min(1.0, c) * 255) for c in rgb] + [round(a * 255)]

print('// The window icon: the favicon\'s mark as 32 x 32 RGBA pixels, rows top to bottom.')
print('// Made by scripts/make-window-icon.py; run it again when the favicon changes.')
print('#include "desktop/window.hpp"')
print()
print('namespace desktop {')
print()
print('namespace {')
print(f'constexpr std::array<std::uint8_t, {len(pixels)}> kIcon = {{')
for i in range(0, len(pixels), 16):
    print('    ' + ', '.join(str(v) for v in pixels[i:i + 16]) + ',')
print('};')
print('}  // namespace')
print()
print('std::span<const std::uint8_t> window_icon_rgba() { return kIcon; }')
print()
print('}  // namespace desktop')
