// The seasonal effects overlay in the built page: a canvas over the whole window that never
// takes input (a drag on the board still plays with snow falling, and the board's own frame
// loop stays at rest), follows the season and the effect setting, keeps its size in step with
// the window, and stays hidden when the platform asks for reduced motion. Screenshots of two
// seasons go to build/e2e-shots.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { dragBestMove, frames, openSession, screenshot, tap, waitForMenu } from './support.mjs';

// The overlay as the page has it: attributes, pixel size, computed style, and how many of its
// pixels are drawn on.
function overlay(page) {
    return page.evaluate(() => {
        const c = document.getElementById('om-fx');
        if (!c) return null;
        const style = getComputedStyle(c);
        let drawn = 0;
        if (c.width > 0 && c.height > 0) {
            const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            for (let i = 3; i < data.length; i += 4) if (data[i] > 0) drawn++;
        }
        return {
            parent: c.parentElement.tagName, aria: c.getAttribute('aria-hidden'),
            off: c.classList.contains('off'), size: [c.width, c.height],
            position: style.position, zIndex: style.zIndex, pointerEvents: style.pointerEvents,
            display: style.display, drawn,
        };
    });
}

// Counts drawing on the board canvas (the board's frame is one full-window image copy).
function countBoardDraws() {
    window.__boardDraws = 0;
    const draw = CanvasRenderingContext2D.prototype.drawImage;
    CanvasRenderingContext2D.prototype.drawImage = function (...args) {
        if (this.canvas && this.canvas.id === 'game') window.__boardDraws++;
        return draw.apply(this, args);
    };
}

async function boardDrawsOver(page, ms) {
    await page.evaluate(() => { window.__boardDraws = 0; });
    await page.waitForTimeout(ms);
    return page.evaluate(() => window.__boardDraws);
}

// Records where each of the overlay's sprites is drawn (the translation of its transform) and in
// which display frame, so a test can count the particles and see where they are.
function recordOverlayDraws() {
    window.__fxFrame = 0;
    window.__fxDraws = [];
    const tick = () => { window.__fxFrame++; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    const draw = CanvasRenderingContext2D.prototype.drawImage;
    CanvasRenderingContext2D.prototype.drawImage = function (...args) {
        if (this.canvas && this.canvas.id === 'om-fx') {
            const m = this.getTransform();
            window.__fxDraws.push({ frame: window.__fxFrame, x: m.e, y: m.f });
        }
        return draw.apply(this, args);
    };
}

// The particles of the overlay's drawn frames over the next `ms` (and at least three drawn
// frames, however slow the machine): the largest count of one frame, and every position drawn.
async function overlayParticles(page, ms) {
    await page.evaluate(() => { window.__fxDraws = []; });
    await page.waitForTimeout(ms);
    await page.waitForFunction(() => new Set(window.__fxDraws.map((d) => d.frame)).size >= 3,
        null, { timeout: 10000 });
    return page.evaluate(() => {
        const perFrame = new Map();
        for (const d of window.__fxDraws) perFrame.set(d.frame, (perFrame.get(d.frame) ?? 0) + 1);
        return { most: Math.max(0, ...perFrame.values()), frames: perFrame.size,
            points: window.__fxDraws.map((d) => [d.x, d.y]) };
    });
}

async function openAt(session, query) {
    await session.page.goto(`${session.url}?debug&${query}`);
    await waitForMenu(session.page);
}

describe('the effects overlay', () => {
    test('snow falls over the window without taking input or waking the board', async (t) => {
        const session = await openSession(t);
        const { page } = session;
        await session.context.addInitScript(countBoardDraws);
        await openAt(session, 'season=winter');
        await frames(page, 10);

        const fx = await overlay(page);
        assert.deepEqual(
            [fx.parent, fx.aria, fx.off, fx.size, fx.position, fx.zIndex, fx.pointerEvents,
                fx.display],
            ['BODY', 'true', false, [1100, 800], 'fixed', '12', 'none', 'block']);
        assert.ok(fx.drawn > 0, 'no snow was drawn');

        await tap(page, 'classic');
        await page.locator('#hud:not(.hidden)').waitFor();
        await page.waitForFunction(() => !window.gridlark.view.busy);
        // The board under the overlay is what a pointer reaches.
        const hit = await page.evaluate(() => {
            const r = document.getElementById('game').getBoundingClientRect();
            return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2).id;
        });
        assert.equal(hit, 'game');
        await page.waitForTimeout(300);
        assert.equal(await boardDrawsOver(page, 800), 0, 'the board redrew while at rest');

        await dragBestMove(page);  // asserts the piece was placed
        await page.waitForFunction(() => !window.gridlark.view.busy);
        await page.waitForTimeout(300);
        assert.equal(await boardDrawsOver(page, 800), 0, 'the board redrew after the placement');
        assert.ok((await overlay(page)).drawn > 0, 'the snow stopped');

        // A new window size is the overlay's new pixel size.
        await page.setViewportSize({ width: 900, height: 700 });
        await page.waitForFunction(() => document.getElementById('om-fx').width === 900);
        assert.deepEqual((await overlay(page)).size, [900, 700]);
        session.assertNoErrors();
    });

    test('after a resize the snow is spread over the new window in its own count', async (t) => {
        const session = await openSession(t);
        const { page } = session;
        await session.context.addInitScript(recordOverlayDraws);
        await openAt(session, 'season=winter');
        await frames(page, 20);
        const big = await overlayParticles(page, 500);
        assert.ok(big.frames > 0 && big.most >= 20, `${big.most} flakes at 1100 × 800`);

        // Shrunk to a small window: the small window's count, every flake inside it.
        await page.setViewportSize({ width: 360, height: 520 });
        await page.waitForFunction(() => document.getElementById('om-fx').width === 360);
        const small = await overlayParticles(page, 500);
        assert.ok(small.frames > 0, 'no snow was drawn in the small window');
        assert.ok(small.most <= Math.ceil((360 * 520) / 26000),
            `${small.most} flakes in a 360 × 520 window`);
        const outside = small.points.filter(([x, y]) => x < -60 || x > 420 || y < -60 || y > 580);
        assert.equal(outside.length, 0, 'flakes drawn outside the small window');

        // Enlarged again: the big window's count, spread over the whole window rather than left
        // in the corner the small one was.
        await page.setViewportSize({ width: 1100, height: 800 });
        await page.waitForFunction(() => document.getElementById('om-fx').width === 1100);
        const again = await overlayParticles(page, 200);
        assert.ok(again.most >= 20, `${again.most} flakes after enlarging`);
        const beyond = again.points.filter(([x, y]) => x > 420 || y > 580);
        assert.ok(beyond.length >= again.points.length / 3,
            `${beyond.length} of ${again.points.length} flake positions beyond the old corner`);
        session.assertNoErrors();
    });

    test('the season, the effect setting and the clock choose what falls', async (t) => {
        const session = await openSession(t);
        const { page } = session;
        await openAt(session, 'season=winter');
        await frames(page, 20);
        await screenshot(page, 'fx-winter');

        const set = (date) => page.evaluate((d) => window.__om.debug().setNow(d), date);
        assert.equal(await set('2027-10-25'), true);  // Halloween: bats and pumpkins
        await frames(page, 20);
        assert.ok((await overlay(page)).drawn > 0);
        await screenshot(page, 'fx-halloween');

        await page.evaluate(() => window.__om.onClick('fx', 'off'));
        let fx = await overlay(page);
        assert.deepEqual([fx.off, fx.display], [true, 'none']);
        await page.evaluate(() => window.__om.onClick('fx', 'auto'));
        await frames(page, 5);
        fx = await overlay(page);
        assert.deepEqual([fx.off, fx.display], [false, 'block']);
        assert.ok(fx.drawn > 0);
        await page.evaluate(() => window.__om.close());

        // A day without a season shows nothing.
        await set('2032-02-29');
        fx = await overlay(page);
        assert.deepEqual([fx.off, fx.drawn], [true, 0]);
        session.assertNoErrors();
    });

    test('with reduced motion asked for, the overlay stays hidden whatever is set', async (t) => {
        const session = await openSession(t);
        const { page } = session;
        await page.emulateMedia({ reducedMotion: 'reduce' });
        await openAt(session, 'season=winter');
        await frames(page, 5);
        const hidden = [true, 'none', 0];
        const seen = async () => {
            const fx = await overlay(page);
            return [fx.off, fx.display, fx.drawn];
        };
        assert.deepEqual(await seen(), hidden, 'winter');
        await page.evaluate(() => window.__om.debug().setNow('2027-10-25'));
        await frames(page, 5);
        assert.deepEqual(await seen(), hidden, 'halloween');
        await page.evaluate(() => window.__om.onClick('equip', 'fx-winter-gold'));
        await frames(page, 5);
        assert.deepEqual(await seen(), hidden, 'a golden effect');
        session.assertNoErrors();
    });
});
