// Stored runs of the built page: each mode keeps its own run. A move in another mode never
// costs the player the run they could still continue; Continue resumes the latest, and each
// mode's button resumes that mode's run.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
    dragBestMove, game, grouped, hudScore, menuButtons, openGame, openSession, storedSave, tap,
    waitForMenu,
} from './support.mjs';

async function toMenu(page) {
    await tap(page, 'pause');
    await tap(page, 'menu');
    await waitForMenu(page);
}

async function play(page, act, moves) {
    await tap(page, act);
    await page.locator('#hud:not(.hidden)').waitFor();
    let run = null;
    for (let i = 0; i < moves; i++) run = (await dragBestMove(page)).after;
    return run;
}

test('a Daily move keeps the stored Classic run; each mode resumes its own, also after a reload',
    async (t) => {
        const session = await openSession(t);
        const { page } = session;
        await openGame(session);
        const classic = await play(page, 'classic', 2);
        await toMenu(page);
        assert.equal((await menuButtons(page)).resume?.line,
            `Classic · ${grouped(classic.score)} points`);

        // One placement in the Daily challenge: Continue now offers the Daily run, and the
        // Classic run is still kept.
        const daily = await play(page, 'daily', 1);
        assert.equal(daily.mode, 'daily');
        await toMenu(page);
        assert.equal((await menuButtons(page)).resume?.line,
            `Daily challenge · ${grouped(daily.score)} points`);
        const saved = await storedSave(page);
        assert.equal(saved.run?.mode, 'daily', 'the run field holds the latest run');
        assert.equal(saved.runs?.classic?.score, classic.score);

        await page.reload();
        await waitForMenu(page);
        await tap(page, 'classic');
        await page.locator('#hud:not(.hidden)').waitFor();
        const resumed = await game(page);
        assert.equal(resumed.mode, 'classic');
        assert.equal(resumed.score, classic.score);
        assert.deepEqual(resumed.cells, classic.cells);
        assert.equal(await hudScore(page), grouped(classic.score));

        // Back on the menu the Classic run is the latest; the Daily run waits behind its button.
        await dragBestMove(page);
        await toMenu(page);
        assert.match((await menuButtons(page)).resume?.line ?? '', /^Classic · /);
        await tap(page, 'daily');
        await page.locator('#hud:not(.hidden)').waitFor();
        const dailyAgain = await game(page);
        assert.equal(dailyAgain.mode, 'daily');
        assert.equal(dailyAgain.score, daily.score);
        assert.deepEqual(dailyAgain.cells, daily.cells);
        session.assertNoErrors();
    });
