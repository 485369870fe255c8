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

// The board canvas's picture, to compare what lies under two screens.
function canvasPicture(page) {
    return page.locator('#game').evaluate((c) => c.toDataURL());
}

describe('screens over a run', () => {
    for (const viewport of [DESKTOP, SMALL]) {
        const size = `${viewport.width}x${viewport.height}`;
        test(`the pause screen, the results and what they lead to at ${size}`, async (t) => {
            const session = await openSession(t, { viewport });
            const { page } = session;
            await openGame(session);
            await page.evaluate(() => document.fonts.ready);
            await tap(page, 'levels');
            await page.locator('#ui .lv-grid').waitFor();
            await page.waitForTimeout(200);
            const underLevels = await canvasPicture(page);
            await screenshot(page, 'levels-from-menu');

            await tap(page, 'level', '0');
            await page.locator('#hud.adv:not(.hidden)').waitFor();
            await dragBestMove(page);
            await tap(page, 'pause');
            await page.locator('#ui.modal h2', { hasText: 'Paused' }).waitFor();
            await page.waitForTimeout(300);
            assert.deepEqual(await overflowing(page), [], 'pause spills sideways');
            await screenshot(page, 'pause');
            await tap(page, 'close');

            const result = await page.evaluate(() => window.gridlark.botPlay(5000));
            assert.ok(result.over || result.won);
            await page.locator('#ui.modal.pop .results').waitFor({ timeout: 5000 });
            await page.waitForTimeout(400);
            await screenshot(page, 'adventure-results');

            // "Levels": the level select over the finished run shows no board through it.
            await tap(page, 'levels');
            await page.locator('#ui .lv-grid').waitFor();
            await page.waitForTimeout(200);
            assert.equal(await page.locator('#ui').getAttribute('class'), '');
            assert.equal(await canvasPicture(page), underLevels,
                'the finished board shows under the level select');
            assert.deepEqual(await overflowing(page), [], 'level select spills sideways');
            await screenshot(page, 'levels-from-results');
            // Its chapter tabs keep the board hidden; Back leads to the menu.
            await tap(page, 'levels', '0');
            await page.waitForTimeout(100);
            assert.equal(await canvasPicture(page), underLevels);
            await tap(page, 'menu');
            await page.locator('#ui.menu-bg .screen.menu').waitFor();
            session.assertNoErrors();
        });
    }
});

describe('small windows', () => {
    test('a window shorter than the layout keeps a board of a sensible size', async (t) => {
        const session = await openSession(t, { viewport: { width: 400, height: 240 } });
        const { page } = session;
        await openGame(session);
        await tap(page, 'classic');
        await page.locator('#hud:not(.hidden)').waitFor();
        await page.waitForTimeout(400);
        const view = await page.evaluate(() => window.gridlark.view);
        assert.ok(view.size >= 96 && view.cell >= 12, `board ${view.size}, cells ${view.cell}`);
        assert.ok(view.trayH >= 0, `tray band ${view.trayH}`);
        await screenshot(page, 'play');
        session.assertNoErrors();
    });

    test('every row of the menu with Continue can be seen whole in small windows, scrolling where needed',
        async (t) => {
            const session = await openSession(t, { viewport: SMALL });
            const { page } = session;
            await openGame(session);
            await tap(page, 'classic');
            await page.locator('#hud:not(.hidden)').waitFor();
            await dragBestMove(page);
            await tap(page, 'pause');
            await tap(page, 'menu');
            await page.locator('#ui [data-act="resume"]').waitFor();
            await page.evaluate(() => document.fonts.ready);
            await screenshot(page, 'menu-continue');

            // Every row of the menu can be brought into the window whole. With the season
            // bar above the buttons the menu is taller than the smallest window, so it
            // scrolls there too.
            const rows = (scroll) => page.evaluate((scrolling) => {
                const out = [];
                for (const el of document.querySelectorAll(
                    '#ui .topbar, #ui .menu-main > *, #ui .promise')) {
                    if (scrolling) el.scrollIntoView({ block: 'nearest' });
                    const r = el.getBoundingClientRect();
                    out.push({ what: el.className || el.tagName, top: r.top, bottom: r.bottom });
                }
                return out;
            }, scroll);
            const check = (list, height) => {
                for (const row of list) {
                    assert.ok(row.top >= -0.5 && row.bottom <= height + 0.5,
                        `${row.what} is not seen whole: ${row.top}..${row.bottom} of ${height}`);
                }
            };
            check(await rows(true), SMALL.height);
            await page.setViewportSize({ width: 360, height: 400 });
            await page.waitForTimeout(100);
            check(await rows(true), 400);
            session.assertNoErrors();
        });
});
