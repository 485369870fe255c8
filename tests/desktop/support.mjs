// Starts the real desktop program (a build with the test hooks) under xvfb-run, steered through
// its test hooks: its own data folder, a query for the start document, a script run in the page
// once the main menu is up, a snapshot, and a record of the addresses it would open.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const HOST = process.env.GRIDLARK_HOST;

// A scratch folder (the program's data folder lives in it), removed when the test ends.
export function scratch(t) {
    const dir = mkdtempSync(join(tmpdir(), 'gridlark-desktop-'));
    t.after(() => rmSync(dir, { recursive: true, force: true }));
    return dir;
}

// A settings folder whose GTK settings turn animations off; returns the folder.
export function stillDesktop(folder) {
    mkdirSync(join(folder, 'gtk-3.0'), { recursive: true });
    writeFileSync(join(folder, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-enable-animations=false\n');
    return folder;
}

// Runs the program once. `script` is the body of an async function run in the page when the
// menu is up; its value comes back as `result`. Resolves when the program has exited.
export async function runHost(dir,
    { script, query, snapshot, firstFrame, env = {}, display = true } = {}) {
    assert.ok(HOST && existsSync(HOST), `no host program (GRIDLARK_HOST=${HOST})`);
    const files = {
        data: join(dir, 'data'),
        script: join(dir, 'script.js'),
        result: join(dir, 'result.json'),
        opened: join(dir, 'opened.txt'),
    };
    rmSync(files.result, { force: true });
    const hooks = {
        GRIDLARK_TEST_DATA_DIR: files.data,
        GRIDLARK_TEST_OPENED: files.opened,
        GRIDLARK_TEST_RESULT: files.result,
    };
    if (script) {
        writeFileSync(files.script, script);
        hooks.GRIDLARK_TEST_SCRIPT = files.script;
    }
    if (query) hooks.GRIDLARK_TEST_QUERY = query;
    if (snapshot) hooks.GRIDLARK_TEST_SNAPSHOT = snapshot;
    if (firstFrame) hooks.GRIDLARK_TEST_FIRST_FRAME = firstFrame;
    // Animations off (the page then prefers reduced motion): while the seasonal sprites move,
    // the web view's answers to the test's page scripts fail now and then.
    hooks.XDG_CONFIG_HOME = stillDesktop(join(dir, 'config'));
    const command = display ? 'xvfb-run' : HOST;
    const args = display ? ['-a', '-s', '-screen 0 1280x1024x24', HOST] : [];
    const started = Date.now();
    const child = spawn(command, args, {
        env: { ...process.env, ...env, ...hooks },
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stderr = '';
    let stdout = '';
    child.stderr.on('data', (d) => { stderr += d; });
    child.stdout.on('data', (d) => { stdout += d; });
    const code = await new Promise((done) => child.on('close', done));
    const menu = /main menu after (\d+) ms/.exec(stderr);
    return {
        code, stderr, stdout,
        seconds: (Date.now() - started) / 1000,
        menuMs: menu ? Number(menu[1]) : null,
        result: existsSync(files.result) ? JSON.parse(readFileSync(files.result, 'utf8')) : null,
        opened: existsSync(files.opened) ?
            readFileSync(files.opened, 'utf8').split('\n').filter(Boolean) : [],
    };
}

// The value of the page script, failing the test with the program's output when it failed.
export function valueOf(run) {
    assert.equal(run.code, 0, `the program failed:\n${run.stderr}`);
    assert.ok(run.result, `no script result:\n${run.stderr}`);
    assert.ok(run.result.ok, `the page script failed: ${run.result.error}`);
    return run.result.value;
}
