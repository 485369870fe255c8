// F11, pressed as real X input (xdotool's XTEST), puts the window in full screen and back; the
// next start opens as the last one ended, full screen or not, and the windowed size is kept for
// when the player leaves full screen. Full screen is the window manager's to give, so the
// virtual display runs one (openbox), as a desktop does.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import test from 'node:test';

import { HOST, scratch, stillDesktop } from './support.mjs';

const SCREEN = { w: 1280, h: 1024 };
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// The page's view size now, then (once the test has pressed F11) the size it changes to.
const WATCH = `
    const size = () => ({ w: innerWidth, h: innerHeight });
    const first = size();
    for (let i = 0; i < 100; i++) {
        await new Promise((done) => setTimeout(done, 100));
        const now = size();
        if (now.w !== first.w || now.h !== first.h) {
            await new Promise((done) => setTimeout(done, 500));
            return { first, after: size() };
        }
    }
    return { first, after: null };`;

function xdotool(display, args) {
    return spawnSync('xdotool', args, {
        env: { ...process.env, DISPLAY: display.name, XAUTHORITY: display.auth },
        timeout: 10000, encoding: 'utf8',
    });
}

// Starts the program with WATCH, presses F11 in its window once the menu is up, and returns the
// page's answer.
async function pressF11(dir) {
    const data = join(dir, 'data');
    const files = { script: join(dir, 'script.js'), result: join(dir, 'result.json'),
        display: join(dir, 'display.txt') };
    writeFileSync(files.script, WATCH);
    writeFileSync(files.display, '');
    const child = spawn('xvfb-run', ['-a', '-s', `-screen 0 ${SCREEN.w}x${SCREEN.h}x24`, 'sh', '-c',
        `echo "$DISPLAY $XAUTHORITY" > '${files.display}'; openbox --sm-disable & wm=$!; ` +
        `"$0"; code=$?; kill $wm; exit $code`, HOST], {
        env: { ...process.env, XDG_CONFIG_HOME: stillDesktop(join(dir, 'config')),
            GRIDLARK_TEST_DATA_DIR: data, GRIDLARK_TEST_SCRIPT: files.script,
            GRIDLARK_TEST_RESULT: files.result, GRIDLARK_TEST_OPENED: join(dir, 'opened.txt') },
        stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    const closed = new Promise((done) => child.on('close', done));
    const menu = new Promise((done) => {
        child.stderr.on('data', (d) => {
            stderr += d;
            if (/main menu after \d+ ms/.test(stderr)) done(true);
        });
        child.on('close', () => done(false));
    });
    try {
        assert.ok(await menu, `the program never showed its menu:\n${stderr}`);
        const [name, auth] = readFileSync(files.display, 'utf8').trim().split(' ');
        const display = { name, auth };
        await sleep(1000);
        // The key goes where the keyboard focus is: the program's window.
        const pressed = xdotool(display, ['search', '--sync', '--onlyvisible', '--name',
            '^gridlark$', 'windowfocus', '--sync', 'key', 'F11']);
        assert.equal(pressed.status, 0, `xdotool: ${pressed.stderr}`);
        const code = await closed;
        assert.equal(code, 0, `the program failed:\n${stderr}`);
        const result = JSON.parse(readFileSync(files.result, 'utf8'));
        assert.ok(result.ok, `the page script failed: ${result.error}`);
        return result.value;
    } finally {
        child.kill();
    }
}

const remembered = (dir) => JSON.parse(readFileSync(join(dir, 'data', 'window.json'), 'utf8'));

test('F11 toggles full screen, and the next start opens as the last one ended', async (t) => {
    for (const tool of ['xdotool', 'openbox']) {
        assert.equal(spawnSync(tool, ['--version']).status, 0, `${tool} is missing`);
    }
    const dir = scratch(t);
    mkdirSync(join(dir, 'data'), { recursive: true });
    writeFileSync(join(dir, 'data', 'window.json'),
        JSON.stringify({ width: 900, height: 640, x: 20, y: 30, maximized: false }));

    const into = await pressF11(dir);
    assert.deepEqual(into.first, { w: 900, h: 640 }, 'a state file without the new field opens');
    assert.deepEqual(into.after, SCREEN, 'F11 fills the screen');
    const full = remembered(dir);
    assert.equal(full.fullscreen, true);
    assert.deepEqual([full.width, full.height], [900, 640], 'the windowed size is kept');

    const back = await pressF11(dir);
    assert.deepEqual(back.first, SCREEN, 'the next start opens full screen');
    assert.deepEqual(back.after, { w: 900, h: 640 }, 'F11 again: the windowed size');
    const windowed = remembered(dir);
    assert.equal(windowed.fullscreen, false);
    assert.deepEqual([windowed.width, windowed.height], [900, 640]);
});
