// Draws the program's square icons (the favicon's design: a violet L of blocks and the gold
// block that completes it) as PNG files, without any image library: shapes are rounded
// rectangles sampled 4 × 4 times per pixel, written as RGBA rows through zlib.
//
// Usage: node scripts/draw-icons.mjs
// Writes the page icons assets/icon-192.png and assets/icon-512.png, and the desktop icons
// packaging/icons/<size>x<size>.png (48, 64, 128, 256; the 512 one is assets/icon-512.png).

import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const PAGE_SIZES = [192, 512];
const DESKTOP_SIZES = [48, 64, 128, 256];
const SAMPLES = 4;

// The design on a 64-unit square, the same as favicon.svg.
const BACKGROUND = { x: 0, y: 0, w: 64, h: 64, r: 14, top: '#141c3a', bottom: '#141c3a' };
const VIOLET = { top: '#b9a3ff', bottom: '#7048e8' };
const GOLD = { top: '#ffe48a', bottom: '#e0a225' };
const CELLS = [
    [8, 8, VIOLET],
    [8, 24.5, VIOLET],
    [8, 41, VIOLET],
    [24.5, 41, VIOLET],
    [41, 41, VIOLET],
    [41, 8, GOLD],
];

function shapes() {
    const list = [BACKGROUND];
    for (const [x, y, colors] of CELLS) {
        list.push({ x, y, w: 15, h: 15, r: 3.5, ...colors });
        list.push({ x: x + 2, y: y + 2, w: 11, h: 2.5, r: 1.25, top: '#ffffff', bottom: '#ffffff',
            alpha: 0.3 });
    }
    return list;
}

function rgb(hex) {
    const n = parseInt(hex.slice(1), 16);
    return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

function insideRoundRect(s, px, py) {
    const cx = Math.min(Math.max(px, s.x + s.r), s.x + s.w - s.r);
    const cy = Math.min(Math.max(py, s.y + s.r), s.y + s.h - s.r);
    const dx = px - cx;
    const dy = py - cy;
    return px >= s.x && px <= s.x + s.w && py >= s.y && py <= s.y + s.h &&
        dx * dx + dy * dy <= s.r * s.r;
}

// The colour of one sample point in design units, as premultiplied RGBA 0..1.
function sample(list, px, py) {
    const out = [0, 0, 0, 0];
    for (const s of list) {
        if (!insideRoundRect(s, px, py)) continue;
        const t = (py - s.y) / s.h;
        const a = rgb(s.top);
        const b = rgb(s.bottom);
        const alpha = s.alpha ?? 1;
        // Source over: the shape's colour on top of what lies below it.
        for (let i = 0; i < 3; i++) {
            const c = (a[i] + (b[i] - a[i]) * t) / 255;
            out[i] = c * alpha + out[i] * (1 - alpha);
        }
        out[3] = alpha + out[3] * (1 - alpha);
    }
    return out;
}

function drawPixels(size) {
    const list = shapes();
    const scale = 64 / size;
    const pixels = Buffer.alloc(size * size * 4);
    for (let y = 0; y < size; y++) {
        for (let x = 0; x < size; x++) {
            const sum = [0, 0, 0, 0];
            for (let sy = 0; sy < SAMPLES; sy++) {
                for (let sx = 0; sx < SAMPLES; sx++) {
                    const px = (x + (sx + 0.5) / SAMPLES) * scale;
                    const py = (y + (sy + 0.5) / SAMPLES) * scale;
                    const c = sample(list, px, py);
                    for (let i = 0; i < 4; i++) sum[i] += c[i];
                }
            }
            const n = SAMPLES * SAMPLES;
            const a = sum[3] / n;
            const at = (y * size + x) * 4;
            for (let i = 0; i < 3; i++) {
                pixels[at + i] = a > 0 ? Math.round((sum[i] / n / a) * 255) : 0;
            }
            pixels[at + 3] = Math.round(a * 255);
        }
    }
    return pixels;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
});

function crc32(bytes) {
    let c = 0xffffffff;
    for (const b of bytes) c = CRC_TABLE[(c ^ b) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'ascii');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
}

export function encodePng(size, pixels) {
    const header = Buffer.alloc(13);
    header.writeUInt32BE(size, 0);
    header.writeUInt32BE(size, 4);
    header[8] = 8; // bits per channel
    header[9] = 6; // RGBA
    const rows = Buffer.alloc(size * (size * 4 + 1));
    for (let y = 0; y < size; y++) {
        rows[y * (size * 4 + 1)] = 0; // no filter
        pixels.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
    }
    return Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        chunk('IHDR', header),
        chunk('IDAT', deflateSync(rows, { level: 9 })),
        chunk('IEND', Buffer.alloc(0)),
    ]);
}

// The icon of `size` pixels as PNG bytes.
export function drawIcon(size) {
    return encodePng(size, drawPixels(size));
}

// Writes every icon under `root` (the project's folder); returns the files written.
export function drawIcons(root = ROOT) {
    const files = [
        ...PAGE_SIZES.map((size) => [size, join(root, 'assets', `icon-${size}.png`)]),
        ...DESKTOP_SIZES.map((size) => [size, join(root, 'packaging', 'icons', `${size}x${size}.png`)]),
    ];
    for (const [size, file] of files) {
        mkdirSync(dirname(file), { recursive: true });
        writeFileSync(file, drawIcon(size));
    }
    return files.map(([, file]) => file);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
    for (const file of drawIcons()) console.log(`wrote ${file}`);
}
