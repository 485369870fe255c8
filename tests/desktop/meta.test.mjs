// The meta layer in the desktop program: the menu bar on the main menu, the daily gift opening by
// itself and staying taken across a restart, the season file downloaded from the local platform
// test server (the test build talks to https://127.0.0.1:47810) and used from storage at the
// next start, and the results screen's share button and More-games row going to the opener.

import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import test from 'node:test';

import { FIXED_PORT, makeCerts, readJsonLines, startServer } from '../server/support.mjs';
import { readPng } from './png.mjs';
import { runHost, scratch, valueOf } from './support.mjs';

const SHOTS = process.env.GRIDLARK_SHOTS;

// Waits in the page for a condition (a function's truthy value), failing after `ms`.
const WAIT = `
    const waitFor = async (what, f, ms = 15000) => {
        const end = performance.now() + ms;
        for (;;) {
            const v = f();
            if (v) return v;
            if (performance.now() > end) throw new Error('timed out waiting for ' + what);
            await new Promise((r) => setTimeout(r, 50));
        }
    };
    const text = (sel) => document.querySelector(sel)?.textContent.trim() ?? null;`;

// Local YYYY-MM-DD of a day `offset` days from today.
function localDay(offset) {
    const d = new Date();
    d.setDate(d.getDate() + offset);
    const pad = (n) => String(n).padStart(2, '0');
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// A season file newer than any built-in edition, with one event running today in red.
const SEASONS = {
    v: 1,
    updated: '2099-01-01',
    seasons: [{
        id: 'test-fair', name: 'Test Fair', kind: 'event', dates: [[localDay(-2), localDay(20)]],
        motif: 'star', particles: 'confetti', tagline: 'Fresh from the server',
        palette: { base: '#e02020', deep: '#601010', light: '#fff0f0', accent: '#ffd166',
            glow: '#ffffff' },
    }],
};

test('the gift opens by itself, survives a restart, and the season file comes from the server',
    async (t) => {
        const dir = scratch(t);
        const root = join(dir, 'root');
        mkdirSync(root);
        writeFileSync(join(root, 'seasons.json'), JSON.stringify(SEASONS));
        writeFileSync(join(root, 'linux.status'), '204\n'); // no update on offer
        const certs = makeCerts(join(dir, 'certs'));
        const requestLog = join(dir, 'requests.log');
        const server = await startServer({
            certs, root, helloLog: join(dir, 'hello.log'), requestLog, port: FIXED_PORT,
        });
        t.after(() => server.stop());
        const env = { GRIDLARK_TEST_CA: certs.trust };

        const first = valueOf(await runHost(dir, {
            env,
            script: `${WAIT}
                const bar = Boolean(document.querySelector('#ui .menu .om-bar .om-row'));
                const take = await waitFor('the daily gift',
                    () => document.querySelector('#om.om-open [data-om="take-daily"]'));
                const title = text('#om .om-head h2');
                take.click();
                const claimed = document.getElementById('om').textContent
                    .includes('Claimed today. Come back tomorrow!');
                document.querySelector('#om .om-x').click();
                const stored = await waitFor('the stored season file',
                    () => localStorage.getItem('orlune.seasons'));
                return { bar, title, gems: text('#ui .om-gems'), claimed,
                         stored: JSON.parse(stored).updated,
                         base: getComputedStyle(document.documentElement)
                             .getPropertyValue('--om-base').trim() };`,
        }));
        assert.equal(first.bar, true, 'the menu bar is on the main menu');
        assert.equal(first.title, 'Daily gift');
        assert.equal(first.gems, '10');
        assert.equal(first.claimed, true);
        assert.equal(first.stored, '2099-01-01');
        assert.equal(first.base, '#e02020', 'the downloaded season colours the page at once');
        const fetched = readJsonLines(requestLog)
            .filter((e) => e.method === 'GET' && e.path === '/seasons.json');
        assert.equal(fetched.length, 1);
        assert.equal(fetched[0].status, 200);

        const shot = join(SHOTS ?? dir, 'meta-menu-bar.png');
        if (SHOTS) mkdirSync(SHOTS, { recursive: true });
        const run = await runHost(dir, {
            env,
            snapshot: shot,
            script: `${WAIT}
                // Past the moment the gift would open by itself.
                await new Promise((r) => setTimeout(r, Math.max(0, 2600 - performance.now())));
                // The season's falling sprites could cover the pixel the picture is checked at.
                document.getElementById('om-fx')?.classList.add('off');
                const season = document.querySelector('#ui .om-season');
                const box = season.getBoundingClientRect();
                return { open: document.getElementById('om').className,
                         gems: text('#ui .om-gems'), season: text('#ui .om-season b'),
                         glow: document.querySelector('#ui [data-om="daily"]').className,
                         spot: [Math.round(box.x + 14), Math.round(box.y + box.height / 2)] };`,
        });
        const second = valueOf(run);
        assert.equal(second.open, 'om-hidden', 'the gift taken today does not open again');
        assert.equal(second.gems, '10', 'the gems survive quitting');
        assert.doesNotMatch(second.glow, /om-glow/);
        assert.equal(second.season, 'Test Fair', 'the stored season file is in use at start');
        const png = readPng(shot);
        const [r, g, b] = png.pixel(second.spot[0], second.spot[1]);
        assert.ok(r > 150 && g < 90 && b < 90, `the season button is red: ${[r, g, b]}`);
    });

test('the share button and the More-games row go to the system browser', async (t) => {
    const dir = scratch(t);
    const run = await runHost(dir, {
        query: 'debug',
        script: `${WAIT}
            window.gridlark.start('classic');
            window.gridlark.finish();
            const share = await waitFor('the share button',
                () => document.querySelector('#ui .results .om-share'));
            share.click();
            const game = document.querySelector('#ui .results .om-more-g');
            game.click();
            await new Promise((r) => setTimeout(r, 500));
            return { href: location.href, game: game.dataset.arg,
                     toast: text('.om-toasts .om-toast'),
                     games: document.querySelectorAll('#ui .om-more-g').length };`,
    });
    const page = valueOf(run);
    assert.equal(page.href, 'gridlark://app/index.html?debug', 'the view stays on the game');
    assert.equal(page.games, 4);
    assert.equal(page.toast, 'Link copied too, so you can paste it anywhere.');
    assert.equal(run.opened.length, 2, run.opened.join('\n'));
    const share = new URL(run.opened[0]);
    assert.equal(share.origin + share.pathname, 'https://messages.example/share');
    assert.equal(share.searchParams.get('text'),
        'No more room in gridlark: 0. Can you beat me? https://127.0.0.1:47810/gridlark/');
    assert.equal(run.opened[1], `https://orlune.example/games/${page.game}/`);
});
