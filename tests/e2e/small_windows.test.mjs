// The smallest supported window (360 x 520): the key field shows a whole key with its button
// beside or under it, and every part of a result, down to the More-games row, can be seen
// whole, scrolling where needed.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openSession, screenshot, SMALL, waitForMenu } from './support.mjs';

const inside = (inner, outer) => inner.x >= outer.x - 0.5 && inner.y >= outer.y - 0.5 &&
    inner.x + inner.width <= outer.x + outer.width + 0.5 &&
    inner.y + inner.height <= outer.y + outer.height + 0.5;

test('the key field holds a whole key at 360 px and its button is not squeezed beside it',
    async (t) => {
        const session = await openSession(t, { viewport: SMALL });
        const { page } = session;
        await page.goto(`${session.url}?debug`);
        await waitForMenu(page);
        await page.evaluate(() => window.__om.open('shop'));
        await page.locator('#om [data-om="tab"][data-arg="key"]').click();
        const field = page.locator('#om-keyin');
        await field.fill('ORL-XXXXX-XXXXX-XXXXX-XXXXX');
        const fits = await field.evaluate((el) => el.scrollWidth <= el.clientWidth);
        assert.ok(fits, 'the whole key shows in the field');
        const panel = await page.locator('#om .om-panel').boundingBox();
        const box = await field.boundingBox();
        const use = await page.locator('#om [data-om="usekey"]').boundingBox();
        assert.ok(inside(box, panel) && inside(use, panel), 'field and button inside the panel');
        const sideBySide = use.x >= box.x + box.width;
        const below = use.y >= box.y + box.height;
        assert.ok(sideBySide || below, 'the button does not overlap the field');
        if (sideBySide) {
            assert.ok(Math.abs((use.y + use.height / 2) - (box.y + box.height / 2)) <= 1,
                'beside the field, the button is centred on it');
        }
        await screenshot(page, 'key-tab-360');
        session.assertNoErrors();
    });

test('a result at 360 x 520 can be scrolled down to its More-games row, seen whole',
    async (t) => {
        const session = await openSession(t, { viewport: SMALL });
        const { page } = session;
        await page.goto(`${session.url}?debug`);
        await waitForMenu(page);
        await page.evaluate(() => {
            window.gridlark.start('classic');
            window.gridlark.finish();
        });
        const more = page.locator('#ui .results .om-more');
        await more.waitFor();
        await page.waitForTimeout(400);
        await page.locator('#ui').evaluate((el) => { el.scrollTop = el.scrollHeight; });
        await page.waitForTimeout(100);
        const box = await more.boundingBox();
        const last = await page.locator('#ui .results .om-more-g').last().boundingBox();
        const view = { x: 0, y: 0, width: SMALL.width, height: SMALL.height };
        assert.ok(inside(box, view), `the More-games row: ${JSON.stringify(box)}`);
        assert.ok(inside(last, view), `its last game: ${JSON.stringify(last)}`);
        await screenshot(page, 'results-360-bottom');
        session.assertNoErrors();
    });
