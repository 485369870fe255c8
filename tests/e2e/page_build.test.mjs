// The page build and the local server, on a stand-in loader and module: the content-hashed
// names and every reference to them, the server's content types and policy, and the page in
// the browser: style sheet, fonts and module load under the policy, the offline worker keeps
// the page working without the server.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { CONTENT_TYPES, fileFor, POLICY, startServer } from '../../scripts/serve.mjs';
import { openSession, ROOT } from './support.mjs';

// A loader that compiles the module named by its script element, as the real one does, and
// records the outcome on the document.
const STUB_LOADER = `(function () {
  var name = document.currentScript.getAttribute('data-wasm');
  WebAssembly.instantiateStreaming(fetch(name)).then(
    function () { document.documentElement.dataset.module = 'ok ' + name; },
    function (e) { document.documentElement.dataset.module = 'failed ' + e; });
})();`;
const EMPTY_MODULE = Buffer.from([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00]);

let work;
let dist;

function build(wasmDir, outDir) {
    return execFileSync('node', [join(ROOT, 'scripts', 'build-page.mjs'), '--wasm-dir', wasmDir,
        '--out', outDir], { encoding: 'utf8' });
}

before(() => {
    work = mkdtempSync(join(tmpdir(), 'gridlark-page-'));
    writeFileSync(join(work, 'gridlark.js'), STUB_LOADER);
    writeFileSync(join(work, 'gridlark.wasm'), EMPTY_MODULE);
    dist = join(work, 'dist');
    build(work, dist);
});

after(() => rmSync(work, { recursive: true, force: true }));

describe('page build', () => {
    test('hashes the cacheable files and rewrites every reference to them', () => {
        const files = readdirSync(dist);
        const hashed = (stem, ext) => files.filter((f) => new RegExp(
            `^${stem}\\.[0-9a-f]{8}\\.${ext}$`).test(f));
        for (const [stem, ext] of [['gridlark', 'js'], ['gridlark', 'wasm'], ['style', 'css'],
            ['meta', 'css'], ['boot', 'js'], ['fredoka-latin-600-normal', 'woff2'],
            ['fredoka-latin-700-normal', 'woff2'], ['fredoka-latin-600-normal', 'woff'],
            ['fredoka-latin-700-normal', 'woff']]) {
            assert.equal(hashed(stem, ext).length, 1, `${stem}.*.${ext}`);
        }
        for (const plain of ['index.html', 'sw.js', 'favicon.svg', 'orlune-logo.svg',
            'orlune-mark.svg', 'icon-192.png', 'icon-512.png', 'manifest.webmanifest']) {
            assert.ok(files.includes(plain), plain);
        }

        const html = readFileSync(join(dist, 'index.html'), 'utf8');
        const css = readFileSync(join(dist, hashed('style', 'css')[0]), 'utf8');
        const refs = [...html.matchAll(/(?:src|href|data-wasm)="\.?\/?([^"]+)"/g), ...css.matchAll(
            /url\("\.\/([^"]+)"\)/g)].map((m) => m[1]);
        assert.ok(refs.includes(hashed('gridlark', 'js')[0]));
        assert.ok(refs.includes(hashed('gridlark', 'wasm')[0]));
        assert.ok(refs.includes(hashed('meta', 'css')[0]));
        assert.ok(html.indexOf(hashed('style', 'css')[0]) < html.indexOf(hashed('meta', 'css')[0]),
            'the meta layer\'s sheet comes after the game\'s, so its rules win');
        // Files the sheet loads (pictures drawn into it as data: addresses load nothing).
        assert.equal(css.match(/url\("\.\//g).length, 4, 'two weights, woff2 and woff each');
        // The splash's and the menu's fonts are asked for with the start document.
        const preloads = [...html.matchAll(/<link rel="preload" href="\.\/([^"]+)" as="font"/g)]
            .map((m) => m[1]).sort();
        assert.deepEqual(preloads, [hashed('fredoka-latin-600-normal', 'woff2')[0],
            hashed('fredoka-latin-700-normal', 'woff2')[0]]);
        for (const ref of refs) assert.ok(files.includes(ref), `dangling reference ${ref}`);
        assert.doesNotMatch(html, /<script>|<style|style="/, 'no inline script or style');
    });

    test('gives the offline worker every file it needs, and a new build id on any change', () => {
        const sw = readFileSync(join(dist, 'sw.js'), 'utf8');
        const list = JSON.parse(sw.match(/const FILES = (\[.*\]);/)[1]);
        const files = readdirSync(dist);
        assert.ok(list.includes('./'));
        const needed = files.filter((n) => /\.(js|wasm|css|woff2|svg|png|webmanifest)$/.test(n));
        for (const f of needed) {
            if (f !== 'sw.js') assert.ok(list.includes(f), `worker misses ${f}`);
        }
        for (const f of list.filter((n) => n !== './')) assert.ok(files.includes(f), f);

        const again = join(work, 'again');
        writeFileSync(join(work, 'gridlark.js'), STUB_LOADER + '\n// changed');
        try {
            build(work, again);
        } finally {
            writeFileSync(join(work, 'gridlark.js'), STUB_LOADER);
        }
        const id = (dir) =>
            readFileSync(join(dir, 'sw.js'), 'utf8').match(/const BUILD = '(\w+)'/)[1];
        assert.notEqual(id(again), id(dist));
    });

    test('refuses missing inputs and bad arguments with a message', () => {
        const run = (args) => {
            try {
                execFileSync('node', [join(ROOT, 'scripts', 'build-page.mjs'), ...args],
                    { encoding: 'utf8', stdio: 'pipe' });
                return { status: 0, stderr: '' };
            } catch (err) {
                return { status: err.status, stderr: err.stderr };
            }
        };
        const empty = mkdtempSync(join(tmpdir(), 'gridlark-empty-'));
        const cases = [
            [['--wasm-dir', empty, '--out', join(empty, 'out')], /missing input: .*\.wasm/],
            [['--wasm-dir'], /unknown or incomplete argument/],
            [['--frobnicate'], /unknown or incomplete argument/],
            [['--wasm-dir', work, '--out', work], /refusing to empty/],
            [['--wasm-dir', work, '--out', ROOT], /refusing to empty/],
        ];
        for (const [args, message] of cases) {
            const { status, stderr } = run(args);
            assert.equal(status, 1, args.join(' '));
            assert.match(stderr, message);
        }
        rmSync(empty, { recursive: true, force: true });
        assert.ok(readdirSync(work).includes('gridlark.js'), 'the inputs survive');
    });
});

describe('local server', () => {
    test('serves each kind of file with its type, the policy and fitting caching', async (t) => {
        const { server, url } = await startServer({ dir: dist });
        t.after(() => server.close());
        const files = readdirSync(dist);
        for (const name of ['', ...files]) {
            const res = await fetch(url + name);
            assert.equal(res.status, 200, name);
            const ext = name ? name.slice(name.lastIndexOf('.')) : '.html';
            assert.equal(res.headers.get('content-type'), CONTENT_TYPES[ext], name);
            assert.equal(res.headers.get('content-security-policy'), POLICY, name);
            const immutable = /\.[0-9a-f]{8}\./.test(name);
            assert.equal(res.headers.get('cache-control').includes('immutable'), immutable, name);
        }
        assert.equal((await fetch(url + 'gridlark.wasm')).status, 404, 'only hashed names');
        assert.equal((await fetch(url, { method: 'POST' })).status, 405);
    });

    test('never serves anything outside the page folder', () => {
        // gridlark.js exists beside the page folder: reaching it would be an escape.
        for (const path of ['/../gridlark.js', '/..%2fgridlark.js', '/%2e%2e/gridlark.js',
            '/..%5cgridlark.js', '/%00index.html', '/%E0%A4%A', '/nothing.html', '/sw.js/']) {
            assert.equal(fileFor(dist, path), null, path);
        }
        assert.equal(fileFor(dist, '/?debug'), join(dist, 'index.html'));
    });
});

describe('page in the browser', () => {
    test('loads style, fonts and module under the policy and works offline', async (t) => {
        const session = await openSession(t, { dist });
        const { page, url } = session;
        await page.goto(url);
        await page.waitForFunction(() => document.documentElement.dataset.module);
        assert.match(await page.evaluate(() => document.documentElement.dataset.module), /^ok /);

        const look = await page.evaluate(async () => {
            const loaded = async (w) => {
                const faces = await document.fonts.load(`${w} 20px Fredoka`);
                return faces.length === 1 && faces[0].status === 'loaded';
            };
            const css = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
            return {
                fonts: [await loaded(600), await loaded(700)],
                bg: css('body', 'backgroundColor'),
                splashLayer: css('#splash', 'zIndex'),
                hud: css('#hud', 'display'),
                logo: document.querySelector('#splash img').naturalWidth,
                metaLayer: (() => {
                    const el = document.createElement('div');
                    el.className = 'om om-hidden';
                    document.body.append(el);
                    const seen = [getComputedStyle(el).zIndex, getComputedStyle(el).display];
                    el.remove();
                    return seen;
                })(),
                seasonBase: getComputedStyle(document.documentElement)
                    .getPropertyValue('--om-base').trim(),
            };
        });
        assert.deepEqual(look.fonts, [true, true]);
        // Each woff2 file came once, from the start document's preload, which the style
        // sheet's font faces then used.
        const fetched = await page.evaluate(() => performance.getEntriesByType('resource')
            .filter((e) => /fredoka-latin-\d+-normal\.[0-9a-f]{8}\.woff2?$/.test(e.name))
            .map((e) => `${e.name.split('/').pop().replace(/\.[0-9a-f]{8}/, '')} ${e.initiatorType}`)
            .sort());
        assert.deepEqual(fetched, ['fredoka-latin-600-normal.woff2 link',
            'fredoka-latin-700-normal.woff2 link']);
        assert.equal(look.bg, 'rgb(19, 24, 36)');
        assert.equal(look.splashLayer, '50');
        assert.equal(look.hud, 'none');
        assert.ok(look.logo > 0, 'the logo image loads');
        assert.deepEqual(look.metaLayer, ['30', 'none'], 'the meta sheet loads under the policy');
        assert.equal(look.seasonBase, '#5b8fd6');

        await page.evaluate(() => navigator.serviceWorker.ready);
        await page.reload();
        await page.waitForFunction(() => navigator.serviceWorker.controller);
        await session.context.setOffline(true);
        await page.reload();
        await page.waitForFunction(() => document.documentElement.dataset.module);
        assert.match(await page.evaluate(() => document.documentElement.dataset.module), /^ok /);
        session.assertNoErrors();
    });
});
