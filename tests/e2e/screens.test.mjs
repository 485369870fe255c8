// The page at the program's window size and at its minimum size: screenshots of the menu,
// play (a piece held over the board) and the results into build/e2e-shots/, and the layout
// facts a person would notice at once: nothing spills sideways, the HUD stays above the
// board, the board fills the window as laid out.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
    DESKTOP, dragBestMove, openGame, openSession, screenshot, SMALL, tap,
} from './support.mjs';

// Board geometry by window size, as the layout rules give it.
const EXPECTED = {
    '1100x800': { size: 520, cell: 65, bx: 290, by: 118, trayY: 652, lift: 104 },
    '360x520': { size: 264, cell: 33, bx: 48, by: 118, trayY: 396, lift: 1.6 * 33 },
};

// Elements of the shown screen that reach past the window's left or right edge.
function overflowing(page) {
    return page.evaluate(() => [...document.querySelectorAll('#ui *')]
        .filter((el) => {
            const r = el.getBoundingClientRect();
            return r.width > 0 && (r.left < -0.5 || r.right > window.innerWidth + 0.5);
        })
        .map((el) => `${el.tagName.toLowerCase()}.${el.className}`));
}

describe('screens at the window sizes', () => {
    for (const viewport of [DESKTOP, SMALL]) {
        const size = `${viewport.width}x${viewport.height}`;
        test(`menu, play and results at ${size}`, async (t) => {
            const session = await openSession(t, { viewport });
            const { page } = session;
            await openGame(session);
            await page.evaluate(() => document.fonts.ready);
            assert.deepEqual(await overflowing(page), [], 'menu spills sideways');
            await screenshot(page, 'menu');

            await tap(page, 'classic');
            await page.locator('#hud:not(.hidden)').waitFor();
            await dragBestMove(page);
            const view = await page.evaluate(() => window.gridlark.view);
            assert.deepEqual(
                { size: view.size, cell: view.cell, bx: view.bx, by: view.by, trayY: view.trayY,
                    lift: view.lift },
                EXPECTED[size]);
            assert.deepEqual([view.W, view.H], [viewport.width, viewport.height]);
            const canvas = await page.locator('#game').boundingBox();
            assert.deepEqual(canvas, { x: 0, y: 0, ...viewport }, 'the canvas fills the window');
            const hudBottom = await page.locator('.hud-top').evaluate(
                (el) => el.getBoundingClientRect().bottom);
            assert.ok(hudBottom <= view.by, `HUD (to ${hudBottom}) covers the board (${view.by})`);

            // Hold the next piece over its best place for the picture, then drop it.
            const move = await page.evaluate(() => window.gridlark.bestMove());
            const points = await page.evaluate(
                ([s, x, y]) => window.gridlark.dragPoints(s, x, y), [move.slot, move.x, move.y]);
            await page.mouse.move(points.from.x, points.from.y);
            await page.mouse.down();
            await page.mouse.move(points.to.x, points.to.y, { steps: 5 });
            await page.waitForTimeout(150);
            await screenshot(page, 'play');
            await page.mouse.up();

            const result = await page.evaluate(() => window.gridlark.botPlay(5000));
            assert.ok(result.over);
            await page.locator('#ui.modal.pop .results').waitFor({ timeout: 5000 });
            await page.waitForTimeout(400); // the results' pop-in
            assert.deepEqual(await overflowing(page), [], 'results spill sideways');
            await screenshot(page, 'results');
            session.assertNoErrors();
        });
    }
});
