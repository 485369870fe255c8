// The page's sound in headless Chromium: the audio context stops rendering once nothing sounds
// and no tune plays (back on the main menu after a run), and the next run's tune wakes it again.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openGame, openSession, tap } from './support.mjs';

// Keeps every audio context the page makes, with the suspends and resumes it asks for.
function recordAudio() {
    window.__audio = { contexts: [], asked: [] };
    const Base = window.AudioContext;
    window.AudioContext = class extends Base {
        constructor(...args) {
            super(...args);
            window.__audio.contexts.push(this);
        }
        suspend() {
            window.__audio.asked.push('suspend');
            return super.suspend();
        }
        resume() {
            window.__audio.asked.push('resume');
            return super.resume();
        }
    };
}

function audioState(page) {
    return page.evaluate(() => ({
        contexts: window.__audio.contexts.length,
        state: window.__audio.contexts[0]?.state ?? null,
        asked: [...window.__audio.asked],
    }));
}

async function waitForState(page, want, ms) {
    const t0 = Date.now();
    for (;;) {
        const now = await audioState(page);
        if (now.state === want) return now;
        if (Date.now() - t0 > ms) return now;
        await page.waitForTimeout(100);
    }
}

test('the audio context rests on the menu after a run and wakes for the next run', async (t) => {
    const session = await openSession(t);
    const { page } = session;
    await session.context.addInitScript(recordAudio);
    await openGame(session);

    await tap(page, 'classic');
    const playing = await waitForState(page, 'running', 3000);
    assert.equal(playing.contexts, 1, 'one audio context');
    assert.equal(playing.state, 'running', 'the tune plays in the run');
    await page.waitForTimeout(4000);
    assert.equal((await audioState(page)).state, 'running', 'a tune keeps the context running');
    assert.ok(!(await audioState(page)).asked.includes('suspend'));

    await tap(page, 'pause');
    await tap(page, 'menu');
    // The notes already scheduled sound out, then a moment of quiet, then the rest.
    const resting = await waitForState(page, 'suspended', 8000);
    assert.equal(resting.state, 'suspended', `state ${resting.state}, asked ${resting.asked}`);
    assert.equal(resting.asked.at(-1), 'suspend');

    await tap(page, 'classic');
    const woken = await waitForState(page, 'running', 2000);
    assert.equal(woken.state, 'running', 'the next run wakes the context');
    assert.equal(woken.contexts, 1, 'the same context, not a new one');
    session.assertNoErrors();
});
