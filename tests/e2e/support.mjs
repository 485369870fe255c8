// Shared pieces of the browser tests: a server for the built page on a free port, Debian's
// Chromium driven by playwright-core, the collection of page errors, and the player's moves
// (taps on screen actions, real pointer drags computed by the debug handle `window.gridlark`).

import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

import { startServer } from '../../scripts/serve.mjs';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const DIST = resolve(process.env.GRIDLARK_DIST ?? join(ROOT, 'build', 'wasm', 'dist'));
export const SHOTS = resolve(process.env.GRIDLARK_SHOTS ?? join(ROOT, 'build', 'e2e-shots'));
export const CHROMIUM = process.env.GRIDLARK_CHROMIUM ?? '/usr/bin/chromium';
export const DESKTOP = { width: 1100, height: 800 };
export const SMALL = { width: 360, height: 520 };
export const SAVE_KEY = 'gridlark.save.v1';

const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--no-first-run'];

export function launchBrowser() {
    return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

// Every page error, console error (content security policy violations included), and failed
// response is recorded; a test ends with `session.assertNoErrors()`.
function watchErrors(page, errors) {
    page.on('pageerror', (err) => errors.push(`page error: ${err.message}`));
    page.on('console', (msg) => {
        if (msg.type() === 'error') errors.push(`console error: ${msg.text()}`);
    });
    page.on('response', (res) => {
        if (res.status() >= 400) errors.push(`HTTP ${res.status()} for ${res.url()}`);
    });
}

// Reports each policy violation on the console, where the error watch sees it, even for
// violations the browser itself would only count.
function reportPolicyViolations() {
    document.addEventListener('securitypolicyviolation', (e) => {
        console.error(`policy violation: ${e.violatedDirective} blocked ${e.blockedURI}`);
    });
}

// A server for `dist` on a free port and one browser page, closed when the test ends.
export async function openSession(t, { viewport = DESKTOP, dist = DIST } = {}) {
    assert.ok(existsSync(join(dist, 'index.html')),
        `no built page in ${dist}: build it first (make page)`);
    const { server, url } = await startServer({ dir: dist, port: 0 });
    const browser = await launchBrowser();
    t.after(async () => {
        await browser.close();
        await new Promise((done) => server.close(done));
    });
    const context = await browser.newContext({ viewport, locale: 'en-US' });
    await context.addInitScript(reportPolicyViolations);
    const page = await context.newPage();
    const errors = [];
    watchErrors(page, errors);
    return {
        browser, context, page, url, errors,
        assertNoErrors: () => assert.deepEqual(errors, [], 'the page reported errors'),
    };
}

// The page's own address of the platform server's season file (the build's default server).
export const SEASON_URL = 'https://api.orlune.example/seasons.json';

// Without the developer mode the page downloads the season file at start. This answers it,
// for every page of the session, with a valid file no newer than the built-in one (so the
// built-in calendar stays in use), and returns the list of addresses asked for.
export async function answerSeasonDownload(session,
    body = '{"v":1,"updated":"2000-01-01","seasons":[]}') {
    const asked = [];
    await session.context.route(SEASON_URL, (route) => {
        asked.push(route.request().url());
        return route.fulfill({ status: 200, contentType: 'application/json',
            headers: { 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' }, body });
    });
    return asked;
}

// Loads the page (with the debug handle unless told otherwise) and waits for the main menu.
export async function openGame(session, { debug = true } = {}) {
    await session.page.goto(session.url + (debug ? '?debug' : ''));
    await waitForMenu(session.page);
}

export async function waitForMenu(page) {
    await page.locator('#ui.menu-bg .screen.menu').waitFor({ state: 'visible' });
}

// A tap on the screens' or the HUD's control carrying this action.
export async function tap(page, act, arg) {
    const selector = `[data-act="${act}"]` + (arg === undefined ? '' : `[data-arg="${arg}"]`);
    await page.locator(`#ui ${selector}, #hud ${selector}`).first().click();
}

// The main menu's buttons as the player reads them.
export async function menuButtons(page) {
    return page.evaluate(() => {
        const read = (act) => {
            const b = document.querySelector(`#ui [data-act="${act}"]`);
            if (!b) return null;
            return { classes: b.className, text: b.textContent.trim(),
                line: b.querySelector('small')?.textContent.trim() ?? '' };
        };
        return {
            resume: read('resume'), classic: read('classic'), levels: read('levels'),
            daily: read('daily'), stats: document.querySelector('#ui .stats')?.textContent.trim(),
        };
    });
}

// ---- the debug handle ----------------------------------------------------------------------

export function game(page) {
    return page.evaluate(() => window.gridlark.game);
}

export function trayIds(run) {
    return run.tray.map((p) => (p ? [p.id, p.color] : null));
}

export async function hudScore(page) {
    return (await page.locator('#score').textContent()).trim();
}

// A real drag: press on the tray slot, move in steps, release where the piece lands at (x, y).
export async function drag(page, slot, x, y, steps = 6) {
    const points = await page.evaluate(([s, cx, cy]) => window.gridlark.dragPoints(s, cx, cy),
        [slot, x, y]);
    assert.ok(points, `no piece to drag in slot ${slot}`);
    await page.mouse.move(points.from.x, points.from.y);
    await page.mouse.down();
    await page.mouse.move(points.to.x, points.to.y, { steps });
    await page.mouse.up();
    return points;
}

// Drags the move the evaluator would make; returns the run before and after it.
export async function dragBestMove(page) {
    const before = await game(page);
    const move = await page.evaluate(() => window.gridlark.bestMove());
    assert.ok(move, 'no piece fits anywhere');
    await drag(page, move.slot, move.x, move.y);
    const after = await game(page);
    assert.equal(after.moves, before.moves + 1, `the drag of slot ${move.slot} was not placed`);
    return { before, after, move };
}

// The stored save document as the page's storage holds it (null when absent or unreadable).
export function storedSave(page) {
    return page.evaluate((key) => {
        try {
            return JSON.parse(localStorage.getItem(key));
        } catch {
            return null;
        }
    }, SAVE_KEY);
}

export async function screenshot(page, name) {
    mkdirSync(SHOTS, { recursive: true });
    const { width, height } = page.viewportSize();
    const file = join(SHOTS, `${name}-${width}x${height}.png`);
    await page.screenshot({ path: file });
    return file;
}

// The number as the page groups digits in English (12,345).
export function grouped(n) {
    return n.toLocaleString('en-US');
}

// Script time the page has used so far, in seconds (Chrome DevTools Protocol session `cdp`).
export async function scriptSeconds(cdp) {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return metrics.find((m) => m.name === 'ScriptDuration').value;
}

// Resolves after the page's next `n` display frames.
export function frames(page, n) {
    return page.evaluate((count) => new Promise((done) => {
        let left = count;
        const step = () => (--left > 0 ? requestAnimationFrame(step) : done());
        requestAnimationFrame(step);
    }), n);
}

// Script milliseconds per frame over the next `n` frames (and the frame rate seen).
export async function perFrame(cdp, page, n) {
    const before = await scriptSeconds(cdp);
    const start = performance.now();
    await frames(page, n);
    const script = ((await scriptSeconds(cdp)) - before) * 1000 / n;
    return { script, fps: n / ((performance.now() - start) / 1000) };
}
