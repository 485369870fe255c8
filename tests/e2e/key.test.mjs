// The player key in the built page: making a key, the key tab, copying it, two devices (two
// browser contexts with their own storage) sharing one account through a small account service
// answering the page's /api/sync, a key typed in lower case with spaces, a made-up key, no
// connection, and the key never leaving the page other than in the sync body.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { DESKTOP, openSession, screenshot, waitForMenu } from './support.mjs';

const STORE_KEY = 'orlune.om.gridlark';
const SYNC_URL = 'https://api.orlune.example/api/sync';
const KEY_SHAPE = /^ORL-[0-9A-HJKMNP-TV-Z]{5}(-[0-9A-HJKMNP-TV-Z]{5}){3}$/;
const CORS = {
    'Access-Control-Allow-Origin': '*',
    'Access-Control-Allow-Methods': 'POST, OPTIONS',
    'Access-Control-Allow-Headers': 'Content-Type',
};

// An account service with the merge rules the page relies on: gems take each device's delta
// once per seq, looks and claims are unions, points maxima, the later gift day wins; an
// unknown id on a join is 404. `offline` makes it drop every request.
function accountService() {
    const accounts = new Map();
    const service = { accounts, bodies: [], offline: false };
    service.handle = async (route) => {
        const request = route.request();
        if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS });
        if (service.offline) return route.abort('internetdisconnected');
        const body = JSON.parse(request.postData());
        service.bodies.push(body);
        let account = accounts.get(body.player);
        if (!account) {
            if (body.join) return route.fulfill({ status: 404, headers: CORS, body: '{}' });
            account = { gems: 0, inv: [], seasons: {}, daily: null, seq: {} };
            accounts.set(body.player, account);
        }
        if (body.seq > (account.seq[body.device] ?? 0)) {
            account.gems += body.delta;
            account.seq[body.device] = body.seq;
        }
        for (const id of body.inv) if (!account.inv.includes(id)) account.inv.push(id);
        for (const [key, theirs] of Object.entries(body.seasons)) {
            const mine = account.seasons[key] ??= { pts: 0, free: [], prem: [] };
            mine.pts = Math.max(mine.pts, theirs.pts ?? 0);
            for (const col of ['free', 'prem']) {
                for (const i of theirs[col] ?? []) if (!mine[col].includes(i)) mine[col].push(i);
            }
        }
        if (body.daily?.last && (!account.daily || body.daily.last > account.daily.last)) {
            account.daily = body.daily;
        }
        const { gems, inv, seasons, daily } = account;
        return route.fulfill({ status: 200, headers: CORS, contentType: 'application/json',
            body: JSON.stringify({ gems, inv, seasons, ...(daily ? { daily } : {}) }) });
    };
    return service;
}

async function until(what, check, timeout = 8000) {
    const end = Date.now() + timeout;
    for (;;) {
        const value = await check();
        if (value) return value;
        if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
        await new Promise((done) => setTimeout(done, 50));
    }
}

// A page of one device: its own context (own storage), the account service on its sync
// address, every request address and console line it makes recorded.
async function device(session, service, { clipboard = false } = {}) {
    const context = await session.browser.newContext({ viewport: DESKTOP, locale: 'en-US' });
    if (clipboard) await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await context.route(SYNC_URL, service.handle);
    const page = await context.newPage();
    const seen = { urls: [], console: [], errors: [] };
    page.on('request', (r) => seen.urls.push(r.url()));
    page.on('console', (m) => seen.console.push(m.text()));
    page.on('pageerror', (e) => seen.errors.push(e.message));
    await page.goto(`${session.url}?debug`);
    await waitForMenu(page);
    return { context, page, seen };
}

const stored = (page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key)), STORE_KEY);
const setStore = (page, doc) => page.evaluate(([key, text]) => localStorage.setItem(key, text),
    [STORE_KEY, JSON.stringify(doc)]);
const playerId = (page) => page.evaluate(() => localStorage.getItem('orlune.player'));

async function openKeyTab(page) {
    await page.evaluate(() => window.__om.open('shop'));
    await page.locator('#om [data-om="tab"][data-arg="key"]').click();
    await page.locator('#om #om-keyin').waitFor();
}

async function toastSeen(page, words) {
    await page.locator('.om-toasts .om-toast', { hasText: words }).first()
        .waitFor({ state: 'attached' });
}

// The window is minimised: the document reports itself hidden.
function hide(page) {
    return page.evaluate(() => {
        Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
        Object.defineProperty(document, 'hidden', { value: true, configurable: true });
        document.dispatchEvent(new Event('visibilitychange'));
    });
}

// The cheapest looks on sale in the shop, cheapest first.
async function shopLooks(page) {
    const items = await page.evaluate(() => window.__om.debug().items);
    return items.filter((i) => i.style === 'shop' && Number.isInteger(i.gems) && i.slot !== 'fx')
        .sort((a, b) => a.gems - b.gems);
}

describe('the player key', () => {
    test('made on one device, used on another: gems, looks, points and the gift day follow',
        async (t) => {
            const session = await openSession(t);
            const service = accountService();
            const a = await device(session, service, { clipboard: true });

            await setStore(a.page, { v: 1, gems: 2000, pend: 2000 });
            await a.page.reload();
            await waitForMenu(a.page);
            await openKeyTab(a.page);
            assert.match(await a.page.locator('#om .om-panel').textContent(),
                /Get a free orlune key to keep your gems, looks and season progress safe/);
            const field = a.page.locator('#om-keyin');
            assert.equal(await field.getAttribute('placeholder'), 'ORL-XXXXX-XXXXX-XXXXX-XXXXX');
            assert.equal(await field.getAttribute('maxlength'), '40');

            // Make a key: the tab shows it at once; the first sync carries the whole balance.
            await a.page.locator('#om [data-om="makekey"]').click();
            const keyText = (await a.page.locator('#om-keytext').textContent()).trim();
            assert.match(keyText, KEY_SHAPE);
            assert.equal(await a.page.locator('#om .om-key small').textContent(),
                'Your orlune key');
            await until('the first sync', () => service.bodies.length === 1);
            assert.equal(service.bodies[0].delta, 2000);
            assert.equal(service.bodies[0].seq, 1);
            assert.equal(service.bodies[0].join, false);
            const id = await playerId(a.page);
            assert.equal(service.bodies[0].player, id);
            assert.deepEqual(Object.keys(service.bodies[0]), ['game', 'delta', 'seq', 'inv',
                'seasons', 'daily', 'join', 'player', 'device', 'attempt']);
            assert.ok(Number.isInteger(service.bodies[0].attempt) && service.bodies[0].attempt >= 1);
            assert.equal(await a.page.evaluate(() => localStorage.getItem('orlune.keyon')), '1');
            await until('the merge', async () => (await stored(a.page)).synced === true);
            await screenshot(a.page, 'key-tab');

            // Copy: the clipboard holds the display form.
            await a.page.locator('#om [data-om="copykey"]').click();
            await toastSeen(a.page, 'Key copied. Keep it somewhere safe.');
            assert.equal(await a.page.evaluate(() => navigator.clipboard.readText()), keyText);

            // A takes the daily gift and buys a look, then is minimised.
            await a.page.evaluate(() => window.__om.open('daily'));
            await a.page.locator('#om [data-om="take-daily"]').click();
            const [lookA, lookB] = await shopLooks(a.page);
            await a.page.evaluate((look) => window.__om.onClick('buy', look), lookA.id);
            await toastSeen(a.page, `${lookA.name} is yours!`);
            const afterA = await stored(a.page);
            assert.equal(afterA.gems, 2010 - lookA.gems);
            await hide(a.page);
            await until('the hide sync', () => service.bodies.length === 2);
            assert.equal(service.bodies[1].delta, 10 - lookA.gems);
            assert.equal(service.bodies[1].seq, 2);
            assert.equal(service.accounts.get(id).gems, 2010 - lookA.gems);
            // Hidden again without a change: nothing more is sent.
            await hide(a.page);

            // B types the key in lower case with spaces (Enter in the field).
            const b = await device(session, service);
            await setStore(b.page, { v: 1, gems: 0, pend: 0 });
            await b.page.reload();
            await waitForMenu(b.page);
            await openKeyTab(b.page);
            await b.page.locator('#om-keyin').fill(`  ${keyText.toLowerCase().replaceAll('-', ' ')}`);
            await b.page.locator('#om-keyin').press('Enter');
            await toastSeen(b.page, 'Checking your key\u2026');
            await toastSeen(b.page, 'Welcome back! Your things from that key are here.');
            assert.equal(await b.page.locator('#om-keytext').textContent(), keyText);
            assert.equal(await playerId(b.page), id);
            const joined = await stored(b.page);
            assert.equal(joined.gems, 2010 - lookA.gems);
            assert.ok(joined.inv.includes(lookA.id), 'the look bought on A');
            assert.deepEqual(joined.seasons, afterA.seasons, 'the season points of A');
            assert.equal(joined.daily.last, afterA.daily.last, 'the gift day of A');
            assert.equal(service.bodies.length, 3);

            // B spends gems and is minimised.
            await b.page.evaluate((look) => window.__om.onClick('buy', look), lookB.id);
            await toastSeen(b.page, `${lookB.name} is yours!`);
            await hide(b.page);
            await until('B\'s sync', () => service.bodies.length === 4);
            const balance = 2010 - lookA.gems - lookB.gems;
            assert.equal(service.accounts.get(id).gems, balance);

            // A starts again and shows the merged balance and B's look.
            await a.page.reload();
            await waitForMenu(a.page);
            await until('A\'s start sync', () => service.bodies.length === 5);
            await until('the merge on A', async () => (await stored(a.page)).gems === balance);
            assert.ok((await stored(a.page)).inv.includes(lookB.id));
            await a.page.evaluate(() => window.__om.open('shop'));
            assert.equal((await a.page.locator('#om .om-head .om-gems').textContent()).trim(),
                balance.toLocaleString('en-US'));

            // The key went out in sync bodies only: no address, no console line holds it.
            const secret = id.slice(3);
            for (const d of [a, b]) {
                for (const url of d.seen.urls) assert.ok(!url.toLowerCase().includes(secret), url);
                for (const line of d.seen.console) {
                    assert.ok(!line.toLowerCase().includes(secret), line);
                    assert.ok(!line.includes(keyText), line);
                }
                assert.deepEqual(d.seen.errors, []);
            }
        });

    test('a sync that changes the balance shows at once in the menu bar and the open panel',
        async (t) => {
            const session = await openSession(t);
            const service = accountService();
            const { page, seen } = await device(session, service);
            // This device last saw 225 gems; another device has spent 200 of them since.
            const id = 'ok_abcdefghjkmnpqrstvwx';
            service.accounts.set(id, { gems: 25, inv: [], seasons: {}, daily: null, seq: {} });
            await page.evaluate((player) => {
                localStorage.setItem('orlune.player', player);
                localStorage.setItem('orlune.keyon', '1');
            }, id);
            await setStore(page, { v: 1, gems: 225, pend: 0, synced: true, seq: 3 });
            await page.reload();
            await waitForMenu(page);
            const menuGems = () => page.locator('#ui .om-bar .om-gems').textContent();
            assert.equal((await menuGems()).trim(), '225');

            // The sync shortly after start brings the account's balance.
            await until('the start sync', () => service.bodies.length === 1);
            await until('the merge', async () => (await stored(page)).gems === 25);
            await until('the menu bar showing 25', async () => (await menuGems()).trim() === '25');

            // A sync while the shop is open (the window hidden) updates its header and buttons.
            // (The gift taken here is this device's change the sync carries: +10 gems.)
            await page.evaluate(() => window.__om.onClick('take-daily', ''));
            await page.evaluate(() => window.__om.open('shop'));
            service.accounts.get(id).gems = 2015;
            await hide(page);
            await until('the hide sync', () => service.bodies.length === 2);
            await until('the panel header showing 2,025', async () =>
                (await page.locator('#om .om-head .om-gems').textContent()).trim() === '2,025');
            await page.evaluate(() => window.__om.close());
            await waitForMenu(page);
            assert.equal((await menuGems()).trim(), '2,025');
            assert.deepEqual(seen.errors, []);
        });

    test('a made-up key, no connection and a mistyped key: a message each, nothing lost',
        async (t) => {
            const session = await openSession(t);
            const service = accountService();
            const page = (await device(session, service)).page;
            await setStore(page, { v: 1, gems: 120, pend: 120 });
            await page.reload();
            await waitForMenu(page);
            await openKeyTab(page);
            const before = await stored(page);

            const use = async (typed, words) => {
                await page.locator('#om-keyin').fill(typed);
                await page.locator('#om [data-om="usekey"]').click();
                await toastSeen(page, words);
            };
            await use('ORL-HELLO', 'That does not look like a orlune key. It starts with ORL-.');
            assert.equal(service.bodies.length, 0);
            await use('ORL-ABCDE-FGHJK-MNPQR-STVWX',
                'That key was not found. Check it and try again.');
            assert.equal(service.bodies.length, 1);
            assert.equal(service.bodies[0].player, 'ok_abcdefghjkmnpqrstvwx');
            assert.equal(service.bodies[0].join, true);
            assert.equal(service.bodies[0].delta, 120);

            service.offline = true;
            await use('orl 23456 78923 45678 92345',
                'No connection right now. Try again in a moment.');
            assert.deepEqual(await stored(page), before, 'nothing changed');
            assert.equal(await page.evaluate(() => localStorage.getItem('orlune.keyon')), null);
            // The offer of a key is still there.
            assert.equal(await page.locator('#om [data-om="makekey"]').count(), 1);

            // A key made without a connection: shown, and said to be linked once online.
            await page.locator('#om [data-om="makekey"]').click();
            await toastSeen(page, 'No connection right now. Your key is kept here and will be ' +
                'linked to your account once you are online.');
            assert.match(await page.locator('#om-keytext').textContent(), KEY_SHAPE);
            assert.match(await page.locator('#om .om-offline').textContent(),
                /Not linked to your account yet/);
            service.offline = false;
            await page.evaluate(() => window.__om.close());
            await hide(page);
            await until('the sync once online', async () => (await stored(page)).synced === true);
            await page.evaluate(() => window.__om.open('shop'));
            assert.equal(await page.locator('#om .om-offline').count(), 0);
        });
});
