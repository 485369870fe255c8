// The window remembers its size and place between starts, in a file beside the web view's
// data; a place no screen shows any more is dropped, and a damaged file opens the defaults.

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
