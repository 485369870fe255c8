// A long session in the real desktop program (a build with the test hooks), as a player who
// keeps it open plays it: Classic, Adventure and Daily runs played by the auto-player a move at
// a time, every panel and shop tab opened and closed, the daily gift and season rewards taken,
// the game's own screens visited, and the window resized between small and large now and then.
// The season's effect falls all along (animations on).
//
// At the end it checks: the web view's process never died (the page script ran to its end and
// the WebKitWebProcess kept its process id), every finished run was booked once (the games
// counter grew by exactly the runs that ended), the memory the process tree keeps (anonymous
// resident memory, summed; the low point of a window of samples, see retained()) grew by less
// than 20 % after the first 5 minutes (or the first third of a shorter soak), and the page
// reported no error. Exit status 1 when a check fails.
//
// Usage: SOAK_MINUTES=30 GRIDLARK_HOST=build/desktop/gridlark node tests/desktop/soak.mjs
// Needs xdotool for the resizes (without it the window keeps its size, said in the output).

import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

import { tree } from './idle_cpu.mjs';

const HOST = resolve(process.env.GRIDLARK_HOST ?? 'build/desktop/gridlark');
const MINUTES = Number(process.env.SOAK_MINUTES ?? 30);
const SAMPLE_MS = 15000;
const SIZES = [[360, 520], [1100, 800], [1600, 1000], [700, 900]];

// The page's part: runs until the deadline and answers with what it did and saw.
const PAGE = (minutes) => `
const deadline = performance.now() + ${minutes} * 60000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const errors = [];
window.addEventListener('error', (e) => errors.push(String(e.message)));
window.addEventListener('unhandledrejection', (e) => errors.push('rejection: ' + String(e.reason)));
const G = window.gridlark, OM = window.__om;
const click = (sel) => { const b = document.querySelector(sel); if (b && !b.disabled) b.click(); return Boolean(b); };
const toMenu = async () => {
    for (let i = 0; i < 4 && !document.querySelector('#ui .screen.menu'); i++) {
        click('#om.om-open .om-x');
        if (!click('#ui [data-act="menu"]')) click('#hud [data-act="pause"]');
        await sleep(300);
    }
};
const gamesAtStart = G.save.games;
// What the page itself holds, counted at the start and the end: elements in the document and
// the game's WebAssembly memory (64 KiB pages; it only ever grows).
const held = () => ({ elements: document.getElementsByTagName('*').length,
    wasmPages: typeof wasmMemory === 'object' ? wasmMemory.buffer.byteLength / 65536 : null });
const heldAtStart = held();
const done = { classic: 0, adventure: 0, daily: 0 };
let finished = 0, rounds = 0, panels = 0, claims = 0, gifts = 0;
const modes = ['classic', 'adventure', 'daily'];
while (performance.now() < deadline) {
    const mode = modes[rounds % 3];
    rounds++;
    await toMenu();
    // A run, played a move at a time by the auto-player, ended by it or given up.
    G.start(mode, mode === 'adventure' ? (rounds % 12) : undefined);
    await sleep(600);
    if (G.game && !G.ended) {
        for (let m = 0; m < 40 && G.game && !G.ended && performance.now() < deadline; m++) {
            G.botPlay(1);
            await sleep(150);
        }
        if (!G.ended) {
            click('#hud [data-act="pause"]');
            await sleep(400);
            G.finish();
        }
        if (G.ended) { finished++; done[mode]++; }
        await sleep(1200);
    }
    await toMenu();
    // Every panel, every shop tab, the gift and the rewards.
    for (const panel of ['daily', 'season', 'shop']) {
        click('#ui [data-om="' + panel + '"]');
        await sleep(500);
        if (panel === 'daily' && click('#om.om-open [data-om="take-daily"]')) gifts++;
        if (panel === 'season' && click('#om.om-open [data-om="claim-all"]')) claims++;
        if (panel === 'season' && click('#om.om-open [data-om="claim"]')) claims++;
        if (panel === 'shop') {
            for (const tab of ['looks', 'season', 'fx', 'key']) {
                click('#om.om-open [data-om="tab"][data-arg="' + tab + '"]');
                await sleep(400);
            }
        }
        click('#om.om-open .om-x');
        panels++;
        await sleep(300);
    }
    // The game's own screens.
    for (const screen of ['levels', 'themes', 'settings', 'how']) {
        click('#ui [data-act="' + screen + '"]');
        await sleep(400);
        await toMenu();
    }
    await sleep(500);
}
await toMenu();
return { rounds, finished, done, booked: G.save.games - gamesAtStart, panels, claims, gifts, errors,
    held: { start: heldAtStart, end: held() } };
`;

// The web process's JavaScript heap is collected now and then, so the samples saw up and down
// by tens of MB: one sample compared with another says more about where each fell between
// collections than about what stays. What the program keeps is the floor under the saw: the
// lowest sample of a window a few minutes long holds at least one trough. So the memory check
// compares the low point of the first window after the early minutes (the caches filled, the
// page's screens all drawn once) with the low point of the last window. Windows are 3 minutes
// (12 samples), or a third of the measured stretch of a short soak; never less than 1 sample.
export function retained(samples, baseAfter, windowMs = 180000) {
    const measured = samples.filter((s) => s.at >= baseAfter);
    if (measured.length === 0) return null;
    const span = measured[measured.length - 1].at - measured[0].at;
    const width = Math.min(windowMs, span / 3);
    const low = (list) => list.reduce((a, b) => (b.anonMb < a.anonMb ? b : a));
    const first = measured.filter((s) => s.at <= measured[0].at + width);
    const endAt = measured[measured.length - 1].at;
    const last = measured.filter((s) => s.at >= endAt - width);
    const base = low(first), end = low(last);
    return { base, end, growth: (end.anonMb - base.anonMb) / base.anonMb };
}

function webProcesses(root) {
    const out = spawnSync('ps', ['-e', '-o', 'pid=,ppid=,comm='], { encoding: 'utf8' }).stdout;
    const rows = out.trim().split('\n').map((l) => l.trim().split(/\s+/));
    const inside = new Set([String(root)]);
    for (let grew = true; grew;) {
        grew = false;
        for (const [pid, ppid] of rows) {
            if (!inside.has(pid) && inside.has(ppid)) { inside.add(pid); grew = true; }
        }
    }
    return rows.filter(([pid, , comm]) => inside.has(pid) && comm.startsWith('WebKitWebProc'))
        .map(([pid]) => Number(pid));
}

async function main() {
    if (!existsSync(HOST)) throw new Error(`no desktop program at ${HOST} (make desktop)`);
    if (!(MINUTES > 0)) throw new Error(`SOAK_MINUTES must be a positive number: ${MINUTES}`);
    const dir = mkdtempSync(join(tmpdir(), 'gridlark-soak-'));
    const files = { script: join(dir, 'script.js'), result: join(dir, 'result.json'),
        display: join(dir, 'display') };
    mkdirSync(join(dir, 'config', 'gtk-3.0'), { recursive: true });
    writeFileSync(files.script, PAGE(MINUTES));
    const canResize = spawnSync('xdotool', ['--version']).status === 0;
    console.log(`soak: ${MINUTES} min of ${HOST}, load ${readFileSync('/proc/loadavg', 'utf8').trim()}` +
        (canResize ? '' : ' (no xdotool: the window keeps its size)'));
    const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1920x1200x24', 'sh', '-c',
        `echo "$DISPLAY $XAUTHORITY" > '${files.display}'; exec "$0"`, HOST], {
        env: { ...process.env, XDG_CONFIG_HOME: join(dir, 'config'),
            GRIDLARK_TEST_DATA_DIR: join(dir, 'data'), GRIDLARK_TEST_QUERY: 'debug',
            GRIDLARK_TEST_SCRIPT: files.script, GRIDLARK_TEST_RESULT: files.result,
            GRIDLARK_TEST_OPENED: join(dir, 'opened.txt') },
        stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    const closed = new Promise((done) => child.on('close', done));
    let exited = false;
    closed.then(() => { exited = true; });

    const started = Date.now();
    const samples = [];
    const webPids = new Set();
    let sizeIndex = 0;
    const baseAfter = Math.min(5, MINUTES / 3) * 60000;
    while (!exited) {
        await Promise.race([closed, new Promise((r) => setTimeout(r, SAMPLE_MS))]);
        if (exited) break;
        const t = tree(child.pid);
        for (const pid of webProcesses(child.pid)) webPids.add(pid);
        // A sample taken as the program was ending would read an empty tree.
        if (t.anonMb > 0) samples.push({ at: Date.now() - started, anonMb: t.anonMb, byName: t.anonByName });
        if (canResize && existsSync(files.display) && samples.length % 2 === 0) {
            const [name, auth] = readFileSync(files.display, 'utf8').trim().split(' ');
            const [w, h] = SIZES[sizeIndex++ % SIZES.length];
            spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^gridlark$', 'windowsize', String(w), String(h)],
                { env: { ...process.env, DISPLAY: name, XAUTHORITY: auth }, timeout: 5000 });
        }
        if (Date.now() - started > (MINUTES + 3) * 60000) {
            child.kill();
            break;
        }
    }
    const code = await closed;
    const result = existsSync(files.result) ? JSON.parse(readFileSync(files.result, 'utf8')) : null;
    rmSync(dir, { recursive: true, force: true });

    const kept = retained(samples, baseAfter);
    const peak = Math.max(...samples.map((s) => s.anonMb));
    const growth = kept ? kept.growth : NaN;
    const at = (s) => `${(s.at / 60000).toFixed(1)} min`;
    const value = result?.ok ? result.value : null;
    const checks = [
        ['the program ended normally', code === 0, `exit status ${code}`],
        ['the web process never died', Boolean(value) && webPids.size === 1 &&
            !/web view's process ended|ran out of memory/.test(stderr),
            `web process ids ${[...webPids].join(', ')}; page script ${result?.ok ? 'finished' :
                `failed: ${result?.error ?? 'no result'}`}`],
        ['every finished run booked once', Boolean(value) && value.booked === value.finished,
            value ? `${value.finished} runs ended (${JSON.stringify(value.done)}), ` +
                `games counter +${value.booked}` : 'no page result'],
        ['memory kept grew < 20 % after the start', growth < 0.2,
            kept ? `low point ${kept.base.anonMb.toFixed(0)} MB (at ${at(kept.base)}) → low point ` +
                `${kept.end.anonMb.toFixed(0)} MB of the last window (at ${at(kept.end)}): ` +
                `${(growth * 100).toFixed(1)} %; last sample ` +
                `${samples[samples.length - 1].anonMb.toFixed(0)} MB, peak ${peak.toFixed(0)} MB`
                : `no samples after ${(baseAfter / 60000).toFixed(1)} min`],
        ['no page error', Boolean(value) && value.errors.length === 0,
            value ? (value.errors.slice(0, 5).join(' | ') || 'none') : 'no page result'],
    ];
    if (value) {
        console.log(`soak: ${value.rounds} rounds, ${value.panels} panels, ${value.gifts} gifts, ` +
            `${value.claims} reward claims`);
    }
    if (value?.held) {
        const { start, end } = value.held;
        console.log(`soak: page elements ${start.elements} → ${end.elements}, ` +
            `WebAssembly memory ${start.wasmPages} → ${end.wasmPages} pages of 64 KiB`);
    }
    console.log(`soak: memory samples (MB): ${samples.map((s) => s.anonMb.toFixed(0)).join(' ')}`);
    // Each process's lowest and highest sample and its last, for telling which one grows.
    const names = [...new Set(samples.flatMap((s) => Object.keys(s.byName)))].sort();
    for (const name of names) {
        const mbs = samples.map((s) => s.byName[name]).filter((mb) => mb !== undefined);
        console.log(`soak: ${name}: low ${Math.min(...mbs).toFixed(0)} MB, high ` +
            `${Math.max(...mbs).toFixed(0)} MB, last ${mbs[mbs.length - 1].toFixed(0)} MB; ` +
            `each minute: ${mbs.filter((_, i) => i % 4 === 3).map((mb) => mb.toFixed(0)).join(' ')}`);
    }
    let failed = false;
    for (const [what, ok, detail] of checks) {
        console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}: ${detail}`);
        failed ||= !ok;
    }
    if (failed) console.log(`program output:\n${stderr.slice(-4000)}`);
    process.exitCode = failed ? 1 : 0;
}

// Run as a program; its tests borrow retained() without starting a soak.
if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
    main().catch((err) => {
        console.error(`soak: ${err.message}`);
        process.exitCode = 1;
    });
}
