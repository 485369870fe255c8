// The meta panels as the player uses them after the first look: a claim, a purchase or a "Use"
// far down a panel keeps the panel where it was, the gold column's looks the player owned from
// the start are never announced as new, every look says how it can be had, and the shop shows
// at a glance which prices are out of reach.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openSession, waitForMenu } from './support.mjs';

const STORE_KEY = 'orlune.om.gridlark';

async function openWinter(session, store) {
    const { page } = session;
    await page.goto(`${session.url}?debug&season=winter`);
    await waitForMenu(page);
    if (store) {
        await page.evaluate(([key, doc]) => localStorage.setItem(key, JSON.stringify(doc)),
            [STORE_KEY, store]);
        await page.reload();
        await waitForMenu(page);
    }
    return page;
}

// Scrolls the open panel to `top` and marks its element, then runs `act`; answers the panel's
// scroll position afterwards, whether it is the same element, and whether it animates again.
async function keepsPlace(page, top, act) {
    await page.evaluate((y) => {
        const el = document.querySelector('#om .om-panel');
        el.scrollTop = y;
        el.dataset.mark = 'before';
    }, top);
    const before = await page.evaluate(() => document.querySelector('#om .om-panel').scrollTop);
    await act();
    return page.evaluate((was) => {
        const el = document.querySelector('#om .om-panel');
        const running = el.getAnimations().filter((a) => a.playState === 'running').length;
        return { was, now: el.scrollTop, same: el.dataset.mark === 'before', running };
    }, before);
}

test('a claim, a purchase or a Use far down a panel keeps its place and does not pop again',
    async (t) => {
        const session = await openSession(t);
        const page = await openWinter(session, { v: 1, gems: 5000, pend: 0 });
        await page.evaluate(() => window.__om.points(400));

        await page.evaluate(() => window.__om.open('season'));
        await page.locator('#om .om-panel').waitFor();
        await page.waitForTimeout(400);  // the opening animation is over
        const claim = await keepsPlace(page, 10000, () =>
            page.locator('#om [data-om="claim"][data-arg="8:f"]').click());
        assert.ok(claim.was > 100, `the season panel scrolls (${claim.was})`);
        assert.ok(Math.abs(claim.now - claim.was) <= 1, `claim: ${claim.was} -> ${claim.now}`);
        assert.ok(claim.same, 'the claim rebuilt the panel in place');
        assert.equal(claim.running, 0, 'the panel did not pop again');

        await page.evaluate(() => window.__om.open('shop'));
        await page.waitForTimeout(400);
        const use = await keepsPlace(page, 10000, () =>
            page.locator('#om [data-om="equip"]').last().click());
        assert.ok(use.was > 100, `the shop scrolls (${use.was})`);
        assert.ok(Math.abs(use.now - use.was) <= 1, `use: ${use.was} -> ${use.now}`);
        assert.ok(use.same && use.running === 0);

        const buy = await keepsPlace(page, 10000, () =>
            page.locator('#om [data-om="buy"]').last().click());
        assert.ok(Math.abs(buy.now - buy.was) <= 1, `buy: ${buy.was} -> ${buy.now}`);
        assert.ok(buy.same && buy.running === 0);
        session.assertNoErrors();
    });

test('looks owned from the start are never new; every look says how it can be had', async (t) => {
    const session = await openSession(t);
    const page = await openWinter(session);
    const { track, items, store } = await page.evaluate(() => window.__om.debug());
    const owned = new Set(store.inv);
    const name = new Map(items.map((i) => [i.id, i.name]));
    const given = new Set(track.flatMap((tier) => [tier.free, tier.premium])
        .filter((r) => r && r.item).map((r) => r.item));

    // The gold column's deluxe board is owned from the start: its tier says so, and claiming it
    // toasts no "New:".
    const tier = track.findIndex((t) => t.premium?.item && owned.has(t.premium.item));
    assert.ok(tier >= 0, 'a gold-column look owned from the start');
    const look = track[tier].premium.item;
    await page.evaluate((n) => window.__om.points(n), track[tier].pts);
    await page.evaluate(() => window.__om.open('season'));
    const cell = page.locator('#om .om-tier').nth(tier).locator('.om-cell.prem');
    assert.match(await cell.textContent(), /Already yours/);
    await page.locator(`#om [data-om="claim"][data-arg="${tier}:p"]`).click();
    const toasts = page.locator('.om-toasts .om-toast');
    await toasts.first().waitFor({ state: 'attached' });
    const said = await toasts.allTextContents();
    assert.ok(!said.some((s) => s.startsWith('New:')), `toasts: ${said}`);
    assert.ok(said.includes(`${name.get(look)} is already yours.`), `toasts: ${said}`);

    // The season tab of the shop: a look of this season that no tier gives is not called a
    // season reward.
    await page.evaluate(() => window.__om.open('shop'));
    await page.locator('#om [data-om="tab"][data-arg="season"]').click();
    const cards = await page.locator('#om .om-grid').first().locator('.om-item').evaluateAll(
        (els) => els.map((e) => ({ name: e.querySelector('b').textContent,
            text: e.textContent, buy: !!e.querySelector('[data-om="buy"]') })));
    assert.ok(cards.length > 0);
    for (const card of cards) {
        const id = items.find((i) => i.name === card.name)?.id;
        if (owned.has(id)) continue;
        if (given.has(id)) {
            assert.match(card.text, /Season reward/, card.name);
        } else {
            assert.doesNotMatch(card.text, /Season reward|Winter reward/, card.name);
        }
    }
    session.assertNoErrors();
});
