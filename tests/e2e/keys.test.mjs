// The keyboard in the built page: Escape closes the open panel, pauses a run and leaves the
// pause screen or a screen of the menu; Enter and Space press the focused button; Tab shows
// where the focus is.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openGame, openSession, waitForMenu } from './support.mjs';

test('Escape goes back; Enter and Space press the focused button; focus shows', async (t) => {
    const session = await openSession(t);
    const { page } = session;
    await openGame(session);

    await page.evaluate(() => window.__om.open('shop'));
    await page.locator('#om.om-open').waitFor();
    await page.keyboard.press('Escape');
    await page.locator('#om.om-hidden').waitFor({ state: 'attached' });
    await waitForMenu(page);

    // Tab moves to a button and shows it; Enter presses it.
    await page.locator('#ui [data-act="settings"]').focus();
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    const outline = await page.evaluate(() => {
        const el = document.activeElement;
        return { act: el.dataset.act, style: getComputedStyle(el).outlineStyle };
    });
    assert.equal(outline.act, 'settings');
    assert.notEqual(outline.style, 'none', 'the focused button shows its outline');
    await page.keyboard.press('Enter');
    await page.locator('#ui [data-act="toggle"]').first().waitFor();
    await page.keyboard.press('Escape');
    await waitForMenu(page);

    await page.locator('#ui [data-act="classic"]').focus();
    await page.keyboard.press('Space');
    await page.locator('#hud:not(.hidden)').waitFor();
    await page.keyboard.press('Escape');
    await page.locator('#ui [data-act="close"]').waitFor();
    await page.keyboard.press('Escape');
    await page.locator('#ui.hidden').waitFor({ state: 'attached' });
    assert.equal((await page.evaluate(() => window.gridlark.game)).mode, 'classic');
    session.assertNoErrors();
});
