// The Debian package: its fields and derived dependencies, its contents, and, unpacked into a
// scratch root, the validators and a start from its menu entry. Runs under xvfb-run; Xvfb keeps
// its screen in the file GRIDLARK_SCREEN (XWD format), which is how the test sees the window.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { writeHalfSizePng } from '../desktop/png.mjs';
import { checkInstalledTree, ID, installedFiles, run, scratch } from './support.mjs';

const PACKAGE_DIR = process.env.GRIDLARK_PACKAGE_DIR;
const SCREEN = process.env.GRIDLARK_SCREEN;
const MENU_TIMEOUT_MS = 120000;

// The newest package CPack wrote.
function packageFile() {
    const debs = fs.readdirSync(PACKAGE_DIR)
        .filter((name) => /^gridlark_.*\.deb$/.test(name))
        .map((name) => path.join(PACKAGE_DIR, name))
        .sort((a, b) => fs.statSync(b).mtimeMs - fs.statSync(a).mtimeMs);
    assert.ok(debs.length > 0, `no package in ${PACKAGE_DIR}`);
    return debs[0];
}

function installed(name) {
    const status = run('dpkg-query', ['-W', '-f=${Status}', name]);
    return status.status === 0 && status.stdout === 'install ok installed';
}

test('the package names its runtime libraries, derived from the program', () => {
    const deb = packageFile();
    const field = (name) => run('dpkg-deb', ['-f', deb, name]).stdout.trim();
    assert.equal(field('Package'), 'gridlark');
    assert.equal(field('Version'), '0.2.4');
    assert.equal(field('Architecture'), run('dpkg', ['--print-architecture']).stdout.trim());
    assert.equal(field('Section'), 'games');

    // "libc6 (>= 2.34), libcurl4 (>= 7.16.2), ..." as groups of alternatives' names.
    const depends = field('Depends');
    const groups = depends.split(',').map((group) =>
        group.split('|').map((alternative) => alternative.trim().split(/\s/)[0]));
    for (const library of [/^libwebkit2gtk-4\.1-\d+$/, /^libsodium\d+$/, /^libcurl4(t64)?$/,
        /^libgtk-3-0(t64)?$/]) {
        assert.ok(groups.some((group) => group.some((name) => library.test(name))),
            `no ${library} in Depends: ${depends}`);
    }
    for (const group of groups) {
        assert.ok(!group.some((name) => name.endsWith('-dev')), `a build package: ${group}`);
        // Real packages that apt can satisfy: each is installed on this machine.
        assert.ok(group.some(installed), `${group.join(' | ')} is not an installed package`);
    }

    // Exactly the installed files, owned by root.
    const listing = run('dpkg-deb', ['-c', deb]).stdout.trim().split('\n');
    const files = listing.filter((line) => !line.endsWith('/'))
        .map((line) => line.split(/\s+/).pop().replace(/^\.\//, '')).sort();
    assert.deepEqual(files, installedFiles('usr'));
    for (const line of listing) assert.match(line, /^\S+ root\/root /, line);
});

// ---- the screen ----

// Xvfb's screen file: an XWD image, 32 bits per pixel, at most 256 colour entries.
function readScreen() {
    const bytes = fs.readFileSync(SCREEN);
    const header = (i) => bytes.readUInt32BE(i * 4);
    const [headerSize, width, height, littleEndian, bitsPerPixel, bytesPerLine] =
        [header(0), header(4), header(5), header(7) === 0, header(11), header(12)];
    const [redMask, greenMask, blueMask, colours] = [header(14), header(15), header(16), header(19)];
    assert.equal(bitsPerPixel, 32, 'the virtual screen is not 32 bits per pixel');
    const start = headerSize + colours * 12;
    // Where each 8-bit channel sits in a pixel.
    const shift = (mask) => 31 - Math.clz32(mask) - 7;
    const [rs, gs, bs] = [shift(redMask), shift(greenMask), shift(blueMask)];
    return {
        width, height,
        pixel(x, y) {
            const at = start + y * bytesPerLine + x * 4;
            const v = littleEndian ? bytes.readUInt32LE(at) : bytes.readUInt32BE(at);
            return [(v >>> rs) & 255, (v >>> gs) & 255, (v >>> bs) & 255];
        },
    };
}

// The menu is up when the window shows the gold Classic button: rows holding a long run of
// gold (the splash's gold crescent is far narrower), and the page's dark blue in the corners.
function showsMenu(screen, { x, y, width, height }) {
    const gold = ([r, g, b]) => r > 200 && g > 140 && b < 140 && r > b + 80;
    let goldRows = 0;
    for (let row = y; row < y + height; row += 2) {
        let runLength = 0;
        let longest = 0;
        for (let col = x; col < x + width; col++) {
            runLength = gold(screen.pixel(col, row)) ? runLength + 1 : 0;
            longest = Math.max(longest, runLength);
        }
        if (longest >= 150) goldRows += 1;
    }
    const dark = ([r, g, b]) => r < 60 && g < 60 && b < 90 && b > r;
    const corners = [[x + 4, y + 4], [x + width - 5, y + 4], [x + 4, y + height - 5],
        [x + width - 5, y + height - 5]];
    return goldRows >= 10 && corners.every(([cx, cy]) => dark(screen.pixel(cx, cy)));
}

// The program's top-level window: {id, name, class, x, y, width, height}, or null.
function programWindow() {
    const tree = run('xwininfo', ['-root', '-tree']).stdout;
    const line = /^\s*(0x[0-9a-f]+) "([^"]*)": \("([^"]*)" "([^"]*)"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/gm;
    for (const m of tree.matchAll(line)) {
        const window = { id: m[1], name: m[2], class: [m[3], m[4]], width: Number(m[5]),
            height: Number(m[6]), x: Number(m[7]), y: Number(m[8]) };
        if (window.class[1] === ID && window.width > 100) return window;
    }
    return null;
}

function windowPid(id) {
    const m = /= (\d+)/.exec(run('xprop', ['-id', id, '_NET_WM_PID']).stdout);
    return m ? Number(m[1]) : null;
}

test('unpacked, it validates and starts from its menu entry with its window and menu', async (t) => {
    assert.ok(process.env.DISPLAY && fs.existsSync(SCREEN), 'run under xvfb-run with -fbdir');
    assert.equal(programWindow(), null, 'a program window is already open');
    const root = scratch(t, 'deb');
    const unpacked = run('dpkg', ['-x', packageFile(), root]);
    assert.equal(unpacked.status, 0, unpacked.stderr);
    checkInstalledTree(root, 'usr');

    // The menu's way of starting it: by its identifier, found through XDG_DATA_DIRS, its
    // Exec through PATH.
    const home = path.join(root, 'home');
    const env = {
        ...process.env,
        HOME: home,
        XDG_DATA_HOME: path.join(home, 'data'),
        XDG_CONFIG_HOME: path.join(home, 'config'),
        XDG_CACHE_HOME: path.join(home, 'cache'),
        XDG_DATA_DIRS: `${root}/usr/share:/usr/share`,
        PATH: `${root}/usr/bin:${process.env.PATH}`,
        MESA_SHADER_CACHE_DISABLE: 'true',
    };
    // The program inherits gtk-launch's output: a file, so that nothing waits for it to end.
    const log = path.join(root, 'program.log');
    const output = fs.openSync(log, 'w');
    const started = Date.now();
    const launch = run('gtk-launch', [ID], { env, stdio: ['ignore', output, output] });
    fs.closeSync(output);
    const said = () => `program output:\n${fs.readFileSync(log, 'utf8')}`;
    assert.equal(launch.status, 0, `gtk-launch failed\n${said()}`);

    let window = null;
    while (!window && Date.now() - started < MENU_TIMEOUT_MS) {
        await sleep(200);
        window = programWindow();
    }
    assert.ok(window, `no window of the program appeared\n${said()}`);
    // The window is in the tree a moment before all its properties are set, and under load
    // the first one seen may be replaced by the one the program keeps: look again each time.
    let pid = windowPid(window.id);
    while (!pid && Date.now() - started < MENU_TIMEOUT_MS) {
        await sleep(100);
        window = programWindow() ?? window;
        pid = windowPid(window.id);
    }
    assert.ok(pid, `the window names no process\n${run('xwininfo', ['-root', '-tree']).stdout}\n${
        run('xprop', ['-id', window.id]).stdout}`);
    t.after(() => {
        try { process.kill(pid, 'SIGTERM'); } catch { /* already gone */ }
    });
    assert.equal(fs.readlinkSync(`/proc/${pid}/exe`), path.join(root, 'usr/bin/gridlark'));
    assert.equal(window.name, 'gridlark');
    assert.deepEqual(window.class, [ID, ID]);
    assert.deepEqual([window.width, window.height], [1100, 800]);
    const icon = run('xprop', ['-id', window.id, '-len', '8', '_NET_WM_ICON']).stdout;
    assert.match(icon, /_NET_WM_ICON/, 'the window has no icon');

    let menu = false;
    while (!menu && Date.now() - started < MENU_TIMEOUT_MS) {
        await sleep(250);
        // The window may be created at one place and moved to the screen's centre.
        window = programWindow() ?? window;
        menu = showsMenu(readScreen(), window);
    }
    if (!menu) {
        // What the window showed instead, beside the screen file.
        const screen = readScreen();
        const picture = path.join(path.dirname(SCREEN), 'window.png');
        writeHalfSizePng({ width: window.width, height: window.height,
            pixel: (px, py) => screen.pixel(window.x + px, window.y + py) }, picture);
        assert.fail(`the main menu never appeared (the window: ${picture})\n${said()}`);
    }
    console.log(`menu entry to main menu: ${Date.now() - started} ms`);

    process.kill(pid, 'SIGTERM');
    for (let i = 0; i < 50 && fs.existsSync(`/proc/${pid}`); i++) await sleep(100);
});
