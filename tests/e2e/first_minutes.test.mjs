// A new player's first minutes in the built page: the splash, the menu of a fresh save, a
// Classic run played with real pointer drags, a line clear with its pop-ups, leaving through
// the pause screen, and a reload that continues the same run; a look at another mode that
// keeps that run, and a run's end that a reload cannot take back.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
    answerSeasonDownload, DESKTOP, dragBestMove, game, grouped, hudScore, menuButtons, openGame,
    openSession, SAVE_KEY,
    storedSave, tap, trayIds, waitForMenu,
} from './support.mjs';

// The board's layout for a window, as the player sees it: the tray slot centres and the
// pointer position that holds a piece centred over the board's centre.
function layout(W, H) {
    const top = 118;
    const reserve = Math.max(110, 0.17 * H);
    const size = Math.floor(Math.min(W - 20, H - top - reserve - 24, 560) / 8) * 8;
    const cell = size / 8;
    const bx = Math.floor((W - size) / 2 + 0.5);
    const trayY = top + size + 14;
    const trayH = Math.min(H - trayY - 10, 3.6 * cell);
    const lift = Math.max(50, 1.6 * cell);
    return {
        slot: (i) => ({ x: (W / 3) * (i + 0.5), y: trayY + trayH / 2 }),
        boardCentreDrop: { x: bx + 4 * cell, y: top + 4 * cell + lift },
    };
}

test('a new player sees the splash, a fresh menu, and places a first block by dragging',
    async (t) => {
        const session = await openSession(t);
        const { page } = session;
        await answerSeasonDownload(session);
        // Whether the splash is on screen is read as the start document is ready: its time counts
        // from the page's start, so on a slow machine it may be gone by the time goto returns.
        // Its fade and its removal are written down by the page as they happen: between the two
        // there is only half a second, which a loaded machine's polling can miss altogether.
        await page.addInitScript(() => {
            window.splashSeen = { fadedAt: null, goneAt: null, fadingWhenGone: null };
            const seen = window.splashSeen;
            new MutationObserver((records) => {
                for (const r of records) {
                    if (r.type === 'attributes' && r.target.id === 'splash' &&
                        r.target.classList.contains('out') && seen.fadedAt === null)
                        seen.fadedAt = performance.now();
                    for (const node of r.removedNodes) {
                        if (node.id !== 'splash') continue;
                        seen.goneAt = performance.now();
                        seen.fadingWhenGone = node.classList.contains('out');
                    }
                }
            }).observe(document, { subtree: true, childList: true, attributes: true,
                attributeFilter: ['class'] });
            document.addEventListener('DOMContentLoaded', () => {
                const box = document.getElementById('splash')?.getBoundingClientRect();
                window.splashAtStart = !!box && box.width > 0 && box.height > 0;
            });
        });
        await page.goto(session.url);
        assert.equal(await page.evaluate(() => window.splashAtStart), true,
            'the splash greets the player');
        await page.locator('#splash').waitFor({ state: 'detached', timeout: 10000 });
        const splash = await page.evaluate(() => window.splashSeen);
        assert.ok(splash.fadedAt !== null, 'the splash fades out');
        assert.ok(splash.goneAt !== null && splash.goneAt >= splash.fadedAt,
            `the splash goes after its fade began: ${JSON.stringify(splash)}`);
        assert.equal(splash.fadingWhenGone, true, 'the splash is faded out when it goes');
        await waitForMenu(page);
        assert.equal(await page.evaluate(() => typeof window.gridlark), 'undefined',
            'no debug handle without debug mode');

        const menu = await menuButtons(page);
        assert.equal(menu.resume, null, 'nothing to continue');
        assert.match(menu.classic.classes, /\bbig\b.*\bprimary\b/);
        assert.equal(menu.classic.line, 'Endless, beat your best');
        assert.equal(menu.levels.line, 'Level 1 · 0/180');
        assert.equal(menu.daily.line, 'New every day');
        assert.equal(menu.stats, '0 games · 0 lines cleared · 0 gems');

        // The daily gift opens by itself over the menu; the player closes it.
        await page.locator('#om.om-open .om-panel').waitFor({ timeout: 5000 });
        await page.locator('#om .om-x').click();
        await page.locator('#om.om-hidden').waitFor({ state: 'attached' });
        await waitForMenu(page);

        await tap(page, 'classic');
        await page.locator('#hud:not(.hidden)').waitFor();
        assert.equal(await page.locator('#ui').getAttribute('class'), 'hidden');
        assert.equal((await page.locator('#mode-name').textContent()).trim(), 'Classic');
        assert.equal(await hudScore(page), '0');
        await page.locator('#toasts .toast', { hasText: 'Drag a block onto the board.' }).waitFor();

        // On an empty board any first piece fits when held over the board's centre.
        const { slot, boardCentreDrop } = layout(DESKTOP.width, DESKTOP.height);
        await page.mouse.move(slot(0).x, slot(0).y);
        await page.mouse.down();
        await page.mouse.move(boardCentreDrop.x, boardCentreDrop.y, { steps: 8 });
        await page.mouse.up();
        await page.waitForFunction(() => document.getElementById('score').textContent !== '0');
        assert.ok(Number(await hudScore(page)) > 0);
        session.assertNoErrors();
    });

test('drags clear a line with its pop-ups; the run is stored and continues after a reload',
    async (t) => {
        const session = await openSession(t);
        const { page } = session;
        await openGame(session);
        await tap(page, 'classic');
        await page.locator('#hud:not(.hidden)').waitFor();

        // Play the evaluator's moves with the pointer until a placement clears lines.
        let clear = null;
        for (let i = 0; i < 40 && !clear; i++) {
            const step = await dragBestMove(page);
            assert.equal(step.after.over, false, 'the run ended before any line cleared');
            if (step.after.lines > step.before.lines) clear = step;
        }
        assert.ok(clear, 'no line cleared in 40 moves');
        const shown = await page.evaluate(() => window.gridlark.view.pops);
        assert.ok(Array.isArray(shown), 'the debug handle shows no pop-ups (view.pops)');
        const pops = shown.map((p) => p.text);
        const points = clear.after.score - clear.before.score;
        assert.ok(points > 0);
        assert.ok(pops.includes(`+${points}`) || pops.includes(`+${grouped(points)}`),
            `pop-ups ${JSON.stringify(pops)} lack +${points}`);
        const lines = clear.after.lines - clear.before.lines;
        const word = { 2: 'Double!', 3: 'Triple!', 4: 'Amazing!' }[lines] ??
            (lines >= 5 ? 'Incredible!' : null);
        if (word) assert.ok(pops.includes(word), `${lines} lines without "${word}"`);
        assert.equal(await hudScore(page), grouped(clear.after.score));

        // One more placement, then leave through the pause screen.
        const { after: run } = await dragBestMove(page);
        await tap(page, 'pause');
        await page.locator('#ui.modal h2', { hasText: 'Paused' }).waitFor();
        await tap(page, 'menu');
        await waitForMenu(page);
        const menu = await menuButtons(page);
        assert.ok(menu.resume, 'the menu offers Continue');
        assert.equal(menu.resume.line, `Classic · ${grouped(run.score)} points`);
        assert.doesNotMatch(menu.classic.classes, /\bprimary\b/);
        const stored = await storedSave(page);
        assert.equal(stored.run.score, run.score);
        assert.equal(stored.run.mode, 'classic');

        await page.reload();
        await waitForMenu(page);
        await tap(page, 'resume');
        await page.locator('#hud:not(.hidden)').waitFor();
        const resumed = await game(page);
        assert.equal(resumed.score, run.score);
        assert.equal(resumed.moves, run.moves);
        assert.deepEqual(trayIds(resumed), trayIds(run));
        assert.deepEqual(resumed.cells, run.cells);
        assert.equal(await hudScore(page), grouped(run.score));
        session.assertNoErrors();
    });

test('a look at another mode without a move keeps the run to continue, also after a reload',
    async (t) => {
        const session = await openSession(t);
        const { page } = session;
        await openGame(session);
        await tap(page, 'classic');
        await page.locator('#hud:not(.hidden)').waitFor();
        await dragBestMove(page);
        const { after: run } = await dragBestMove(page);
        await tap(page, 'pause');
        await tap(page, 'menu');
        await waitForMenu(page);

        // Daily, left at once; a settings switch writes the save.
        await tap(page, 'daily');
        await page.locator('#hud:not(.hidden)').waitFor();
        assert.equal((await game(page)).mode, 'daily');
        await tap(page, 'pause');
        await tap(page, 'menu');
        await waitForMenu(page);
        assert.equal((await menuButtons(page)).resume?.line, `Classic · ${grouped(run.score)} points`);
        await tap(page, 'settings');
        await tap(page, 'toggle', 'music');
        await tap(page, 'menu');
        await waitForMenu(page);
        assert.equal((await storedSave(page)).run?.score, run.score);

        await page.reload();
        await waitForMenu(page);
        assert.equal((await menuButtons(page)).resume?.line, `Classic · ${grouped(run.score)} points`);
        await tap(page, 'resume');
        await page.locator('#hud:not(.hidden)').waitFor();
        const resumed = await game(page);
        assert.equal(resumed.mode, 'classic');
        assert.equal(resumed.score, run.score);
        assert.deepEqual(resumed.cells, run.cells);
        assert.equal(await hudScore(page), grouped(run.score));
        session.assertNoErrors();
    });

test('the move that ends a run counts at once: a reload right after it offers no Continue',
    async (t) => {
        const session = await openSession(t);
        const { page } = session;
        await openGame(session);
        await tap(page, 'classic');
        await page.locator('#hud:not(.hidden)').waitFor();
        await dragBestMove(page);

        // Play on to the end in one go; read storage in the same breath as the final move,
        // long before the results are due.
        const end = await page.evaluate((key) => {
            const g = window.gridlark;
            let before = null;
            for (let i = 0; i < 5000 && !g.ended; i++) {
                before = JSON.parse(localStorage.getItem(key));
                const move = g.bestMove();
                if (!move || !g.placed(move.slot, move.x, move.y)) break;
            }
            return { ended: g.ended, score: g.game.score, before,
                stored: JSON.parse(localStorage.getItem(key)) };
        }, SAVE_KEY);
        assert.ok(end.ended, 'the run did not end');
        assert.ok(end.before.run, 'the position before the final move was stored');
        assert.equal(end.stored.run, null, 'the finished run is still offered');
        assert.equal(end.stored.games, 1);
        assert.equal(end.stored.best, end.score);

        await page.reload();
        await waitForMenu(page);
        const menu = await menuButtons(page);
        assert.equal(menu.resume, null);
        assert.match(menu.stats, /^1 games · /);
        assert.equal(menu.classic.line, `Best ${grouped(end.score)}`);
        await page.waitForTimeout(1500);
        assert.equal((await storedSave(page)).games, 1, 'the run was booked twice');
        session.assertNoErrors();
    });
