// Values the reference must reproduce before its word counts for anything: generator steps,
// hash values, the catalogue, first deals, level prefills and the move evaluator's choice.

import { bestMove, Game, hashText, levelDef, Rng, SHAPES } from './reference.mjs';

function firstDeal(mode, seed) {
    const game = new Game(mode, seed);
    game.start();
    return game.tray.map((p) => `${p.shape.id}/${p.color}`).join(' ');
}

function prefilled(level) {
    const game = new Game('adventure', 1, level);
    game.prefill(levelDef(level));
    return game;
}

function levelZeroBoard() {
    const game = prefilled(0);
    const filled = [];
    for (let i = 0; i < 64; i++) if (game.c[i]) filled.push(`${i}:${game.c[i]}`);
    return `${filled.join(' ')} gems drawn ${game.gemDraws.join(',')}`;
}

function attemptsByLevel() {
    const many = [];
    for (let level = 0; level < 60; level++) {
        const attempts = prefilled(level).prefillAttempts;
        if (attempts !== 1) many.push(`${level}:${attempts}`);
    }
    return many.join(' ');
}

function rngAfter(seed, steps, write) {
    const rng = new Rng(seed);
    if (write !== undefined) rng.state = write;
    const draws = [];
    for (let i = 0; i < steps; i++) draws.push(rng.next());
    return `${rng.state} ${draws.join(',')}`;
}

function pickOf(draw) {
    const game = new Game('classic', 1);
    game.rng = { next: () => draw };
    return game.pick(SHAPES).id;
}

function emptyBoardBest() {
    const game = new Game('classic', 1);
    game.tray = [12, 0, 9].map((id) => ({ shape: SHAPES[id], color: 1 }));
    const move = bestMove(game);
    return `${move.slot} ${move.x},${move.y} ${Math.abs(move.v - 18.2) < 1e-9}`;
}

// Draws made by one adventure deal on a board whose only gem no shape can clear.
function helplessDealDraws() {
    const game = new Game('adventure', 9, 0);
    game.c[0] = 3;
    game.gem[0] = 1;
    game.gemsLeft = 1;
    game.help = 0.6;
    let draws = 0;
    const next = game.rng.next.bind(game.rng);
    game.rng.next = () => (draws++, next());
    game.deal();
    return draws;
}

// How many shapes the first pick of a deal chooses from, with `filled` cells on the board.
function candidatesAt(filled) {
    const game = new Game('classic', 1);
    for (let i = 0; i < filled; i++) game.c[(i % 8) * 8 + Math.floor(i / 8)] = 1;
    let first = 0;
    const pick = game.pick.bind(game);
    game.pick = (list) => ((first ||= list.length), pick(list));
    game.deal();
    return first;
}

function rowClearScore() {
    const game = new Game('classic', 1);
    game.start();
    for (let x = 0; x < 7; x++) game.c[x] = 1;
    game.tray = [{ shape: SHAPES[0], color: 2 }, null, { shape: SHAPES[9], color: 2 }];
    const result = game.place(0, 7, 0);
    return `${result.points} ${game.streak} ${result.cleared}`;
}

const PICTURES =
    '#|##|#/#|###|#/#/#|####|#/#/#/#|#####|#/#/#/#/#|##/##|###/###/###|###/###|##/##/##|' +
    '##/#.|##/.#|.#/##|#./##|###/#../#..|###/..#/..#|..#/..#/###|#../#../###|#./#./##|' +
    '.#/.#/##|###/#..|###/..#|##/.#/.#|##/#./#.|..#/###|#../###|###/.#.|.#/##/.#|.#./###|' +
    '#./##/#.|.##/##.|##./.##|#./##/.#|.#/##/#.';

function picture(shape) {
    const rows = [];
    for (let y = 0; y < shape.h; y++) {
        let row = '';
        for (let x = 0; x < shape.w; x++) {
            row += shape.cells.some(([cx, cy]) => cx === x && cy === y) ? '#' : '.';
        }
        rows.push(row);
    }
    return rows.join('/');
}

function levelRow(level) {
    const def = levelDef(level);
    const target = Math.round(def.fill * 64);
    return `${target} ${def.gems} ${def.sym} ${def.par} ${def.help.toFixed(3)}`;
}

const KNOWN_VALUES = [
    ['seed 1 state after one next', () => rngAfter(1, 1).split(' ')[0], String(1 + 1831565813)],
    ['seeds 0, 1 and 2^32 agree', () => rngAfter(0, 3) === rngAfter(1, 3) &&
        rngAfter(4294967296, 3) === rngAfter(1, 3), true],
    ['seed -1 wraps', () => new Rng(-1).state, 4294967295],
    ['big seed text reduced exactly', () => new Rng('123456789012345678901234567890').state,
        Number(123456789012345678901234567890n % 4294967296n)],
    ['state 2^32 + 5 acts as 5', () => rngAfter(1, 3, 4294967301).split(' ')[1],
        rngAfter(1, 3, 5).split(' ')[1]],
    ['written state 0 stays 0', () => `${rngAfter(1, 0, 0)}|${rngAfter(1, 1, 0).split(' ')[0]}`,
        '0 |1831565813'],
    ['hashText empty', () => hashText(''), 2166136261],
    ['hashText "a"', () => hashText('a'), 0xe40c292c],
    ['hashText "foobar"', () => hashText('foobar'), 0xbf9cf968],
    ['catalogue pictures', () => SHAPES.map(picture).join('|'), PICTURES],
    ['catalogue weights', () => SHAPES.reduce((sum, s) => sum + s.weight, 0).toFixed(9),
        '49.900000000'],
    ['pick draws 0, 0.5, max', () => [0, 0.5, 4294967295 / 4294967296].map(pickOf).join(','),
        '0,9,36'],
    ['classic seed 1 first deal', () => firstDeal('classic', 1), '12/8 0/8 9/3'],
    ['daily seed 1 first deal', () => firstDeal('daily', 1), '12/8 0/8 9/3'],
    ['level 0 prefill', levelZeroBoard, '0:4 7:4 49:6 54:6 gems drawn 7,0'],
    ['levels needing a second prefill attempt', attemptsByLevel, '45:2'],
    ['level 3 fills 6 cells', () => prefilled(3).filled(), 6],
    ['level rows 0/2/45/59', () => [0, 2, 45, 59].map(levelRow).join(' | '),
        '4 2 true 14 0.600 | 4 2 false 14 0.586 | 18 8 true 26 0.295 | 23 11 false 30 0.200'],
    ['bestMove on empty board', emptyBoardBest, '1 0,0 true'],
    ['row clear with board clear', rowClearScore, '311 1 true'],
    ['adventure deal without a gem move', helplessDealDraws, 7],
    ['size rule at 35 and 36 filled cells', () => `${candidatesAt(35)} ${candidatesAt(36)}`,
        '37 34'],
];

export function runKnownValueChecks() {
    for (const [name, compute, expected] of KNOWN_VALUES) {
        const actual = compute();
        if (actual !== expected) {
            console.log(`reference self-test failed: ${name}`);
            console.log(`  expected: ${expected}`);
            console.log(`  actual:   ${actual}`);
            return false;
        }
    }
    console.log(`reference self-test: ${KNOWN_VALUES.length} checks passed`);
    return true;
}
