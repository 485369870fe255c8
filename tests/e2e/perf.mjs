// Measures the built page in headless Chromium and prints the figures (it asserts nothing):
//   - script time per display frame at 1100 × 800 with nothing changing, and during the
//     animation that follows the largest line clear found by playing (the board alone: the
//     seasonal effects overlay is off; tests/e2e/fx_perf.mjs measures it),
//   - page start to the interactive main menu with a warm cache,
//   - the Brotli-compressed size of the page's code (WebAssembly module + loader).
// Script time comes from the DevTools protocol's Performance.getMetrics (ScriptDuration),
// as the difference over a counted number of display frames.
//
// Usage: node tests/e2e/perf.mjs   (the built page in build/wasm/dist, or GRIDLARK_DIST)

import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { constants, brotliCompressSync } from 'node:zlib';

import { startServer } from '../../scripts/serve.mjs';
import { DESKTOP, DIST, drag, game, frames, launchBrowser, perFrame, scriptSeconds, waitForMenu } from './support.mjs';

const IDLE_FRAMES = 240;
const CLEAR_FRAMES = 36; // about 0.6 s: the clearing cells, particles and pop-ups
const STARTS = 7;
const MAX_MOVES = 600;

// Every placement of the tray's pieces with the number of lines it would clear.
function placements(page) {
    return page.evaluate(() => {
        const g = window.gridlark.game;
        const full = g.cells.map((c) => c.c !== 0);
        const out = [];
        g.tray.forEach((piece, slot) => {
            if (!piece) return;
            const cells = window.gridlark.SHAPES[piece.id].cells;
            for (let y = 0; y + piece.h <= 8; y++) {
                for (let x = 0; x + piece.w <= 8; x++) {
                    if (cells.some(([cx, cy]) => full[(y + cy) * 8 + x + cx])) continue;
                    const after = full.slice();
                    for (const [cx, cy] of cells) after[(y + cy) * 8 + x + cx] = true;
                    let lines = 0;
                    for (let i = 0; i < 8; i++) {
                        if ([0, 1, 2, 3, 4, 5, 6, 7].every((j) => after[i * 8 + j])) lines++;
                        if ([0, 1, 2, 3, 4, 5, 6, 7].every((j) => after[j * 8 + i])) lines++;
                    }
                    out.push({ slot, x, y, lines });
                }
            }
        });
        return out;
    });
}

// Plays the evaluator's moves until a placement would clear at least `want` lines (taking the
// largest clear on offer), restarting runs that end; returns that placement, not yet made.
async function findClear(page, want) {
    let best = null;
    for (let moves = 0; moves < MAX_MOVES; moves++) {
        const run = await game(page);
        if (!run || run.over) {
            await page.evaluate(() => window.gridlark.start('classic'));
            continue;
        }
        const options = await placements(page);
        const top = options.reduce((a, b) => (b.lines > (a?.lines ?? -1) ? b : a), null);
        if (top && top.lines >= want) return top;
        if (top && top.lines > (best?.lines ?? 0)) best = top;
        const move = await page.evaluate(() => window.gridlark.bestMove());
        if (!move) continue;
        await page.evaluate(([s, x, y]) => window.gridlark.placed(s, x, y),
            [move.slot, move.x, move.y]);
    }
    return null;
}

// Script time per frame on the main menu, in a run with nothing moving and during the largest
// line clear found, in a window of `viewport`, the page opened with `query`. Reduced motion
// keeps the seasonal effects overlay off, so the figures are the board's own.
export async function measureFrames(browser, url,
    { viewport = DESKTOP, query = '?debug', reducedMotion = 'reduce' } = {}) {
    const context = await browser.newContext({ viewport, reducedMotion });
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    await page.goto(url + query);
    await waitForMenu(page);
    await frames(page, 30);
    const idleMenu = await perFrame(cdp, page, IDLE_FRAMES);

    await page.evaluate(() => window.gridlark.start('classic'));
    await page.waitForFunction(() => !window.gridlark.view.busy);
    const idlePlay = await perFrame(cdp, page, IDLE_FRAMES);

    let clear = null;
    for (const want of [4, 3, 2]) {
        clear = await findClear(page, want);
        if (clear) break;
    }
    let during = null;
    if (clear) {
        await page.waitForFunction(() => !window.gridlark.view.busy);
        const before = await scriptSeconds(cdp);
        await drag(page, clear.slot, clear.x, clear.y);
        const placement = (await scriptSeconds(cdp)) - before;
        during = { lines: clear.lines, placementMs: placement * 1000,
            frame: await perFrame(cdp, page, CLEAR_FRAMES) };
    }
    await context.close();
    return { idleMenu, idlePlay, during };
}

// Navigation start to the main menu's markup, on reloads with a warm cache.
async function measureStart(browser, url) {
    const context = await browser.newContext({ viewport: DESKTOP });
    await context.addInitScript(() => {
        new MutationObserver((_, observer) => {
            if (document.querySelector('#ui .screen.menu [data-act="classic"]')) {
                window.menuAt = performance.now();
                observer.disconnect();
            }
        }).observe(document, { childList: true, subtree: true });
    });
    const page = await context.newPage();
    await page.goto(url);
    await waitForMenu(page);
    const times = [];
    for (let i = 0; i < STARTS; i++) {
        await page.reload();
        await page.waitForFunction(() => window.menuAt !== undefined);
        times.push(await page.evaluate(() => window.menuAt));
    }
    await context.close();
    times.sort((a, b) => a - b);
    return { median: times[Math.floor(times.length / 2)], min: times[0], max: times.at(-1) };
}

function codeSizes() {
    const files = readdirSync(DIST).filter((f) => /^gridlark\.[0-9a-f]{8}\.(js|wasm)$/.test(f));
    const sizes = files.map((f) => {
        const bytes = readFileSync(join(DIST, f));
        const brotli = brotliCompressSync(bytes, {
            params: {
                [constants.BROTLI_PARAM_QUALITY]: 11,
                [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
            },
        });
        return { file: f, raw: bytes.length, brotli: brotli.length };
    });
    return { sizes, total: sizes.reduce((s, f) => s + f.brotli, 0) };
}

// The auto-player in the page: the Daily run (the same seed every time today), played to its
// end by the debug handle's botPlay, timed around botPlay alone.
async function measureBot(browser, url, games = 150, warmup = 150) {
    const page = await browser.newPage({ viewport: DESKTOP });
    await page.goto(`${url}?debug`);
    await waitForMenu(page);
    // The first games run while the engine still compiles the module's hot code; only
    // the games after them are timed.
    const result = await page.evaluate(([n, skip]) => {
        let ms = 0;
        let moves = 0;
        for (let i = 0; i < skip + n; i++) {
            window.gridlark.start('daily');
            const t0 = performance.now();
            const played = window.gridlark.botPlay(400).moves;
            if (i < skip) continue;
            moves += played;
            ms += performance.now() - t0;
        }
        return { ms, moves, day: window.gridlark.dayKey() };
    }, [games, warmup]);
    await page.close();
    return { ...result, games };
}

const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
const ms = (n) => `${n.toFixed(3)} ms`;
const row = (label, value, note = '') => console.log(`${label.padEnd(48)} ${value}  ${note}`);

async function main() {
    const { server, url } = await startServer({ dir: DIST });
    const browser = await launchBrowser();
    try {
        const f = await measureFrames(browser, url);
        const rate = (m) => `at ${m.fps.toFixed(0)} frames/s`;
        row('script per frame, 1100x800, main menu', ms(f.idleMenu.script), rate(f.idleMenu));
        row('script per frame, 1100x800, run, nothing moving', ms(f.idlePlay.script),
            `(budget 1 ms) ${rate(f.idlePlay)}`);
        if (f.during) {
            row(`script per frame, ${f.during.lines}-line clear animation`,
                ms(f.during.frame.script),
                `(budget 4 ms; mean of ${CLEAR_FRAMES} frames) ${rate(f.during.frame)}`);
            row('script of that drag (press, 6 moves, release)', ms(f.during.placementMs));
        } else {
            row('script per frame during a clear', 'no multi-line clear found');
        }
        const s = await measureStart(browser, url);
        row(`page start to main menu, warm (median of ${STARTS})`, ms(s.median),
            `(min ${ms(s.min)}, max ${ms(s.max)}; budget 400 ms)`);
        const b = await measureBot(browser, url);
        row(`bot games in the page (Daily ${b.day}, ${b.games} games)`,
            `${(b.games / (b.ms / 1000)).toFixed(0)} games/s`,
            `${(b.moves / (b.ms / 1000)).toFixed(0)} moves/s; compare gridlark-sim play --mode daily`);
        const c = codeSizes();
        for (const file of c.sizes) {
            row(`  ${file.file}`, `${kb(file.raw)} raw, ${kb(file.brotli)} Brotli`);
        }
        row('page code (module + loader), Brotli', kb(c.total), '(budget 450 KB)');
    } finally {
        await browser.close();
        server.close();
    }
}

// Run as a script (not when imported for its measurements).
if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
    main().catch((err) => {
        console.error(`perf: ${err.message}`);
        process.exitCode = 1;
    });
}
