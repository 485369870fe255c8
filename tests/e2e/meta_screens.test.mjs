// The meta layer at the program's window size and at its minimum size: screenshots of the menu
// bar, each panel (daily gift, season track, every shop tab), a meta toast and the results
// screen with its share button and More-games row into build/e2e-shots/, and the layout facts a
// person would notice at once: nothing spills sideways, a panel stays inside the window and
// scrolls on its own, every meta canvas is painted at the display's density.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { DESKTOP, openSession, screenshot, SMALL, waitForMenu } from './support.mjs';

// A player some way into the winter: gems, a few looks, points with claims made and waiting.
const STORE = {
    v: 1, gems: 1234, inv: ['aurora-board', 'candy-blocks'], eq: { board: 'aurora-board' },
    fx: 'auto', daily: { last: '', step: 3, total: 3 },
};

// Elements of the page that reach past the window's left or right edge.
function overflowing(page, scope) {
    return page.evaluate((sel) => [...document.querySelectorAll(`${sel} *`)]
        .filter((el) => {
            const r = el.getBoundingClientRect();
            return r.width > 0 && (r.left < -0.5 || r.right > window.innerWidth + 0.5);
        })
        .map((el) => `${el.tagName.toLowerCase()}.${el.className}`), scope);
}

// The open panel's box and whether its content is wider than the panel.
function panelBox(page) {
    return page.locator('#om.om-open .om-panel').evaluate((p) => {
        const r = p.getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom,
            wide: p.scrollWidth > p.clientWidth + 1, scrolls: p.scrollHeight > p.clientHeight };
    });
}

// Canvases of the meta layer: painted once, at the display's density.
function canvases(page) {
    return page.evaluate(() => [...document.querySelectorAll('canvas[data-om-paint]')]
        .filter((c) => c.getBoundingClientRect().width > 0)
        .map((c) => ({ what: c.dataset.omPaint, done: c.dataset.done,
            // Layout width, not the box on screen: the panel eases in with a transform.
            ratio: c.width / c.offsetWidth })));
}

async function settle(page) {
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(350); // the panel's pop-in
}

describe('meta layer at the window sizes', () => {
    for (const viewport of [DESKTOP, SMALL]) {
        const size = `${viewport.width}x${viewport.height}`;
        test(`menu bar, panels, toast and results at ${size}`, async (t) => {
            const session = await openSession(t, { viewport });
            const { page } = session;
            await page.goto(`${session.url}?debug&season=winter`);
            await waitForMenu(page);
            const key = await page.evaluate(() => window.__om.debug().season.key);
            await page.evaluate(([store, season]) => {
                localStorage.setItem('orlune.om.gridlark', JSON.stringify({
                    ...store, seasons: { [season]: { pts: 60, free: [0], prem: [] } } }));
            }, [STORE, key]);
            await page.reload();
            await waitForMenu(page);
            await settle(page);
            assert.deepEqual(await overflowing(page, '#ui'), [], 'the menu spills sideways');
            const bar = await page.locator('#ui .om-bar').boundingBox();
            assert.ok(bar.width <= viewport.width - 30, `menu bar ${bar.width} wide`);
            assert.equal(await page.locator('#ui .om-badge').textContent(), '3');
            await screenshot(page, 'meta-menu');

            for (const [name, open] of [
                ['daily', () => window.__om.open('daily')],
                ['season', () => window.__om.open('season')],
                ['shop-looks', () => window.__om.onClick('tab', 'looks')],
                ['shop-seasons', () => window.__om.onClick('tab', 'season')],
                ['shop-effects', () => window.__om.onClick('tab', 'fx')],
                ['shop-key', () => window.__om.onClick('tab', 'key')],
            ]) {
                await page.evaluate(open);
                await settle(page);
                const box = await panelBox(page);
                assert.ok(box.left >= 0 && box.right <= viewport.width, `${name}: ${box.left}..${box.right}`);
                assert.ok(box.top >= 0 && box.bottom <= viewport.height, `${name}: ${box.top}..${box.bottom}`);
                assert.equal(box.wide, false, `${name}: content wider than the panel`);
                assert.deepEqual(await overflowing(page, '#om'), [], `${name} spills sideways`);
                for (const c of await canvases(page)) {
                    assert.equal(c.done, '1', `${name}: ${c.what} not painted`);
                    assert.equal(c.ratio, 1, `${name}: ${c.what} drawn at ${c.ratio}x`);
                }
                await screenshot(page, `meta-${name}`);
                await page.evaluate(() => window.__om.close());
            }

            await page.evaluate(() => window.__om.toast('Aurora board is yours!'));
            await page.waitForTimeout(400);
            const toast = await page.locator('.om-toasts').boundingBox();
            assert.ok(toast.y >= 0 && toast.y < 40, `the toast column stands at the top (${toast.y})`);
            await screenshot(page, 'meta-toast');

            await page.evaluate(() => {
                window.gridlark.start('daily');
                window.gridlark.finish();
            });
            await page.locator('#ui .results .om-more').waitFor();
            await page.waitForTimeout(400);
            assert.deepEqual(await overflowing(page, '#ui'), [], 'the results spill sideways');
            await screenshot(page, 'meta-results');
            await page.locator('#ui .om-more').scrollIntoViewIfNeeded();
            await screenshot(page, 'meta-results-more');
            session.assertNoErrors();
        });
    }
});
