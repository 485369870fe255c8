// The seasonal effect as the Linux host draws it (through Cairo) beside the page's drawing of
// the same seeded frames (the same canvas calls in Chromium): the sprites and their places
// match within a pixel tolerance at the first frame and after one and three seconds of motion.
// A side-by-side picture of each (the page's left, the host's right) goes to
// build/e2e-shots/fx-look-<kind>.png.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { launchBrowser, SHOTS } from '../e2e/support.mjs';

const TOOL = process.env.FX_LOOK_FRAME;
const W = 360, H = 300;
const FRAMES = [1, 30, 90];

function frame(dir, kind, seed, frames) {
    const out = join(dir, `${kind}-${frames}`);
    const r = spawnSync(TOOL, [kind, String(seed), String(W), String(H), String(frames), out],
        { encoding: 'utf8' });
    assert.equal(r.status, 0, `fx-look-frame failed: ${r.stderr}`);
    return { png: readFileSync(`${out}.png`).toString('base64'), js: readFileSync(`${out}.js`, 'utf8') };
}

// Draws the page's calls and the host's picture in the browser; compares their premultiplied
// pixels and returns the figures and a side-by-side picture (PNG, base64).
function compareInPage({ png, js }) {
    return new Promise((done, fail) => {
        const W = 360, H = 300;
        const page = Object.assign(document.createElement('canvas'), { width: W, height: H });
        const c = page.getContext('2d');
        try {
            new Function('c', js)(c);
        } catch (e) {
            fail(e);
            return;
        }
        const image = new Image();
        image.onerror = () => fail(new Error('the host picture did not decode'));
        image.onload = () => {
            const host = Object.assign(document.createElement('canvas'), { width: W, height: H });
            host.getContext('2d').drawImage(image, 0, 0);
            const a = c.getImageData(0, 0, W, H).data;
            const b = host.getContext('2d').getImageData(0, 0, W, H).data;
            let drawnA = 0, drawnB = 0, union = 0, far = 0, sum = 0;
            for (let i = 0; i < a.length; i += 4) {
                const inA = a[i + 3] > 8, inB = b[i + 3] > 8;
                drawnA += inA;
                drawnB += inB;
                if (!inA && !inB) continue;
                union++;
                let worst = 0;
                for (let k = 0; k < 3; k++) {
                    const d = Math.abs(a[i + k] * a[i + 3] - b[i + k] * b[i + 3]) / 255;
                    worst = Math.max(worst, d);
                    sum += d / 3;
                }
                worst = Math.max(worst, Math.abs(a[i + 3] - b[i + 3]));
                if (worst > 48) far++;
            }
            const side = Object.assign(document.createElement('canvas'), { width: 2 * W + 8, height: H });
            const s = side.getContext('2d');
            s.fillStyle = '#131824';
            s.fillRect(0, 0, side.width, H);
            s.drawImage(page, 0, 0);
            s.drawImage(host, W + 8, 0);
            done({ drawnA, drawnB, union, far, mean: union ? sum / union : 0,
                side: side.toDataURL('image/png').split(',')[1] });
        };
        image.src = `data:image/png;base64,${png}`;
    });
}

describe('the host draws the page\'s effect', () => {
    test('seeded frames match the page\'s drawing of the same calls', async (t) => {
        assert.ok(TOOL, 'FX_LOOK_FRAME names the fx-look-frame tool');
        const dir = mkdtempSync(join(tmpdir(), 'gridlark-fx-look-'));
        t.after(() => rmSync(dir, { recursive: true, force: true }));
        const browser = await launchBrowser();
        t.after(() => browser.close());
        const page = await browser.newPage();
        mkdirSync(SHOTS, { recursive: true });
        for (const [kind, seed] of [['snow', 7], ['bats', 11], ['lanterns', 3], ['confetti', 5],
            ['sunbeams', 9], ['leaves', 13]]) {
            const rows = [];
            for (const frames of FRAMES) {
                const r = await page.evaluate(compareInPage, frame(dir, kind, seed, frames));
                const label = `${kind} after ${frames} frame(s): ${JSON.stringify({ ...r, side: undefined })}`;
                assert.ok(r.drawnA > 150, `the page drew little: ${label}`);
                assert.ok(Math.abs(r.drawnA - r.drawnB) <= 0.08 * r.drawnA, label);
                assert.ok(r.far <= 0.02 * r.union, label);
                assert.ok(r.mean <= 6, label);
                t.diagnostic(label);
                rows.push(r.side);
            }
            // The rows of one kind, stacked: first frame, one second, three seconds.
            const stacked = await page.evaluate(async (list) => {
                const images = await Promise.all(list.map((b64) => new Promise((ok) => {
                    const i = new Image();
                    i.onload = () => ok(i);
                    i.src = `data:image/png;base64,${b64}`;
                })));
                const out = Object.assign(document.createElement('canvas'),
                    { width: images[0].width, height: images.reduce((h, i) => h + i.height + 8, -8) });
                out.getContext('2d').fillStyle = '#0b0e16';
                out.getContext('2d').fillRect(0, 0, out.width, out.height);
                let y = 0;
                for (const i of images) {
                    out.getContext('2d').drawImage(i, 0, y);
                    y += i.height + 8;
                }
                return out.toDataURL('image/png').split(',')[1];
            }, rows);
            writeFileSync(join(SHOTS, `fx-look-${kind}.png`), Buffer.from(stacked, 'base64'));
        }
    });
});
