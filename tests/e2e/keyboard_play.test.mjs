// Keyboard play of the board in the built page: a block chosen with 1 / 2 / 3 or Tab, its ghost
// moved with the arrow keys, placed with Enter or Space, put back with Escape. A whole Classic
// run and an Adventure level played with keys alone; the keys make the very moves a drag makes;
// focus shows on the board; a screen reader hears the block, the cell and the placement.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
    drag, game, openGame, openSession, SAVE_KEY, storedSave, waitForMenu,
} from './support.mjs';

const view = (page) => page.evaluate(() => window.gridlark.view);
const said = (page) => page.evaluate(() => document.getElementById('board-say').textContent);

// Presses the key of the menu's (or a screen's) button, as a keyboard player would: focus it
// with the keyboard's own path (Tab from the one before it) and press Enter.
async function pressButton(page, selector) {
    await page.locator(selector).first().focus();
    await page.keyboard.press('Enter');
}

// Places the slot's block with its top-left cell at (x, y) by keys alone: its number, the
// arrows from where its ghost starts, then Enter.
async function keyMove(page, { slot, x, y }, place = 'Enter') {
    await page.keyboard.press(String(slot + 1));
    const start = (await view(page)).pick;
    assert.ok(start && start.slot === slot, `block ${slot + 1} was not chosen`);
    for (let dx = x - start.x; dx !== 0; dx -= Math.sign(dx))
        await page.keyboard.press(dx > 0 ? 'ArrowRight' : 'ArrowLeft');
    for (let dy = y - start.y; dy !== 0; dy -= Math.sign(dy))
        await page.keyboard.press(dy > 0 ? 'ArrowDown' : 'ArrowUp');
    const at = (await view(page)).pick;
    assert.deepEqual([at.x, at.y, at.fits], [x, y, true], 'the ghost stands where it was led');
    await page.keyboard.press(place);
}

// The first place, block by block and cell by cell in reading order, where a block fits: a
// plain player, whose runs end sooner than the evaluator's.
function firstFit(run, shapes) {
    for (let slot = 0; slot < 3; slot++) {
        const piece = run.tray[slot];
        if (!piece) continue;
        const { cells, w, h } = shapes[piece.id];
        for (let y = 0; y + h <= 8; y++) {
            for (let x = 0; x + w <= 8; x++) {
                if (cells.every(([cx, cy]) => run.cells[(y + cy) * 8 + x + cx].c === 0))
                    return { slot, x, y };
            }
        }
    }
    return null;
}

// Plays by keys until the run ends or `limit` moves were made, each move the evaluator's or,
// with `plain`, the first that fits; returns the moves made.
async function playByKeys(page, limit, { plain = false } = {}) {
    const shapes = await page.evaluate(() => window.gridlark.SHAPES);
    const moves = [];
    for (let i = 0; i < limit; i++) {
        const run = await game(page);
        if (run.over || run.won || (await page.evaluate(() => window.gridlark.ended))) break;
        const move = plain ? firstFit(run, shapes) :
            await page.evaluate(() => window.gridlark.bestMove());
        assert.ok(move, 'a move exists while the run goes on');
        await keyMove(page, move, i % 2 ? ' ' : 'Enter');
        const after = await game(page);
        assert.equal(after.moves, run.moves + 1, `keyboard move ${i + 1} was not placed`);
        moves.push({ slot: move.slot, x: move.x, y: move.y });
    }
    return moves;
}

test('a whole Classic run by keyboard alone: booked, stored as it went', async (t) => {
    const session = await openSession(t);
    const { page } = session;
    await openGame(session);
    await pressButton(page, '#ui [data-act="classic"]');
    await page.locator('#hud:not(.hidden)').waitFor();

    const moves = await playByKeys(page, 12, { plain: true });
    assert.equal(moves.length, 12);
    const run = await game(page);
    assert.equal((await view(page)).keyFocus, true, 'the board has the focus');
    if (!run.over) {
        // Still going: the stored run is the position the keys left.
        const saved = (await storedSave(page)).run;
        assert.equal(saved.mode, 'classic');
        assert.equal(saved.score, run.score);
        assert.equal(saved.moves, run.moves);
        assert.deepEqual(saved.cells.map((c) => c.c), run.cells.map((c) => c.c));
        // ... and goes on after a reload exactly where it was.
        await page.reload();
        await waitForMenu(page);
        await pressButton(page, '#ui [data-act="classic"]');
        await page.locator('#hud:not(.hidden)').waitFor();
        const resumed = await game(page);
        assert.deepEqual([resumed.score, resumed.moves], [run.score, run.moves]);
        await playByKeys(page, 400, { plain: true });
    }
    const end = await game(page);
    assert.equal(end.over, true, 'the run was played to its end');
    await page.locator('#ui .results, #ui .screen').first().waitFor();
    const save = await page.evaluate(() => window.gridlark.save);
    assert.equal(save.best, end.score, 'the run was booked');
    assert.equal(save.run, null);
    session.assertNoErrors();
});

test('the keys make the very moves a drag makes: same runs, same stored run', async (t) => {
    const session = await openSession(t);
    const { page } = session;
    await openGame(session);
    await pressButton(page, '#ui [data-act="daily"]');
    await page.locator('#hud:not(.hidden)').waitFor();
    const moves = await playByKeys(page, 8);
    const byKeys = { run: await game(page), stored: (await storedSave(page)).run };

    // The same day's challenge in a fresh page, the same moves dragged.
    const other = await session.browser.newContext({ viewport: { width: 1100, height: 800 } });
    t.after(() => other.close());
    const dragPage = await other.newPage();
    await dragPage.goto(session.url + '?debug');
    await waitForMenu(dragPage);
    await dragPage.locator('#ui [data-act="daily"]').click();
    await dragPage.locator('#hud:not(.hidden)').waitFor();
    for (const m of moves) await drag(dragPage, m.slot, m.x, m.y);
    const byDrags = { run: await game(dragPage), stored: (await storedSave(dragPage)).run };
    assert.deepEqual(byKeys.run, byDrags.run);
    assert.deepEqual(byKeys.stored, byDrags.stored);
    session.assertNoErrors();
});

test('an Adventure level by keyboard alone', async (t) => {
    const session = await openSession(t);
    const { page } = session;
    await openGame(session);
    await pressButton(page, '#ui [data-act="levels"]');
    await pressButton(page, '#ui [data-act="level"][data-arg="0"]');
    await page.locator('#hud:not(.hidden)').waitFor();
    assert.equal((await game(page)).mode, 'adventure');
    await playByKeys(page, 200);
    const end = await game(page);
    assert.ok(end.won || end.over, 'the level was played to its end');
    await page.locator('#ui .results, #ui .screen').first().waitFor();
    const save = await page.evaluate(() => window.gridlark.save);
    if (end.won) assert.ok(save.stars['0'] >= 1, 'a won level has its stars');
    assert.equal(save.games, 1);
    session.assertNoErrors();
});

test('Escape puts a chosen block back, else pauses; the ghost stays on the board; focus shows',
    async (t) => {
        const session = await openSession(t);
        const { page } = session;
        await openGame(session);
        await pressButton(page, '#ui [data-act="classic"]');
        await page.locator('#hud:not(.hidden)').waitFor();
        const run = await game(page);

        await page.keyboard.press('2');
        let v = await view(page);
        assert.equal(v.pick.slot, 1);
        assert.equal(v.keyFocus && v.focusShown, true, 'the board took the focus and shows it');
        assert.match(await said(page), /^Block 2, .+\.$/);
        const { w, h } = run.tray[1];
        for (let i = 0; i < 10; i++) await page.keyboard.press('ArrowRight');
        for (let i = 0; i < 10; i++) await page.keyboard.press('ArrowDown');
        v = await view(page);
        assert.deepEqual([v.pick.x, v.pick.y], [8 - w, 8 - h], 'the ghost stops at the edge');
        assert.match(await said(page), /^Edge of the board, column \d, row \d/);

        // The focus ring shows on the board: white above the middle of the ghost's top row.
        const ring = [v.bx + (v.pick.x + w / 2) * v.cell, v.by + v.pick.y * v.cell - 3];
        const ringPixel = () => page.evaluate(([x, y]) => new Promise((done) => {
            requestAnimationFrame(() => requestAnimationFrame(() => {
                const dpr = window.gridlark.view.dpr;
                const data = document.getElementById('game').getContext('2d')
                    .getImageData(Math.round(x * dpr), Math.round(y * dpr), 1, 1).data;
                done(Array.from(data.slice(0, 3)));
            }));
        }), ring);
        assert.ok((await ringPixel()).every((n) => n > 220), 'a white ring around the ghost');

        await page.keyboard.press('Escape');
        v = await view(page);
        assert.equal(v.pick, null);
        assert.equal(await said(page), 'Block 2 put back.');
        assert.ok(!(await ringPixel()).every((n) => n > 220), 'the ring went with the block');
        assert.equal(await page.locator('#ui').getAttribute('class'), 'hidden',
            'putting a block back does not pause');
        await page.keyboard.press('Escape');
        await page.locator('#ui [data-act="close"]').waitFor();
        assert.equal((await game(page)).moves, run.moves, 'no move was made');

        // The pause screen has the keys now: a block's number does nothing behind it.
        await page.keyboard.press('1');
        assert.equal((await view(page)).pick, null);
        session.assertNoErrors();
    });

test('a block that fits nowhere is said and cannot be placed; a placement is said', async (t) => {
    const session = await openSession(t);
    const { page } = session;
    await openGame(session);
    await pressButton(page, '#ui [data-act="classic"]');
    await page.locator('#hud:not(.hidden)').waitFor();
    await keyMove(page, await page.evaluate(() => window.gridlark.bestMove()));
    assert.match(await said(page), /^Placed at column \d, row \d: \d+ points?.*\. Score [\d,]+\.$/);

    // Back on the menu (the run stored), a stored run on a checkered board: a 3 x 3 square
    // fits nowhere, the dots do.
    await page.keyboard.press('Escape');
    await pressButton(page, '#ui [data-act="menu"]');
    await waitForMenu(page);
    const square = await page.evaluate(() => window.gridlark.SHAPES
        .find((s) => s.group === 'sq3').id);
    const dot = await page.evaluate(() => window.gridlark.SHAPES.find((s) => s.group === 'dot').id);
    await page.evaluate(([key, sq, d]) => {
        const save = JSON.parse(localStorage.getItem(key));
        save.run.cells = save.run.cells.map((_, i) => ({
            c: (i % 8 + Math.floor(i / 8)) % 2 ? 0 : 3, gem: false }));
        save.run.tray = [[sq, 2], [d, 4], [d, 5]];
        localStorage.setItem(key, JSON.stringify(save));
    }, [SAVE_KEY, square, dot]);
    await page.reload();
    await waitForMenu(page);
    await pressButton(page, '#ui [data-act="resume"]');
    await page.locator('#hud:not(.hidden)').waitFor();
    const before = await game(page);
    assert.equal(before.tray[0].id, square);

    await page.keyboard.press('1');
    assert.equal(await said(page),
        'Block 1, a big square of 9 cells, 3 wide and 3 high: it fits nowhere on the board.');
    assert.equal((await view(page)).pick.fits, false);
    await page.keyboard.press('Enter');
    assert.match(await said(page), /^Block 1 does not fit at /);
    assert.equal((await game(page)).moves, before.moves);

    // Tab goes on to the next block, which fits, and Space places it.
    await page.keyboard.press('Tab');
    const v = await view(page);
    assert.deepEqual([v.pick.slot, v.pick.fits], [1, true]);
    await page.keyboard.press('Space');
    assert.equal((await game(page)).moves, before.moves + 1);
    session.assertNoErrors();
});
