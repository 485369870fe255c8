// Keyboard focus in the built page: a panel or screen that opens takes the focus, Tab stays
// inside it while it is open, and closing it gives the focus back to its opener; a switch pressed
// with the keyboard keeps the focus; the gift's "ready" glow does not look like the focus
// outline. The settings say what a reset erases and keeps, and the key box breaks a key only at
// its dashes.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { SMALL, openGame, openSession, tap, waitForMenu } from './support.mjs';

// Where the focus is: the element's action, its argument, and the containers it lies in.
function focusNow(page) {
    return page.evaluate(() => {
        const el = document.activeElement;
        return {
            tag: el?.tagName.toLowerCase() ?? null,
            act: el?.getAttribute('data-act') ?? el?.getAttribute('data-om') ?? null,
            arg: el?.getAttribute('data-arg') ?? null,
            inPanel: !!el?.closest('#om-panel'),
            inScreen: !!el?.closest('#ui:not(.hidden) .screen'),
            visible: !!el && el !== document.body && el.getClientRects().length > 0,
        };
    });
}

// Presses Tab (and then Shift+Tab) as many times as the container has controls and one more,
// so each wraps once; every stop must lie inside the container.
async function assertTrapped(page, where) {
    const inside = (f) => (where === 'panel' ? f.inPanel : f.inScreen);
    const count = await page.evaluate((w) => {
        const root = w === 'panel' ? document.getElementById('om-panel')
            : document.querySelector('#ui .screen');
        return [...root.querySelectorAll('button:not([disabled]), a[href], input')]
            .filter((el) => el.getClientRects().length > 0).length;
    }, where);
    assert.ok(count > 0, `the ${where} has no controls`);
    for (const key of ['Tab', 'Shift+Tab']) {
        for (let i = 0; i <= count; i++) {
            await page.keyboard.press(key);
            const f = await focusNow(page);
            assert.ok(inside(f) && f.visible,
                `${key} #${i + 1} left the ${where}: ${JSON.stringify(f)}`);
        }
    }
}

// Focuses the control as a keyboard player reaches it and presses Enter on it.
async function pressWithKeyboard(page, selector) {
    await page.locator(selector).focus();
    await page.keyboard.press('Enter');
}

test('panels take the focus, keep Tab inside, and give it back to their opener', async (t) => {
    const session = await openSession(t);
    const { page } = session;
    await openGame(session);

    const openers = await page.evaluate(() => [...document.querySelectorAll('#ui [data-om]')]
        .map((el) => el.getAttribute('data-om')));
    for (const panel of ['daily', 'shop', 'season'].filter((p) => openers.includes(p))) {
        await t.test(panel, async () => {
            await pressWithKeyboard(page, `#ui [data-om="${panel}"]`);
            await page.locator('#om.om-open #om-panel').waitFor();
            const opened = await focusNow(page);
            assert.ok(opened.inPanel, `the focus stayed behind: ${JSON.stringify(opened)}`);
            await assertTrapped(page, 'panel');
            await page.keyboard.press('Escape');
            await page.locator('#om.om-hidden').waitFor({ state: 'attached' });
            const back = await focusNow(page);
            assert.equal(back.act, panel, `focus after closing: ${JSON.stringify(back)}`);
        });
    }

    await t.test('the key tab keeps the focus on its tab, then Tab walks into it', async () => {
        await pressWithKeyboard(page, '#ui [data-om="shop"]');
        await page.locator('#om.om-open').waitFor();
        await pressWithKeyboard(page, '#om [data-om="tab"][data-arg="key"]');
        await page.locator('#om [data-om="tab"][data-arg="key"].on').waitFor();
        assert.deepEqual(await focusNow(page).then((f) => [f.act, f.arg, f.inPanel]),
            ['tab', 'key', true]);
        await page.keyboard.press('Tab');
        await page.keyboard.press('Tab');
        assert.ok((await focusNow(page)).inPanel);
        await assertTrapped(page, 'panel');
        // The close button closes it as Escape does.
        await pressWithKeyboard(page, '#om [data-om="close"]');
        await page.locator('#om.om-hidden').waitFor({ state: 'attached' });
        assert.equal((await focusNow(page)).act, 'shop');
    });
    session.assertNoErrors();
});

test('screens take the focus, keep Tab inside, and give it back to their opener', async (t) => {
    const session = await openSession(t);
    const { page } = session;
    await openGame(session);

    for (const act of ['levels', 'themes', 'how', 'settings']) {
        await t.test(act, async () => {
            await pressWithKeyboard(page, `#ui [data-act="${act}"]`);
            await page.locator('#ui .panel-screen').waitFor();
            const opened = await focusNow(page);
            assert.ok(opened.inScreen && opened.tag === 'h2',
                `the screen's heading takes the focus: ${JSON.stringify(opened)}`);
            await assertTrapped(page, 'screen');
            await page.keyboard.press('Escape');
            await waitForMenu(page);
            assert.equal((await focusNow(page)).act, act, 'back on the button that opened it');
        });
    }

    await t.test('pause', async () => {
        await pressWithKeyboard(page, '#ui [data-act="classic"]');
        await page.locator('#hud:not(.hidden)').waitFor();
        await pressWithKeyboard(page, '#hud [data-act="pause"]');
        await page.locator('#ui .modal-screen').waitFor();
        assert.equal((await focusNow(page)).act, 'close', '"Keep playing" takes the focus');
        await assertTrapped(page, 'screen');
        await pressWithKeyboard(page, '#ui [data-act="close"]');
        await page.locator('#ui.hidden').waitFor({ state: 'attached' });
        assert.equal((await focusNow(page)).act, 'pause');
    });
    session.assertNoErrors();
});

test('Space and Enter on a settings switch keep the focus on it', async (t) => {
    const session = await openSession(t);
    const { page } = session;
    await openGame(session);
    await tap(page, 'settings');
    await page.locator('#ui [data-act="toggle"][data-arg="sound"]').focus();
    const cases = [['Space', 'sound', 'toggle'], ['Enter', 'sound', 'toggle on'],
        ['Enter', 'music', 'toggle'], ['Space', 'music', 'toggle on']];
    for (const [key, setting, classes] of cases) {
        await page.locator(`#ui [data-act="toggle"][data-arg="${setting}"]`).focus();
        await page.keyboard.press(key);
        const f = await focusNow(page);
        assert.deepEqual([f.act, f.arg, f.visible], ['toggle', setting, true], `${key} on ${setting}`);
        assert.equal(await page.locator(`#ui [data-arg="${setting}"]`).getAttribute('class'),
            classes, `${key} on ${setting} switched it`);
        // The next Tab goes on from the switch, not from the top of the page.
        await page.keyboard.press('Tab');
        assert.ok((await focusNow(page)).inScreen);
    }
    session.assertNoErrors();
});

// [r, g, b] of a computed colour ("rgb(…)" or "rgba(…)").
const rgbOf = (text) => text.match(/[\d.]+/g).slice(0, 3).map(Number);
const distance = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);

test('the gift\'s ready glow does not look like the focus outline', async (t) => {
    const session = await openSession(t);
    const { page } = session;
    await openGame(session);
    const glow = page.locator('#ui .om-btn.om-glow');
    await glow.waitFor();
    // The outline shows as a keyboard player moves onto the Shop button next to the gift.
    await page.locator('#ui [data-om="daily"]').focus();
    await page.keyboard.press('Tab');
    assert.equal((await focusNow(page)).act, 'shop');
    const look = await page.evaluate(() => {
        const read = (el) => {
            const s = getComputedStyle(el);
            return { outline: s.outlineStyle, outlineColor: s.outlineColor, border: s.borderColor,
                shadow: s.boxShadow };
        };
        return { glow: read(document.querySelector('#ui .om-glow')),
            focused: read(document.activeElement) };
    });
    assert.equal(look.glow.outline, 'none', 'the glowing button, not focused, has no outline');
    assert.notEqual(look.focused.outline, 'none', 'the focused button is outlined');
    // The glow: a soft halo (blurred), in gold; the outline: a crisp line of another colour.
    const shadow = look.glow.shadow.match(/rgba?\([^)]*\)|-?[\d.]+px/g);
    const [, , , blur] = shadow.filter((part) => part.endsWith('px')).map(parseFloat);
    assert.ok(blur > 0, `the glow is blurred, not a ring: ${look.glow.shadow}`);
    const outline = rgbOf(look.focused.outlineColor);
    for (const colour of [look.glow.border, shadow.find((p) => p.startsWith('rgb'))]) {
        assert.ok(distance(outline, rgbOf(colour)) > 100,
            `the focus outline ${look.focused.outlineColor} is too close to the glow's ${colour}`);
    }
    session.assertNoErrors();
});

const ERASES = ['stars', 'best', 'streak', 'statistics', 'runs', 'theme', 'sound'];
const KEEPS = ['gem', 'looks', 'season track', 'key'];

test('the settings and the armed reset say what a reset erases and keeps', async (t) => {
    const session = await openSession(t);
    const { page } = session;
    await openGame(session);
    await tap(page, 'settings');
    const note = (await page.locator('#ui .reset-note').textContent()).trim();
    await page.locator('#reset').click();
    const armed = (await page.locator('#reset').textContent()).trim();
    // Each names what goes, then (after its marker) what stays.
    for (const [name, text, marker] of [['the settings', note, 'It keeps'],
        ['the armed button', armed, '(']]) {
        assert.ok(text.includes(marker), `${name} says nothing of what stays: ${text}`);
        const erases = text.slice(0, text.indexOf(marker));
        const keeps = text.slice(text.indexOf(marker));
        for (const word of ERASES) assert.match(erases, new RegExp(word, 'i'), `${name}: ${text}`);
        for (const word of KEEPS) assert.match(keeps, new RegExp(word, 'i'), `${name}: ${text}`);
        assert.doesNotMatch(text, /everything/i, `${name} promises too much: ${text}`);
    }
    session.assertNoErrors();
});

test('at 360 px the key box breaks a key only after a dash', async (t) => {
    const session = await openSession(t, { viewport: SMALL });
    const { page } = session;
    // No platform server here: the key is made on this device and kept until one answers.
    await session.context.route(/^https:\/\/(api\.orlune\.example|127\.0\.0\.1:47810)\//,
        (route) => route.abort('internetdisconnected'));
    await openGame(session);
    await page.evaluate(() => window.__om.open('shop'));
    await page.locator('#om [data-om="tab"][data-arg="key"]').click();
    await page.locator('#om [data-om="makekey"]').click();
    await page.locator('#om-keytext').waitFor();
    const shown = await page.evaluate(() => {
        const box = document.getElementById('om-keytext');
        const lines = [];
        let lastTop = null;
        const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            for (let i = 0; i < node.length; i++) {
                const range = document.createRange();
                range.setStart(node, i);
                range.setEnd(node, i + 1);
                const rect = range.getClientRects()[0];
                if (!rect) continue;
                if (lastTop === null || rect.top > lastTop + rect.height / 2) {
                    lines.push('');
                    lastTop = rect.top;
                }
                lines[lines.length - 1] += node.data[i];
            }
        }
        const outer = box.closest('.om-key').getBoundingClientRect();
        const inner = box.getBoundingClientRect();
        return { text: box.textContent, lines, fits: inner.right <= outer.right + 0.5 &&
            inner.left >= outer.left - 0.5 };
    });
    assert.match(shown.text, /^ORL(-[0-9A-Z]+)+$/, 'the key reads as one piece');
    assert.equal(shown.lines.join(''), shown.text);
    for (const line of shown.lines.slice(0, -1)) {
        assert.ok(line.endsWith('-'), `a line breaks inside a group: ${JSON.stringify(shown.lines)}`);
    }
    assert.ok(shown.fits, `the key overflows its box: ${JSON.stringify(shown.lines)}`);
    assert.deepEqual(session.errors.filter((e) => e.startsWith('page error')), []);
});
