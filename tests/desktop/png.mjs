// Reads the 8-bit RGB or RGBA, non-interlaced PNG files the host's snapshots are saved as, and
// writes small RGB copies of them.

import { readFileSync, writeFileSync } from 'node:fs';
import { deflateSync, inflateSync } from 'node:zlib';

function paeth(a, b, c) {
    const p = a + b - c;
    const pa = Math.abs(p - a);
    const pb = Math.abs(p - b);
    const pc = Math.abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

function unfilter(data, width, height, bpp) {
    const stride = width * bpp;
    const out = Buffer.alloc(stride * height);
    for (let y = 0; y < height; y++) {
        const type = data[y * (stride + 1)];
        const line = data.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
        for (let i = 0; i < stride; i++) {
            const a = i >= bpp ? out[y * stride + i - bpp] : 0;
            const b = y > 0 ? out[(y - 1) * stride + i] : 0;
            const c = i >= bpp && y > 0 ? out[(y - 1) * stride + i - bpp] : 0;
            const pred = [0, a, b, (a + b) >> 1, paeth(a, b, c)][type];
            if (pred === undefined) throw new Error(`unknown PNG filter ${type}`);
            out[y * stride + i] = (line[i] + pred) & 0xff;
        }
    }
    return out;
}

// {width, height, pixel(x, y) → [r, g, b]}
export function readPng(file) {
    const bytes = readFileSync(file);
    let offset = 8;
    let width = 0, height = 0, bpp = 0;
    const chunks = [];
    while (offset < bytes.length) {
        const length = bytes.readUInt32BE(offset);
        const type = bytes.toString('latin1', offset + 4, offset + 8);
        const body = bytes.subarray(offset + 8, offset + 8 + length);
        if (type === 'IHDR') {
            width = body.readUInt32BE(0);
            height = body.readUInt32BE(4);
            const [depth, colour, , , interlace] = body.subarray(8, 13);
            if (depth !== 8 || interlace !== 0 || (colour !== 2 && colour !== 6)) {
                throw new Error(`unsupported PNG (depth ${depth}, colour ${colour})`);
            }
            bpp = colour === 6 ? 4 : 3;
        } else if (type === 'IDAT') {
            chunks.push(body);
        }
        offset += 12 + length;
    }
    const pixels = unfilter(inflateSync(Buffer.concat(chunks)), width, height, bpp);
    return {
        width, height,
        pixel(x, y) {
            const i = (y * width + x) * bpp;
            return [pixels[i], pixels[i + 1], pixels[i + 2]];
        },
    };
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
});

function chunk(type, data) {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    let c = 0xffffffff;
    for (const b of head.subarray(4)) c = CRC_TABLE[(c ^ b) & 255] ^ (c >>> 8);
    for (const b of data) c = CRC_TABLE[(c ^ b) & 255] ^ (c >>> 8);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE((c ^ 0xffffffff) >>> 0, 0);
    return Buffer.concat([head, data, crc]);
}

// Writes `png` (as readPng gives it) at half its width and height, each pixel the mean of four,
// as an 8-bit RGB PNG. Each row takes the filter that leaves the smallest sum of differences,
// which keeps flat interface colours small.
export function writeHalfSizePng(png, file) {
    const width = png.width >> 1;
    const height = png.height >> 1;
    const stride = width * 3;
    const rows = [];
    let previous = Buffer.alloc(stride);
    for (let y = 0; y < height; y++) {
        const line = Buffer.alloc(stride);
        for (let x = 0; x < width; x++) {
            const sum = [0, 0, 0];
            for (const [dx, dy] of [[0, 0], [1, 0], [0, 1], [1, 1]]) {
                const p = png.pixel(2 * x + dx, 2 * y + dy);
                for (let i = 0; i < 3; i++) sum[i] += p[i];
            }
            for (let i = 0; i < 3; i++) line[x * 3 + i] = Math.round(sum[i] / 4);
        }
        let best = null;
        for (let type = 0; type < 5; type++) {
            const out = Buffer.alloc(stride + 1);
            out[0] = type;
            let cost = 0;
            for (let i = 0; i < stride; i++) {
                const a = i >= 3 ? line[i - 3] : 0;
                const b = previous[i];
                const c = i >= 3 ? previous[i - 3] : 0;
                const pred = [0, a, b, (a + b) >> 1, paeth(a, b, c)][type];
                out[i + 1] = (line[i] - pred) & 0xff;
                cost += out[i + 1] < 128 ? out[i + 1] : 256 - out[i + 1];
            }
            if (!best || cost < best.cost) best = { cost, out };
        }
        rows.push(best.out);
        previous = line;
    }
    const header = Buffer.alloc(13);
    header.writeUInt32BE(width, 0);
    header.writeUInt32BE(height, 4);
    header[8] = 8;  // bits per channel
    header[9] = 2;  // RGB
    writeFileSync(file, Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        chunk('IHDR', header),
        chunk('IDAT', deflateSync(Buffer.concat(rows), { level: 9 })),
        chunk('IEND', Buffer.alloc(0)),
    ]));
}
