// Measures what the desktop program costs while nothing moves, and how long it takes to show
// its main menu (it asserts nothing). For each program given, and for each still screen below
// (the main menu, the pause screen over a run, a run's board with nothing moving),
// the program runs under xvfb-run with a fresh data folder; once the screen has settled, the
// CPU time of the program's processes (the program and its WebKit processes; the X server is
// shown apart) is read from /proc over a fixed window. Programs are taken in turn, round after
// round, so that each sees the same load of the machine.
//
// Usage: node tests/desktop/idle_cpu.mjs [--rounds N] [--seconds S] HOST [HOST...]
//   HOST  a desktop program built with the test hooks (make desktop: build/desktop/gridlark)
//   SCREENS=menu,board  (environment) only these screens

import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const TICKS = 100; // clock ticks per second of /proc/<pid>/stat (USER_HZ)
const SETTLE_MS = 4500; // the daily gift, the first-run hint toast, the tray's slide-in
// The still screens. A tap starts the page's audio, and with it the tune (music is on in a
// fresh save), so the board is also measured with the music switched off in the settings, and
// with no audio at all (as on a machine without sound, or before the player's first tap).
const tap = "const tap = (s) => document.querySelector(s).click();";
const SCREENS = {
    menu: '',
    pause: `${tap} tap('#ui [data-act="classic"]');
            await new Promise((r) => setTimeout(r, 100));
            tap('#hud [data-act="pause"]');`,
    board: `${tap} tap('#ui [data-act="classic"]');`,
    'board-music-off': `${tap} tap('#ui [data-act="settings"]');
            tap('#ui [data-act="toggle"][data-arg="music"]'); tap('#ui [data-act="menu"]');
            tap('#ui [data-act="classic"]');`,
    'board-no-audio': `${tap} window.AudioContext = undefined; window.webkitAudioContext = undefined;
            tap('#ui [data-act="classic"]');`,
};

function parseArgs(argv) {
    const args = { rounds: 2, seconds: 10, hosts: [] };
    for (let i = 0; i < argv.length; i++) {
        if (argv[i] === '--rounds') args.rounds = Number(argv[++i]);
        else if (argv[i] === '--seconds') args.seconds = Number(argv[++i]);
        else args.hosts.push(resolve(argv[i]));
    }
    if (!args.hosts.length || !(args.rounds > 0) || !(args.seconds > 0)) {
        throw new Error('usage: node tests/desktop/idle_cpu.mjs [--rounds N] [--seconds S] HOST...');
    }
    return args;
}

// Every process as { pid, ppid, comm, ticks } (user + system time so far).
function processes() {
    const out = [];
    for (const name of readdirSync('/proc')) {
        if (!/^\d+$/.test(name)) continue;
        try {
            const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
            const close = stat.lastIndexOf(')');
            const comm = stat.slice(stat.indexOf('(') + 1, close);
            const fields = stat.slice(close + 2).split(' ');
            out.push({ pid: Number(name), ppid: Number(fields[1]), comm,
                ticks: Number(fields[11]) + Number(fields[12]) });
        } catch {
            // the process ended while being read
        }
    }
    return out;
}

// The descendants of `root`, split into the X server and the program's own processes.
function tree(root) {
    const all = processes();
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
    const mine = all.filter((p) => inside.has(p.pid) && p.pid !== root);
    const sum = (list) => list.reduce((s, p) => s + p.ticks, 0);
    const x = mine.filter((p) => p.comm === 'Xvfb');
    const program = mine.filter((p) => p.comm.startsWith('gridlark') || p.comm.startsWith('WebKit'));
    return { x: sum(x), program: sum(program), names: program.map((p) => p.comm).sort() };
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

async function measure(host, screen, seconds) {
    const dir = mkdtempSync(join(tmpdir(), 'gridlark-idle-'));
    const script = join(dir, 'script.js');
    // A new player's daily gift opens by itself 1900 ms after start: it is closed first.
    writeFileSync(script, `
        await new Promise((r) => setTimeout(r, Math.max(0, 2600 - performance.now())));
        document.querySelector('#om.om-open .om-x')?.click();
        ${SCREENS[screen]}
        await new Promise((r) => setTimeout(r, ${SETTLE_MS + seconds * 1000 + 1500}));
        return true;`);
    const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1280x1024x24', host], {
        env: { ...process.env, GRIDLARK_TEST_DATA_DIR: join(dir, 'data'),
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
        const before = tree(child.pid);
        const t0 = performance.now();
        await sleep(seconds * 1000);
        const after = tree(child.pid);
        const wall = (performance.now() - t0) / 1000;
        const percent = (a, b) => ((b - a) / TICKS / wall) * 100;
        await closed;
        return { menuMs, program: percent(before.program, after.program),
            x: percent(before.x, after.x), names: after.names };
    } finally {
        child.kill();
        rmSync(dir, { recursive: true, force: true });
    }
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

async function main() {
    const args = parseArgs(process.argv.slice(2));
    const results = new Map(args.hosts.map((h) => [h, { menuMs: [], screens: {} }]));
    for (let round = 1; round <= args.rounds; round++) {
        for (const screen of (process.env.SCREENS ?? Object.keys(SCREENS).join(',')).split(',')) {
            for (const host of args.hosts) {
                const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
                const r = await measure(host, screen, args.seconds);
                const entry = results.get(host);
                entry.menuMs.push(r.menuMs);
                (entry.screens[screen] ??= []).push(r);
                console.log(`round ${round} ${screen.padEnd(15)} ${host}: program ` +
                    `${r.program.toFixed(1)} % of a core (X server ${r.x.toFixed(1)} %), ` +
                    `menu after ${r.menuMs} ms; load before ${load}; [${r.names.join(' ')}]`);
            }
        }
    }
    console.log(`\nmedians over ${args.rounds} round(s), ${args.seconds} s windows:`);
    for (const [host, entry] of results) {
        const parts = Object.entries(entry.screens).map(([screen, runs]) =>
            `${screen} ${median(runs.map((r) => r.program)).toFixed(1)} %` +
            ` (X ${median(runs.map((r) => r.x)).toFixed(1)} %)`);
        console.log(`${host}\n  ${parts.join(', ')}; start to menu ${median(entry.menuMs)} ms` +
            ` (min ${Math.min(...entry.menuMs)}, max ${Math.max(...entry.menuMs)})`);
    }
}

main().catch((err) => {
    console.error(`idle_cpu: ${err.message}`);
    process.exitCode = 1;
});
