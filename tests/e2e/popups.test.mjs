// Toasts and hints never cover what the player needs, at the smallest supported window and a
// desktop one: the run's score and the tray's blocks, a result's heading, a panel's header.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { DESKTOP, openSession, screenshot, SMALL, waitForMenu } from './support.mjs';

const overlap = (a, b) => a && b && a.x < b.x + b.width && b.x < a.x + a.width &&
    a.y < b.y + b.height && b.y < a.y + a.height;

// The rectangle of the newest toast with these words, once it has dropped in.
async function toastBox(page, selector, words) {
    const toast = page.locator(selector, { hasText: words }).last();
    await toast.waitFor({ state: 'visible' });
    await page.waitForTimeout(450);  // its drop-in animation is over
    return toast.boundingBox();
}

// What a run shows that no toast may cover: the score and the tray (from the board's layout).
async function runBoxes(page) {
    const view = await page.evaluate(() => window.gridlark.view);
    return {
        score: await page.locator('#score').boundingBox(),
        tray: { x: 0, y: view.trayY, width: view.W, height: view.trayH },
    };
}

for (const [size, viewport] of Object.entries({ '360 x 520': SMALL, '1100 x 800': DESKTOP })) {
    describe(`toasts at ${size}`, () => {
        test('the first-move hint and meta toasts over a run miss the score and the tray',
            async (t) => {
                const session = await openSession(t, { viewport });
                const { page } = session;
                await page.goto(`${session.url}?debug&season=winter`);
                await waitForMenu(page);
                await page.locator('#ui [data-act="classic"]').click();
                await page.locator('#hud:not(.hidden)').waitFor();
                const needed = await runBoxes(page);
                const hint = await toastBox(page, '#toasts .toast', 'Drag a block onto the board.');
                assert.ok(!overlap(hint, needed.score), `hint over the score: ${JSON.stringify(hint)}`);
                assert.ok(!overlap(hint, needed.tray), `hint over the tray: ${JSON.stringify(hint)}`);

                await page.evaluate(() => window.__om.toast('+10 gems'));
                const meta = await toastBox(page, '.om-toasts .om-toast', '+10 gems');
                assert.ok(!overlap(meta, needed.score), `toast over the score: ${JSON.stringify(meta)}`);
                assert.ok(!overlap(meta, needed.tray), `toast over the tray: ${JSON.stringify(meta)}`);
                await screenshot(page, 'toasts-over-a-run');
                session.assertNoErrors();
            });

        test('a toast over a result misses its heading; over a panel misses its header',
            async (t) => {
                const session = await openSession(t, { viewport });
                const { page } = session;
                await page.goto(`${session.url}?debug&season=winter`);
                await waitForMenu(page);
                await page.evaluate(() => {
                    window.gridlark.start('classic');
                    window.gridlark.finish();
                });
                await page.locator('#ui .results .om-more').waitFor();
                await page.waitForTimeout(400);
                await page.evaluate(() => window.__om.toast('Winter reward ready! Open the season to claim it.'));
                const onResult = await toastBox(page, '.om-toasts .om-toast', 'Winter reward ready!');
                const heading = await page.locator('#ui .results h2').boundingBox();
                assert.ok(!overlap(onResult, heading),
                    `toast over the heading: ${JSON.stringify([onResult, heading])}`);
                await screenshot(page, 'toast-over-a-result');

                await page.evaluate(() => window.__om.open('shop'));
                await page.waitForTimeout(400);
                await page.evaluate(() => window.__om.toast('Supporter board is yours!'));
                const onPanel = await toastBox(page, '.om-toasts .om-toast', 'Supporter board');
                const header = await page.locator('#om .om-head').boundingBox();
                assert.ok(!overlap(onPanel, header),
                    `toast over the panel header: ${JSON.stringify([onPanel, header])}`);
                await screenshot(page, 'toast-over-a-panel');
                session.assertNoErrors();
            });
    });
}
