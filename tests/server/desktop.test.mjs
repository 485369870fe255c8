// The desktop program against the local platform test server: a signed newer
// release is installed over the running program; a tampered one, or a signed file
// that is no program for this machine, is refused; a server that hangs, trickles
// or answers without end neither holds the window nor the update notice; the
// usage report arrives once per UTC day; and two installations share one player
// key through the server's sync service.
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
// A settings folder whose GTK settings turn animations off (the page then prefers reduced
// motion): while the seasonal sprites move, the web view's answers to the test's page scripts
// fail now and then. Returns the folder.
function stillDesktop(folder) {
  fs.mkdirSync(path.join(folder, 'gtk-3.0'), { recursive: true });
  fs.writeFileSync(path.join(folder, 'gtk-3.0', 'settings.ini'),
    '[Settings]\ngtk-enable-animations=false\n');
  return folder;
}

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

// A stand-in for the new release: a real program for this machine that starts as a release
// of gridlark does, notes beside itself that it ran (a line "<its path> <process id>" in
// "new-release-ran"), reports that it started and ends cleanly. With `role`, the release
// misbehaves as tests/unit/release_stand_in.cpp describes.
const standIn = process.env.GRIDLARK_RELEASE_STAND_IN
  ?? path.join(path.dirname(host ?? ''), 'tests/unit/release-stand-in');
function writeNewRelease(file, role = '') {
  fs.copyFileSync(standIn, file);
  if (role) fs.appendFileSync(file, `\n#stand-in:${role}\n`);
  fs.chmodSync(file, 0o755);
}

// The stand-in's runs as it noted them: [{ path, pid }].
function standInRuns(dirs) {
  const file = path.join(dirs.app, 'new-release-ran');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => {
    const [where, pid] = line.split(' ');
    return { path: where, pid: Number(pid) };
  });
}

// Whether process `pid` has ended (gone, or a zombie nobody has reaped yet).
function processEnded(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return /^[ZX]/.test(stat.slice(stat.lastIndexOf(')') + 2));
  } catch {
    return true;
  }
}

// Waits until the stand-in has run `count` times and every run has ended (a run settles the
// update as it ends); the runs.
async function standInRunsEnded(dirs, count, timeoutMs = 15000) {
  await waitFor(() => {
    const runs = standInRuns(dirs);
    return runs.length >= count && runs.every((run) => processEnded(run.pid));
  }, timeoutMs);
  return standInRuns(dirs);
}

// The folder of the program's copy, sorted.
const appFiles = (dirs) => fs.readdirSync(dirs.app).sort();
const sameFile = (a, b) => fs.readFileSync(a).equals(fs.readFileSync(b));

// Runs the program's copy under a virtual display, in its own process group. With `script`,
// the page runs it once the menu is up and the program ends after it (see `result`); with
// `close`, the window closes as its close button would once that file exists; any other
// entries are further test-hook variables.
function startProgram(dirs, pubkey = '', { script, close, ...extra } = {}) {
  const hooks = { ...extra };
  if (script) {
    fs.writeFileSync(path.join(dirs.work, 'script.js'), script);
    hooks.GRIDLARK_TEST_SCRIPT = path.join(dirs.work, 'script.js');
    hooks.GRIDLARK_TEST_RESULT = path.join(dirs.work, 'result.json');
  }
  if (close) hooks.GRIDLARK_TEST_CLOSE_ON = close;
  const env = {
    ...process.env,
    ...hooks,
    GRIDLARK_TEST_CA: dirs.certs.trust,
    GRIDLARK_TEST_PUBKEY: pubkey,
    GRIDLARK_TEST_DATA_DIR: dirs.data,
    XDG_CACHE_HOME: path.join(dirs.xdg, 'cache'),
    XDG_CONFIG_HOME: stillDesktop(path.join(dirs.xdg, 'config')),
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
    pid: child.pid,
    output: () => output,
    result: () => {
      const file = path.join(dirs.work, 'result.json');
      return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
    },
    running: () => child.exitCode === null && child.signalCode === null,
    exited,
    // Ends the program at once, as a crash or the system would.
    async kill() {
      if (!this.running()) return exited;
      for (const pid of programPids(child.pid, dirs.program)) process.kill(pid, 'SIGKILL');
      return exited;
    },
    // The program's process (not xvfb-run's), while it runs.
    programPid: () => programPids(child.pid, dirs.program)[0],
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

    assert.ok(sameFile(dirs.program, artifact), 'the new version is not in place');
    assert.equal(fs.statSync(dirs.program).mode & 0o777, 0o755);
    const runs = await standInRunsEnded(dirs, 1);
    assert.deepEqual(runs.map((run) => run.path), [dirs.program], 'the new release never ran');
    // The previous program stays until the new one has proved itself: its first run, started
    // by the update, ended cleanly; the next one that does confirms it.
    assert.deepEqual(appFiles(dirs), ['.gridlark.previous', '.gridlark.update-state', 'gridlark',
      'new-release-ran']);
    assert.ok(sameFile(path.join(dirs.app, '.gridlark.previous'), host));
    const again = spawnSync(dirs.program, [], { stdio: 'ignore' });
    assert.equal(again.status, 0);
    assert.equal((await standInRunsEnded(dirs, 2)).length, 2);
    assert.deepEqual(appFiles(dirs), ['gridlark', 'new-release-ran']);
    assert.ok(sameFile(dirs.program, artifact), 'the new version is not in place');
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
    const published = path.join(dirs.root, 'files', 'gridlark-0.2.5');
    const bytes = fs.readFileSync(published);
    bytes[bytes.length >> 1] ^= 0x01;  // one byte of the program, after signing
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

// Waits for the page's update status; answers it with what the player sees then.
const UPDATE_OUTCOME = `
  const started = performance.now();
  while (typeof window.__omUpdate !== 'string' || window.__omUpdate === '') {
    if (performance.now() - started > 60000) throw new Error('no update status');
    await new Promise((done) => setTimeout(done, 50));
  }
  return { status: window.__omUpdate, notice: !!document.getElementById('om-notice'),
           toasts: [...document.querySelectorAll('.om-toasts .om-toast')].map((t) => t.textContent) };`;

test('a signed file that is no program for this machine is refused', { skip }, async () => {
  const dirs = setUp('not-a-program');
  const server = await startPlatform(dirs);
  let program;
  try {
    const artifact = path.join(dirs.work, 'gridlark-0.2.5');
    fs.writeFileSync(artifact, 'These are release notes, not a program.\n');
    const pubkey = makeRelease(artifact, '0.2.5', dirs.root, SERVER);
    const original = fs.readFileSync(dirs.program);

    program = startProgram(dirs, pubkey, { script: UPDATE_OUTCOME });
    const finished = await Promise.race([program.exited, sleep(CHECK_TIMEOUT_MS).then(() => null)]);
    assert.deepEqual(finished, { code: 0, signal: null }, seen(dirs, program));
    const { ok, value } = program.result() ?? {};
    assert.ok(ok, `${JSON.stringify(program.result())}\n${seen(dirs, program)}`);
    assert.equal(value.status,
      'error: the update is not a program for this system: not an ELF executable');
    assert.equal(value.notice, false);
    assert.deepEqual(value.toasts, ['The update could not be installed. gridlark goes on as it is.']);
    assert.ok(fs.readFileSync(dirs.program).equals(original), 'the program was replaced');
    assert.deepEqual(fs.readdirSync(dirs.app), ['gridlark']);
  } finally {
    await program?.stop();
    await server.stop();
    await cleanUp(dirs);
  }
});

test('a trickled download is stopped by the stall rule and the game goes on', { skip }, async () => {
  const dirs = setUp('trickle');
  const server = await startPlatform(dirs);
  let program;
  try {
    const artifact = path.join(dirs.work, 'gridlark-0.2.5');
    writeNewRelease(artifact);
    const pubkey = makeRelease(artifact, '0.2.5', dirs.root, SERVER);
    fs.writeFileSync(path.join(dirs.root, 'gridlark-0.2.5.delivery'), 'trickle\n');

    program = startProgram(dirs, pubkey, { script: UPDATE_OUTCOME });
    const finished = await Promise.race([program.exited, sleep(2 * CHECK_TIMEOUT_MS)
      .then(() => null)]);
    assert.deepEqual(finished, { code: 0, signal: null }, seen(dirs, program));
    const { ok, value } = program.result() ?? {};
    assert.ok(ok, `${JSON.stringify(program.result())}\n${seen(dirs, program)}`);
    assert.match(value.status, /^error: the download failed: the transfer stalled/);
    assert.equal(value.notice, false);
    assert.deepEqual(value.toasts, ['The update could not be installed. gridlark goes on as it is.']);
    assert.deepEqual(fs.readdirSync(dirs.app), ['gridlark']);
  } finally {
    await program?.stop();
    await server.stop();
    await cleanUp(dirs);
  }
});

// ---- an update until the new version has proved itself ----

// Starts the program's copy again as the player would, with no update on offer: a program
// with the page runs `return 'menu'` once the menu is up, then ends. Answers how it ended and
// the script's result (null from a program without the page, as the stand-in).
async function nextStart(dirs, pubkey, programs) {
  fs.writeFileSync(path.join(dirs.root, 'linux.status'), '204\n');
  fs.rmSync(path.join(dirs.work, 'result.json'), { force: true });
  const program = startProgram(dirs, pubkey, { script: "return 'menu';" });
  programs.push(program);
  const finished = await Promise.race([program.exited, sleep(CHECK_TIMEOUT_MS).then(() => null)]);
  return { finished, result: program.result(), program };
}

async function stopAll(programs, server, dirs) {
  for (const program of programs) await program.stop();
  await server.stop();
  await cleanUp(dirs);
}

test('a release that reports and dies a second later is taken out at the next start', { skip },
  async () => {
    const dirs = setUp('dies-later');
    const server = await startPlatform(dirs);
    const programs = [];
    try {
      const artifact = path.join(dirs.work, 'gridlark-0.2.5');
      writeNewRelease(artifact, 'crashes-later');
      const pubkey = makeRelease(artifact, '0.2.5', dirs.root, SERVER);
      const program = startProgram(dirs, pubkey);
      programs.push(program);
      const finished = await Promise.race([program.exited,
        sleep(CHECK_TIMEOUT_MS).then(() => null)]);
      assert.deepEqual(finished, { code: 0, signal: null }, seen(dirs, program));
      assert.equal((await standInRunsEnded(dirs, 1)).length, 1, 'the new release never ran');

      // Its next start finds that its last run died: the previous program goes back and runs.
      const next = await nextStart(dirs, pubkey, programs);
      assert.deepEqual(next.finished, { code: 0, signal: null }, seen(dirs, next.program));
      assert.deepEqual(next.result, { ok: true, value: 'menu' }, seen(dirs, next.program));
      assert.ok(sameFile(dirs.program, host), 'the previous program is not back');
      assert.equal(standInRuns(dirs).length, 1);
      assert.deepEqual(appFiles(dirs), ['gridlark', 'new-release-ran']);
    } finally {
      await stopAll(programs, server, dirs);
    }
  });

test('a new version that does not say it started is ended and taken out', { skip }, async (t) => {
  const cases = [
    ['lies', 'it reported something other than having started, and was ended'],
    ['silent', 'it closed its report without a word, and was ended'],
  ];
  for (const [role, reason] of cases) {
    await t.test(role, async () => {
      const dirs = setUp(role);
      const server = await startPlatform(dirs);
      const programs = [];
      try {
        const artifact = path.join(dirs.work, 'gridlark-0.2.5');
        writeNewRelease(artifact, role);
        const pubkey = makeRelease(artifact, '0.2.5', dirs.root, SERVER);
        const program = startProgram(dirs, pubkey, { script: UPDATE_OUTCOME });
        programs.push(program);
        const finished = await Promise.race([program.exited,
          sleep(CHECK_TIMEOUT_MS).then(() => null)]);
        assert.deepEqual(finished, { code: 0, signal: null }, seen(dirs, program));
        const { ok, value } = program.result() ?? {};
        assert.ok(ok, `${JSON.stringify(program.result())}\n${seen(dirs, program)}`);
        assert.equal(value.status, `error: the new version could not start: ${reason}`);
        assert.equal(value.notice, false);
        assert.deepEqual(value.toasts,
          ['The update could not be installed. gridlark goes on as it is.']);
        const runs = standInRuns(dirs);
        assert.equal(runs.length, 1, 'the new release never ran');
        assert.ok(processEnded(runs[0].pid), 'the new version still runs');
        assert.ok(sameFile(dirs.program, host), 'the previous program is not back');
        assert.deepEqual(appFiles(dirs), ['gridlark', 'new-release-ran']);
      } finally {
        await stopAll(programs, server, dirs);
      }
    });
  }
});

// The program that installs is ended at a moment of the swap (see ReplaceInPlace::Pause;
// "waiting": the new version hangs before it reports): killed, or its window closed. Its own
// end, when it has one, or the next start undoes or finishes the update: the next start runs
// the previous program or a confirmed new one, never one half in place; no file of the update
// stays, and no new version is left running.
const INTERRUPTIONS = [
  // how, moment, the release's role, whether the new version stays
  ['kill', 'written', '', false],
  ['kill', 'replaced', '', false],
  ['kill', 'waiting', 'hangs', false],
  ['kill', 'confirmed', '', true],
  ['close', 'kept', '', false],
  ['close', 'waiting', 'hangs', false],
];

test('an update ended at any moment of the swap is finished or undone', { skip }, async (t) => {
  for (const [how, moment, role, staysNew] of INTERRUPTIONS) {
    await t.test(`${how} at ${moment}`, async () => {
      const dirs = setUp(`${how}-${moment}`);
      const server = await startPlatform(dirs);
      const programs = [];
      try {
        const artifact = path.join(dirs.work, 'gridlark-0.2.5');
        writeNewRelease(artifact, role);
        const pubkey = makeRelease(artifact, '0.2.5', dirs.root, SERVER);
        const held = path.join(dirs.work, 'held');
        const close = path.join(dirs.work, 'close-now');
        const hold = moment === 'waiting' ? {}
          : { GRIDLARK_TEST_UPDATE_HOLD: moment, GRIDLARK_TEST_UPDATE_HELD: held };
        const program = startProgram(dirs, pubkey, { close, ...hold });
        programs.push(program);
        const reached = await waitFor(() => (moment === 'waiting'
          ? standInRuns(dirs).length > 0 : fs.existsSync(held)), CHECK_TIMEOUT_MS);
        assert.ok(reached, `the install never reached "${moment}"\n${seen(dirs, program)}`);

        if (how === 'kill') {
          await program.kill();
        } else {
          fs.writeFileSync(close, '');
          const ended = await Promise.race([program.exited, sleep(20000).then(() => null)]);
          assert.deepEqual(ended, { code: 0, signal: null }, seen(dirs, program));
          // Its own end has undone the update.
          assert.ok(sameFile(dirs.program, host), 'the previous program is not back');
          assert.ok(standInRuns(dirs).every((run) => processEnded(run.pid)),
            'the new version still runs');
          assert.deepEqual(appFiles(dirs),
            standInRuns(dirs).length > 0 ? ['gridlark', 'new-release-ran'] : ['gridlark']);
        }
        if (staysNew) await standInRunsEnded(dirs, 1);

        const next = await nextStart(dirs, pubkey, programs);
        assert.deepEqual(next.finished, { code: 0, signal: null }, seen(dirs, next.program));
        if (staysNew) {
          assert.ok(sameFile(dirs.program, artifact), 'the new version is not in place');
          assert.equal((await standInRunsEnded(dirs, 2)).length, 2);
        } else {
          assert.ok(sameFile(dirs.program, host), 'the previous program is not back');
          assert.deepEqual(next.result, { ok: true, value: 'menu' }, seen(dirs, next.program));
        }
        assert.ok(standInRuns(dirs).every((run) => processEnded(run.pid)),
          'a new version still runs');
        assert.deepEqual(appFiles(dirs),
          standInRuns(dirs).length > 0 ? ['gridlark', 'new-release-ran'] : ['gridlark']);
      } finally {
        await stopAll(programs, server, dirs);
      }
    });
  }
});

test('a second copy updating at the same time is told the update is under way', { skip },
  async () => {
    const dirs = setUp('two-copies');
    const server = await startPlatform(dirs);
    const programs = [];
    try {
      const artifact = path.join(dirs.work, 'gridlark-0.2.5');
      writeNewRelease(artifact);
      const pubkey = makeRelease(artifact, '0.2.5', dirs.root, SERVER);
      // The first copy holds its install once the new version is written beside the program.
      const held = path.join(dirs.work, 'held');
      const close = path.join(dirs.work, 'close-now');
      const first = startProgram(dirs, pubkey, {
        close, GRIDLARK_TEST_UPDATE_HOLD: 'written', GRIDLARK_TEST_UPDATE_HELD: held,
      });
      programs.push(first);
      assert.ok(await waitFor(() => fs.existsSync(held), CHECK_TIMEOUT_MS), seen(dirs, first));

      // The second: the same program file, storage of its own.
      const other = { ...dirs, work: path.join(dirs.work, 'second'),
        data: path.join(dirs.work, 'second', 'data'), xdg: path.join(dirs.work, 'second', 'xdg') };
      for (const dir of [other.data, other.xdg]) fs.mkdirSync(dir, { recursive: true });
      const second = startProgram(other, pubkey, { script: UPDATE_OUTCOME });
      programs.push(second);
      const finished = await Promise.race([second.exited,
        sleep(CHECK_TIMEOUT_MS).then(() => null)]);
      assert.deepEqual(finished, { code: 0, signal: null }, seen(dirs, second));
      const { ok, value } = second.result() ?? {};
      assert.ok(ok, `${JSON.stringify(second.result())}\n${seen(dirs, second)}`);
      assert.equal(value.status,
        'error: the update is already under way in another copy of gridlark');

      fs.writeFileSync(close, '');
      assert.deepEqual(await first.exited, { code: 0, signal: null }, seen(dirs, first));
      assert.ok(sameFile(dirs.program, host), 'the program was replaced');
      assert.deepEqual(appFiles(dirs), ['gridlark']);
    } finally {
      await stopAll(programs, server, dirs);
    }
  });

// The highest memory use (VmHWM, in KiB) of process `pid`, sampled until `done` settles.
async function peakMemory(pid, done) {
  let peak = 0;
  let finished = false;
  done.then(() => { finished = true; });
  while (!finished) {
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      peak = Math.max(peak, Number(/^VmHWM:\s*(\d+)/m.exec(status)?.[1] ?? 0));
    } catch {
      break;  // it has gone
    }
    await sleep(100);
  }
  return peak;
}

test('a download without a stated length goes to disk as it arrives, within the limit',
  { skip }, async () => {
    const dirs = setUp('endless');
    const server = await startPlatform(dirs);
    let program;
    try {
      const artifact = path.join(dirs.work, 'gridlark-0.2.5');
      writeNewRelease(artifact);
      const pubkey = makeRelease(artifact, '0.2.5', dirs.root, SERVER);
      // The release, then filler without end, in chunks that state no length.
      fs.writeFileSync(path.join(dirs.root, 'gridlark-0.2.5.delivery'), 'endless\n');
      program = startProgram(dirs, pubkey, { script: UPDATE_OUTCOME });
      const pid = await waitFor(() => program.programPid(), 10000);
      assert.ok(pid, seen(dirs, program));
      const peakKiB = await peakMemory(pid, program.exited);
      const finished = await Promise.race([program.exited,
        sleep(2 * CHECK_TIMEOUT_MS).then(() => null)]);
      assert.deepEqual(finished, { code: 0, signal: null }, seen(dirs, program));
      const { ok, value } = program.result() ?? {};
      assert.ok(ok, `${JSON.stringify(program.result())}\n${seen(dirs, program)}`);
      assert.equal(value.status,
        'error: the download failed: the response is larger than 209715200 bytes');
      assert.deepEqual(appFiles(dirs), ['gridlark']);
      console.log(`endless download: the program's peak memory ${Math.round(peakKiB / 1024)} MiB`);
      // The 200 MB that arrived never sat in the program's memory (about 165 MiB is its own
      // peak; holding the download took it past 400 MiB).
      assert.ok(peakKiB < 300 * 1024, `peak ${peakKiB} KiB`);
    } finally {
      await program?.stop();
      await server.stop();
      await cleanUp(dirs);
    }
  });

// Starts the program with a server that misbehaves on `target`, waits until the program's
// request is being held, then closes the window: the program must end at once.
async function closeWhileHeld(name, misbehave, target) {
  const dirs = setUp(name);
  const server = await startPlatform(dirs);
  let program;
  try {
    const artifact = path.join(dirs.work, 'gridlark-0.2.5');
    writeNewRelease(artifact);
    const pubkey = makeRelease(artifact, '0.2.5', dirs.root, SERVER);
    misbehave(dirs.root);
    const close = path.join(dirs.work, 'close-now');
    program = startProgram(dirs, pubkey, { close });
    const held = await waitFor(() => requested(dirs, target)
      .some((entry) => entry.delivery !== undefined), CHECK_TIMEOUT_MS);
    assert.ok(held, `the program never asked for ${target}\n${seen(dirs, program)}`);
    await sleep(1000);  // well inside the transfer
    assert.ok(program.running(), seen(dirs, program));

    const closing = Date.now();
    fs.writeFileSync(close, '');
    const finished = await Promise.race([program.exited, sleep(20000).then(() => null)]);
    const wholeMs = Date.now() - closing;
    assert.deepEqual(finished, { code: 0, signal: null }, seen(dirs, program));
    const ended = /ended (\d+) ms after the close request/.exec(program.output());
    assert.ok(ended, seen(dirs, program));
    console.log(`${name}: the program ended ${ended[1]} ms after the close request ` +
      `(${wholeMs} ms with the virtual display's own end)`);
    assert.ok(Number(ended[1]) < 1000, `${ended[1]} ms`);
    assert.ok(wholeMs < 5000, `${wholeMs} ms`);
    // Nothing of a download cut short stays beside the program.
    assert.deepEqual(appFiles(dirs), ['gridlark']);
  } finally {
    await program?.stop();
    await server.stop();
    await cleanUp(dirs);
  }
}

test('closing the window during a hanging update check ends the program at once', { skip },
  () => closeWhileHeld('close-hang',
    (root) => fs.writeFileSync(path.join(root, 'linux.delivery'), 'hang'), DOCUMENT_PATH));

test('closing the window during a trickled download ends the program at once', { skip },
  () => closeWhileHeld('close-trickle',
    (root) => fs.writeFileSync(path.join(root, 'gridlark-0.2.5.delivery'), 'trickle'),
    '/files/gridlark-0.2.5'));

// The resident memory of the program's web view process, in MB (0 when not found).
function webProcessMegabytes(rootPid) {
  const queue = [rootPid];
  while (queue.length > 0) {
    const pid = queue.shift();
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      if (/^Name:\s*WebKitWebProces/m.test(status)) {
        return Math.round(Number(/^VmRSS:\s*(\d+)/m.exec(status)[1]) / 1024);
      }
      for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
        const children = fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8');
        queue.push(...children.trim().split(/\s+/).filter(Boolean).map(Number));
      }
    } catch {
      // the process has gone
    }
  }
  return 0;
}

test('an endless answer to the usage report is never read', { skip }, async () => {
  const dirs = setUp('endless-ping');
  fs.writeFileSync(path.join(dirs.root, 'hello.delivery'), 'endless\n');
  const server = await startPlatform(dirs);
  let program;
  try {
    // The page stays up a while after the menu; meanwhile its memory is sampled.
    program = startProgram(dirs, '', {
      script: 'await new Promise((done) => setTimeout(done, 8000)); return true;',
    });
    const reported = await waitFor(() => readJsonLines(dirs.helloLog).length > 0, CHECK_TIMEOUT_MS);
    assert.ok(reported, `no usage report arrived\n${seen(dirs, program)}`);
    const samples = [];
    for (let i = 0; i < 6 && program.running(); i += 1) {
      samples.push(webProcessMegabytes(program.pid));
      await sleep(1000);
    }
    // The page gave the answer up: the server saw the end of its stream.
    const given = await waitFor(() => readJsonLines(dirs.requestLog)
      .find((entry) => entry.path === '/api/hello' && entry.streamed !== undefined), 10000);
    assert.ok(given, `the endless answer was still being read (web process ${samples.join(', ')} MB)\n${seen(dirs, program)}`);
    const finished = await Promise.race([program.exited, sleep(CHECK_TIMEOUT_MS).then(() => null)]);
    assert.deepEqual(finished, { code: 0, signal: null }, seen(dirs, program));
    assert.ok(program.result()?.ok, seen(dirs, program));
    const menu = /main menu after (\d+) ms/.exec(program.output());
    assert.ok(menu, seen(dirs, program));
    console.log(`endless usage-report answer: main menu after ${menu[1]} ms; ` +
      `${given.streamed} bytes sent before the page hung up; ` +
      `web process ${samples.join(', ')} MB at 1 s steps`);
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

// Root may write anywhere, so root's copy that is not its own belongs to another user; anyone
// else's copy sits in a folder they cannot write to. A program file without write permission
// is not to be replaced either, even in a folder the player may write to.
const NOT_REPLACEABLE = [
  ['not the player\'s', (dirs) => {
    if (process.getuid() === 0) fs.chownSync(dirs.program, 65534, 65534);
    else fs.chmodSync(dirs.app, 0o555);
  }],
  ['read-only', (dirs) => fs.chmodSync(dirs.program, 0o555)],
];

test('a copy that is not the user\'s to replace is left alone', { skip }, async (t) => {
  for (const [what, protect] of NOT_REPLACEABLE) {
    await t.test(what, async () => {
      const dirs = setUp('kept');
      const server = await startPlatform(dirs);
      let program;
      try {
        const artifact = path.join(dirs.work, 'gridlark-0.2.5');
        writeNewRelease(artifact);
        const pubkey = makeRelease(artifact, '0.2.5', dirs.root, SERVER);
        protect(dirs);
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

        program = startProgram(dirs, pubkey,
          { GRIDLARK_TEST_SCRIPT: script, GRIDLARK_TEST_RESULT: result });
        const finished = await Promise.race([program.exited,
          sleep(CHECK_TIMEOUT_MS).then(() => null)]);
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
  }
});

// ---- the player key: two installations share one account through the server ----

// Page helpers for the scripts below: waiting, clicking a meta action, reading the meta store.
const PAGE_HELPERS = `
  const until = async (what, check, ms = 30000) => {
    const started = performance.now();
    for (;;) {
      const value = check();
      if (value) return value;
      if (performance.now() - started > ms) throw new Error('timed out waiting for ' + what);
      await new Promise((done) => setTimeout(done, 50));
    }
  };
  const act = async (action, arg) => {
    const selector = '[data-om="' + action + '"]' + (arg ? '[data-arg="' + arg + '"]' : '');
    (await until(selector, () => document.querySelector(selector))).click();
  };
  const store = () => JSON.parse(localStorage.getItem('orlune.om.gridlark') || '{}');
  const toasts = () => [...document.querySelectorAll('.om-toast')].map((t) => t.textContent);
  const synced = () => store().synced === true && store().pend === 0;
`;

// The store's shared part: what the account carries between installations.
const SHARED_STATE = `({
  gems: store().gems, seasons: store().seasons, daily: store().daily,
  player: localStorage.getItem('orlune.player') })`;

// Runs the program once with `script` and answers the script's value.
async function runScript(dirs, script, what) {
  fs.rmSync(path.join(dirs.work, 'result.json'), { force: true });
  const program = startProgram(dirs, '', { script: PAGE_HELPERS + script });
  try {
    const finished = await Promise.race([program.exited, sleep(CHECK_TIMEOUT_MS).then(() => null)]);
    assert.ok(finished, `${what}: the program did not end after its script\n${seen(dirs, program)}`);
    const result = program.result();
    assert.ok(result?.ok, `${what}: ${JSON.stringify(result)}\n${seen(dirs, program)}`);
    return result.value;
  } finally {
    await program.stop();
  }
}

const syncs = (dirs) => readJsonLines(dirs.requestLog)
  .filter((entry) => entry.method === 'POST' && entry.path === '/api/sync');

test('two installations share one key: gems, season points and the daily gift', { skip }, async () => {
  const dirs = setUp('key');
  fs.writeFileSync(path.join(dirs.root, 'linux.status'), '204\n');
  const server = await startPlatform(dirs);
  // Device B: the same server and certificates, a storage folder of its own.
  const other = { ...dirs, data: path.join(dirs.work, 'data-b'), xdg: path.join(dirs.work, 'xdg-b') };
  fs.mkdirSync(other.data);
  fs.mkdirSync(other.xdg);
  try {
    // A makes a key (its first sync goes out at once), then takes the daily gift.
    const made = await runScript(dirs, `
      await act('shop');
      await act('tab', 'key');
      await act('makekey');
      const key = (await until('the key', () => document.getElementById('om-keytext')?.textContent));
      await until('the first sync', synced);
      await act('daily');
      await act('take-daily');
      await until('the gift', () => store().gems > 0);
      return { key, ...${SHARED_STATE} };`, 'making the key');
    assert.match(made.key, /^ORL(-[0-9A-Z]{5}){4}$/);
    assert.ok(made.gems > 0);
    assert.ok(syncs(dirs).some((entry) => entry.sync === 'merged'), 'the first sync arrived');

    // Started again with the key on, A syncs by itself shortly after start.
    const before = syncs(dirs).length;
    const restarted = await runScript(dirs, `
      await until('the start sync', () => synced() && localStorage.getItem('orlune.keyon') === '1');
      return ${SHARED_STATE};`, 'restarting A');
    assert.ok(syncs(dirs).length > before, 'a sync reached the server after start');
    assert.equal(restarted.gems, made.gems);

    // B types A's key in lower case with spaces and gets A's things.
    const typed = made.key.toLowerCase().replaceAll('-', ' ');
    const joined = await runScript(other, `
      await act('shop');
      await act('tab', 'key');
      const field = await until('the key field', () => document.getElementById('om-keyin'));
      field.value = ${JSON.stringify(typed)};
      await act('usekey');
      await until('the welcome', () => toasts().includes(
        'Welcome back! Your things from that key are here.'));
      return ${SHARED_STATE};`, 'using the key on B');
    assert.equal(joined.player, made.player, 'B now holds A\'s player id');
    assert.equal(joined.gems, made.gems);
    assert.deepEqual(joined.seasons, made.seasons);
    assert.deepEqual(joined.daily, made.daily, 'today\'s gift counts as taken on B too');

    // Every sync was one account's, from two devices, and no id reached the log.
    const merged = syncs(dirs).filter((entry) => entry.sync === 'merged');
    console.log(`syncs: ${syncs(dirs).map((e) => `${e.device} seq ${e.seq} ${e.sync}`).join('; ')}`);
    assert.equal(new Set(merged.map((entry) => entry.account)).size, 1);
    assert.equal(new Set(merged.map((entry) => entry.device)).size, 2);
    assert.ok(!fs.readFileSync(dirs.requestLog, 'utf8').includes(made.player.slice(3)),
      'the log shows no player id');
  } finally {
    await server.stop();
    await cleanUp(dirs);
  }
});
