// The season panel changes in place: a claim, points earned or the panel shown again change
// only the cells and figures that differ, on the same elements, and its painted pictures give
// their pixels back while it is closed.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openSession, waitForMenu } from './support.mjs';

const STORE_KEY = 'orlune.om.gridlark';

// Marks every element of the panel's track and hero with its place, so that a later look can
// tell the same elements from new ones.
function mark(page) {
    return page.evaluate(() => {
        const parts = document.querySelectorAll('#om .om-tier, #om .om-cell, #om [id^="om-s-"]');
        parts.forEach((el, i) => { el.dataset.was = String(i); });
        return parts.length;
    });
}

// What the panel shows, and how many of its marked elements are still the same.
function read(page) {
    return page.evaluate(() => {
        const parts = [...document.querySelectorAll(
            '#om .om-tier, #om .om-cell, #om [id^="om-s-"]')];
        const cell = (id) => {
            const el = document.getElementById(id);
            return { cls: el.className, claim: Boolean(el.querySelector('[data-om="claim"]')),
                tick: Boolean(el.querySelector('.om-tick')) };
        };
        const canvases = [...document.querySelectorAll('#om canvas[data-om-paint]')];
        return {
            open: document.getElementById('om').className,
            parts: parts.length,
            same: parts.filter((el, i) => el.dataset.was === String(i)).length,
            gems: document.getElementById('om-s-gems').textContent.trim(),
            points: document.getElementById('om-s-pts').textContent.trim(),
            fill: document.getElementById('om-s-fill').style.width,
            t0f: cell('om-t0f'), t1f: cell('om-t1f'), t2f: cell('om-t2f'),
            tier2: document.getElementById('om-t2').className,
            claimAll: Boolean(document.querySelector('#om [data-om="claim-all"]')),
            painted: canvases.filter((c) => c.width > 0).length,
            canvases: canvases.length,
        };
    });
}

test('a claim and new points change only what differs, on the same elements, open or closed',
    async (t) => {
        const session = await openSession(t);
        const { page } = session;
        await page.goto(`${session.url}?debug&season=winter`);
        await waitForMenu(page);
        await page.evaluate(([key]) => localStorage.setItem(key,
            JSON.stringify({ v: 1, gems: 100, pend: 0 })), [STORE_KEY]);
        await page.reload();
        await waitForMenu(page);
        const track = await page.evaluate(() => window.__om.debug().track);
        // Points to reach the first two tiers, not the third.
        const pts = track[1].pts;
        assert.ok(track[2].pts > pts);
        await page.evaluate((n) => window.__om.points(n), pts);

        await page.evaluate(() => window.__om.open('season'));
        await page.locator('#om.om-open .om-panel').waitFor();
        const count = await mark(page);
        const before = await read(page);
        assert.ok(before.t0f.claim && before.t1f.claim && !before.t2f.claim, JSON.stringify(before));
        assert.ok(before.claimAll);

        // A claim: the claimed cell shows its tick, everything else stays as it was.
        await page.locator('#om [data-om="claim"][data-arg="0:f"]').click();
        const claimed = await read(page);
        assert.equal(claimed.same, count, 'every element of the panel is still the same one');
        assert.ok(claimed.t0f.tick && !claimed.t0f.claim && /\bdone\b/.test(claimed.t0f.cls));
        assert.ok(claimed.t1f.claim, 'the other claim is still offered');
        const gift = track[0].free;
        if (gift.gems) assert.equal(claimed.gems, String(100 + gift.gems), 'the gem count');

        // Closed, then points earned, then shown again: the same elements, up to date.
        await page.locator('#om .om-x').click();
        await page.locator('#om.om-hidden').waitFor({ state: 'attached' });
        const closed = await read(page);
        assert.equal(closed.painted, 0, `closed, no picture keeps pixels (${closed.canvases})`);
        await page.evaluate((n) => window.__om.points(n), track[2].pts - pts);
        await page.evaluate(() => window.__om.open('season'));
        await page.locator('#om.om-open .om-panel').waitFor();
        const again = await read(page);
        assert.equal(again.same, count, 'shown again on the same elements');
        assert.ok(again.t2f.claim && /\bon\b/.test(again.tier2), 'the third tier is reached');
        assert.match(again.points, new RegExp(`${track[2].pts.toLocaleString('en-US')} season`));
        assert.equal(again.painted, again.canvases, 'its pictures are painted again');
        assert.ok(again.canvases > 0);

        // Another panel in between: the season panel is made anew, and right.
        await page.evaluate(() => window.__om.open('shop'));
        await page.evaluate(() => window.__om.open('season'));
        const fresh = await read(page);
        assert.ok(fresh.same < count, 'another panel replaced it');
        assert.ok(fresh.t0f.tick && fresh.t2f.claim);
        session.assertNoErrors();
    });
