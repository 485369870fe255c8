// The seasonal effect drawn by the program over its web view: the page's own effect canvas
// stays undrawn while the window shows sprites; a window left unfocused without input thins
// the effect out and rests (no frames), and comes back on input and on focus. The test build
// shortens the time before the rest (GRIDLARK_TEST_FX_REST_MS); the window's pictures are
// saved by the host (GRIDLARK_TEST_FX_SHOTS) and go to build/desktop-shots.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import test from 'node:test';

import { readPng } from './png.mjs';
import { HOST, scratch } from './support.mjs';

const REST_MS = 4000;
const THIN_MS = 4000; // the host's thinning
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Runs in the page once the menu is up, while the test moves the focus and the pointer: it
// follows what the host reports of its layer.
const SCRIPT = `
    const host = window.__gridlarkHost;
    const stats = (shot) => host.invoke('plugin:fx|stats', shot ? { shot } : {});
    const until = async (what, f, ms = 30000) => {
        const t0 = performance.now();
        for (;;) {
            const s = await stats();
            if (f(s)) return s;
            if (performance.now() - t0 > ms) throw new Error('never ' + what + ': ' + JSON.stringify(s));
            await new Promise((r) => setTimeout(r, 100));
        }
    };
    const canvas = () => {
        const c = document.getElementById('om-fx');
        let drawn = 0;
        if (c && c.width > 0 && c.height > 0) {
            const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            for (let i = 3; i < data.length; i += 4) if (data[i] > 0) drawn++;
        }
        return { off: !c || c.classList.contains('off'), drawn };
    };
    const out = { effects: host.effects === true };
    const first = await stats();
    await until('drawing', (s) => s.frames > first.frames + 10 && !s.resting && !s.thinning);
    out.showing = await stats('showing');
    out.canvas = canvas();
    await new Promise((r) => setTimeout(r, 1000));
    out.second = await stats();
    out.rested = await until('resting', (s) => s.resting);
    await stats('resting');
    await new Promise((r) => setTimeout(r, 1500));
    out.stillResting = await stats();
    out.wokeByInput = await until('awake after input', (s) => !s.resting && s.ticking);
    await new Promise((r) => setTimeout(r, 500));
    out.afterInput = await stats();
    out.restedAgain = await until('resting again', (s) => s.resting);
    out.wokeByFocus = await until('awake after focus', (s) => !s.resting && s.ticking);
    out.canvasAtEnd = canvas();
    return out;`;

function xdotool(display, args) {
    return spawnSync('xdotool', args, {
        env: { ...process.env, DISPLAY: display.name, XAUTHORITY: display.auth },
        timeout: 10000, encoding: 'utf8',
    });
}

test('the host draws the effect, rests in a window left alone and wakes up', async (t) => {
    const dir = scratch(t);
    const shots = join(dir, 'shots');
    const config = join(dir, 'config');
    mkdirSync(shots);
    mkdirSync(join(config, 'gtk-3.0'), { recursive: true });  // animations on: the effect falls
    const files = { script: join(dir, 'script.js'), result: join(dir, 'result.json'),
        display: join(dir, 'display.txt') };
    writeFileSync(files.script, SCRIPT);
    writeFileSync(files.display, '');
    const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1280x1024x24', 'sh', '-c',
        `echo "$DISPLAY $XAUTHORITY" > '${files.display}'; exec "$0"`, HOST], {
        env: { ...process.env, XDG_CONFIG_HOME: config, GRIDLARK_TEST_DATA_DIR: join(dir, 'data'),
            GRIDLARK_TEST_SCRIPT: files.script, GRIDLARK_TEST_RESULT: files.result,
            GRIDLARK_TEST_OPENED: join(dir, 'opened.txt'), GRIDLARK_TEST_QUERY: 'debug&season=winter',
            GRIDLARK_TEST_FX_REST_MS: String(REST_MS), GRIDLARK_TEST_FX_SHOTS: shots },
        stdio: ['ignore', 'ignore', 'pipe'],
    });
    t.after(() => child.kill());
    let stderr = '';
    const closed = new Promise((done) => child.on('close', done));
    const menu = new Promise((done) => {
        child.stderr.on('data', (d) => {
            stderr += d;
            if (/main menu after \d+ ms/.test(stderr)) done(true);
        });
        child.on('close', () => done(false));
    });
    assert.ok(await menu, `the program never showed its menu:\n${stderr}`);
    const [name, auth] = readFileSync(files.display, 'utf8').trim().split(' ');
    const display = { name, auth };
    const windowId = xdotool(display, ['search', '--sync', '--onlyvisible', '--name', '^gridlark$'])
        .stdout.trim().split('\n')[0];
    assert.ok(windowId, 'no gridlark window');
    // Another window takes the focus: the program's window is left.
    const other = spawn('xmessage', ['-geometry', '200x60+1050+900', 'elsewhere'], {
        env: { ...process.env, DISPLAY: name, XAUTHORITY: auth }, stdio: 'ignore' });
    t.after(() => other.kill());
    const otherId = xdotool(display, ['search', '--sync', '--onlyvisible', '--name', 'xmessage'])
        .stdout.trim().split('\n')[0];
    assert.ok(otherId, 'no other window');
    // The program's window has the focus for a moment, then the other window takes it.
    xdotool(display, ['windowfocus', '--sync', windowId]);
    await sleep(1500);
    xdotool(display, ['windowfocus', '--sync', otherId]);
    // Rest after REST_MS, thinning over a few seconds; then the pointer moves over the window.
    await sleep(REST_MS + THIN_MS + 4000);
    assert.equal(xdotool(display, ['mousemove', '--window', windowId, '300', '300']).status, 0);
    await sleep(200);
    assert.equal(xdotool(display, ['mousemove', '--window', windowId, '320', '310']).status, 0);
    // Left again, it rests again; then the window gets the focus back.
    await sleep(REST_MS + THIN_MS + 4000);
    assert.equal(xdotool(display, ['windowfocus', '--sync', windowId]).status, 0);

    assert.equal(await closed, 0, `the program failed:\n${stderr}`);
    const result = JSON.parse(readFileSync(files.result, 'utf8'));
    assert.ok(result.ok, `the page script failed: ${result.error}\n${stderr}`);
    const r = result.value;
    assert.ok(r.effects, 'the host says it draws the effect');
    assert.equal(r.showing.kind, 'snow');
    assert.ok(r.showing.particles > 20, JSON.stringify(r.showing));
    // The page's canvas is switched off and holds nothing.
    assert.deepEqual(r.canvas, { off: true, drawn: 0 });
    assert.deepEqual(r.canvasAtEnd, { off: true, drawn: 0 });
    // About 30 frames a second (at least 10 on a loaded machine, never above the display's 60).
    const rate = r.second.frames - r.showing.frames;
    assert.ok(rate >= 10 && rate <= 40, `frames in a second: ${rate}`);
    // At rest: no particles, no ticks, no frames.
    assert.equal(r.rested.particles, 0);
    assert.equal(r.rested.ticking, false);
    assert.equal(r.stillResting.frames, r.rested.frames);
    assert.equal(r.stillResting.resting, true);
    // Back as it was: the whole count of particles, frames again.
    assert.equal(r.afterInput.particles, r.showing.particles);
    assert.ok(r.afterInput.frames > r.wokeByInput.frames);
    assert.equal(r.restedAgain.resting, true);
    assert.equal(r.wokeByFocus.particles, r.showing.particles);

    // The window's pictures: with the effect, sprites over the whole window; at rest, none.
    mkdirSync(process.env.GRIDLARK_SHOTS ?? join(dir, 'kept'), { recursive: true });
    for (const shot of ['showing', 'resting']) {
        assert.ok(existsSync(join(shots, `${shot}.png`)), `no picture ${shot}`);
        if (process.env.GRIDLARK_SHOTS) {
            copyFileSync(join(shots, `${shot}.png`), join(process.env.GRIDLARK_SHOTS, `fx-layer-${shot}.png`));
        }
    }
    const showing = readPng(join(shots, 'showing.png'));
    const resting = readPng(join(shots, 'resting.png'));
    assert.equal(showing.width, resting.width);
    // Differences by cell of a 4 × 4 grid: the sprites are spread over the window.
    const cells = new Set();
    let differing = 0;
    for (let y = 0; y < showing.height; y += 2) {
        for (let x = 0; x < showing.width; x += 2) {
            const a = showing.pixel(x, y), b = resting.pixel(x, y);
            if (Math.abs(a[0] - b[0]) + Math.abs(a[1] - b[1]) + Math.abs(a[2] - b[2]) > 60) {
                differing++;
                cells.add(`${Math.floor((4 * x) / showing.width)},${Math.floor((4 * y) / showing.height)}`);
            }
        }
    }
    assert.ok(differing > 200, `pixels the sprites changed: ${differing}`);
    assert.ok(cells.size >= 8, `cells with sprites: ${cells.size}`);
});
