// The meta layer in the built page under the page's policy: a new player's first day with the
// daily gift, a season track claim after finished runs, buying and using looks (the board's
// pixels change and come back), the results screen's share button and More-games row, and the
// developer's clock (`__om.debug().setNow`).

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
    answerSeasonDownload, game, openSession, SEASON_URL, waitForMenu,
} from './support.mjs';

const STORE_KEY = 'orlune.om.gridlark';

const panel = (page) => page.locator('#om.om-open .om-panel');
const text = (page, selector) => page.locator(selector).first().textContent()
    .then((t) => t.trim());

async function closePanel(page) {
    await page.locator('#om.om-open .om-x').click();
    await page.locator('#om.om-hidden').waitFor({ state: 'attached' });
}

async function toastSeen(page, words) {
    await page.locator('.om-toasts .om-toast', { hasText: words }).first()
        .waitFor({ state: 'attached' });
}

function storedMeta(page) {
    return page.evaluate((key) => JSON.parse(localStorage.getItem(key)), STORE_KEY);
}

// Starts a run of the mode and ends it at once (score 0) through the debug handle; waits for
// the results screen the meta layer extends.
async function finishRun(page, mode) {
    await page.evaluate((m) => {
        window.gridlark.start(m);
        window.gridlark.finish();
    }, mode);
    await page.locator('#ui .results .om-more').waitFor();
}

// The colour of the board canvas at a layout point (r, g, b).
function canvasPixel(page, x, y) {
    return page.evaluate(([px, py]) => new Promise((done) => {
        requestAnimationFrame(() => requestAnimationFrame(() => {
            const canvas = document.getElementById('game');
            const scale = canvas.width / canvas.getBoundingClientRect().width;
            const d = canvas.getContext('2d')
                .getImageData(Math.round(px * scale), Math.round(py * scale), 1, 1).data;
            done([d[0], d[1], d[2]]);
        }));
    }), [x, y]);
}

const near = (a, b, tolerance) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

describe('the daily gift', () => {
    test('a new player\'s first day: the gift opens by itself, is claimed and kept', async (t) => {
        const session = await openSession(t);
        const { page } = session;
        const asked = await answerSeasonDownload(session);
        await page.goto(session.url);
        await waitForMenu(page);
        assert.equal(await page.evaluate(() => typeof window.__om), 'undefined',
            'no meta handle without the developer mode');
        assert.match(await page.locator('#ui .om-bar [data-om="daily"]').getAttribute('class'),
            /\bom-glow\b/);
        assert.equal(await page.locator('#ui .om-bar [data-om="daily"] .om-dot').count(), 1);

        await panel(page).waitFor({ timeout: 5000 });
        assert.equal(await text(page, '#om .om-head h2'), 'Daily gift');
        const days = await page.locator('#om .om-day').evaluateAll((tiles) => tiles.map(
            (d) => [d.className, d.querySelector('small').textContent, d.textContent]));
        assert.equal(days.length, 7);
        assert.deepEqual(days[0].slice(0, 2), ['om-day now', 'Day 1']);
        assert.match(days[0][2], /10/);
        assert.match(days[6][2], /60/);

        await page.locator('#om [data-om="take-daily"]').click();
        await toastSeen(page, '+10 gems');
        assert.match(await panel(page).textContent(), /Claimed today\. Come back tomorrow!/);
        assert.equal(await page.locator('#om [data-om="take-daily"]').count(), 0);
        assert.equal(await text(page, '#om .om-head .om-gems'), '10');
        await closePanel(page);

        // The menu is rebuilt with the bar as it is now.
        assert.equal(await text(page, '#ui .om-bar .om-gems'), '10');
        assert.doesNotMatch(
            await page.locator('#ui .om-bar [data-om="daily"]').getAttribute('class'), /om-glow/);
        const stored = await storedMeta(page);
        assert.equal(stored.gems, 10);
        assert.equal(stored.pend, 10);
        assert.equal(stored.daily.step, 1);
        assert.deepEqual(asked, [SEASON_URL], 'the season file is asked for once');

        await page.reload();
        await waitForMenu(page);
        await page.waitForTimeout(2600);
        assert.equal(await page.locator('#om').getAttribute('class'), 'om-hidden',
            'a gift taken today does not open again');
        assert.equal(await text(page, '#ui .om-bar .om-gems'), '10');
        session.assertNoErrors();
    });

    test('the gift waits while a run is in progress', async (t) => {
        const session = await openSession(t);
        const { page } = session;
        await answerSeasonDownload(session);
        await page.goto(session.url);
        await waitForMenu(page);
        // Click the moment the splash lets go of the pointer: the gift opens on its own 0.6 s
        // later, and a click left to the locator's own retries (up to 0.5 s apart) can miss that.
        await page.waitForFunction(() => {
            const splash = document.getElementById('splash');
            return !splash || splash.classList.contains('out');
        }, null, { polling: 'raf' });
        await page.locator('#ui [data-act="classic"]').click();
        await page.waitForTimeout(2600);
        assert.equal(await page.locator('#om').getAttribute('class'), 'om-hidden');
        session.assertNoErrors();
    });
});

describe('the season file', () => {
    test('a newer file from the server is stored and colours the page at once', async (t) => {
        const session = await openSession(t);
        const { page } = session;
        const day = (offset) => {
            const d = new Date();
            d.setDate(d.getDate() + offset);
            return d.toLocaleDateString('sv-SE'); // YYYY-MM-DD, local
        };
        const file = { v: 1, updated: '2099-01-01', seasons: [{
            id: 'test-fair', name: 'Fair <b>&amp;</b> "Square"', kind: 'event',
            dates: [[day(-1), day(5)]], motif: 'star', particles: 'confetti', tagline: 'Hi',
            palette: { base: '#e02020', deep: '#601010', light: '#fff0f0', accent: '#ffd166',
                glow: '#ffffff' } }] };
        await answerSeasonDownload(session, JSON.stringify(file));
        await page.goto(session.url);
        await waitForMenu(page);
        await page.waitForFunction(() => localStorage.getItem('orlune.seasons'));
        assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement)
            .getPropertyValue('--om-base').trim()), '#e02020');
        await page.locator('#om.om-open .om-panel').waitFor({ timeout: 5000 });
        await closePanel(page);
        // The name is data: it shows as text, markup and all.
        assert.equal(await text(page, '#ui .om-season b'), 'Fair <b>&amp;</b> "Square"');
        assert.equal(await page.locator('#ui .om-season b b').count(), 0);
        session.assertNoErrors();
    });

    test('a broken download changes nothing', async (t) => {
        const session = await openSession(t);
        const { page } = session;
        await answerSeasonDownload(session, '{"v":1,"updated":"2099-01-01","seasons":[{"id":"X"}]}');
        await page.goto(session.url);
        await waitForMenu(page);
        await page.waitForTimeout(500);
        assert.equal(await page.evaluate(() => localStorage.getItem('orlune.seasons')), null);
        session.assertNoErrors();
    });
});

describe('the season track', () => {
    test('points from finished runs make a reward claimable; the claim is kept', async (t) => {
        const session = await openSession(t);
        const { page } = session;
        await page.goto(`${session.url}?debug&season=winter`);
        await waitForMenu(page);
        assert.equal(await text(page, '#ui .om-season b'), 'Winter');
        assert.equal(await page.locator('#ui .om-badge').count(), 0);

        await finishRun(page, 'daily'); // 7 points
        await finishRun(page, 'classic'); // 3 more: tier 1 (10 points) is reached
        await toastSeen(page, 'Winter reward ready! Open the season to claim it.');
        await page.locator('#ui [data-act="menu"]').click();
        await waitForMenu(page);
        assert.equal(await text(page, '#ui .om-season .om-badge'), '1');

        await page.locator('#ui .om-season').click();
        assert.equal(await text(page, '#om .om-head h2'), 'Winter season');
        assert.match(await text(page, '#om .om-hero'), /10 season points/);
        assert.equal(await page.locator('#om .om-tier').count(), 10);
        assert.equal(await page.locator('#om .om-tier.on').count(), 1);
        assert.equal(await page.locator('#om [data-om="claim-all"]').count(), 0,
            'one claimable reward has only its own button');
        const fill = await page.locator('#om .om-fill').evaluate((e) => e.style.width);
        assert.equal(fill, '3%', '10 of 330 points');

        await page.locator('#om [data-om="claim"][data-arg="0:f"]').click();
        await toastSeen(page, '+20 gems');
        assert.match(await page.locator('#om .om-tier').first().locator('.om-cell').first()
            .getAttribute('class'), /\bdone\b/);
        assert.equal(await page.locator('#om .om-tier').first().locator('.om-tick').count(), 1);
        assert.equal(await text(page, '#om .om-head .om-gems'), '20');
        await closePanel(page);
        assert.equal(await page.locator('#ui .om-badge').count(), 0);
        assert.equal(await text(page, '#ui .om-bar .om-gems'), '20');

        const stored = await storedMeta(page);
        const key = Object.keys(stored.seasons).find((k) => k.startsWith('winter-'));
        assert.deepEqual(stored.seasons[key], { pts: 10, free: [0], prem: [] });

        await page.reload();
        await waitForMenu(page);
        await page.locator('#ui .om-season').click();
        assert.equal(await page.locator('#om .om-tier').first().locator('.om-tick').count(), 1);
        session.assertNoErrors();
    });
});

describe('looks', () => {
    test('a bought board look and a used block set repaint the board; "Using" restores it',
        async (t) => {
            const session = await openSession(t);
            const { page } = session;
            await page.goto(`${session.url}?debug`);
            await waitForMenu(page);
            await page.evaluate((key) => localStorage.setItem(key, '{"v":1,"gems":300}'),
                STORE_KEY);
            await page.reload();
            await waitForMenu(page);
            assert.equal(await text(page, '#ui .om-bar .om-gems'), '300');

            // A run with one block on the board: an empty cell and a filled one to watch.
            await page.evaluate(() => window.gridlark.start('classic'));
            const run = await game(page);
            const slot = run.tray.findIndex((p) => p);
            const [cx, cy] = await page.evaluate((s) => {
                const piece = window.gridlark.game.tray[s];
                const [x, y] = window.gridlark.SHAPES[piece.id].cells[0];
                window.gridlark.placed(s, 0, 0);
                return [x, y];
            }, slot);
            const v = await page.evaluate(() => window.gridlark.view);
            const at = (x, y) => [v.bx + (x + 0.5) * v.cell, v.by + (y + 0.5) * v.cell];
            const empty = at(7, 7);
            const filled = at(cx, cy);
            const before = {
                empty: await canvasPixel(page, ...empty),
                filled: await canvasPixel(page, ...filled),
            };

            await page.evaluate(() => window.__om.open('shop'));
            await page.locator('#om [data-om="buy"][data-arg="aurora-board"]').click();
            await toastSeen(page, 'Aurora board is yours!');
            const card = page.locator('#om .om-item', { has: page.locator('[data-arg="board"]') });
            assert.match(await card.getAttribute('class'), /\bown\b.*\bon\b|\bon\b.*\bown\b/);
            assert.equal(await text(page, '#om .om-item.on [data-om="unequip"]'), 'Using');
            assert.equal(await text(page, '#om .om-head .om-gems'), '0');
            await closePanel(page);
            const boardLook = await canvasPixel(page, ...empty);
            // The board look's cells: 72% of the way from its base to its deep colour.
            assert.ok(near(boardLook, [26, 89, 91], 14),
                `an empty cell ${boardLook} takes the look's colour`);
            assert.deepEqual(await canvasPixel(page, ...filled), before.filled);

            await page.evaluate(() => window.__om.open('shop'));
            await page.locator('#om [data-om="equip"][data-arg="supporter-blocks"]').click();
            await closePanel(page);
            const blockLook = await canvasPixel(page, ...filled);
            assert.ok(!near(blockLook, before.filled, 20),
                `the block ${blockLook} changes colour (was ${before.filled})`);

            await page.evaluate(() => window.__om.open('shop'));
            await page.locator('#om [data-om="unequip"][data-arg="board"]').click();
            await page.locator('#om [data-om="unequip"][data-arg="blocks"]').click();
            await closePanel(page);
            assert.deepEqual(await canvasPixel(page, ...empty), before.empty,
                'the game\'s own board colours are back');
            assert.deepEqual(await canvasPixel(page, ...filled), before.filled,
                'the game\'s own block colours are back');
            const stored = await storedMeta(page);
            assert.deepEqual(stored.eq, {});
            assert.ok(stored.inv.includes('aurora-board'));
            session.assertNoErrors();
        });
});

describe('results screens', () => {
    test('the share button and a More-games entry open their addresses in a new tab',
        async (t) => {
            const session = await openSession(t);
            const { page, context } = session;
            const visited = [];
            for (const site of ['https://messages.example/**', 'https://orlune.example/**']) {
                await context.route(site, (route) => {
                    visited.push(route.request().url());
                    return route.fulfill({ status: 200, contentType: 'text/html',
                        body: '<!doctype html><title>away</title>' });
                });
            }
            await page.goto(`${session.url}?debug`);
            await waitForMenu(page);
            await finishRun(page, 'classic');
            assert.equal(await page.locator('#ui .results .om-share').count(), 1);
            assert.equal(await page.locator('#ui .results .om-more-g').count(), 4);
            // The share button stands right before the last row of buttons.
            const order = await page.locator('#ui .results').evaluate((r) => {
                const share = r.querySelector('.om-share');
                const rows = r.querySelectorAll('.row');
                return share.nextElementSibling === rows[rows.length - 1];
            });
            assert.equal(order, true);

            const [shared] = await Promise.all([context.waitForEvent('page'),
                page.locator('#ui .om-share').click()]);
            await shared.waitForLoadState('domcontentloaded');
            assert.match(page.url(), /\?debug$/, 'the game stays in its own tab');
            const share = new URL(visited.at(-1));
            assert.equal(share.origin + share.pathname, 'https://messages.example/share');
            assert.equal(share.searchParams.get('text'),
                'No more room in gridlark: 0. Can you beat me? https://api.orlune.example/gridlark/');

            await page.goto(`${session.url}?debug`);
            await waitForMenu(page);
            await finishRun(page, 'daily');
            const id = await page.locator('#ui .om-more-g').first().getAttribute('data-arg');
            assert.ok(id && id !== 'gridlark', id);
            const [other] = await Promise.all([context.waitForEvent('page'),
                page.locator('#ui .om-more-g').first().click()]);
            await other.waitForLoadState('domcontentloaded');
            assert.match(page.url(), /\?debug$/);
            assert.equal(visited.at(-1), `https://orlune.example/games/${id}/`);
        });
});

describe('the developer clock', () => {
    test('setNow moves the season: colours at once, the menu bar when next built', async (t) => {
        const session = await openSession(t);
        const { page } = session;
        await page.goto(`${session.url}?debug&season=winter`);
        await waitForMenu(page);
        const root = (name) => page.evaluate(
            (n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);

        const record = await page.evaluate(() => {
            const d = window.__om.debug();
            return {
                keys: Object.keys(d).sort(), season: d.season, tiers: d.track.length,
                tier: Object.keys(d.track[0]).sort(), items: d.items.length,
                look: d.items.find((i) => i.id === 'winter-board'), file: d.file.updated,
                platform: d.platform, updateStatus: d.updateStatus,
                functions: [typeof d.setNow, typeof d.dayKey], day: d.dayKey(),
                store: d.store.v,
            };
        });
        assert.deepEqual(record.keys, ['dayKey', 'file', 'items', 'platform', 'season',
            'setNow', 'store', 'track', 'updateStatus']);
        assert.match(record.season.key, /^winter-\d{4}$/);
        assert.equal(record.season.start.slice(5), '12-01');
        assert.equal(record.day, record.season.start, 'the clock is pinned to the season start');
        assert.deepEqual([record.tiers, record.tier], [10, ['free', 'premium', 'pts']]);
        assert.equal(record.items, 83);
        assert.deepEqual(record.look, { id: 'winter-board', slot: 'board', name: 'Winter board',
            palette: { base: '#5b8fd6', deep: '#1c2f5c', light: '#e8f4ff', accent: '#9fd8ff',
                glow: '#ffffff' },
            motif: 'snowflake', style: 'season', season: 'winter', gems: 350,
            note: 'Winter reward' });
        assert.deepEqual([record.file, record.platform, record.updateStatus, record.store],
            ['2026-11-28', 'windows', '', 1]);
        assert.deepEqual(record.functions, ['function', 'function']);
        assert.equal(await root('--om-base'), '#5b8fd6');

        const moved = await page.evaluate(() => {
            const ok = window.__om.debug().setNow('2027-10-25');
            const d = window.__om.debug();
            return { ok, season: d.season, day: d.dayKey(), bad: d.setNow('25/10/2027') };
        });
        assert.equal(moved.ok, true);
        assert.equal(moved.bad, false);
        assert.equal(moved.day, '2027-10-25');
        assert.deepEqual(
            [moved.season.key, moved.season.start, moved.season.end, moved.season.days,
                moved.season.daysLeft],
            ['halloween-2027', '2027-10-20', '2027-11-02', 14, 9]);
        assert.equal(await root('--om-base'), '#ff7a1a', 'the season colours change at once');
        assert.equal(await text(page, '#ui .om-season b'), 'Winter', 'the bar on screen stays');

        await page.locator('#ui .om-season').click();
        assert.equal(await text(page, '#om .om-head h2'), 'Halloween season');
        await closePanel(page);
        assert.equal(await text(page, '#ui .om-season b'), 'Halloween');
        const button = await page.locator('#ui .om-season').evaluate(
            (b) => getComputedStyle(b).backgroundImage);
        assert.match(button, /rgb\(255, 122, 26\).*rgb\(28, 15, 46\)/);

        await page.evaluate(() => window.__om.debug().setNow('2032-02-29'));
        assert.equal(await page.evaluate(() => window.__om.debug().season), null);
        await page.evaluate(() => window.__om.open('season'));
        assert.equal(await text(page, '#om .om-head h2'), 'Seasons');
        await closePanel(page);
        assert.equal(await page.locator('#ui .om-season').count(), 0);
        session.assertNoErrors();
    });
});
