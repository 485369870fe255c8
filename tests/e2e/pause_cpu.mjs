// What the pause screen costs a Chromium window while the season's effect falls over it: the
// built page in Debian's Chromium, a window of 1100 × 800 on a virtual display (run it under
// xvfb-run), with the developer clock in winter; CPU time of the browser's processes over a
// fixed window, and the display frames the page got. Several pages are taken in turn, round
// after round, so that each sees the same load of the machine. A benchmark: it asserts nothing.
//
// Usage: xvfb-run -a -s '-screen 0 1920x1200x24' node tests/e2e/pause_cpu.mjs DIST [DIST...]
//   ROUNDS=3 SECONDS=10 ROWS=pause,board (environment)

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { chromium } from 'playwright-core';

import { startServer } from '../../scripts/serve.mjs';
import { CHROMIUM, DESKTOP } from './support.mjs';
import { descendants, processes } from '../desktop/idle_cpu.mjs';

const TICKS = 100;  // clock ticks per second of /proc/<pid>/stat
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const SECONDS = Number(process.env.SECONDS ?? 10);
const ROWS = (process.env.ROWS ?? 'pause,board').split(',');
const SETTLE_MS = 3000;

// CPU ticks of the descendants of `root` (here: the browser this script started).
function treeTicks(root) {
    const all = processes();
    const inside = descendants(root, all);
    return all.filter((p) => inside.has(p.pid) && p.pid !== root).reduce((s, p) => s + p.ticks, 0);
}

async function measure(dist, row) {
    const { server, url } = await startServer({ dir: dist, port: 0 });
    const browser = await chromium.launch({ executablePath: CHROMIUM, headless: false,
        args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
            '--disable-component-update', '--no-first-run', `--window-size=${DESKTOP.width},${DESKTOP.height}`] });
    try {
        const page = await browser.newPage({ viewport: DESKTOP });
        await page.goto(`${url}?debug&season=winter`);
        await page.locator('#ui.menu-bg .screen.menu').waitFor();
        await page.locator('#ui [data-act="classic"]').click();
        await page.locator('#hud:not(.hidden)').waitFor();
        if (row === 'pause') {
            await page.waitForTimeout(300);
            await page.locator('#hud [data-act="pause"]').click();
            await page.locator('#ui.modal').waitFor();
        }
        await page.waitForTimeout(SETTLE_MS);
        await page.evaluate(() => {
            window.__frames = 0;
            const count = () => { window.__frames++; requestAnimationFrame(count); };
            requestAnimationFrame(count);
        });
        const pid = process.pid;
        const t0 = treeTicks(pid);
        const started = Date.now();
        await page.waitForTimeout(SECONDS * 1000);
        const used = (treeTicks(pid) - t0) / TICKS;
        const seconds = (Date.now() - started) / 1000;
        const frames = await page.evaluate(() => window.__frames);
        return { cpu: (100 * used) / seconds, fps: frames / seconds };
    } finally {
        await browser.close();
        await new Promise((done) => server.close(done));
    }
}

const dists = process.argv.slice(2).map((d) => resolve(d));
if (!dists.length) throw new Error('usage: node tests/e2e/pause_cpu.mjs DIST [DIST...]');
const results = new Map();
for (let round = 1; round <= ROUNDS; round++) {
    for (const row of ROWS) {
        for (const dist of dists) {
            const r = await measure(dist, row);
            const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
            console.log(`round ${round} ${row.padEnd(6)} ${dist}: ${r.cpu.toFixed(1)} % of a core ` +
                `at ${r.fps.toFixed(0)} frames/s; load ${load}`);
            const key = `${row} ${dist}`;
            results.set(key, [...(results.get(key) ?? []), r]);
        }
    }
}
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
console.log(`\nmedians over ${ROUNDS} round(s), ${SECONDS} s windows (% of one core, Chromium's processes):`);
for (const [key, list] of results) {
    console.log(`  ${key}: ${median(list.map((r) => r.cpu)).toFixed(1)} % at ` +
        `${median(list.map((r) => r.fps)).toFixed(0)} frames/s`);
}
