// The other ways into the game in the built page: an Adventure level won by the auto-player,
// the Daily challenge dealing one day's blocks on every run of that day, and a damaged save in
// storage.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
    dragBestMove, game, grouped, menuButtons, openGame, openSession, SAVE_KEY, storedSave, tap,
    trayIds, waitForMenu,
} from './support.mjs';

const TITLES = { 1: 'Level cleared', 2: 'Great job!', 3: 'Perfect!' };

// Lets the auto-player finish the current run; a run of more moves than this never ends.
function botPlay(page) {
    return page.evaluate(() => window.gridlark.botPlay(5000));
}

test('an Adventure level won by the auto-player shows its stars on the results', async (t) => {
    const session = await openSession(t);
    const { page } = session;
    await openGame(session);
    await tap(page, 'levels');
    await page.locator('#ui .lv-grid').waitFor();
    await tap(page, 'level', '0');
    await page.locator('#hud.adv:not(.hidden)').waitFor();
    assert.equal((await page.locator('#mode-name').textContent()).trim(), 'Level 1');
    assert.ok(await page.locator('#gem-box').isVisible(), 'the gem box shows in Adventure');
    const start = await game(page);
    assert.ok(start.gemsTotal > 0);
    assert.equal((await page.locator('#gems').textContent()).trim(), `0/${start.gemsTotal}`);

    // Each start of the level deals other blocks; the auto-player wins one of the first few.
    let result = await botPlay(page);
    for (let attempt = 1; attempt < 6 && !result.won; attempt++) {
        await page.evaluate(() => window.gridlark.start('adventure', 0));
        result = await botPlay(page);
    }
    assert.ok(result.won, 'the auto-player won none of six attempts');

    const results = page.locator('#ui.modal.pop .results.win');
    await results.waitFor({ timeout: 5000 });
    const stars = await results.locator('.big-stars .st.on').count();
    assert.ok(stars >= 1 && stars <= 3, `${stars} stars`);
    assert.equal(await results.locator('.big-stars .st').count(), 3);
    assert.equal((await results.locator('h2').textContent()).trim(), TITLES[stars]);
    assert.equal((await results.locator('.res-grid b').first().textContent()).trim(),
        String(result.moves));
    assert.ok(await results.locator('[data-act="next"]', { hasText: 'Next level' }).isVisible());
    assert.ok(await page.locator('#hud').evaluate((el) => el.classList.contains('hidden')));
    assert.equal((await storedSave(page)).stars['0'], stars);

    await tap(page, 'menu');
    await waitForMenu(page);
    assert.equal((await menuButtons(page)).levels.line, `Level 2 · ${stars}/180`);
    session.assertNoErrors();
});

test('every Daily run of a day deals the same blocks', async (t) => {
    const session = await openSession(t);
    const { page } = session;
    await openGame(session);
    await tap(page, 'daily');
    await page.locator('#hud:not(.hidden)').waitFor();
    const first = await game(page);
    assert.equal(first.mode, 'daily');
    assert.equal(first.day, await page.evaluate(() => window.gridlark.dayKey()));
    assert.equal((await page.locator('#mode-name').textContent()).trim(), 'Daily challenge');

    // Leave without a move, come back: the same deal.
    await tap(page, 'pause');
    await tap(page, 'menu');
    await waitForMenu(page);
    await tap(page, 'daily');
    await page.locator('#hud:not(.hidden)').waitFor();
    assert.deepEqual(trayIds(await game(page)), trayIds(first));

    // Finish the run; "Play again" deals the day's blocks once more.
    const result = await botPlay(page);
    assert.ok(result.over, 'the auto-player did not end the Daily run');
    const results = page.locator('#ui .results');
    await results.waitFor({ timeout: 5000 });
    assert.equal((await results.locator('.sub').first().textContent()).trim(),
        'Daily challenge · 1 day streak');
    await tap(page, 'retry');
    await page.locator('#hud:not(.hidden)').waitFor();
    const again = await game(page);
    assert.deepEqual(trayIds(again), trayIds(first));
    assert.equal(again.moves, 0);

    await tap(page, 'pause');
    await tap(page, 'menu');
    await waitForMenu(page);
    const daily = (await menuButtons(page)).daily;
    assert.match(daily.classes, /\bdone\b/);
    assert.equal(daily.line, `Today ${grouped(result.score)}`);
    session.assertNoErrors();
});

test('a damaged save starts a fresh game and is replaced by a sound one', async (t) => {
    const session = await openSession(t);
    const { page } = session;
    await openGame(session);
    await page.evaluate((key) => localStorage.setItem(key, '{bad'), SAVE_KEY);
    await page.reload();
    await waitForMenu(page);

    const menu = await menuButtons(page);
    assert.equal(menu.resume, null);
    assert.equal(menu.classic.line, 'Endless, beat your best');
    assert.equal(menu.stats, '0 games · 0 lines cleared · 0 gems');

    await tap(page, 'classic');
    await page.locator('#hud:not(.hidden)').waitFor();
    const { after } = await dragBestMove(page);
    const stored = await storedSave(page);
    assert.ok(stored, 'the save is readable again after a placement');
    assert.equal(stored.run.score, after.score);
    session.assertNoErrors();
});
