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
