// The desktop program end to end: its window and main menu, progress kept across a restart,
// the navigation lock and the URL opener, the served files, and a start without a display.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import test from 'node:test';

import { readPng, writeHalfSizePng } from './png.mjs';
import { runHost, scratch, valueOf } from './support.mjs';

const SHOTS = process.env.GRIDLARK_SHOTS ?? scratch;

test('starts with its window and shows the main menu', async (t) => {
    const dir = scratch(t);
    mkdirSync(SHOTS, { recursive: true });
    const shot = join(SHOTS, 'main-menu.png');
    const first = join(SHOTS, 'first-frame.png');
    const run = await runHost(dir, {
        snapshot: shot,
        firstFrame: first,
        script: `
            // A new player's daily gift opens by itself 1900 ms after start: take it out of
            // the way, the menu is what this test looks at.
            await new Promise((r) => setTimeout(r, Math.max(0, 2600 - performance.now())));
            document.querySelector('#om.om-open .om-x')?.click();
            // The season's falling sprites could cover a pixel the picture is checked at.
            document.getElementById('om-fx')?.classList.add('off');
            const classic = document.querySelector('#ui [data-act="classic"]');
            const box = classic.getBoundingClientRect();
            const preloads = [...document.querySelectorAll('link[rel="preload"][as="font"]')]
                .map((l) => new URL(l.href).pathname.replace(/\\.[0-9a-f]{8}/, '')).sort();
            const fonts = { preloads, faces: [...document.fonts].map((f) => f.weight + ' ' +
                f.status).sort() };
            return { href: location.href, platform: window.__gridlarkHost.platform,
                     size: [innerWidth, innerHeight], classic: classic.textContent.trim(),
                     centre: [Math.round(box.x + box.width / 2), Math.round(box.y + 12)],
                     fonts };`,
    });
    const page = valueOf(run);
    console.log(`start to main menu: ${run.menuMs} ms; whole run ${run.seconds} s`);
    assert.equal(page.href, 'gridlark://app/index.html');
    assert.equal(page.platform, 'linux');
    assert.deepEqual(page.size, [1100, 800]);
    assert.match(page.classic, /^Classic/);
    // The splash's and the menu's fonts are asked for by the start document itself, so they
    // are there for the first text painted.
    assert.deepEqual(page.fonts, {
        preloads: ['/fredoka-latin-600-normal.woff2', '/fredoka-latin-700-normal.woff2'],
        faces: ['600 loaded', '700 loaded'],
    });

    // The window shows the background colour from the moment it appears, before the web view
    // has drawn anything.
    const shown = readPng(first);
    assert.deepEqual([shown.width, shown.height], [1100, 800]);
    for (const [x, y] of [[4, 4], [550, 400], [1095, 795]]) {
        assert.deepEqual(shown.pixel(x, y), [0x13, 0x18, 0x24], `first frame at (${x}, ${y})`);
    }

    const png = readPng(shot);
    assert.deepEqual([png.width, png.height], [1100, 800]);
    // The page's dark blue background in the corners, no white flash of an empty view.
    for (const [x, y] of [[4, 4], [1095, 4], [4, 795], [1095, 795]]) {
        const [r, g, b] = png.pixel(x, y);
        assert.ok(r < 60 && g < 60 && b < 90 && b > r, `corner (${x}, ${y}) is ${[r, g, b]}`);
    }
    // The gold Classic button.
    const [r, g, b] = png.pixel(page.centre[0], page.centre[1]);
    assert.ok(r > 200 && g > 140 && b < 140 && r > b + 80, `Classic button is ${[r, g, b]}`);
    // The README's and the store listing's picture (docs/screenshot.png is a copy of it).
    writeHalfSizePng(png, join(SHOTS, 'readme-screenshot.png'));
});

test('a run in progress survives quitting and starting again', async (t) => {
    const dir = scratch(t);
    const first = valueOf(await runHost(dir, {
        query: 'debug',
        script: `
            const g = window.gridlark;
            g.start('classic');
            for (let i = 0; i < 50 && !g.game; i++) await new Promise((r) => setTimeout(r, 20));
            for (let i = 0; i < 4; i++) {
                const move = g.bestMove();
                if (!move || !g.placed(move.slot, move.x, move.y)) throw new Error('no move placed');
            }
            g.storeRun();
            return { run: g.save.run, moves: g.game.moves };`,
    }));
    assert.equal(first.moves, 4);
    assert.ok(first.run, 'no run was stored');

    const second = valueOf(await runHost(dir, {
        query: 'debug',
        script: `
            const resume = document.querySelector('#ui [data-act="resume"]');
            return { resume: resume ? resume.textContent.trim() : null,
                     run: window.gridlark.save.run };`,
    }));
    assert.match(second.resume ?? '', /Continue/);
    assert.deepEqual(second.run, first.run);
});

test('web addresses go to the system handler and never into the view', async (t) => {
    const dir = scratch(t);
    const run = await runHost(dir, {
        script: `
            const wait = (ms) => new Promise((r) => setTimeout(r, ms));
            const link = (href, target) => {
                const a = document.createElement('a');
                a.href = href;
                if (target) a.target = target;
                a.textContent = 'link';
                document.body.append(a);
                return a;
            };
            link('https://x.example/blank', '_blank').click();
            link('mailto:someone@x.example', '_blank').click();
            link('https://x.example/ctrl').dispatchEvent(
                new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true }));
            location.href = 'https://x.example/navigated';
            await wait(300);
            window.open('https://x.example/window');
            await wait(300);
            location.href = 'file:///etc/passwd';
            await wait(300);
            const refused = await window.__gridlarkHost
                .invoke('plugin:opener|open_url', { url: 'javascript:alert(1)' })
                .then(() => null, (e) => e instanceof Error && e.message);
            const answered = await window.__gridlarkHost
                .invoke('plugin:opener|open_url', { url: 'tel:+123' });
            const unknown = await window.__gridlarkHost
                .invoke('plugin:shell|execute', {}).then(() => null, (e) => e.message);
            await wait(300);
            return { href: location.href, refused, answered, unknown };`,
    });
    const page = valueOf(run);
    assert.equal(page.href, 'gridlark://app/index.html');
    assert.match(page.refused, /not allowed/);
    assert.equal(page.answered, null);
    assert.match(page.unknown, /unknown command/);
    assert.deepEqual(run.opened.sort(), [
        'https://x.example/blank', 'https://x.example/ctrl', 'https://x.example/navigated',
        'https://x.example/window', 'mailto:someone@x.example', 'tel:+123',
    ]);
});

test('serves its built-in files with their types and the window policy', async (t) => {
    const dir = scratch(t);
    const page = valueOf(await runHost(dir, {
        script: `
            const names = ['index.html', 'favicon.svg', 'icon-512.png', 'manifest.webmanifest',
                [...document.scripts].find((s) => s.dataset.wasm).dataset.wasm,
                ...[...document.querySelectorAll('script[src], link[rel=stylesheet]')]
                    .map((e) => new URL(e.src || e.href).pathname.slice(1))];
            const fonts = [...document.styleSheets].flatMap((s) => [...s.cssRules])
                .filter((r) => r instanceof CSSFontFaceRule)
                .flatMap((r) => [...r.style.getPropertyValue('src').matchAll(/url\\("?([^")]+)/g)])
                .map((m) => new URL(m[1], document.styleSheets[0].href).pathname.slice(1));
            const files = {};
            for (const name of [...names, ...fonts]) {
                const res = await fetch(name);
                files[name] = { status: res.status, type: res.headers.get('content-type'),
                                policy: res.headers.get('content-security-policy'),
                                size: (await res.arrayBuffer()).byteLength };
            }
            const missing = {};
            for (const name of ['missing.js', '..%2f..%2fetc%2fpasswd', 'a%5cb']) {
                try { missing[name] = (await fetch(name)).status; }
                catch (e) { missing[name] = 'refused'; }
            }
            let evalBlocked = false;
            try { (0, eval)('1'); } catch (e) { evalBlocked = true; }
            return { files, missing, evalBlocked };`,
    }));
    const types = {
        html: 'text/html', js: 'text/javascript', css: 'text/css', svg: 'image/svg+xml',
        png: 'image/png', wasm: 'application/wasm', woff2: 'font/woff2', woff: 'font/woff',
        webmanifest: 'application/manifest+json',
    };
    const seen = new Set();
    for (const [name, file] of Object.entries(page.files)) {
        const ext = name.split('.').pop();
        seen.add(ext);
        assert.equal(file.status, 200, name);
        assert.equal(file.type, types[ext], name);
        assert.ok(file.size > 0, name);
        assert.match(file.policy ?? '', /^default-src 'self'; script-src 'self' 'wasm-unsafe-eval';/,
            name);
    }
    assert.deepEqual([...seen].sort(), Object.keys(types).sort());
    for (const [name, status] of Object.entries(page.missing)) {
        assert.ok(status === 404 || status === 'refused', `${name}: ${status}`);
    }
    assert.equal(page.evalBlocked, true, 'the policy lets eval run');
});

test('without a display it says it could not start and fails', async (t) => {
    const dir = scratch(t);
    const run = await runHost(dir, { display: false, env: { DISPLAY: '', WAYLAND_DISPLAY: '' } });
    assert.notEqual(run.code, 0);
    assert.match(run.stderr, /^gridlark could not start: /m);
});
