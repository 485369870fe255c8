// The desktop program against the local platform test server: a signed newer
// release is installed over the running program, a tampered one is refused,
// and the usage report arrives once per UTC day.
//
// Needs the program built with the test hooks and the test server's address
// (-DGRIDLARK_TEST_HOOKS=ON -DGRIDLARK_SERVER_URL=https://127.0.0.1:47810), found through
// GRIDLARK_TEST_HOST or in build/host-test; every test is skipped when it is not there.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  FIXED_PORT, makeCerts, makeRelease, readJsonLines, repo, sleep, startServer, tempDir, waitFor,
} from './support.mjs';

const hostCandidates = process.env.GRIDLARK_TEST_HOST
  ? [process.env.GRIDLARK_TEST_HOST]
  : ['build/host-test/gridlark', 'build/host-test/host/gridlark'].map((p) => path.join(repo, p));
const host = hostCandidates.find((file) => fs.existsSync(file));
const hasXvfb = spawnSync('sh', ['-c', 'command -v xvfb-run'], { stdio: 'ignore' }).status === 0;
const skip = !host
  ? `no test-hooks desktop program at ${hostCandidates.join(' or ')} (see GRIDLARK_TEST_HOST)`
  : !hasXvfb ? 'xvfb-run is not installed' : false;

const SERVER = `https://127.0.0.1:${FIXED_PORT}`;
const DOCUMENT_PATH = '/updates/gridlark/linux.json';
// The program asks for updates 2500 ms after start; starting WebKit under Xvfb takes a while.
const CHECK_TIMEOUT_MS = 60000;

// A test's folders: the program's copy, the server's files, its logs, the data directory.
function setUp(name) {
  const work = tempDir(`gridlark-desktop-${name}`);
  const dirs = {
    work,
    app: path.join(work, 'app'),
    root: path.join(work, 'root'),
    data: path.join(work, 'data'),
    xdg: path.join(work, 'xdg'),
  };
  for (const dir of [dirs.app, dirs.root, dirs.data, dirs.xdg]) fs.mkdirSync(dir);
  dirs.program = path.join(dirs.app, 'gridlark');
  fs.copyFileSync(host, dirs.program);
  fs.chmodSync(dirs.program, 0o755);
  dirs.certs = makeCerts(path.join(work, 'certs'));
  dirs.helloLog = path.join(work, 'hello.log');
  dirs.requestLog = path.join(work, 'requests.log');
  return dirs;
}

function startPlatform(dirs) {
  return startServer({
    certs: dirs.certs, root: dirs.root, helloLog: dirs.helloLog, requestLog: dirs.requestLog,
    port: FIXED_PORT,
  });
}

// A stand-in for the new release: a bare executable that notes it ran, then ends.
function writeNewRelease(file) {
  fs.writeFileSync(file, '#!/bin/sh\necho "$0" > "$(dirname "$0")/new-release-ran"\n');
  fs.chmodSync(file, 0o755);
}

// Runs the program's copy under a virtual display, in its own process group.
function startProgram(dirs, pubkey = '', hooks = {}) {
  const env = {
    ...process.env,
    ...hooks,
    GRIDLARK_TEST_CA: dirs.certs.trust,
    GRIDLARK_TEST_PUBKEY: pubkey,
    GRIDLARK_TEST_DATA_DIR: dirs.data,
    XDG_CACHE_HOME: path.join(dirs.xdg, 'cache'),
    XDG_CONFIG_HOME: path.join(dirs.xdg, 'config'),
    XDG_DATA_HOME: path.join(dirs.xdg, 'data'),
    WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1',
    MESA_SHADER_CACHE_DISABLE: 'true',
  };
  const child = spawn('xvfb-run', ['-a', dirs.program],
    { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal }));
  });
  return {
    output: () => output,
    running: () => child.exitCode === null && child.signalCode === null,
    exited,
    // Ends the program gently (so the web view can store what it holds), then its group.
    async stop() {
      if (!this.running()) return exited;
      for (const pid of programPids(child.pid, dirs.program)) process.kill(pid, 'SIGTERM');
      const gentle = await Promise.race([exited, sleep(10000).then(() => null)]);
      if (gentle) return gentle;
      process.kill(-child.pid, 'SIGKILL');
      return exited;
    },
  };
}

// The program's processes among the children of xvfb-run (`parent`).
function programPids(parent, program) {
  const children = fs.readFileSync(`/proc/${parent}/task/${parent}/children`, 'utf8')
    .trim().split(/\s+/).filter(Boolean).map(Number);
  return children.filter((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === program;
    } catch {
      return false;
    }
  });
}

// What a failure message shows: the program's output and the requests the server saw.
function seen(dirs, program) {
  const requests = readJsonLines(dirs.requestLog).map((e) => `${e.method} ${e.path} ${e.status}`);
  return `program output:\n${program.output()}\nserver requests:\n${requests.join('\n')}`;
}

const requested = (dirs, target) => readJsonLines(dirs.requestLog)
  .filter((entry) => entry.method === 'GET' && entry.path === target);

// The web view's helper processes may still be writing their caches for a few seconds after
// the program has ended: try again until the folder is gone.
async function cleanUp(dirs) {
  for (let attempt = 0; ; attempt += 1) {
    try {
      fs.rmSync(dirs.work, { recursive: true, force: true });
      return;
    } catch (error) {
      if (attempt === 40) throw error;
      await sleep(250);
    }
  }
}

test('a signed newer release is installed over the running program', { skip }, async () => {
  const dirs = setUp('install');
  const server = await startPlatform(dirs);
  let program;
  try {
    const artifact = path.join(dirs.work, 'gridlark-0.2.5');
    writeNewRelease(artifact);
    const pubkey = makeRelease(artifact, '0.2.5', dirs.root, SERVER);

    program = startProgram(dirs, pubkey);
    const finished = await Promise.race([program.exited, sleep(CHECK_TIMEOUT_MS).then(() => null)]);
    assert.ok(finished, `the program did not end after the update\n${seen(dirs, program)}`);
    assert.deepEqual(finished, { code: 0, signal: null }, seen(dirs, program));

    assert.deepEqual(fs.readFileSync(dirs.program), fs.readFileSync(artifact));
    assert.equal(fs.statSync(dirs.program).mode & 0o777, 0o755);
    const marker = path.join(dirs.app, 'new-release-ran');
    assert.ok(await waitFor(() => fs.existsSync(marker), 10000), 'the new release never ran');
    assert.equal(fs.readFileSync(marker, 'utf8').trim(), dirs.program);
    assert.deepEqual(fs.readdirSync(dirs.app).sort(), ['gridlark', 'new-release-ran']);
    const updateRequests = readJsonLines(dirs.requestLog)
      .filter((entry) => /^\/(updates|files)\//.test(entry.path))
      .map((entry) => `${entry.method} ${entry.path} ${entry.status}`);
    assert.deepEqual(updateRequests,
      [`GET ${DOCUMENT_PATH} 200`, 'GET /files/gridlark-0.2.5 200']);
  } finally {
    await program?.stop();
    await server.stop();
    await cleanUp(dirs);
  }
});

test('a release whose bytes do not match its signature is refused', { skip }, async () => {
  const dirs = setUp('tampered');
  const server = await startPlatform(dirs);
  let program;
  try {
    const artifact = path.join(dirs.work, 'gridlark-0.2.5');
    writeNewRelease(artifact);
    const pubkey = makeRelease(artifact, '0.2.5', dirs.root, SERVER);
    const published = path.join(dirs.root, 'gridlark-0.2.5');
    const bytes = fs.readFileSync(published);
    bytes[bytes.length - 2] ^= 0x01;  // one byte of the script, after signing
    fs.writeFileSync(published, bytes);
    const original = fs.readFileSync(dirs.program);

    program = startProgram(dirs, pubkey);
    const fetched = await waitFor(() => requested(dirs, '/files/gridlark-0.2.5').length > 0,
      CHECK_TIMEOUT_MS);
    assert.ok(fetched, `the program never downloaded the release\n${seen(dirs, program)}`);
    await sleep(3000);

    assert.ok(program.running(), `the program ended\n${seen(dirs, program)}`);
    assert.ok(fs.readFileSync(dirs.program).equals(original), 'the program was replaced');
    assert.deepEqual(fs.readdirSync(dirs.app), ['gridlark']);
  } finally {
    await program?.stop();
    await server.stop();
    await cleanUp(dirs);
  }
});

test('the usage report arrives once per UTC day', { skip }, async () => {
  const dirs = setUp('ping');
  // No update on offer: the program's check finds none and carries on.
  fs.writeFileSync(path.join(dirs.root, 'linux.status'), '204\n');
  const server = await startPlatform(dirs);
  let program;
  try {
    const started = Date.now();
    program = startProgram(dirs);
    const reported = await waitFor(() => readJsonLines(dirs.helloLog).length > 0, CHECK_TIMEOUT_MS);
    assert.ok(reported, `no usage report arrived\n${seen(dirs, program)}`);
    const timeToReport = Date.now() - started;
    const [report] = readJsonLines(dirs.helloLog);
    assert.match(report.content_type, /^text\/plain/);
    assert.equal(report.body, '{"g":"gridlark","p":"linux","n":1}');
    // Time for the web view to store the report's date before the program ends.
    await sleep(3000);
    await program.stop();

    // Started again the same day: well past the time the first report took, still none.
    program = startProgram(dirs);
    await sleep(Math.max(2 * timeToReport, 8000));
    assert.ok(program.running(), `the second start ended\n${seen(dirs, program)}`);
    assert.equal(readJsonLines(dirs.helloLog).length, 1);
  } finally {
    await program?.stop();
    await server.stop();
    await cleanUp(dirs);
  }
});

test('a copy that is not the user\'s to replace is left alone', { skip }, async () => {
  const dirs = setUp('kept');
  const server = await startPlatform(dirs);
  let program;
  try {
    const artifact = path.join(dirs.work, 'gridlark-0.2.5');
    writeNewRelease(artifact);
    const pubkey = makeRelease(artifact, '0.2.5', dirs.root, SERVER);
    // Root may write anywhere, so its copy belongs to another user; anyone else's copy sits in
    // a folder they cannot write to. Either way the program must not try to replace itself.
    if (process.getuid() === 0) fs.chownSync(dirs.program, 65534, 65534);
    else fs.chmodSync(dirs.app, 0o555);
    const original = fs.readFileSync(dirs.program);
    const script = path.join(dirs.work, 'status.js');
    const result = path.join(dirs.work, 'status.json');
    fs.writeFileSync(script, `
      const started = performance.now();
      while (!window.__omUpdate) {
        if (performance.now() - started > 30000) throw new Error('the update check never ended');
        await new Promise((done) => setTimeout(done, 50));
      }
      return { status: window.__omUpdate, notice: document.getElementById('om-notice') !== null };`);

    program = startProgram(dirs, pubkey, { GRIDLARK_TEST_SCRIPT: script, GRIDLARK_TEST_RESULT: result });
    const finished = await Promise.race([program.exited, sleep(CHECK_TIMEOUT_MS).then(() => null)]);
    assert.ok(finished, `the program did not end after its script\n${seen(dirs, program)}`);
    assert.deepEqual(JSON.parse(fs.readFileSync(result, 'utf8')),
      { ok: true, value: { status: 'current', notice: false } }, seen(dirs, program));
    assert.deepEqual(requested(dirs, DOCUMENT_PATH), [], 'the program asked for updates');
    assert.ok(fs.readFileSync(dirs.program).equals(original), 'the program was replaced');
    assert.deepEqual(fs.readdirSync(dirs.app), ['gridlark']);
  } finally {
    fs.chmodSync(dirs.app, 0o755);
    await program?.stop();
    await server.stop();
    await cleanUp(dirs);
  }
});
