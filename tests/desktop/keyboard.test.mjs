// Keyboard play in the desktop program, with real key presses (xdotool's XTEST, as a keyboard
// sends them): a Classic run started from the menu by keys, blocks chosen with 1 / 2 / 3, led
// with the arrows and placed with Enter or Space, Escape putting a block back or pausing; every
// placement checked against the board and the score it announces; the run kept across a restart
// of the program; an Adventure level played by keys for a bounded number of moves.
//
// The page script leads: it writes on the console (which the test build prints on standard
// error) the keys it wants pressed, the test presses them in the program's window, and the
// page waits until its own keydown listener has seen them all before it looks at the result.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import test from 'node:test';

import { HOST, scratch, stillDesktop } from './support.mjs';

const KEYS_LINE = /gridlark-keys (\d+) ([^\n]*)\n/g;

function xdotool(display, args) {
    return spawnSync('xdotool', args, {
        env: { ...process.env, DISPLAY: display.name, XAUTHORITY: display.auth },
        timeout: 15000, encoding: 'utf8',
    });
}

// Runs the program once with `script` (the body of an async function run in the page when the
// menu is up, PAGE's helpers in scope) and presses the keys it asks for. Returns the script's
// value, failing the test with the program's output when something failed.
async function playByKeys(dir, script) {
    assert.ok(HOST && existsSync(HOST), `no host program (GRIDLARK_HOST=${HOST})`);
    const files = { script: join(dir, 'script.js'), result: join(dir, 'result.json'),
        display: join(dir, 'display.txt') };
    // The value comes back as JSON text: the web view passes plain values only.
    writeFileSync(files.script, `${PAGE}\nreturn JSON.stringify(await (async () => {${script}})());`);
    writeFileSync(files.display, '');
    writeFileSync(files.result, '');
    const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1280x1024x24', 'sh', '-c',
        `echo "$DISPLAY $XAUTHORITY" > '${files.display}'; exec "$0"`, HOST], {
        env: { ...process.env, XDG_CONFIG_HOME: stillDesktop(join(dir, 'config')),
            GRIDLARK_TEST_DATA_DIR: join(dir, 'data'), GRIDLARK_TEST_QUERY: 'debug',
            GRIDLARK_TEST_SCRIPT: files.script, GRIDLARK_TEST_RESULT: files.result,
            GRIDLARK_TEST_OPENED: join(dir, 'opened.txt') },
        stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    let done = 0;
    let display = null;
    let failure = null;
    child.stderr.on('data', (d) => {
        stderr += d;
        for (const [, seq, keys] of stderr.matchAll(KEYS_LINE)) {
            if (Number(seq) <= done || failure) continue;
            done = Number(seq);
            if (!display) {
                const [name, auth] = readFileSync(files.display, 'utf8').trim().split(' ');
                display = { name, auth };
                // The keys go where the keyboard focus is: the program's window.
                const focused = xdotool(display, ['search', '--sync', '--onlyvisible', '--name',
                    '^gridlark$', 'windowfocus', '--sync']);
                if (focused.status !== 0) failure = `xdotool windowfocus: ${focused.stderr}`;
            }
            const pressed = xdotool(display, ['key', '--delay', '30', ...keys.trim().split(' ')]);
            if (pressed.status !== 0) failure = `xdotool key ${keys}: ${pressed.stderr}`;
        }
    });
    const code = await new Promise((resolve) => child.on('close', resolve));
    assert.equal(failure, null, failure);
    assert.equal(code, 0, `the program failed:\n${stderr}`);
    const text = readFileSync(files.result, 'utf8');
    assert.ok(text, `no script result:\n${stderr}`);
    const result = JSON.parse(text);
    assert.ok(result.ok, `the page script failed: ${result.error}`);
    return JSON.parse(result.value);
}

// The page's side: asking for keys, waiting for states, and one move by keys checked against
// the board before it.
const PAGE = String.raw`
const g = window.gridlark;
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
const frames = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
const fail = (text) => { throw new Error(text); };
const check = (ok, text) => { if (!ok) fail(text); };
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const said = () => document.getElementById('board-say').textContent;
let seen = 0;
const lastKeys = [];
addEventListener('keydown', (e) => { seen++; lastKeys.push(e.key); }, true);
let asked = 0;

// Asks for real presses of these keys (xdotool's names) and waits until all have come.
async function press(...keys) {
    const target = seen + keys.length;
    console.log('gridlark-keys ' + (++asked) + ' ' + keys.join(' '));
    const start = performance.now();
    while (seen < target) {
        if (performance.now() - start > 15000)
            fail('the keys ' + keys.join(' ') + ' never came; last seen: ' + lastKeys.slice(-5));
        await wait(10);
    }
    await frames();
}

async function until(what, ok, ms = 15000) {
    const start = performance.now();
    while (!ok()) {
        if (performance.now() - start > ms) fail('never: ' + what);
        await wait(20);
    }
}

// Tab, as many times as it takes, to the control the selector names.
async function tabTo(selector) {
    for (let i = 0; i < 40; i++) {
        const el = document.activeElement;
        if (el && el.matches(selector)) return;
        await press('Tab');
    }
    fail('Tab never reached ' + selector);
}

// Started with the debug query, the daily gift does not open by itself; one open over the
// menu is closed with Escape.
async function closeGift() {
    if (document.querySelector('#om.om-open')) {
        await press('Escape');
        await until('the gift closed', () => !document.querySelector('#om.om-open'));
    }
}

const playing = () => !document.getElementById('hud').classList.contains('hidden') &&
    document.getElementById('ui').classList.contains('hidden');

// The first place, block by block and cell by cell, where a block fits.
function firstFit(run) {
    for (let slot = 0; slot < 3; slot++) {
        const piece = run.tray[slot];
        if (!piece) continue;
        const { cells, w, h } = g.SHAPES[piece.id];
        for (let y = 0; y + h <= 8; y++)
            for (let x = 0; x + w <= 8; x++)
                if (cells.every(([cx, cy]) => run.cells[(y + cy) * 8 + x + cx].c === 0))
                    return { slot, x, y };
    }
    return null;
}

// The board a placement leaves: the block's cells taken, then every full row and column
// emptied. Returns the occupancy, the lines cleared and the gems they took.
function expectedBoard(run, { slot, x, y }) {
    const full = run.cells.map((c) => c.c !== 0);
    for (const [cx, cy] of g.SHAPES[run.tray[slot].id].cells) full[(y + cy) * 8 + x + cx] = true;
    const rows = [], cols = [];
    for (let i = 0; i < 8; i++) {
        if ([...Array(8).keys()].every((j) => full[i * 8 + j])) rows.push(i);
        if ([...Array(8).keys()].every((j) => full[j * 8 + i])) cols.push(i);
    }
    let gems = 0;
    const after = full.map((on, i) => {
        const cleared = rows.includes(Math.floor(i / 8)) || cols.includes(i % 8);
        if (cleared && run.cells[i].gem) gems++;
        return on && !cleared;
    });
    return { after, lines: rows.length + cols.length, gems };
}

// One move by keys: the block's number, the arrows from where its ghost starts, then the key
// that places it. Checks the ghost, the board, the moves and the score against the placement
// the page announces.
async function keyMove(move, placeKey) {
    const before = g.game;
    const count = g.SHAPES[before.tray[move.slot].id].cells.length;
    await press(String(move.slot + 1));
    const start = g.view.pick;
    check(start && start.slot === move.slot, 'block ' + (move.slot + 1) + ' was not chosen');
    check(start.fits, 'the ghost starts where the block fits');
    const arrows = [];
    for (let dx = move.x - start.x; dx !== 0; dx -= Math.sign(dx)) arrows.push(dx > 0 ? 'Right' : 'Left');
    for (let dy = move.y - start.y; dy !== 0; dy -= Math.sign(dy)) arrows.push(dy > 0 ? 'Down' : 'Up');
    if (arrows.length) await press(...arrows);
    const at = g.view.pick;
    check(same([at.x, at.y, at.fits], [move.x, move.y, true]),
        'the ghost stands where it was led: ' + JSON.stringify(at) + ' for ' + JSON.stringify(move));
    const expected = expectedBoard(before, move);
    await press(placeKey);
    await until('the block was placed', () => g.game.moves === before.moves + 1, 5000);
    const after = g.game;
    const words = said();
    const announced = /^Placed at column \d, row \d: (\d+) points?(?:, (\d+) lines? cleared)?/.exec(words);
    check(announced, 'the placement is said: ' + words);
    const points = Number(announced[1]);
    const lines = Number(announced[2] ?? 0);
    check(after.score - before.score === points,
        'the score went up by the points said: ' + before.score + ' -> ' + after.score + ', ' + words);
    check(lines === expected.lines, 'the lines said are the full lines: ' + words);
    check(lines > 0 || points === count, 'a placement that clears nothing scores its cells: ' + words);
    check(points >= count, 'a placement scores at least its cells');
    check(same(after.cells.map((c) => c.c !== 0), expected.after),
        'the board is the board before with the block placed and the full lines cleared');
    check(before.gemsLeft - after.gemsLeft === expected.gems, 'the gems cleared are counted');
    check(after.tray[move.slot] === null || after.tray.every(Boolean), 'the block left the tray');
    check(g.view.pick === null, 'nothing chosen after a placement');
    return { ...move, points };
}

// Plays by keys until the run ends or 'limit' moves were made, Enter and Space in turn.
async function playMoves(limit, choose) {
    const moves = [];
    for (let i = 0; i < limit; i++) {
        const run = g.game;
        if (run.over || run.won || g.ended) break;
        const move = choose(run);
        check(move, 'a move exists while the run goes on');
        moves.push(await keyMove(move, i % 2 ? 'space' : 'Return'));
    }
    return moves;
}

const stored = () => JSON.parse(localStorage.getItem('gridlark.save.v1') || 'null');
`;

test('a Classic run by real keys: started from the menu, played, put back, paused, kept across a restart',
    async (t) => {
        const dir = scratch(t);
        const first = await playByKeys(dir, `
            await closeGift();
            await tabTo('#ui [data-act="classic"]');
            await press('Return');
            await until('the run is on', playing);
            check(g.game.mode === 'classic' && g.game.moves === 0, 'a new Classic run');

            // Escape with no block chosen pauses; the pause screen has the keys then.
            await press('Escape');
            await until('the pause screen', () => document.querySelector('#ui [data-act="close"]'));
            await press('1');
            check(g.view.pick === null, 'a block number does nothing behind the pause screen');
            await tabTo('#ui [data-act="close"]');
            await press('Return');
            await until('back in the run', playing);

            // A block chosen and led to the edge, then put back with Escape: no move, no pause.
            await press('2');
            const { w, h } = g.game.tray[1];
            await press(...Array(9).fill('Right'), ...Array(9).fill('Down'));
            const edge = g.view.pick;
            check(same([edge.slot, edge.x, edge.y], [1, 8 - w, 8 - h]), 'the ghost stops at the edge');
            check(g.view.keyFocus && g.view.focusShown, 'the board has the focus and shows it');
            await press('Escape');
            check(g.view.pick === null && said() === 'Block 2 put back.', 'the block was put back');
            check(playing(), 'putting a block back does not pause');
            check(g.game.moves === 0, 'no move was made');

            const moves = await playMoves(8, firstFit);
            const run = g.game;
            const saved = stored().run;
            check(saved && saved.score === run.score && saved.moves === run.moves,
                'the stored run is the position the keys left');
            return { moves, run, saved, over: run.over };`);
        assert.equal(first.moves.length, 8, 'eight moves by keys');
        assert.equal(first.run.moves, 8);
        assert.equal(first.run.score, first.moves.reduce((sum, m) => sum + m.points, 0),
            'the score is the sum of the placements');
        assert.equal(first.over, false, 'eight moves from an empty board leave the run going');

        // A restart of the program: the run comes back by keys, with the same board.
        const again = await playByKeys(dir, `
            await closeGift();
            await tabTo('#ui [data-act="classic"]');
            await press('Return');
            await until('the run is on', playing);
            const resumed = g.game;
            const moves = await playMoves(2, firstFit);
            return { resumed, after: g.game, moves };`);
        const pick = (run) => ({ mode: run.mode, score: run.score, moves: run.moves,
            cells: run.cells, tray: run.tray });
        assert.deepEqual(pick(again.resumed), pick(first.run), 'the run resumes as it was');
        assert.equal(again.moves.length, 2, 'and goes on by keys');
        assert.equal(again.after.score, first.run.score + again.moves[0].points + again.moves[1].points);
    });

test('an Adventure level by real keys, as far as it goes in a bounded number of moves',
    async (t) => {
        const dir = scratch(t);
        const out = await playByKeys(dir, `
            await closeGift();
            await tabTo('#ui [data-act="levels"]');
            await press('Return');
            await until('the levels', () => document.querySelector('#ui [data-act="level"][data-arg="0"]'));
            await tabTo('#ui [data-act="level"][data-arg="0"]');
            await press('Return');
            await until('the level is on', playing);
            const start = g.game;
            const moves = await playMoves(24, () => g.bestMove());
            const end = g.game;
            if (end.won || end.over)
                await until('the level is booked', () => g.save.games === 1);
            return { start, end, moves, save: g.save };`);
        const { start, end, moves, save } = out;
        t.diagnostic(`${moves.length} moves by keys, score ${end.score}, ` +
            `${end.won ? 'won' : end.over ? 'over' : 'still going'}`);
        assert.equal(start.mode, 'adventure');
        assert.equal(start.level, 0);
        assert.ok(moves.length >= 1, 'moves were made by keys');
        assert.equal(end.moves, moves.length);
        assert.equal(end.score, moves.reduce((sum, m) => sum + m.points, 0));
        if (end.won) assert.ok(save.stars['0'] >= 1, 'a won level has its stars');
        else if (!end.over) assert.equal(moves.length, 24, 'a level still going had all its moves');
    });
