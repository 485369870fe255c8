// Measures what the desktop program costs on the screens a player leaves it on, and how long it
// takes to show its main menu (it asserts nothing: a benchmark, its figures go in the notes).
//
// Each program given runs under xvfb-run with a fresh data folder, as a new player meets it:
// the daily gift is taken and its panel closed, and the season's effect falls (the machine's
// date chooses the season). For each row below the CPU time of the program's own processes
// (the program and its WebKit processes; the X server is shown apart) is read from /proc over a
// fixed window once the screen has settled, with the memory of that process tree (anonymous
// resident memory, summed). Rows marked `still` run with GTK's animations off, so the page
// prefers reduced motion and the effect stays off. Programs are taken in turn, row after row,
// round after round, so that each sees the same load of the machine; the load average is
// printed with every figure. Where the effect falls, the display frames the page got are
// counted too: a page that cannot keep up gets fewer of them, and its CPU figure then stops
// at what the web process can do instead of showing what the screen would need. The
// `board-quiet` row has the music switched off, to tell the music's share apart.
//
// The same page in a Debian Chromium window goes beside them (--chromium DIST): the built page
// folder served on 127.0.0.1, Chromium started headed under its own Xvfb at the program's window
// size, the same steps run in the page, the CPU of Chromium's whole process tree (the X server
// apart). Where the program draws the effect itself, the frames its layer drew are counted
// (the page's own display frames then show only what the page does).
//
// The `unfocused` row leaves the window alone: another window takes the focus and nothing
// touches it for IDLE_MINUTES (environment; 5 by default) before the measurement.
//
// Usage: node tests/desktop/idle_cpu.mjs [--rounds N] [--seconds S] [--chromium DIST] HOST...
//   HOST  a desktop program built with the test hooks (make desktop: build/desktop/gridlark)
//   DIST  the page the HOSTs embed (make desktop: build/wasm-test/dist)
//   ROWS=menu,board  (environment) only these rows
//   CSS='.bk { ... }'  (environment) one more style rule for every row, to try a change unbuilt
//   JS='...'  (environment) a script run in the page before each row's screen, likewise
// The `minimized` row needs xdotool: with no window manager on the display, the window is
// unmapped as a window manager does when it iconifies a window (GTK then reports it iconified).

import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync }
    from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

import { chromium } from 'playwright-core';

import { startServer } from '../../scripts/serve.mjs';

const TICKS = 100; // clock ticks per second of /proc/<pid>/stat (USER_HZ)
const SETTLE_MS = 4500; // the tray's slide-in, toasts, the pause screen's fade
// Runs in the page once the menu is up: takes the daily gift, then shows the row's screen.
// A tap starts the page's audio, and with it the tune (music is on in a fresh save).
const TAKE_GIFT = `
    const tap = (s) => document.querySelector(s).click();
    const until = async (what, f, ms = 6000) => {
        const t0 = performance.now();
        for (;;) {
            const v = f();
            if (v) return v;
            if (performance.now() - t0 > ms) throw new Error('no ' + what);
            await new Promise((r) => setTimeout(r, 50));
        }
    };
    (await until('daily gift', () => document.querySelector('#om.om-open [data-om="take-daily"]')))
        .click();
    document.querySelector('#om .om-x').click();`;
// The effect switched Off in the shop, as a player does.
const FX_OFF = `tap('#ui [data-om="shop"]'); tap('#om [data-om="tab"][data-arg="fx"]');
    tap('#om [data-om="fx"][data-arg="off"]'); tap('#om .om-x');`;
// Music switched off in the settings, as a player does.
const MUSIC_OFF = `tap('#ui [data-act="settings"]'); tap('#ui [data-act="toggle"][data-arg="music"]');
    tap('#ui [data-act="menu"]');`;
const SCREEN = {
    menu: '',
    board: `tap('#ui [data-act="classic"]');`,
    pause: `tap('#ui [data-act="classic"]');
            await new Promise((r) => setTimeout(r, 300));
            tap('#hud [data-act="pause"]');`,
};
// The rows: a screen, with the effect on or with animations off, or the menu minimized.
const ROWS = {
    menu: { screen: 'menu' },
    board: { screen: 'board' },
    pause: { screen: 'pause' },
    'menu-fx-off': { screen: 'menu', fxOff: true },
    'board-fx-off': { screen: 'board', fxOff: true },
    'menu-still': { screen: 'menu', still: true },
    'board-still': { screen: 'board', still: true },
    'pause-still': { screen: 'pause', still: true },
    'board-quiet': { screen: 'board', still: true, musicOff: true },
    minimized: { screen: 'menu', minimize: true },
    unfocused: { screen: 'menu', leave: true },
};
const IDLE_MINUTES = Number(process.env.IDLE_MINUTES ?? 5);
const CHROMIUM = 'chromium';
const WINDOW = { width: 1100, height: 800 };

function parseArgs(argv) {
    const args = { rounds: 2, seconds: 10, hosts: [], dist: null };
    for (let i = 0; i < argv.length; i++) {
        if (argv[i] === '--rounds') args.rounds = Number(argv[++i]);
        else if (argv[i] === '--seconds') args.seconds = Number(argv[++i]);
        else if (argv[i] === '--chromium') args.dist = resolve(argv[++i]);
        else args.hosts.push(resolve(argv[i]));
    }
    if (!args.hosts.length || !(args.rounds > 0) || !(args.seconds > 0)) {
        throw new Error('usage: node tests/desktop/idle_cpu.mjs [--rounds N] [--seconds S] ' +
            '[--chromium DIST] HOST...');
    }
    if (args.dist) args.hosts.push(CHROMIUM);
    return args;
}

// Every process as { pid, ppid, comm, ticks, anonKb }.
export function processes() {
    const out = [];
    for (const name of readdirSync('/proc')) {
        if (!/^\d+$/.test(name)) continue;
        try {
            const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
            const close = stat.lastIndexOf(')');
            const comm = stat.slice(stat.indexOf('(') + 1, close);
            const fields = stat.slice(close + 2).split(' ');
            const status = readFileSync(`/proc/${name}/status`, 'utf8');
            const anon = /RssAnon:\s+(\d+) kB/.exec(status);
            out.push({ pid: Number(name), ppid: Number(fields[1]), comm,
                ticks: Number(fields[11]) + Number(fields[12]), anonKb: anon ? Number(anon[1]) : 0 });
        } catch {
            // the process ended while being read
        }
    }
    return out;
}

// The pids of `root` and every process below it, among `all` (as processes() gives them).
export function descendants(root, all) {
    const inside = new Set([root]);
    for (let grew = true; grew;) {
        grew = false;
        for (const p of all) {
            if (!inside.has(p.pid) && inside.has(p.ppid)) {
                inside.add(p.pid);
                grew = true;
            }
        }
    }
    return inside;
}

// The descendants of `root`, split into the X server and the program's own processes.
export function tree(root) {
    const all = processes();
    const inside = descendants(root, all);
    const mine = all.filter((p) => inside.has(p.pid) && p.pid !== root);
    const sum = (list, f) => list.reduce((s, p) => s + p[f], 0);
    const x = mine.filter((p) => p.comm === 'Xvfb');
    const program = mine.filter((p) => p.comm.startsWith('gridlark') || p.comm.startsWith('WebKit'));
    // Anonymous MB by process name (WebKitWebProcess, WebKitNetworkProcess, gridlark).
    const anonByName = {};
    for (const p of program) anonByName[p.comm] = (anonByName[p.comm] ?? 0) + p.anonKb / 1024;
    return { x: sum(x, 'ticks'), program: sum(program, 'ticks'),
        anonMb: sum(program, 'anonKb') / 1024, anonByName, names: program.map((p) => p.comm).sort() };
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

async function measure(host, row, seconds) {
    const dir = mkdtempSync(join(tmpdir(), 'gridlark-idle-'));
    const script = join(dir, 'script.js');
    const display = join(dir, 'display');
    const config = join(dir, 'config');
    mkdirSync(join(config, 'gtk-3.0'), { recursive: true });
    if (row.still) {
        writeFileSync(join(config, 'gtk-3.0', 'settings.ini'),
            '[Settings]\ngtk-enable-animations=false\n');
    }
    const extra = row.minimize ? 5000 : row.leave ? IDLE_MINUTES * 60000 : 0;
    writeFileSync(script, `
        const seen = [];
        document.addEventListener('visibilitychange', () => seen.push(document.visibilityState));
        ${TAKE_GIFT}
        ${row.fxOff ? FX_OFF : ''}
        ${row.musicOff ? MUSIC_OFF : ''}
        ${process.env.CSS ? `document.styleSheets[0].insertRule(${JSON.stringify(process.env.CSS)},
            document.styleSheets[0].cssRules.length);` : ''}
        ${process.env.JS ? `{ ${process.env.JS} }` : ''}
        ${SCREEN[row.screen]}
        // Display frames the page gets while the effect falls (a page that cannot keep up gets
        // fewer of them, which the CPU figure alone would not show). Counted only while the
        // effect's own frame loop runs anyway: elsewhere the counting would be the only thing
        // waking the page.
        ${measuringScript(seconds, extra)}`);
    // The display's name is written down for xdotool.
    const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1280x1024x24', 'sh', '-c',
        `echo "$DISPLAY $XAUTHORITY" > '${display}'; exec "$0"`, host], {
        env: { ...process.env, XDG_CONFIG_HOME: config, GRIDLARK_TEST_DATA_DIR: join(dir, 'data'),
            GRIDLARK_TEST_SCRIPT: script, GRIDLARK_TEST_RESULT: join(dir, 'result.json'),
            GRIDLARK_TEST_OPENED: join(dir, 'opened.txt') },
        stdio: ['ignore', 'ignore', 'pipe'],
    });
    const closed = new Promise((done) => child.on('close', done));
    let stderr = '';
    const menu = new Promise((done) => {
        child.stderr.on('data', (d) => {
            stderr += d;
            const m = /main menu after (\d+) ms/.exec(stderr);
            if (m) done(Number(m[1]));
        });
        child.on('close', () => done(null));
    });
    try {
        const menuMs = await menu;
        if (menuMs === null) throw new Error(`${host} never showed its menu:\n${stderr}`);
        await sleep(SETTLE_MS);
        if (row.minimize) {
            let [name, auth] = readFileSync(display, 'utf8').trim().split(' ');
            for (let i = 0; i < 10 && !name; i++) {
                await sleep(300);
                [name, auth] = readFileSync(display, 'utf8').trim().split(' ');
            }
            const r = spawnSync('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^gridlark$',
                'windowunmap', '--sync'], { env: { ...process.env, DISPLAY: name,
                XAUTHORITY: auth }, timeout: 5000, encoding: 'utf8' });
            if (r.status !== 0) console.error(`xdotool: ${r.stderr || r.error}`);
            await sleep(extra - 1000);
        }
        if (row.leave) await leaveWindow(readFileSync(display, 'utf8').trim().split(' '), extra);
        const load = loadavg();
        const before = tree(child.pid);
        const t0 = performance.now();
        await sleep(seconds * 1000);
        const after = tree(child.pid);
        const wall = (performance.now() - t0) / 1000;
        const percent = (a, b) => ((b - a) / TICKS / wall) * 100;
        await closed;
        const resultFile = join(dir, 'result.json');
        const result = existsSync(resultFile) ? JSON.parse(readFileSync(resultFile, 'utf8')) : null;
        return { menuMs, load, program: percent(before.program, after.program),
            x: percent(before.x, after.x), anonMb: after.anonMb, names: after.names,
            page: result?.ok ? result.value : { error: result?.error ?? 'no result' } };
    } finally {
        child.kill();
        rmSync(dir, { recursive: true, force: true });
    }
}

// The end of every row's page script: waits for the screen to settle, counts the display frames
// the page gets while the effect falls (a page that cannot keep up gets fewer of them, which the
// CPU figure alone would not show) and, where the program draws the effect itself, the frames
// its layer drew. Counted only while the effect runs anyway: elsewhere the counting would be the
// only thing waking the page.
function measuringScript(seconds, extra) {
    return `
        let frames = 0;
        await new Promise((r) => setTimeout(r, ${SETTLE_MS + extra}));
        const host = window.__gridlarkHost;
        const layer = async () => {
            if (!host || host.effects !== true) return null;
            try {
                return JSON.parse(JSON.stringify(await host.invoke('plugin:fx|stats', {})));
            } catch (e) {
                return null;
            }
        };
        const t0 = performance.now();
        const layer0 = await layer();
        const falling = !document.getElementById('om-fx')?.classList.contains('off');
        const count = () => { frames++; requestAnimationFrame(count); };
        if (falling) requestAnimationFrame(count);
        await new Promise((r) => setTimeout(r, ${seconds * 1000}));
        const layer1 = await layer();
        const wall = (performance.now() - t0) / 1000;
        const fps = falling ? frames / wall : null;
        const hostFps = layer0 && layer1 ? (layer1.frames - layer0.frames) / wall : null;
        await new Promise((r) => setTimeout(r, 2500));
        return { fps, hostFps, layer: layer1,
                 fx: document.getElementById('om-fx')?.className ?? 'none',
                 reduce: matchMedia('(prefers-reduced-motion: reduce)').matches,
                 screen: document.getElementById('ui').className, seen };`;
}

// Another window on the display takes the focus, and the pointer leaves the program's window;
// then nothing touches it for `ms`.
async function leaveWindow([name, auth], ms) {
    const env = { ...process.env, DISPLAY: name, XAUTHORITY: auth };
    const other = spawn('xmessage', ['-geometry', '200x60+1070+960', 'elsewhere'],
        { env, stdio: 'ignore' });
    const id = spawnSync('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^xmessage$'],
        { env, timeout: 5000, encoding: 'utf8' }).stdout.trim().split('\n')[0];
    spawnSync('xdotool', ['mousemove', '1270', '1015', 'windowfocus', '--sync', id],
        { env, timeout: 5000 });
    other.unref();
    await sleep(ms - 1000);
}

// All processes from `root` down, `root` included, and the X server apart.
function chromiumTree(root, xPid) {
    const all = processes();
    const inside = descendants(root, all);
    const mine = all.filter((p) => inside.has(p.pid));
    const x = all.filter((p) => p.pid === xPid || p.ppid === xPid && p.comm === 'Xvfb');
    const sum = (list, f) => list.reduce((t, p) => t + p[f], 0);
    return { x: sum(x, 'ticks'), program: sum(mine, 'ticks'), anonMb: sum(mine, 'anonKb') / 1024,
        names: mine.map((p) => p.comm).sort() };
}

// The same row in a Debian Chromium window (headed, under its own Xvfb, at the program's
// window size), the built page served locally, the same steps run in the page.
async function measureChromium(dist, row, seconds) {
    if (row.minimize) return null;
    const dir = mkdtempSync(join(tmpdir(), 'gridlark-idle-chromium-'));
    const display = join(dir, 'display');
    writeFileSync(display, '');
    const xvfb = spawn('xvfb-run', ['-a', '-s', '-screen 0 1280x1024x24', 'sh', '-c',
        `echo "$DISPLAY $XAUTHORITY" > '${display}'; exec sleep 100000`],
    { stdio: 'ignore', detached: true });
    const { server, url } = await startServer({ dir: dist });
    let browser = null;
    try {
        let name = '', auth = '';
        for (let i = 0; i < 50 && !name; i++) {
            await sleep(100);
            [name, auth] = readFileSync(display, 'utf8').trim().split(' ');
        }
        const xPid = processes().find((p) => p.comm === 'Xvfb' &&
            readFileSync(`/proc/${p.pid}/cmdline`, 'utf8').includes(name))?.pid;
        const args = ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
            '--disable-component-update', '--no-first-run',
            `--window-size=${WINDOW.width},${WINDOW.height}`, '--window-position=0,0',
            // The page's audio starts from the script's taps, as in the program.
            '--autoplay-policy=no-user-gesture-required'];
        if (row.still) args.push('--force-prefers-reduced-motion');
        browser = await chromium.launchPersistentContext(join(dir, 'profile'), {
            executablePath: '/usr/bin/chromium', headless: false, args, viewport: null,
            env: { ...process.env, DISPLAY: name, XAUTHORITY: auth },
        });
        const page = browser.pages()[0] ?? await browser.newPage();
        await page.goto(new URL("index.html", url).href);
        const menuAt = Date.now();
        await page.waitForFunction(() => document.querySelector('#ui [data-act="classic"]'), null,
            { timeout: 30000 });
        const menuMs = Date.now() - menuAt;
        // Chromium's first process (its profile folder on the command line, a parent that is
        // not one of its own): the root of its tree.
        const chromiums = processes().filter((p) => {
            try {
                return readFileSync(`/proc/${p.pid}/cmdline`, 'utf8').includes(join(dir, 'profile'));
            } catch {
                return false;
            }
        });
        const pid = chromiums.find((p) => !chromiums.some((q) => q.pid === p.ppid))?.pid;
        if (!pid) throw new Error('no Chromium process');
        const extra = row.leave ? IDLE_MINUTES * 60000 : 0;
        const script = `(async () => {
            const seen = [];
            document.addEventListener('visibilitychange', () => seen.push(document.visibilityState));
            ${TAKE_GIFT}
            ${row.fxOff ? FX_OFF : ''}
            ${row.musicOff ? MUSIC_OFF : ''}
            ${SCREEN[row.screen]}
            ${measuringScript(seconds, extra)}
        })()`;
        const result = page.evaluate(script);
        await sleep(SETTLE_MS);
        if (row.leave) await leaveWindow([name, auth], extra);
        const load = loadavg();
        const before = chromiumTree(pid, xPid);
        const t0 = performance.now();
        await sleep(seconds * 1000);
        const after = chromiumTree(pid, xPid);
        const wall = (performance.now() - t0) / 1000;
        const percent = (a, b) => ((b - a) / TICKS / wall) * 100;
        const value = await result.catch((e) => ({ error: e.message }));
        return { menuMs, load, program: percent(before.program, after.program),
            x: percent(before.x, after.x), anonMb: after.anonMb, names: after.names, page: value };
    } finally {
        if (browser) await browser.close().catch(() => {});
        server.close();
        // The whole group: xvfb-run, its X server and the placeholder it runs.
        try {
            process.kill(-xvfb.pid, 'SIGTERM');
        } catch {
            // already gone
        }
        rmSync(dir, { recursive: true, force: true });
    }
}

const median = (list) => {
    const s = [...list].sort((a, b) => a - b);
    return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function main() {
    const args = parseArgs(process.argv.slice(2));
    const rows = (process.env.ROWS ?? Object.keys(ROWS).join(',')).split(',');
    const results = new Map(args.hosts.map((h) => [h, { menuMs: [], rows: {} }]));
    console.log(`idle_cpu: ${args.rounds} round(s), ${args.seconds} s windows, load ${loadavg()}`);
    for (let round = 1; round <= args.rounds; round++) {
        for (const name of rows) {
            for (const host of args.hosts) {
                // The test hooks' first page script (waiting for the menu) fails now and then
                // in a program that composites on the CPU: such a start is tried once more.
                const measureOnce = () => (host === CHROMIUM ?
                    measureChromium(args.dist, ROWS[name], args.seconds) :
                    measure(host, ROWS[name], args.seconds));
                let r = await measureOnce();
                if (r === null) continue;  // not a row for this program
                if (r.page.error && r.anonMb === 0) {
                    console.log(`round ${round} ${name}: ${host} failed (${r.page.error}), again`);
                    r = await measureOnce();
                }
                const entry = results.get(host);
                entry.menuMs.push(r.menuMs);
                (entry.rows[name] ??= []).push(r);
                const page = r.page.error ? `page error: ${r.page.error}` :
                    (r.page.fps === null ? '' : `${r.page.fps.toFixed(1)} frames/s, `) +
                    (r.page.hostFps == null ? '' :
                        `layer ${r.page.hostFps.toFixed(1)} frames/s` +
                        `${r.page.layer?.resting ? ' (resting)' : ''}, `) +
                    `fx "${r.page.fx}"${r.page.reduce ? ' reduced motion' : ''}` +
                    (r.page.seen.length ? `, visibility ${r.page.seen.join('→')}` : '');
                console.log(`round ${round} ${name.padEnd(12)} ${host}: ` +
                    `${r.program.toFixed(1)} % of a core (X ${r.x.toFixed(1)} %), ` +
                    `${r.anonMb.toFixed(0)} MB anon, menu after ${r.menuMs} ms; ` +
                    `load ${r.load}; ${page}`);
            }
        }
    }
    console.log(`\nmedians over ${args.rounds} round(s), ${args.seconds} s windows ` +
        `(% of one core, program and WebKit processes; X server apart):`);
    for (const [host, entry] of results) {
        console.log(host);
        for (const [name, runs] of Object.entries(entry.rows)) {
            console.log(`  ${name.padEnd(12)} ${median(runs.map((r) => r.program)).toFixed(1)} %` +
                ` (X ${median(runs.map((r) => r.x)).toFixed(1)} %),` +
                ` ${median(runs.map((r) => r.anonMb)).toFixed(0)} MB anon` +
                (runs.some((r) => r.page.fps) ?
                    `, ${median(runs.map((r) => r.page.fps ?? 0)).toFixed(0)}` +
                    ' display frames/s' : '') +
                (runs.some((r) => r.page.hostFps != null) ?
                    `, layer ${median(runs.map((r) => r.page.hostFps ?? 0)).toFixed(0)} frames/s` : ''));
        }
        console.log(`  start to menu: median ${median(entry.menuMs)} ms over ${entry.menuMs.length}` +
            ` starts (min ${Math.min(...entry.menuMs)}, max ${Math.max(...entry.menuMs)})`);
    }
}

// Run as a program; the soak borrows tree() without running the measurement.
if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
    main().catch((err) => {
        console.error(`idle_cpu: ${err.message}`);
        process.exitCode = 1;
    });
}
