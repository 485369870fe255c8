// The pause screen over a still picture: the board is blurred once into a canvas of its own
// when the screen comes up, so nothing in the page blurs live what lies under it while the
// season's effect falls above; resuming hides the picture and gives its pixels back.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { dragBestMove, openSession, tap, waitForMenu } from './support.mjs';

// Every element whose computed style has a backdrop filter.
function backdropFiltered(page) {
    return page.evaluate(() => [...document.querySelectorAll('*')]
        .filter((el) => {
            const style = getComputedStyle(el);
            const f = style.backdropFilter ?? style.webkitBackdropFilter;
            return f && f !== 'none';
        })
        .map((el) => el.id || el.className || el.tagName));
}

// The picture's state, and how far it is from the board canvas blurred by the test itself
// (the largest difference of a colour channel away from the window's rim, where the picture
// stands the board in for what lies beyond the edge), and from the board unblurred.
function picture(page) {
    return page.evaluate(() => {
        const pic = document.getElementById('backdrop');
        if (!pic) return { exists: false };
        const board = document.getElementById('game');
        const shown = getComputedStyle(pic).display !== 'none';
        const out = { exists: true, shown, width: pic.width, height: pic.height,
            boardWidth: board.width, boardHeight: board.height };
        if (!shown || pic.width === 0) return out;
        const ratio = board.width / window.innerWidth;
        const ref = document.createElement('canvas');
        ref.width = board.width;
        ref.height = board.height;
        const rc = ref.getContext('2d');
        rc.filter = `blur(${4 * ratio}px)`;
        rc.drawImage(board, 0, 0);
        const rim = Math.ceil(16 * ratio);
        const w = board.width - 2 * rim, h = board.height - 2 * rim;
        const a = pic.getContext('2d').getImageData(rim, rim, w, h).data;
        const b = rc.getImageData(rim, rim, w, h).data;
        const c = board.getContext('2d').getImageData(rim, rim, w, h).data;
        let blurred = 0, sharp = 0;
        for (let i = 0; i < a.length; i++) {
            blurred = Math.max(blurred, Math.abs(a[i] - b[i]));
            sharp = Math.max(sharp, Math.abs(a[i] - c[i]));
        }
        ref.width = 0;
        return { ...out, blurred, sharp };
    });
}

test('the pause screen shows the board blurred once, without a live backdrop filter',
    async (t) => {
        const session = await openSession(t);
        const { page } = session;
        await page.goto(`${session.url}?debug&season=winter`);
        await waitForMenu(page);
        await page.locator('#om-fx:not(.off)').waitFor({ state: 'attached' });
        await tap(page, 'classic');
        await page.locator('#hud:not(.hidden)').waitFor();
        await dragBestMove(page);
        await page.waitForFunction(() => !window.gridlark.view.busy);

        await tap(page, 'pause');
        await page.locator('#ui.modal h2', { hasText: 'Paused' }).waitFor();
        assert.deepEqual(await backdropFiltered(page), [], 'nothing blurs live while paused');
        const paused = await picture(page);
        assert.ok(paused.exists && paused.shown, `the picture shows: ${JSON.stringify(paused)}`);
        assert.deepEqual([paused.width, paused.height], [paused.boardWidth, paused.boardHeight]);
        assert.ok(paused.blurred <= 2, `the picture is the board blurred (off by ${paused.blurred})`);
        assert.ok(paused.sharp > 40, `the picture is not the sharp board (${paused.sharp})`);
        // The HUD between the picture and the screen is blurred with it.
        assert.notEqual(await page.evaluate(() => getComputedStyle(
            document.getElementById('hud')).filter), 'none');

        // A new window size: the picture is drawn again from the board laid out anew.
        await page.setViewportSize({ width: 900, height: 700 });
        await page.waitForFunction(() => document.getElementById('backdrop').width === 900);
        const resized = await picture(page);
        assert.ok(resized.blurred <= 2, `after a resize (off by ${resized.blurred})`);

        await tap(page, 'close');
        await page.locator('#ui.hidden').waitFor({ state: 'attached' });
        const resumed = await picture(page);
        assert.equal(resumed.shown, false, 'the picture goes with the pause screen');
        assert.deepEqual([resumed.width, resumed.height], [0, 0], 'its pixels are given back');
        assert.equal(await page.evaluate(() => getComputedStyle(
            document.getElementById('hud')).filter), 'none', 'the HUD is sharp again');

        // Paused again and left for the menu: the picture goes as well.
        await tap(page, 'pause');
        await page.locator('#ui.modal.still').waitFor();
        await tap(page, 'menu');
        await waitForMenu(page);
        const left = await picture(page);
        assert.deepEqual([left.shown, left.width], [false, 0]);
        session.assertNoErrors();
    });
