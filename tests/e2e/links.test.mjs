// Links out of the web edition: "Challenge a friend", a game of the More-games row and the
// brand open in a new tab without a handle back on the game (no opener), and the game's own
// tab stays where it is.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openGame, openSession } from './support.mjs';

const OUTSIDE = ['https://messages.example/**', 'https://orlune.example/**'];

// Clicks `selector` and answers the new tab it opened: its address and whether it has an
// opener; the game's tab must still be on the game.
async function opensNewTab(session, selector) {
    const { page, context } = session;
    const before = page.url();
    const [popup] = await Promise.all([
        context.waitForEvent('page', { timeout: 5000 }),
        page.locator(selector).first().click(),
    ]);
    await popup.waitForLoadState('domcontentloaded');
    const opener = await popup.evaluate(() => window.opener !== null);
    const url = popup.url();
    await popup.close();
    assert.equal(page.url(), before, `${selector}: the game's tab stayed`);
    assert.ok(await page.evaluate(() => !!window.gridlark), `${selector}: the game still runs`);
    return { url, opener };
}

test('links out of the web edition open in a new tab and leave the game where it is',
    async (t) => {
        const session = await openSession(t);
        for (const pattern of OUTSIDE) {
            await session.context.route(pattern, (route) => route.fulfill({
                status: 200, contentType: 'text/html', body: '<p>elsewhere</p>' }));
        }
        await openGame(session);
        const { page } = session;

        const brand = await opensNewTab(session, '#ui .brand');
        assert.match(brand.url, /^https:\/\/orlune\.example\//);
        assert.equal(brand.opener, false);

        await page.evaluate(() => {
            window.gridlark.start('classic');
            window.gridlark.finish();
        });
        await page.locator('#ui .results .om-more').waitFor();
        const share = await opensNewTab(session, '#ui .results .om-share');
        assert.match(share.url, /^https:\/\/messages\.example\/share\?text=/);
        assert.equal(share.opener, false);

        const game = await opensNewTab(session, '#ui .results .om-more-g');
        assert.match(game.url, /^https:\/\/orlune\.example\/games\/[a-z]+\/$/);
        assert.equal(game.opener, false);
        session.assertNoErrors();
    });
