// Reads the 8-bit RGB or RGBA, non-interlaced PNG files the host's snapshots are saved as.

import { readFileSync } from 'node:fs';
import { inflateSync } from 'node:zlib';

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
