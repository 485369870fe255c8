// The soak's memory check: it must see memory that stays, not where a sample fell between two
// collections of the web process's heap.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { retained } from './soak.mjs';

const MIN = 60000;
// One sample each 15 s for `minutes`, anonymous MB from `mb(t)` (t in minutes).
const series = (minutes, mb) => Array.from({ length: minutes * 4 }, (_, i) =>
    ({ at: (i + 1) * 15000, anonMb: mb((i + 1) / 4) }));
// A collector's saw: climbs 40 MB over about two minutes, drops back; at a trough at 5 min and
// near a peak at 30 min.
const PERIOD = 25 / 11.9;
const saw = (t) => ((((t - 5) % PERIOD) + PERIOD) % PERIOD / PERIOD) * 40;

test('the low points are compared, so a saw that stays level passes', () => {
    const samples = series(30, (t) => 165 + saw(t));
    // The first sample after 5 min against the last reads more than 20 %.
    const first = samples.find((s) => s.at >= 5 * MIN), last = samples[samples.length - 1];
    assert.ok((last.anonMb - first.anonMb) / first.anonMb > 0.2);
    const kept = retained(samples, 5 * MIN);
    assert.ok(Math.abs(kept.growth) < 0.05, `growth ${kept.growth}`);
});

test('memory that keeps growing under the saw is seen', () => {
    const cases = [
        { what: 'troughs rise 40 MB over 25 min', mb: (t) => 165 + (t - 5) * 1.6 + saw(t), over: true },
        { what: 'troughs rise 10 MB over 25 min', mb: (t) => 165 + (t - 5) * 0.4 + saw(t), over: false },
        { what: 'a step of 50 MB at 20 min that stays', mb: (t) => 160 + (t >= 20 ? 50 : 0) + saw(t), over: true },
        { what: 'one peak of 100 MB at the very end', mb: (t) => 160 + (t >= 29.9 ? 100 : 0), over: false },
    ];
    for (const c of cases) {
        const kept = retained(series(30, c.mb), 5 * MIN);
        assert.equal(kept.growth >= 0.2, c.over, `${c.what}: ${(kept.growth * 100).toFixed(1)} %`);
    }
});

test('the windows stay inside a short soak and skip its early minutes', () => {
    // A 3-minute soak measured from 1 min: the early climb to 150 MB is left out.
    const samples = series(3, (t) => (t < 1 ? 80 + t * 70 : 150));
    const kept = retained(samples, MIN);
    assert.ok(kept.base.at >= MIN && kept.end.at > kept.base.at);
    assert.equal(kept.growth, 0);
    assert.equal(retained(samples.slice(0, 2), MIN), null);
    assert.equal(retained([{ at: MIN, anonMb: 100 }], MIN).growth, 0);
});
