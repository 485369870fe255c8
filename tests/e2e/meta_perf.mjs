// Measures the meta layer in the built page (headless Chromium) and prints the figures; it
// asserts nothing:
//   - script time to build and show each panel (daily, season, each shop tab): the open call
//     and the paint pass that follows it, mean over several openings,
//   - the paint pass alone over the shop's looks tab (every card canvas drawn once), and a
//     second pass over the same cards (nothing left to draw),
//   - script time per display frame on the main menu with the hub running,
//   - the Brotli-compressed size of the page's code and of its two style sheets.
// Script time comes from the DevTools protocol's Performance.getMetrics (ScriptDuration).
//
// Usage: node tests/e2e/meta_perf.mjs   (the built page in build/wasm/dist, or GRIDLARK_DIST)

import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

import { startServer } from '../../scripts/serve.mjs';
import { DESKTOP, DIST, frames, launchBrowser, perFrame, waitForMenu } from './support.mjs';

const OPENINGS = 20;
const IDLE_FRAMES = 240;

// Opens a panel (and a shop tab) and closes it again, `OPENINGS` times; the script time of the
// openings alone, measured in the page around the open call and the change observer's paint
// pass that runs right after it.
async function measurePanel(page, panel, tab) {
    return page.evaluate(async ([name, shopTab, n]) => {
        const om = window.__om;
        let build = 0;
        let paint = 0;
        let canvases = 0;
        for (let i = 0; i < n; i++) {
            if (shopTab) om.onClick('tab', shopTab);
            om.close();
            const t0 = performance.now();
            om.open(name);
            const t1 = performance.now();
            // The document's change observer runs its paint pass in a microtask queued by the
            // first change of the open call; this one is queued after it.
            await new Promise((done) => queueMicrotask(done));
            const t2 = performance.now();
            build += t1 - t0;
            paint += t2 - t1;
            canvases = document.querySelectorAll('#om canvas[data-done]').length;
            await new Promise((done) => requestAnimationFrame(() => done()));
        }
        om.close();
        return { build: build / n, paint: paint / n, canvases };
    }, [panel, tab, OPENINGS]);
}

// A paint pass with nothing to draw: every canvas of the open shop is already marked done.
async function measureIdlePaint(page) {
    return page.evaluate(() => {
        const om = window.__om;
        om.onClick('tab', 'looks');
        const n = 200;
        const t0 = performance.now();
        for (let i = 0; i < n; i++) om.paint();
        const ms = (performance.now() - t0) / n;
        om.close();
        return ms;
    });
}

function brotli(bytes) {
    return brotliCompressSync(bytes, {
        params: {
            [constants.BROTLI_PARAM_QUALITY]: 11,
            [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
        },
    }).length;
}

function sizes(pattern) {
    return readdirSync(DIST).filter((f) => pattern.test(f)).map((f) => {
        const bytes = readFileSync(join(DIST, f));
        return { file: f, raw: bytes.length, brotli: brotli(bytes) };
    });
}

const kb = (n) => `${(n / 1024).toFixed(1)} KiB (${n} B)`;
const ms = (n) => `${n.toFixed(3)} ms`;
const row = (label, value, note = '') => console.log(`${label.padEnd(52)} ${value}  ${note}`);

async function main() {
    const { server, url } = await startServer({ dir: DIST });
    const browser = await launchBrowser();
    try {
        const context = await browser.newContext({ viewport: DESKTOP });
        const page = await context.newPage();
        const cdp = await context.newCDPSession(page);
        await cdp.send('Performance.enable');
        // Winter, with the stored copy of a player who owns a few looks.
        await page.goto(`${url}?debug&season=winter`);
        await waitForMenu(page);
        await frames(page, 30);

        const menu = await perFrame(cdp, page, IDLE_FRAMES);
        row('script per frame, 1100x800, main menu with the hub', ms(menu.script),
            `at ${menu.fps.toFixed(0)} frames/s`);

        // Warm-up: the first openings also compile the code they run.
        for (const p of ['daily', 'season', 'shop']) await measurePanel(page, p);
        for (const [panel, tab] of [['daily'], ['season'], ['shop', 'looks'],
            ['shop', 'season'], ['shop', 'fx'], ['shop', 'key']]) {
            const m = await measurePanel(page, panel, tab);
            row(`open ${panel}${tab ? ` (${tab})` : ''}: build + paint`,
                `${ms(m.build)} + ${ms(m.paint)}`,
                `(${m.canvases} canvases; mean of ${OPENINGS})`);
        }
        row('paint pass with every canvas already drawn', ms(await measureIdlePaint(page)));

        await page.evaluate(() => window.__om.open('daily'));
        const open = await perFrame(cdp, page, IDLE_FRAMES);
        row('script per frame, main menu under the daily panel', ms(open.script),
            `at ${open.fps.toFixed(0)} frames/s`);
        await context.close();

        const code = sizes(/^gridlark\.[0-9a-f]{8}\.(js|wasm)$/);
        for (const f of code) row(`  ${f.file}`, `${kb(f.raw)} raw, ${kb(f.brotli)} Brotli`);
        row('page code (module + loader), Brotli', kb(code.reduce((s, f) => s + f.brotli, 0)));
        const css = sizes(/^(style|meta)\.[0-9a-f]{8}\.css$/);
        for (const f of css) row(`  ${f.file}`, `${kb(f.raw)} raw, ${kb(f.brotli)} Brotli`);
    } finally {
        await browser.close();
        server.close();
    }
}

main().catch((err) => {
    console.error(`meta perf: ${err.message}`);
    process.exitCode = 1;
});
