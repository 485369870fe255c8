#!/usr/bin/env python3
"""Draws the menu blocks' soft drop shadow once, as a PNG data URL for the style sheet.

The shadow matches `box-shadow: 0 8px 16px #00000059` under a rounded square of the given
size: a Gaussian blur of the square moved down by dy, with the square itself cut out, as an
outer shadow is never drawn under its box. WebKit draws that 16px blur with a deviation of
about 6px (compared against its screenshots: within two levels of 255 everywhere), hence
the default. The image covers the square grown by three deviations on each side (offset by
dy), drawn at `--scale` device pixels per CSS pixel. Usage: block_shadow.py SIZE RADIUS
[--dy 8] [--sigma 6] [--alpha 0.349] [--scale 2]; prints the CSS offset, size and data URL.
"""
import argparse
import base64
import math
import struct
import zlib


def coverage(px, py, size, radius, ox, oy, sub=4):
    """The part of device pixel (px, py) inside the rounded square at (ox, oy), by sampling."""
    inside = 0
    for sy in range(sub):
        for sx in range(sub):
            x = px + (sx + 0.5) / sub - ox
            y = py + (sy + 0.5) / sub - oy
            if x < 0 or y < 0 or x > size or y > size:
                continue
            cx = min(max(x, radius), size - radius)
            cy = min(max(y, radius), size - radius)
            if (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius:
                inside += 1
    return inside / (sub * sub)


def blur_1d(rows, sigma):
    reach = int(math.ceil(3 * sigma))
    kernel = [math.exp(-(k * k) / (2 * sigma * sigma)) for k in range(-reach, reach + 1)]
    total = sum(kernel)
    kernel = [k / total for k in kernel]
    out = []
    for row in rows:
        n = len(row)
        out.append([sum(kernel[k + reach] * row[i + k] for k in range(-reach, reach + 1)
                        if 0 <= i + k < n) for i in range(n)])
    return out


def png(width, height, rgba_rows):
    raw = b''.join(b'\x00' + bytes(row) for row in rgba_rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))

    header = struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('size', type=float)
    ap.add_argument('radius', type=float)
    ap.add_argument('--dy', type=float, default=8)
    ap.add_argument('--sigma', type=float, default=6)
    ap.add_argument('--alpha', type=float, default=0x59 / 255)
    ap.add_argument('--scale', type=int, default=2)
    a = ap.parse_args()
    s = a.scale
    sigma = a.sigma
    margin = int(math.ceil(3 * sigma))
    css = int(a.size + 2 * margin)
    n = css * s
    # Device pixels: the image's origin is at CSS (-margin, dy - margin) of the block.
    shadow_o = (margin * s, margin * s)
    block_o = (margin * s, (margin - a.dy) * s)
    size, radius = a.size * s, a.radius * s
    shape = [[coverage(x, y, size, radius, *shadow_o) for x in range(n)] for y in range(n)]
    blurred = blur_1d(shape, sigma * s)
    blurred = [list(col) for col in zip(*blur_1d([list(c) for c in zip(*blurred)], sigma * s))]
    rows = []
    for y in range(n):
        row = []
        for x in range(n):
            cut = 1 - coverage(x, y, size, radius, *block_o)
            alpha = round(255 * a.alpha * blurred[y][x] * cut)
            row += [0, 0, 0, max(0, min(255, alpha))]
        rows.append(row)
    data = base64.b64encode(png(n, n, rows)).decode()
    print(f'left: -{margin}px; top: {int(a.dy - margin)}px; width: {css}px; height: {css}px;')
    print(f'url("data:image/png;base64,{data}")')


if __name__ == '__main__':
    main()
