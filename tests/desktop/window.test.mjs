// The window remembers its size and place between starts, in a file beside the web view's
// data; a place no screen shows any more is dropped, and a damaged file opens the defaults.
// Started at the smallest size, a result can be scrolled down to its last row.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import test from 'node:test';

import { runHost, scratch, valueOf } from './support.mjs';

const SIZE = 'return { w: window.innerWidth, h: window.innerHeight };';

function remember(dir, state) {
    mkdirSync(join(dir, 'data'), { recursive: true });
    writeFileSync(join(dir, 'data', 'window.json'), typeof state === 'string' ? state :
        JSON.stringify(state));
}

const remembered = (dir) => JSON.parse(readFileSync(join(dir, 'data', 'window.json'), 'utf8'));

test('opens with the size and place of the last start and keeps them', async (t) => {
    const dir = scratch(t);
    const first = await runHost(dir, { script: SIZE });
    assert.deepEqual(valueOf(first), { w: 1100, h: 800 }, 'a first start: the default size');
    assert.ok(existsSync(join(dir, 'data', 'window.json')), 'the state is kept on quitting');
    assert.equal(remembered(dir).width, 1100);

    remember(dir, { width: 800, height: 600, x: 30, y: 40, maximized: false });
    const again = await runHost(dir, { script: SIZE });
    assert.deepEqual(valueOf(again), { w: 800, h: 600 });
    const kept = remembered(dir);
    assert.deepEqual([kept.width, kept.height, kept.x, kept.y], [800, 600, 30, 40]);
});

test('a place off every screen is dropped; a damaged file opens the defaults', async (t) => {
    const dir = scratch(t);
    remember(dir, { width: 700, height: 560, x: 5000, y: 4000 });
    assert.deepEqual(valueOf(await runHost(dir, { script: SIZE })), { w: 700, h: 560 });
    const centred = remembered(dir);
    assert.ok(centred.x >= 0 && centred.x + 700 <= 1280 && centred.y >= 0 && centred.y < 1024,
        `back on the screen: ${JSON.stringify(centred)}`);

    remember(dir, '{"width":7');
    assert.deepEqual(valueOf(await runHost(dir, { script: SIZE })), { w: 1100, h: 800 });
});

test('a result in a 360 x 520 window can be scrolled down to its More-games row, seen whole',
    async (t) => {
        const dir = scratch(t);
        remember(dir, { width: 360, height: 520, x: 10, y: 10, maximized: false });
        const run = await runHost(dir, {
            query: 'debug', script: `
            const wait = (ms) => new Promise((done) => setTimeout(done, ms));
            window.gridlark.start('adventure', 0, false);
            window.gridlark.finish();
            for (let i = 0; i < 100 && !document.querySelector('#ui .results .om-more'); i++)
                await wait(100);
            await wait(500);
            const ui = document.getElementById('ui');
            ui.scrollTop = ui.scrollHeight;
            await wait(200);
            const box = (el) => {
                if (!el) return null;
                const b = el.getBoundingClientRect();
                return { top: b.top, bottom: b.bottom, left: b.left, right: b.right };
            };
            const games = document.querySelectorAll('#ui .results .om-more-g');
            return { w: innerWidth, h: innerHeight,
                row: box(document.querySelector('#ui .results .om-more')),
                last: box(games[games.length - 1]) };`,
        });
        const { w, h, row, last } = valueOf(run);
        assert.deepEqual([w, h], [360, 520]);
        for (const [name, b] of [['the More-games row', row], ['its last game', last]]) {
            assert.ok(b, `${name} is missing`);
            assert.ok(b.top >= -0.5 && b.bottom <= h + 0.5 && b.left >= -0.5 && b.right <= w + 0.5,
                `${name} is cut: ${JSON.stringify(b)}`);
        }
    });
