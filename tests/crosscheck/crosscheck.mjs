// Cross-checks the C++ rules engine against the JavaScript reference, byte for byte.
//
// Usage: node crosscheck.mjs <path to gridlark-sim>
//        node crosscheck.mjs --self      (runs the reference against itself: checks this runner)
//
// First the reference is checked against values known by heart (generator steps, hash basis,
// first deal, level prefill, best move). Then every command below is run once through the
// simulator and compared with the reference's line. Exit 0 when everything agrees, 1 when any
// command disagrees (the first few printed with the command, the expected and the actual line),
// 2 on a usage error.

import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { runKnownValueChecks } from './known_values.mjs';
import { adventureSeed, botPlay, dailySeed, Game, levelDef } from './reference.mjs';

// ---------------------------------------------------------------------------------------------
// What the simulator should print, computed by the reference

function optionOf(args, name, fallback) {
    const at = args.indexOf(name);
    return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
}

function startedGame(args) {
    const mode = optionOf(args, '--mode', 'classic');
    const level = mode === 'adventure' ? Number(optionOf(args, '--level', '0')) : -1;
    const game = new Game(mode, optionOf(args, '--seed', '0'), level);
    game.start(mode === 'adventure' ? levelDef(level) : null);
    return game;
}

function playLine(args) {
    const game = startedGame(args);
    botPlay(game, Number(optionOf(args, '--limit', '400')));
    const { score, moves, lines, won, over, gemsLeft } = game;
    return JSON.stringify({ score, moves, lines, won, over, gemsLeft });
}

function dealLine(args) {
    const game = startedGame(args);
    const tray = game.tray.map((piece) => [piece.shape.id, piece.color]);
    const cells = Array.from(game.c).join('');
    const gems = [];
    for (let i = 0; i < 64; i++) if (game.gem[i]) gems.push(i);
    return JSON.stringify({ tray, cells, gems, rng: game.rng.state });
}

function referenceLine(args) {
    switch (args[0]) {
        case 'play':
            return playLine(args);
        case 'deal':
            return dealLine(args);
        case 'daily-seed':
            return String(dailySeed(args[1]));
        case 'adventure-seed':
            return String(adventureSeed(Number(optionOf(args, '--level')),
                                        Number(optionOf(args, '--start'))));
        default:
            throw new Error(`unknown command ${args[0]}`);
    }
}

// ---------------------------------------------------------------------------------------------
// The commands to compare

// Seeds that reduce: zero, negatives wrapping, 2^32 neighbours, 2^53, and texts too long for a
// double, which reduce by their exact integer value.
const EXTRA_SEEDS = ['0', '-1', '+5', '4294967295', '4294967296', '4294967297', '-4294967296',
    '9007199254740992', '18446744073709551621', '123456789012345678901234567890',
    '-123456789012345678901234567890'];

const DATES = ['2025-03-09', '2024-02-29', '1999-12-31', '2000-01-01', '2025-12-31',
    '2026-01-01', '2030-07-15', '2099-11-30'];

function seedCommands() {
    const seeds = [...Array.from({ length: 150 }, (_, i) => String(i + 1)), ...EXTRA_SEEDS];
    const commands = [];
    for (const mode of ['classic', 'daily']) {
        for (const seed of seeds) {
            commands.push(['deal', '--mode', mode, '--seed', seed]);
            commands.push(['play', '--mode', mode, '--seed', seed]);
        }
    }
    for (const limit of ['0', '1', '3', '25']) {
        commands.push(['play', '--mode', 'classic', '--seed', '7', '--limit', limit]);
    }
    return commands;
}

function adventureCommands() {
    const commands = [];
    for (let level = 0; level < 60; level++) {
        for (let start = 1; start <= 3; start++) {
            const args = ['--mode', 'adventure', '--seed', String(adventureSeed(level, start)),
                '--level', String(level)];
            commands.push(['deal', ...args], ['play', ...args]);
        }
    }
    commands.push(['play', '--mode', 'adventure', '--seed', '5', '--level', '45', '--limit', '2']);
    return commands;
}

function seedRuleCommands() {
    const commands = DATES.map((date) => ['daily-seed', date]);
    for (const [level, start] of [[0, 1], [0, 2], [0, 3], [11, 1], [45, 7], [59, 1], [59, 41011],
        [30, 100000]]) {
        commands.push(['adventure-seed', '--level', String(level), '--start', String(start)]);
    }
    return commands;
}

// ---------------------------------------------------------------------------------------------
// Running the simulator

// Simulator processes kept running at once: spawning dominates the runtime, not the work.
const PARALLEL_RUNS = 4;

function simulatorLine(sim, args) {
    if (sim === null) return Promise.resolve(`${referenceLine(args)}\n`);
    const [file, prefix] = /\.m?js$/.test(sim) ? [process.execPath, [sim]] : [sim, []];
    return new Promise((resolve) => {
        execFile(file, [...prefix, ...args], { encoding: 'utf8', timeout: 20000 },
                 (error, stdout) => {
                     const failure = error ? `<failed: ${error.message.split('\n')[0]}>` : '';
                     resolve(failure + stdout);
                 });
    });
}

// Runs the simulator for every command, a few processes at a time, and works out the reference's
// line while each process runs. Returns both lists of lines in command order.
async function runAll(sim, commands) {
    const expected = new Array(commands.length);
    const actual = new Array(commands.length);
    let nextIndex = 0;
    const worker = async () => {
        while (nextIndex < commands.length) {
            const index = nextIndex++;
            const pending = simulatorLine(sim, commands[index]);
            expected[index] = `${referenceLine(commands[index])}\n`;
            actual[index] = await pending;
        }
    };
    await Promise.all(Array.from({ length: PARALLEL_RUNS }, worker));
    return { expected, actual };
}

const SHOWN_MISMATCHES = 10;

// Compares every command's output; prints the first few disagreements in full and returns how
// many there were.
async function compareAll(sim, commands) {
    const { expected, actual } = await runAll(sim, commands);
    let mismatches = 0;
    commands.forEach((args, i) => {
        if (actual[i] === expected[i]) return;
        mismatches++;
        if (mismatches > SHOWN_MISMATCHES) return;
        console.log(`MISMATCH: gridlark-sim ${args.join(' ')}`);
        console.log(`  expected: ${JSON.stringify(expected[i])}`);
        console.log(`  actual:   ${JSON.stringify(actual[i])}`);
    });
    return mismatches;
}

async function main() {
    const target = process.argv[2];
    if (!target || (target !== '--self' && !existsSync(target))) {
        console.log('usage: node crosscheck.mjs <path to gridlark-sim> | --self');
        process.exit(2);
    }
    const began = Date.now();
    if (!runKnownValueChecks()) process.exit(1);
    const commands = [...seedCommands(), ...adventureCommands(), ...seedRuleCommands()];
    const mismatches = await compareAll(target === '--self' ? null : target, commands);
    const took = `${((Date.now() - began) / 1000).toFixed(1)} s`;
    if (mismatches > 0) {
        console.log(`crosscheck: ${mismatches} of ${commands.length} commands disagree (${took})`);
        process.exit(1);
    }
    console.log(`crosscheck: ${commands.length} commands agree (${took})`);
}

await main();
