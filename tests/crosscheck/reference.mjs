// A second, independent implementation of the gridlark rules in plain JavaScript.
//
// It exists only to cross-check the C++ rules engine: both must draw the same numbers in the
// same order and reach the same boards, scores and moves for any seed. Arithmetic follows the
// game's own definitions: doubles for draws, weights and ratings, Math.imul and `>>> 0` for the
// 32-bit generator and hash, and BigInt where a seed text does not fit a double exactly.

const TWO_32 = 4294967296;
const TWO_32N = 4294967296n;
const STEP = 0x6d2b79f5;

// ---------------------------------------------------------------------------------------------
// Seeds and the generator

// Reduces a seed (number, BigInt or decimal text) to its integer part modulo 2^32, negative
// values wrapping around and fractions cut toward zero. Unreadable text reduces to 0.
export function reduce32(value) {
    if (typeof value === 'bigint') return Number(((value % TWO_32N) + TWO_32N) % TWO_32N);
    if (typeof value === 'string') return reduceText(value.trim());
    if (!Number.isFinite(value)) return 0;
    const whole = Math.trunc(value);
    return ((whole % TWO_32) + TWO_32) % TWO_32;
}

function reduceText(text) {
    const decimal = /^([+-]?)(\d+)(?:\.\d*)?$/.exec(text);
    if (decimal) return reduce32(BigInt(decimal[1] === '-' ? `-${decimal[2]}` : decimal[2]));
    const number = Number(text);
    return Number.isNaN(number) || text === '' ? 0 : reduce32(number);
}

export class Rng {
    constructor(seed) {
        const reduced = reduce32(seed);
        this.s = reduced === 0 ? 1 : reduced;
    }

    get state() {
        return this.s;
    }

    set state(value) {
        this.s = reduce32(value);
    }

    // Mulberry32: one step of the state, its 32-bit output scaled into [0, 1).
    next() {
        this.s = (this.s + STEP) >>> 0;
        let t = this.s;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / TWO_32;
    }
}

// 32-bit FNV-1a over the text's UTF-16 code units.
export function hashText(text) {
    let h = 2166136261;
    for (let i = 0; i < text.length; i++) {
        h ^= text.charCodeAt(i);
        h = Math.imul(h, 16777619) >>> 0;
    }
    return h >>> 0;
}

export function dailySeed(dateKey) {
    return hashText(`gridlark-daily-${dateKey}`);
}

export function adventureSeed(level, start) {
    const sum = BigInt(levelDef(level).seed) * 31n + 7n + BigInt(start) * 104729n;
    return reduce32(sum);
}

// ---------------------------------------------------------------------------------------------
// Shape catalogue, expanded from its groups

const GROUPS = [
    ['dot', [[0, 0]], 'single', 3],
    ['two', line(2), 'turned', 6],
    ['three', line(3), 'turned', 6],
    ['four', line(4), 'turned', 4],
    ['five', line(5), 'turned', 2.5],
    ['sq2', block(2, 2), 'single', 6],
    ['sq3', block(3, 3), 'single', 1.6],
    ['rect', block(3, 2), 'turned', 2.4],
    ['corner', [[0, 0], [1, 0], [0, 1]], 'turned', 6],
    ['bigL', [[0, 0], [1, 0], [2, 0], [0, 1], [0, 2]], 'turned', 2.4],
    ['L', [[0, 0], [0, 1], [0, 2], [1, 2]], 'mirrored', 4],
    ['T', [[0, 0], [1, 0], [2, 0], [1, 1]], 'turned', 3.5],
    ['S', [[1, 0], [2, 0], [0, 1], [1, 1]], 'mirrored', 2.5],
];

function line(n) {
    return Array.from({ length: n }, (_, x) => [x, 0]);
}

function block(w, h) {
    const cells = [];
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) cells.push([x, y]);
    return cells;
}

function normalise(cells) {
    const minX = Math.min(...cells.map(([x]) => x));
    const minY = Math.min(...cells.map(([, y]) => y));
    const moved = cells.map(([x, y]) => [x - minX, y - minY]);
    return moved.sort((a, b) => a[1] - b[1] || a[0] - b[0]);
}

const keyOf = (cells) => cells.map(([x, y]) => `${x},${y}`).join(';');
const turn = (cells) => normalise(cells.map(([x, y]) => [-y, x]));
const mirror = (cells) => normalise(cells.map(([x, y]) => [-x, y]));

function orientations(base, expansion) {
    let r = normalise(base);
    if (expansion === 'single') return [r];
    const found = new Map();
    const record = (cells) => {
        if (!found.has(keyOf(cells))) found.set(keyOf(cells), cells);
    };
    for (let i = 0; i < 4; i++) {
        record(r);
        if (expansion === 'mirrored') record(mirror(r));
        r = turn(r);
    }
    return [...found.values()];
}

function buildShapes() {
    const shapes = [];
    for (const [group, base, expansion, groupWeight] of GROUPS) {
        const forms = orientations(base, expansion);
        for (const cells of forms) {
            const w = Math.max(...cells.map(([x]) => x)) + 1;
            const h = Math.max(...cells.map(([, y]) => y)) + 1;
            const weight = groupWeight / forms.length;
            shapes.push({ id: shapes.length, cells, w, h, weight, group, key: keyOf(cells) });
        }
    }
    return shapes;
}

export const SHAPES = Object.freeze(buildShapes());

// ---------------------------------------------------------------------------------------------
// Adventure levels

export function levelDef(level) {
    const t = level / 59;
    return {
        seed: 1000 + level * 7919,
        fill: 0.06 + t * 0.3,
        gems: 2 + Math.floor(t * 9),
        sym: level % 3 !== 2,
        par: 14 + Math.floor(t * 16),
        help: 0.6 - t * 0.4,
    };
}

// ---------------------------------------------------------------------------------------------
// The game

const lineScore = (n, streak) => (n === 0 ? 0 : ((10 * n * (n + 1)) / 2) * Math.max(1, streak));

export class Game {
    constructor(mode, seed, level = -1, day = '') {
        this.mode = mode;
        this.level = level;
        this.day = day;
        this.c = new Uint8Array(64);
        this.gem = new Uint8Array(64);
        this.tray = [null, null, null];
        this.score = 0;
        this.streak = 0;
        this.moves = 0;
        this.gemsLeft = 0;
        this.gemsTotal = 0;
        this.lines = 0;
        this.rng = new Rng(seed);
        this.over = false;
        this.help = 0;
        // What the prefill did, kept for checks only: attempts made, gem cells in draw order.
        this.prefillAttempts = 0;
        this.gemDraws = [];
    }

    get won() {
        return this.mode === 'adventure' && this.gemsLeft <= 0;
    }

    filled() {
        let n = 0;
        for (let i = 0; i < 64; i++) if (this.c[i] !== 0) n++;
        return n;
    }

    fits(shape, x, y) {
        if (x < 0 || y < 0 || x + shape.w > 8 || y + shape.h > 8) return false;
        for (const [cx, cy] of shape.cells) if (this.c[(y + cy) * 8 + x + cx] !== 0) return false;
        return true;
    }

    canPlace(shape) {
        for (let y = 0; y <= 8 - shape.h; y++) {
            for (let x = 0; x <= 8 - shape.w; x++) if (this.fits(shape, x, y)) return true;
        }
        return false;
    }

    wouldClear(shape, x, y) {
        const full = this.c.slice();
        for (const [cx, cy] of shape.cells) full[(y + cy) * 8 + x + cx] = 1;
        return fullLinesOf(full);
    }

    fullLines() {
        return fullLinesOf(this.c);
    }

    isOver() {
        if (this.won) return false;
        return !this.tray.some((piece) => piece !== null && this.canPlace(piece.shape));
    }

    start(def = null) {
        if (def) {
            this.prefill(def);
            this.help = def.help;
        }
        this.deal();
        this.over = this.isOver();
    }

    place(slot, x, y) {
        const piece = this.tray[slot];
        if (!piece || !this.fits(piece.shape, x, y)) return null;
        for (const [cx, cy] of piece.shape.cells) {
            this.c[(y + cy) * 8 + x + cx] = piece.color;
            this.gem[(y + cy) * 8 + x + cx] = 0;
        }
        const { rows, cols } = this.fullLines();
        const gems = this.clearLines(rows, cols);
        const n = rows.length + cols.length;
        this.streak = n > 0 ? this.streak + 1 : 0;
        let points = piece.shape.cells.length + lineScore(n, this.streak);
        const cleared = n > 0 && this.filled() === 0;
        if (cleared) points += 300;
        this.score += points;
        this.moves += 1;
        this.lines += n;
        this.gemsLeft -= gems;
        this.tray[slot] = null;
        if (this.tray.every((p) => p === null)) this.deal();
        this.over = this.isOver();
        return { rows, cols, points, gems, cleared };
    }

    // Empties the cells of the given rows and columns; returns how many of them held a gem.
    clearLines(rows, cols) {
        const marked = lineCells(rows, cols);
        let gems = 0;
        for (let i = 0; i < 64; i++) {
            if (!marked[i]) continue;
            if (this.gem[i]) gems++;
            this.c[i] = 0;
            this.gem[i] = 0;
        }
        return gems;
    }

    stars(par) {
        if (this.moves <= par) return 3;
        return this.moves <= 1.6 * par ? 2 : 1;
    }

    // -- dealing --

    pick(list) {
        let total = 0;
        for (const shape of list) total += shape.weight;
        let n = this.rng.next() * total;
        for (const shape of list) {
            n -= shape.weight;
            if (n <= 0) return shape;
        }
        return list[list.length - 1];
    }

    deal() {
        const fill = this.filled() / 64;
        const candidates = fill > 0.55 ? SHAPES.filter((s) => s.cells.length < 6) : SHAPES;
        const shapes = [this.pick(candidates), this.pick(candidates), this.pick(candidates)];
        this.rescue(shapes, fill);
        if (this.mode === 'adventure' && this.gemsLeft > 0) this.helpWithGems(shapes);
        const colors = [0, 1, 2].map(() => 1 + Math.floor(this.rng.next() * 8));
        this.tray = shapes.map((shape, i) => ({ shape, color: colors[i] }));
    }

    rescue(shapes, fill) {
        const placeable = shapes.filter((s) => this.canPlace(s)).length;
        if (!(placeable === 0 || (fill > 0.5 && placeable < 2))) return;
        const fitting = SHAPES.filter((s) => this.canPlace(s));
        if (fitting.length === 0) return;
        const chosen = this.pick(fitting);
        const slot = shapes.findIndex((s) => !this.canPlace(s));
        shapes[slot] = chosen;
    }

    helpWithGems(shapes) {
        if (!(this.rng.next() < this.help)) return;
        const helpful = SHAPES.filter((s) => this.gemMove(s));
        if (helpful.length === 0) return;
        const slot = Math.floor(this.rng.next() * 3);
        shapes[slot] = this.pick(helpful);
    }

    gemMove(shape) {
        for (let y = 0; y <= 8 - shape.h; y++) {
            for (let x = 0; x <= 8 - shape.w; x++) {
                if (!this.fits(shape, x, y)) continue;
                const { rows, cols } = this.wouldClear(shape, x, y);
                const marked = lineCells(rows, cols);
                for (let i = 0; i < 64; i++) if (marked[i] && this.gem[i]) return true;
            }
        }
        return false;
    }

    // -- adventure prefill --

    prefill(def) {
        const g = new Rng(def.seed);
        for (let attempt = 1; attempt <= 200; attempt++) {
            this.prefillAttempts = attempt;
            this.scatter(g, def);
            const { rows, cols } = this.fullLines();
            if (rows.length > 0 || cols.length > 0) continue;
            const filled = [];
            for (let i = 0; i < 64; i++) if (this.c[i] !== 0) filled.push(i);
            if (filled.length < def.gems) continue;
            for (let n = 0; n < def.gems; n++) {
                const k = Math.floor(g.next() * filled.length);
                const index = filled.splice(k, 1)[0];
                this.gem[index] = 1;
                this.gemDraws.push(index);
            }
            this.gemsLeft = def.gems;
            this.gemsTotal = def.gems;
            return;
        }
    }

    // One prefill attempt's board: random cells (and their mirror images) up to the target.
    scatter(g, def) {
        this.c.fill(0);
        this.gem.fill(0);
        const target = Math.round(def.fill * 8 * 8);
        let count = 0;
        for (let i = 0; i < 1000 && count < target; i++) {
            const x = Math.floor(g.next() * 8);
            const y = Math.floor(g.next() * 8);
            const color = 1 + Math.floor(g.next() * 8);
            const targets = def.sym ? [y * 8 + x, y * 8 + 7 - x] : [y * 8 + x];
            for (const index of targets) {
                if (this.c[index] !== 0) continue;
                this.c[index] = color;
                count++;
            }
        }
    }
}

// Rows then columns whose eight cells are all non-zero in `cells`, both ascending.
function fullLinesOf(cells) {
    const rows = [];
    const cols = [];
    for (let r = 0; r < 8; r++) {
        let full = true;
        for (let x = 0; x < 8; x++) if (cells[r * 8 + x] === 0) full = false;
        if (full) rows.push(r);
    }
    for (let col = 0; col < 8; col++) {
        let full = true;
        for (let y = 0; y < 8; y++) if (cells[y * 8 + col] === 0) full = false;
        if (full) cols.push(col);
    }
    return { rows, cols };
}

function lineCells(rows, cols) {
    const marked = new Uint8Array(64);
    for (const r of rows) for (let x = 0; x < 8; x++) marked[r * 8 + x] = 1;
    for (const col of cols) for (let y = 0; y < 8; y++) marked[y * 8 + col] = 1;
    return marked;
}

// ---------------------------------------------------------------------------------------------
// Move evaluator and auto-player

export function bestMove(game) {
    let best = null;
    for (let slot = 0; slot < 3; slot++) {
        const piece = game.tray[slot];
        if (!piece) continue;
        const shape = piece.shape;
        for (let y = 0; y <= 8 - shape.h; y++) {
            for (let x = 0; x <= 8 - shape.w; x++) {
                if (!game.fits(shape, x, y)) continue;
                const v = rateMove(game, shape, x, y);
                if (best === null || v > best.v) best = { slot, x, y, v };
            }
        }
    }
    return best;
}

// For each cell, the indices of its on-board neighbours (right, left, below, above) and how many
// of its sides face the wall.
const NEIGHBOURS = Array.from({ length: 64 }, (_, i) => {
    const x = i % 8;
    const y = (i - x) / 8;
    const steps = [[x + 1, y], [x - 1, y], [x, y + 1], [x, y - 1]];
    return steps.filter(([nx, ny]) => nx >= 0 && ny >= 0 && nx < 8 && ny < 8)
        .map(([nx, ny]) => ny * 8 + nx);
});

const occupied = new Uint8Array(64); // scratch board of rateMove, reused between calls

function rateMove(game, shape, x, y) {
    const { rows, cols } = game.wouldClear(shape, x, y);
    const clear = lineCells(rows, cols);
    for (let i = 0; i < 64; i++) occupied[i] = !clear[i] && game.c[i] !== 0 ? 1 : 0;
    for (const [cx, cy] of shape.cells) {
        const i = (y + cy) * 8 + x + cx;
        if (!clear[i]) occupied[i] = 1;
    }
    let gems = 0;
    for (let i = 0; i < 64; i++) if (clear[i] && game.gem[i]) gems++;
    let holes = 0;
    let contacts = 0;
    let free = 0;
    for (let i = 0; i < 64; i++) {
        if (occupied[i]) continue;
        free++;
        const around = NEIGHBOURS[i];
        let blocked = 4 - around.length;
        for (let k = 0; k < around.length; k++) {
            if (occupied[around[k]]) {
                blocked++;
                contacts++;
            }
        }
        if (blocked === 4) holes++;
    }
    const n = rows.length + cols.length;
    return n * 12 + gems * 40 - holes * 9 - contacts * 0.6 + free * 0.3 + shape.cells.length * 0.5;
}

export function botPlay(game, limit = 400) {
    while (!game.over && !game.won && game.moves < limit) {
        const move = bestMove(game);
        if (!move) break;
        game.place(move.slot, move.x, move.y);
    }
    return { won: game.won, score: game.score, moves: game.moves, over: game.over };
}
