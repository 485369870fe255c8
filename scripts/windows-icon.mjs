// The Windows program's icon group: the desktop icon's design drawn at 16, 24, 32, 48, 64,
// 128 and 256 pixels (32-bit RGBA, each stored as PNG) in one .ico file.
//
// Usage: node scripts/windows-icon.mjs <out.ico>

import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { drawIcon } from './draw-icons.mjs';

export const ICON_SIZES = [16, 24, 32, 48, 64, 128, 256];

export function makeIco(sizes = ICON_SIZES) {
    const images = sizes.map((size) => drawIcon(size));
    const header = Buffer.alloc(6 + 16 * sizes.length);
    header.writeUInt16LE(0, 0); // reserved
    header.writeUInt16LE(1, 2); // an icon
    header.writeUInt16LE(sizes.length, 4);
    let offset = header.length;
    sizes.forEach((size, i) => {
        const at = 6 + 16 * i;
        header.writeUInt8(size >= 256 ? 0 : size, at); // 0 stands for 256
        header.writeUInt8(size >= 256 ? 0 : size, at + 1);
        header.writeUInt8(0, at + 2); // no palette
        header.writeUInt8(0, at + 3);
        header.writeUInt16LE(1, at + 4); // planes
        header.writeUInt16LE(32, at + 6); // bits per pixel
        header.writeUInt32LE(images[i].length, at + 8);
        header.writeUInt32LE(offset, at + 12);
        offset += images[i].length;
    });
    return Buffer.concat([header, ...images]);
}

if (process.argv[1] && resolve(process.argv[1]) === resolve(new URL(import.meta.url).pathname)) {
    const out = process.argv[2];
    if (!out) {
        console.error('usage: node scripts/windows-icon.mjs <out.ico>');
        process.exit(2);
    }
    mkdirSync(dirname(resolve(out)), { recursive: true });
    writeFileSync(out, makeIco());
}
