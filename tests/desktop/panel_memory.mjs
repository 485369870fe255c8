// What drawing the panels again and again leaves behind in the desktop program (a build with
// the test hooks): the page opens a panel, switches through its tabs and closes it, `ROUNDS`
// times, then rests. Printed: the anonymous resident memory of the web process (and of the
// whole program) at rest before the loop and at rest after it, and the growth per round.
// A measurement, not a check: it asserts nothing.
//
// Usage: PANEL=shop ROUNDS=40 node tests/desktop/panel_memory.mjs build/desktop/gridlark
// PANEL is shop (its four tabs), daily or season.

import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { tree } from './idle_cpu.mjs';

const HOST = resolve(process.argv[2] ?? 'build/desktop/gridlark');
const PANEL = process.env.PANEL ?? 'shop';
const ROUNDS = Number(process.env.ROUNDS ?? 40);
const REST_MS = 30000;   // at rest before the loop: the base is the lowest sample of its second half
const AFTER_MS = 60000;  // at rest after the loop: the end is the lowest sample of its second half
const SAMPLE_MS = 3000;

const PAGE = `
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const click = (sel) => { const b = document.querySelector(sel); if (b && !b.disabled) b.click(); return Boolean(b); };
const tabs = ${JSON.stringify(PANEL)} === 'shop' ? ['looks', 'season', 'fx', 'key'] : [];
await sleep(3000);
click('#om.om-open .om-x');
await sleep(300);
const round = async () => {
    click('#ui [data-om="${PANEL}"]');
    await sleep(300);
    for (const tab of tabs) {
        click('#om.om-open [data-om="tab"][data-arg="' + tab + '"]');
        await sleep(200);
    }
    click('#om.om-open .om-x');
    await sleep(200);
};
// A few rounds first, so caches filled once do not count as growth.
for (let i = 0; i < 3; i++) await round();
window.__restStarted = performance.now();
await sleep(${REST_MS});
const loopAt = performance.now();
for (let i = 0; i < ${ROUNDS}; i++) await round();
const loopMs = performance.now() - loopAt;
await sleep(${AFTER_MS});
return { loopMs, elements: document.getElementsByTagName('*').length,
    canvases: document.getElementsByTagName('canvas').length };
`;

async function main() {
    if (!existsSync(HOST)) throw new Error(`no desktop program at ${HOST} (make desktop)`);
    if (!['shop', 'daily', 'season'].includes(PANEL)) throw new Error(`PANEL must be shop, daily or season: ${PANEL}`);
    if (!(ROUNDS > 0)) throw new Error(`ROUNDS must be a positive number: ${ROUNDS}`);
    const dir = mkdtempSync(join(tmpdir(), 'gridlark-panels-'));
    mkdirSync(join(dir, 'config', 'gtk-3.0'), { recursive: true });
    const files = { script: join(dir, 'script.js'), result: join(dir, 'result.json') };
    writeFileSync(files.script, PAGE);
    const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1920x1200x24', HOST], {
        env: { ...process.env, XDG_CONFIG_HOME: join(dir, 'config'),
            GRIDLARK_TEST_DATA_DIR: join(dir, 'data'), GRIDLARK_TEST_QUERY: 'debug',
            GRIDLARK_TEST_SCRIPT: files.script, GRIDLARK_TEST_RESULT: files.result,
            GRIDLARK_TEST_OPENED: join(dir, 'opened.txt') },
        stdio: ['ignore', 'ignore', 'ignore'],
    });
    let exited = false;
    const closed = new Promise((done) => child.on('close', (code) => { exited = true; done(code); }));
    const started = Date.now();
    const samples = [];
    while (!exited) {
        await Promise.race([closed, new Promise((r) => setTimeout(r, SAMPLE_MS))]);
        if (exited) break;
        const t = tree(child.pid);
        if (t.anonMb > 0) samples.push({ at: Date.now() - started, all: t.anonMb, web: t.anonByName.WebKitWebProces ?? 0 });
    }
    await closed;
    const result = existsSync(files.result) ? JSON.parse(readFileSync(files.result, 'utf8')) : null;
    rmSync(dir, { recursive: true, force: true });
    if (!result?.ok) throw new Error('the page script did not finish');
    const end = samples[samples.length - 1].at;
    // The loop began when the rest before it ended: the program's start, the page's first
    // rounds and the rest come before; the loop's time is known from the page.
    const loopEnd = end - AFTER_MS;
    const loopStart = loopEnd - result.value.loopMs;
    const low = (from, to) => samples.filter((s) => s.at >= from && s.at <= to)
        .reduce((a, b) => (b.web < a.web ? b : a), { web: Infinity, all: Infinity });
    const base = low(loopStart - REST_MS / 2, loopStart);
    const after = low(end - AFTER_MS / 2, end);
    const mb = (n) => n.toFixed(1);
    console.log(`${PANEL} × ${ROUNDS} (loop ${(result.value.loopMs / 1000).toFixed(0)} s): web process ` +
        `${mb(base.web)} → ${mb(after.web)} MB anonymous (${mb((after.web - base.web) / ROUNDS)} MB a round), ` +
        `program ${mb(base.all)} → ${mb(after.all)} MB; page at the end: ${result.value.elements} ` +
        `elements, ${result.value.canvases} canvases`);
}

main().catch((e) => {
    console.error(e.message);
    process.exit(1);
});
