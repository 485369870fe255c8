// make install and make uninstall into a staging folder (DESTDIR): the program, its desktop
// entry, icons and metadata go where the desktop looks for them, and uninstall removes exactly
// those files, nothing that something else put beside them, and then the folders it left empty.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { drawIcon } from '../../scripts/draw-icons.mjs';
import { checkInstalledTree, filesUnder, installedFiles, run, scratch } from './support.mjs';

const BUILD = process.env.GRIDLARK_BUILD;
const SOURCE = process.env.GRIDLARK_SOURCE;

// `make target` in the source folder on this test's build, outside any make that runs ctest.
function make(target, vars = {}) {
    const env = { ...process.env };
    for (const name of ['MAKEFLAGS', 'MFLAGS', 'MAKELEVEL', 'PREFIX', 'DESTDIR']) delete env[name];
    const args = ['-s', '-C', SOURCE, target, `NATIVE=${BUILD}`,
        ...Object.entries(vars).map(([name, value]) => `${name}=${value}`)];
    const result = run('make', args, { env });
    assert.equal(result.status, 0, `make ${target} failed:\n${result.stdout}${result.stderr}`);
    return result;
}

// Every folder (not file) under `root`, relative to it, sorted.
function foldersUnder(root) {
    const out = [];
    const walk = (dir) => {
        for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
            if (!entry.isDirectory()) continue;
            out.push(path.relative(root, path.join(dir, entry.name)));
            walk(path.join(dir, entry.name));
        }
    };
    walk(root);
    return out.sort();
}

// The folders a relative path lies in, outermost last.
function foldersOf(file) {
    const out = [];
    for (let dir = path.dirname(file); dir !== '.'; dir = path.dirname(dir)) out.push(dir);
    return out;
}

test('make install, then make uninstall, with the default and a given PREFIX', async (t) => {
    for (const [prefix, vars] of [['usr/local', {}], ['opt/games', { PREFIX: '/opt/games' }]]) {
        await t.test(`PREFIX=/${prefix}`, (t) => {
            const root = scratch(t, 'install');
            // Files of other programs in the same folders (no metadata: the tree's validator
            // would read it).
            const others = [
                `${prefix}/bin/other-game`,
                `${prefix}/share/applications/org.example.Other.desktop`,
                `${prefix}/share/icons/hicolor/48x48/apps/org.example.Other.png`,
            ];
            for (const file of others) {
                fs.mkdirSync(path.dirname(path.join(root, file)), { recursive: true });
                fs.writeFileSync(path.join(root, file), 'not ours\n');
            }

            make('install', { ...vars, DESTDIR: root });
            assert.deepEqual(filesUnder(root), [...installedFiles(prefix), ...others].sort());
            checkInstalledTree(root, prefix);

            const removed = make('uninstall', { ...vars, DESTDIR: root });
            assert.deepEqual(filesUnder(root), others.sort());
            assert.equal(removed.stdout.trim().split('\n').length, installedFiles(prefix).length);
            for (const file of others) {
                assert.equal(fs.readFileSync(path.join(root, file), 'utf8'), 'not ours\n');
            }
            // The folders install made are gone once empty; those holding other programs'
            // files stay, and so does the prefix.
            const kept = new Set([...others, `${prefix}/-`].flatMap(foldersOf));
            assert.deepEqual(foldersUnder(root), [...kept].sort());
            // Nothing left to remove is not a failure.
            assert.equal(make('uninstall', { ...vars, DESTDIR: root }).stdout, '');
        });
    }
});

test('uninstall refuses a relative PREFIX rather than guess where it points', () => {
    const result = run('bash', [path.join(SOURCE, 'scripts/uninstall.sh'), BUILD, 'usr/local',
        '/nonexistent-staging']);
    assert.equal(result.status, 2);
    assert.match(result.stderr, /PREFIX must be an absolute path/);
});

test('the committed icons are the drawn art (node scripts/draw-icons.mjs redraws them)', () => {
    const files = [
        ...[48, 64, 128, 256].map((n) => [n, `packaging/icons/${n}x${n}.png`]),
        [192, 'assets/icon-192.png'],
        [512, 'assets/icon-512.png'],
    ];
    for (const [size, file] of files) {
        assert.ok(fs.readFileSync(path.join(SOURCE, file)).equals(drawIcon(size)), `${file} is stale`);
    }
});
