// What the page costs while nothing moves: with the menu, the pause screen or a board at rest
// on screen, the game asks for no display frames and draws nothing on the board canvas; a drag,
// a placement's effects or a resize bring the drawing back until the board is at rest again.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { dragBestMove, openGame, openSession, tap } from './support.mjs';

// Counts the page's own display-frame requests and its drawing on the board canvas.
function countFrames() {
    window.__counts = { frames: 0, draws: 0 };
    const request = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (fn) => {
        window.__counts.frames++;
        return request(fn);
    };
    const draw = CanvasRenderingContext2D.prototype.drawImage;
    CanvasRenderingContext2D.prototype.drawImage = function (...args) {
        if (this.canvas && this.canvas.id === 'game') window.__counts.draws++;
        return draw.apply(this, args);
    };
}

// Frame requests and board drawing over the next `ms` milliseconds.
async function activity(page, ms = 1000) {
    await page.evaluate(() => { window.__counts = { frames: 0, draws: 0 }; });
    await page.waitForTimeout(ms);
    return page.evaluate(() => window.__counts);
}

async function atRest(page) {
    await page.waitForFunction(() => !window.gridlark.view.busy);
    await page.waitForTimeout(300);
}

test('nothing is drawn and no frame is asked for while nothing moves', async (t) => {
    const session = await openSession(t);
    const { page } = session;
    await session.context.addInitScript(countFrames);
    // The seasonal effects overlay runs a frame loop of its own; with reduced motion asked for
    // it stays off, so every frame request counted here is the game's.
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await openGame(session);
    await page.waitForTimeout(300);
    const idle = { frames: 0, draws: 0 };
    assert.deepEqual(await activity(page), idle, 'main menu');

    await tap(page, 'classic');
    await page.locator('#hud:not(.hidden)').waitFor();
    await atRest(page);
    assert.deepEqual(await activity(page), idle, 'board at rest');

    await tap(page, 'pause');
    await page.locator('#ui.modal h2', { hasText: 'Paused' }).waitFor();
    await page.waitForTimeout(300);
    assert.deepEqual(await activity(page), idle, 'pause screen');
    await tap(page, 'close');

    // A placement draws its effects, then the board rests again.
    await page.evaluate(() => { window.__counts = { frames: 0, draws: 0 }; });
    await dragBestMove(page);
    const played = await page.evaluate(() => window.__counts);
    assert.ok(played.frames > 0 && played.draws > 0, `the drag drew nothing: ${JSON.stringify(played)}`);
    await atRest(page);
    assert.deepEqual(await activity(page), idle, 'after the placement');

    // A new window size is drawn once, at rest.
    await page.setViewportSize({ width: 900, height: 700 });
    await page.waitForFunction(() => window.gridlark.view.W === 900);
    await page.waitForTimeout(300);
    const canvas = await page.locator('#game').evaluate((c) => [c.width, c.height]);
    assert.deepEqual(canvas, [900, 700]);
    const corner = await page.locator('#game').evaluate((c) =>
        [...c.getContext('2d').getImageData(450, 140, 1, 1).data]);
    assert.notDeepEqual(corner.slice(0, 3), [0, 0, 0], 'the resized canvas was left blank');
    assert.deepEqual(await activity(page), idle, 'after the resize');
    session.assertNoErrors();
});
