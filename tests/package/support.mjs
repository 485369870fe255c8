// What the installed program consists of, and the checks that an installed tree (make install
// into a staging folder, or the Debian package unpacked) must pass.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const ID = 'com.orlune.gridlark';
export const ICON_SIZES = [48, 64, 128, 256, 512];

// The files installed under a prefix ('usr', 'usr/local'), relative to the staging root.
export function installedFiles(prefix) {
    return [
        `${prefix}/bin/gridlark`,
        `${prefix}/share/applications/${ID}.desktop`,
        `${prefix}/share/metainfo/${ID}.metainfo.xml`,
        ...ICON_SIZES.map((n) => `${prefix}/share/icons/hicolor/${n}x${n}/apps/${ID}.png`),
        `${prefix}/share/icons/hicolor/scalable/apps/${ID}.svg`,
    ].sort();
}

// A scratch folder removed when the test ends.
export function scratch(t, name) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), `gridlark-${name}-`));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    return dir;
}

// Every file (not folder) under `root`, relative to it, sorted.
export function filesUnder(root) {
    const out = [];
    const walk = (dir) => {
        for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
            const full = path.join(dir, entry.name);
            if (entry.isDirectory()) walk(full);
            else out.push(path.relative(root, full));
        }
    };
    walk(root);
    return out.sort();
}

export function run(command, args, options = {}) {
    const result = spawnSync(command, args, { encoding: 'utf8', ...options });
    if (result.error) throw result.error;
    return result;
}

// Width and height from a PNG file's header.
function pngSize(file) {
    const bytes = fs.readFileSync(file);
    assert.equal(bytes.toString('latin1', 1, 4), 'PNG', `${file} is not a PNG file`);
    return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

// The key=value lines of a desktop entry's [Desktop Entry] group.
export function desktopEntry(file) {
    const entry = {};
    let inGroup = false;
    for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
        if (line.startsWith('[')) inGroup = line.trim() === '[Desktop Entry]';
        const at = line.indexOf('=');
        if (inGroup && at > 0) entry[line.slice(0, at).trim()] = line.slice(at + 1).trim();
    }
    return entry;
}

// The validators pass without a word, and what the entry names is there: the icon in every
// size folder of the hicolor theme (folders the theme defines), the program in the prefix.
export function checkInstalledTree(root, prefix) {
    const share = path.join(root, prefix, 'share');
    const desktopFile = path.join(share, 'applications', `${ID}.desktop`);
    const metainfo = path.join(share, 'metainfo', `${ID}.metainfo.xml`);

    const entryCheck = run('desktop-file-validate', [desktopFile]);
    assert.equal(entryCheck.status, 0, entryCheck.stdout + entryCheck.stderr);
    assert.equal((entryCheck.stdout + entryCheck.stderr).trim(), '', 'desktop-file-validate warned');
    const metaCheck = run('appstreamcli', ['validate', '--no-net', '--pedantic', '--strict', metainfo]);
    assert.equal(metaCheck.status, 0, metaCheck.stdout + metaCheck.stderr);
    // The tree as a whole: the metadata's launchable names the installed desktop entry.
    const treeCheck = run('appstreamcli', ['validate-tree', '--no-net', '--pedantic', '--strict',
        path.join(root, prefix)]);
    assert.equal(treeCheck.status, 0, treeCheck.stdout + treeCheck.stderr);

    const entry = desktopEntry(desktopFile);
    assert.equal(entry.Icon, ID);
    assert.equal(entry.StartupWMClass, ID);
    assert.ok(fs.existsSync(path.join(root, prefix, 'bin', entry.TryExec)), 'TryExec is not installed');
    const mode = fs.statSync(path.join(root, prefix, 'bin', 'gridlark')).mode;
    assert.equal(mode & 0o755, 0o755, `the program's mode is ${(mode & 0o777).toString(8)}`);

    const theme = fs.readFileSync('/usr/share/icons/hicolor/index.theme', 'utf8');
    for (const size of ICON_SIZES) {
        const folder = `${size}x${size}/apps`;
        assert.match(theme, new RegExp(`^\\[${folder}\\]$`, 'm'), `hicolor has no ${folder}`);
        const icon = path.join(share, 'icons/hicolor', folder, `${entry.Icon}.png`);
        assert.deepEqual(pngSize(icon), [size, size], icon);
    }
    assert.match(theme, /^\[scalable\/apps\]$/m);
    const svg = fs.readFileSync(path.join(share, 'icons/hicolor/scalable/apps', `${entry.Icon}.svg`),
        'utf8');
    assert.match(svg, /^<svg [^>]*viewBox="0 0 64 64"/);
}
