// Runs the Windows program under Wine beside the stand-in WebView2 runtime, one scenario per
// run, and checks what its shell asked of the runtime (the stand-in's record, described in
// webview2_stand_in/exports.cpp), what it handed to the opener, its message box and how it
// ended. Started by window.test.sh on a virtual display.
// Usage: node window_check.mjs <wine-run.sh> <prefix> <gridlark-test-hooks.exe> <gridlark.exe>
//          <stand-in WebView2Loader.dll> <work folder>
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

const [wineRun, prefix, hooksProgram, releaseProgram, standIn, work] = process.argv.slice(2);
const ORIGIN = 'https://app.gridlark.localhost/';
const START = `${ORIGIN}index.html`;
const ELSEWHERE = 'https://example.com/';
// A run that has not ended by itself by then is killed, and fails.
const BOUND_MS = 30000;
const OK = '0x00000000';

const windowsPath = (file) => `Z:${file.replaceAll('/', '\\')}`;
const readLines = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split(/\r?\n/).filter(Boolean) : []);

// The page tells the shell its hide handlers have run (the shell's close script ends with this).
const PAGE_CLOSED = { contains: "postMessage('gridlark:closed')", message: 'gridlark:closed' };

function wine(...args) {
  return execFileSync('bash', [wineRun, prefix, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
}

// The system's scale for programs started from now on.
function setDpi(dpi) {
  wine('reg', 'add', 'HKCU\\Control Panel\\Desktop', '/v', 'LogPixels', '/t', 'REG_DWORD', '/d', String(dpi), '/f');
}

// Plays one scenario: the program copied beside the stand-in into a folder of its own (its data
// folder too, unless `data` names another's).
async function play(name, { program = hooksProgram, options = {}, steps = [], data }) {
  const folder = path.join(work, name);
  fs.mkdirSync(folder, { recursive: true });
  const exe = path.join(folder, 'gridlark.exe');
  fs.copyFileSync(program, exe);
  fs.copyFileSync(standIn, path.join(folder, 'WebView2Loader.dll'));
  fs.writeFileSync(path.join(folder, 'scenario.json'), JSON.stringify({ options, steps }));
  const env = {
    ...process.env,
    GRIDLARK_WEBVIEW2_RECORD: windowsPath(path.join(folder, 'record.jsonl')),
    GRIDLARK_WEBVIEW2_SCENARIO: windowsPath(path.join(folder, 'scenario.json')),
    GRIDLARK_TEST_DATA_DIR: windowsPath(data ?? path.join(folder, 'data')),
    GRIDLARK_TEST_MESSAGE_BOX: windowsPath(path.join(folder, 'box.json')),
    GRIDLARK_TEST_OPENED: windowsPath(path.join(folder, 'opened.txt')),
  };
  const started = Date.now();
  const child = spawn('bash', [wineRun, prefix, exe], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  child.stdout.resume();
  let killed = false;
  const bound = setTimeout(() => { killed = true; child.kill('SIGKILL'); }, BOUND_MS);
  const status = await new Promise((done) => child.on('exit', (code, signal) => done(signal ? signal : code)));
  clearTimeout(bound);
  const seconds = (Date.now() - started) / 1000;
  const record = readLines(path.join(folder, 'record.jsonl')).map((line, index) => ({ ...JSON.parse(line), index }));
  const boxFile = path.join(folder, 'box.json');
  return {
    name, folder, status, killed, seconds, stderr, record,
    box: fs.existsSync(boxFile) ? JSON.parse(fs.readFileSync(boxFile, 'utf8')) : null,
    opened: readLines(path.join(folder, 'opened.txt')),
    left: processesOf(folder),
  };
}

// Processes still running from the run's folder.
function processesOf(folder) {
  try {
    return execFileSync('pgrep', ['-f', `${folder}/[g]ridlark.exe`], { encoding: 'utf8' }).trim();
  } catch {
    return '';
  }
}

const systemBrowser = () => readLines(path.join(work, 'system-browser.txt'));

// --- reading a record
const calls = (run, call, where = () => true) => run.record.filter((line) => line.call === call && where(line));
const first = (run, call, where) => calls(run, call, where)[0];
const step = (run, what, uri) => first(run, 'scenario.step', (l) => l.step.do === what && (uri === undefined || l.step.uri === uri));
const answers = (run) => calls(run, 'WebView.PostWebMessageAsJson').map((l) => l.json).filter(Boolean);
const servedAnswer = (run, uri) => first(run, 'event.WebResourceRequested.done', (l) => l.uri === uri)?.answer;

function startingOf(run, uri, after = -1) {
  const starting = first(run, 'event.NavigationStarting', (l) => l.uri === uri && l.index > after);
  assert.ok(starting, `a navigation to ${uri}`);
  return first(run, 'event.NavigationStarting.done', (l) => l.id === starting.id);
}

// The client area a minimum track size leaves, with the window's own frame.
const minimumClient = (line) => [line.minTrackSize[0] - line.frame[0], line.minTrackSize[1] - line.frame[1]];
const fillsClient = (line) => assert.deepEqual(line.bounds, [0, 0, ...line.client]);

function assertCentred(window) {
  const [left, top, right, bottom] = window.rect;
  const [workLeft, workTop, workRight, workBottom] = window.workArea;
  const expectLeft = workLeft + Math.max(0, Math.trunc((workRight - workLeft - (right - left)) / 2));
  const expectTop = workTop + Math.max(0, Math.trunc((workBottom - workTop - (bottom - top)) / 2));
  assert.ok(Math.abs(left - expectLeft) <= 1 && Math.abs(top - expectTop) <= 1,
    `window at ${left},${top}, centred would be ${expectLeft},${expectTop} (work area ${window.workArea})`);
}

// Ended by itself with `status`, nothing left running.
function assertEnded(run, status) {
  assert.equal(run.killed, false, `${run.name} still ran after ${BOUND_MS / 1000} s`);
  assert.equal(run.status, status, `${run.name} ended with ${run.status}; its error output:\n${run.stderr}`);
  assert.equal(run.left, '', `processes left: ${run.left}`);
}

// Hides the view and runs the page's hide handlers before the view is closed.
function assertHidesBeforeClose(run) {
  const close = step(run, 'close');
  assert.ok(close, 'the close button was pressed');
  const hidden = first(run, 'Controller.put_IsVisible', (l) => l.value === false && l.index > close.index);
  const script = first(run, 'WebView.ExecuteScript', (l) => l.index > close.index);
  const closed = first(run, 'Controller.Close', (l) => l.index > close.index);
  assert.ok(hidden, 'put_IsVisible(FALSE) after the close button');
  assert.ok(script, 'a script (the page\'s hide handlers) after the close button');
  assert.ok(closed, 'Controller.Close after the close button');
  assert.ok(hidden.index < closed.index && script.index < closed.index,
    'the view is hidden and its script run before the controller is closed');
}

const message = (source, body) => ({ do: 'message', source, text: JSON.stringify(body) });
const openUrl = (id, url) => ({ id, cmd: 'plugin:opener|open_url', args: { url } });

// --- the runs
const runs = {};
// The state file the full-screen run left.
let fullscreenData;
let fullscreenState;
function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (error) {
    return { unreadable: String(error) };
  }
}
// What an earlier update left in the temporary folder: its downloaded installer.
let leftoverInstaller;
function leaveUpdateInstaller() {
  const temp = wine('cmd', '/c', 'echo', '%TEMP%').toString().trim();
  const folder = path.join(wine('winepath', '-u', temp).toString().trim(), 'gridlark-update-4242-1-0');
  fs.mkdirSync(folder, { recursive: true });
  leftoverInstaller = path.join(folder, 'gridlark-update-setup.exe');
  fs.writeFileSync(leftoverInstaller, 'MZ an installer that has done its work');
}

before(async () => {
  setDpi(96);
  leaveUpdateInstaller();
  const batch = {
    // Served files, navigation lock, new windows, the bridge, a renderer that ended, sizing, close.
    main: play('main', {
      options: { scriptMessages: [PAGE_CLOSED] },
      steps: [
        { after: 50, do: 'request', uri: `${ORIGIN}nope.js`, context: 'SCRIPT' },
        { after: 50, do: 'request', uri: `${ELSEWHERE}x.js`, context: 'SCRIPT', ignoreFilters: true },
        { after: 50, do: 'navigate', uri: ELSEWHERE },
        { after: 50, do: 'frameNavigate', uri: `${ELSEWHERE}frame` },
        { after: 50, do: 'newWindow', uri: `${ELSEWHERE}popup` },
        { after: 50, do: 'newWindow', uri: START },
        { after: 50, ...message(START, openUrl(1, 'file:///C:/windows/win.ini')) },
        { after: 50, ...message(START, openUrl(2, `${ELSEWHERE}from-bridge`)) },
        { after: 50, ...message(ELSEWHERE, openUrl(3, `${ELSEWHERE}from-elsewhere`)) },
        { after: 50, do: 'message', source: START, text: 'not json' },
        { after: 50, do: 'message', source: START, text: '{"id":4,"cmd":5}' },
        { after: 50, do: 'message', source: START, text: '{"id":-1,"cmd":"plugin:opener|open_url"}' },
        { after: 50, do: 'message', source: START, json: { id: 5, cmd: 'plugin:opener|open_url' } },
        { after: 50, do: 'message', source: START, text: `{"id":6,"args":${'['.repeat(100000)}` },
        { after: 300, do: 'resize', width: 900, height: 700 },
        { after: 50, do: 'minTrackSize' },
        { after: 50, do: 'dpi', dpi: 144, rect: [100, 80, 1300, 980] },
        { after: 50, do: 'processFailed', kind: 'RENDER_PROCESS_EXITED' },
        { after: 300, do: 'close' },
      ],
    }),
    // The browser process ends: the view is made again.
    browserExit: play('browser-exit', {
      options: { scriptMessages: [PAGE_CLOSED] },
      steps: [
        { after: 50, do: 'processFailed', kind: 'BROWSER_PROCESS_EXITED' },
        { after: 500, do: 'window' },
        { after: 50, do: 'close' },
      ],
    }),
    // ... and cannot be made again.
    noComeBack: play('no-come-back', {
      options: { failEnvironment: { nth: 2, hresult: '0x80070002' } },
      steps: [{ after: 50, do: 'processFailed', kind: 'BROWSER_PROCESS_EXITED' }],
    }),
    // The page's hide handlers never end.
    hangingClose: play('hanging-close', {
      options: { scriptsHang: true },
      steps: [{ after: 50, do: 'close' }],
    }),
    release: play('release', {
      program: releaseProgram,
      options: { scriptMessages: [PAGE_CLOSED] },
      steps: [{ after: 50, do: 'close' }],
    }),
  };
  for (const [key, run] of Object.entries(batch)) runs[key] = await run;
  // Full screen by F11 and back, then closed in full screen: the next start opens in it, and
  // leaving it gives the window the size it had.
  const key = (name, more = {}) => ({ after: 50, do: 'key', key: name, ...more });
  const look = { after: 300, do: 'window' };
  runs.fullscreen = await play('fullscreen', {
    options: { scriptMessages: [PAGE_CLOSED] },
    steps: [
      { after: 50, do: 'window' },
      key('F5'),
      key('F11'), key('F11', { repeat: true }), key('F11', { kind: 'up' }),
      look,
      key('F11'), look,
      { after: 50, do: 'resize', width: 900, height: 700 },
      key('F11'), look,
      { after: 50, do: 'close' },
    ],
  });
  fullscreenData = path.join(runs.fullscreen.folder, 'data');
  fullscreenState = readJson(path.join(fullscreenData, 'window.json'));
  runs.fullscreenAgain = await play('fullscreen-again', {
    data: fullscreenData,
    options: { scriptMessages: [PAGE_CLOSED] },
    steps: [{ after: 50, do: 'window' }, key('F11'), look, { after: 50, do: 'close' }],
  });
  // A damaged state file: the first window as if there were none.
  const damaged = path.join(work, 'damaged-data');
  fs.mkdirSync(damaged, { recursive: true });
  fs.writeFileSync(path.join(damaged, 'window.json'), '{"width": "wide", "x": 99999999, "fullscreen": 1');
  runs.damagedState = await play('damaged-state', {
    data: damaged,
    options: { scriptMessages: [PAGE_CLOSED] },
    steps: [{ after: 50, do: 'close' }],
  });
  // The same program where Windows scales everything by 1.5.
  setDpi(144);
  try {
    runs.highDpi = await play('high-dpi', {
      options: { scriptMessages: [PAGE_CLOSED] },
      steps: [{ after: 50, do: 'minTrackSize' }, { after: 50, do: 'close' }],
    });
  } finally {
    setDpi(96);
  }
  for (const run of Object.values(runs)) {
    console.log(`# ${run.name}: ${run.seconds.toFixed(1)} s, status ${run.status}${run.killed ? ' (killed)' : ''}`);
  }
});

after(() => {
  // Let Wine's own processes end while the display is still there.
  try {
    execFileSync('/usr/lib/wine/wineserver', ['-w'], { env: { ...process.env, WINEPREFIX: path.resolve(prefix) } });
  } catch {}
  const unused = new Set();
  for (const run of Object.values(runs)) {
    for (const line of run.record) if (line.notImplemented !== undefined) unused.add(line.call);
  }
  if (unused.size) console.log(`# asked of the stand-in but not implemented by it: ${[...unused].join(', ')}`);
});

describe('served files', () => {
  test('the start document: 200 OK, HTML, with the window\'s policy and nosniff', () => {
    const answer = servedAnswer(runs.main, START);
    assert.ok(answer, 'the start document was answered');
    assert.equal(answer.status, 200);
    assert.equal(answer.reason, 'OK');
    assert.match(answer.headers['content-type'] ?? '', /^text\/html/);
    assert.ok(answer.headers['content-security-policy'], 'a Content-Security-Policy header');
    assert.equal(answer.headers['x-content-type-options'], 'nosniff');
    assert.match(answer.bodyStart, /^<!doctype html/i);
  });

  test('a missing file: 404 Not Found', () => {
    const answer = servedAnswer(runs.main, `${ORIGIN}nope.js`);
    assert.ok(answer, 'the missing file was answered');
    assert.equal(answer.status, 404);
    assert.equal(answer.reason, 'Not Found');
  });

  test('a request outside the program\'s origin gets no built-in file', (t) => {
    const answer = servedAnswer(runs.main, `${ELSEWHERE}x.js`);
    t.diagnostic(answer ? `answered ${answer.status} ${answer.reason}` : 'left to the web view (no response)');
    assert.ok(answer === null || answer.status !== 200, 'not answered with a file');
  });
});

describe('release settings', () => {
  test('the release program turns the browser\'s own features off before the page loads', () => {
    const starting = first(runs.release, 'event.NavigationStarting', (l) => l.uri === START);
    assert.ok(starting, 'the release program loaded its start document');
    for (const name of ['AreDevToolsEnabled', 'AreDefaultContextMenusEnabled', 'AreBrowserAcceleratorKeysEnabled',
      'IsZoomControlEnabled', 'IsGeneralAutofillEnabled', 'IsPasswordAutosaveEnabled', 'IsStatusBarEnabled',
      'IsPinchZoomEnabled', 'IsSwipeNavigationEnabled']) {
      assert.equal(starting.settings[name], false, `${name} off`);
    }
  });

  test('the release program keeps its storage in the player\'s data folder', () => {
    const made = first(runs.release, 'CreateCoreWebView2EnvironmentWithOptions');
    assert.match(made.userDataFolder ?? '', /\\com\.orlune\.gridlark$/);
    assertEnded(runs.release, 0);
  });
});

describe('navigation lock', () => {
  test('the program\'s own start document loads', () => {
    const loaded = first(runs.main, 'event.NavigationCompleted', (l) => !l.frame);
    assert.equal(loaded?.success, true);
  });

  test('a page navigation elsewhere is cancelled and handed to the opener', () => {
    const navigate = step(runs.main, 'navigate', ELSEWHERE);
    assert.equal(startingOf(runs.main, ELSEWHERE, navigate.index).cancelled, true);
    assert.ok(runs.main.opened.includes(ELSEWHERE), `opened: ${JSON.stringify(runs.main.opened)}`);
  });

  test('a frame navigation elsewhere is cancelled, and opens no browser', () => {
    assert.equal(startingOf(runs.main, `${ELSEWHERE}frame`).cancelled, true);
    assert.ok(!runs.main.opened.includes(`${ELSEWHERE}frame`), `opened: ${JSON.stringify(runs.main.opened)}`);
  });

  test('a cancelled navigation does not reload the game', () => {
    const navigate = step(runs.main, 'navigate', ELSEWHERE);
    const failure = step(runs.main, 'processFailed');
    const reloads = calls(runs.main, 'WebView.Navigate', (l) => l.uri === START && l.index > navigate.index && l.index < failure.index);
    assert.deepEqual(reloads, [], 'no Navigate to the start document after the cancel');
    assert.equal(runs.main.box, null, 'no start-failure message box');
    assert.ok(first(runs.main, 'scenario.done'), 'the program kept running through the scenario');
  });
});

describe('new windows', () => {
  test('are handled: no new window, no second view', () => {
    for (const uri of [`${ELSEWHERE}popup`, START]) {
      assert.equal(first(runs.main, 'event.NewWindowRequested.done', (l) => l.uri === uri)?.outcome, 'handled', uri);
    }
    assert.deepEqual(calls(runs.main, 'NewWindowRequestedArgs.put_NewWindow'), []);
    assert.equal(calls(runs.main, 'Environment.CreateCoreWebView2Controller').length, 1);
  });

  test('an external one goes to the opener, the program\'s own page does not', () => {
    assert.ok(runs.main.opened.includes(`${ELSEWHERE}popup`), `opened: ${JSON.stringify(runs.main.opened)}`);
    assert.ok(!runs.main.opened.includes(START));
  });
});

describe('the bridge', () => {
  const answerFor = (id) => answers(runs.main).filter((json) => json.id === id);

  test('answers the program\'s own page by id', () => {
    const [refused] = answerFor(1);
    assert.equal(refused?.ok, false, 'open_url of a file: address is refused');
    assert.match(refused.error, /not allowed/);
    const [opened] = answerFor(2);
    assert.deepEqual(opened, { id: 2, ok: true, json: 'null' });
  });

  test('the page\'s open_url goes to the opener, never to this machine\'s browser', () => {
    assert.ok(runs.main.opened.includes(`${ELSEWHERE}from-bridge`), `opened: ${JSON.stringify(runs.main.opened)}`);
    assert.deepEqual(systemBrowser(), [], 'addresses that reached the system\'s browser');
  });

  test('gives another page no result and does nothing for it', () => {
    assert.ok(answerFor(3).every((json) => json.ok === false), JSON.stringify(answerFor(3)));
    assert.ok(!runs.main.opened.includes(`${ELSEWHERE}from-elsewhere`));
    assert.ok(!systemBrowser().includes(`${ELSEWHERE}from-elsewhere`));
  });

  test('survives malformed messages, answering none of them with a result', () => {
    for (const id of [4, 5, 6, -1]) assert.ok(answerFor(id).every((json) => json.ok === false), `message ${id}`);
    assert.ok(first(runs.main, 'scenario.done'), 'the program kept running');
    assertEnded(runs.main, 0);
  });
});

describe('process failures', () => {
  test('a renderer that ended: the page is loaded again, the program goes on', () => {
    const failed = first(runs.main, 'event.ProcessFailed');
    const again = first(runs.main, 'event.NavigationStarting', (l) => l.uri === START && l.index > failed.index);
    assert.ok(again, 'the start document is loaded again');
    const done = first(runs.main, 'event.NavigationStarting.done', (l) => l.id === again.id);
    assert.equal(done.cancelled, false);
    assert.equal(runs.main.box, null);
  });

  test('a browser process that ended: a new environment and controller, the start document again', (t) => {
    const run = runs.browserExit;
    const failed = first(run, 'event.ProcessFailed');
    assert.ok(failed, 'the failure was delivered');
    const made = first(run, 'CreateCoreWebView2EnvironmentWithOptions', (l) => l.nth === 2);
    assert.ok(made && made.index > failed.index, 'a second environment');
    assert.ok(first(run, 'Environment.CreateCoreWebView2Controller', (l) => l.obj === 2), 'a controller of the new environment');
    assert.ok(first(run, 'WebView.Navigate', (l) => l.obj === 2 && l.uri === START), 'the start document in the new view');
    assert.equal(first(run, 'event.NavigationCompleted', (l) => l.view === 2)?.success, true);
    fillsClient(first(run, 'window.placement'));
    const dead = run.record.filter((l) => l.ended === 'browser process exited').map((l) => l.call);
    if (dead.length) t.diagnostic(`calls on the ended runtime: ${dead.join(', ')}`);
    assert.equal(run.box, null);
    assertEnded(run, 0);
  });

  test('a browser process that cannot come back: the message box says why, the program ends', () => {
    const run = runs.noComeBack;
    assert.ok(run.box, 'a message box');
    assert.match(run.box.text, /^gridlark could not start: \S.+/);
    assert.equal(run.killed, false, `still ran after ${BOUND_MS / 1000} s`);
    assert.notEqual(run.status, 0);
    assert.equal(run.left, '');
  });
});

describe('closing', () => {
  test('the close button hides the view and runs the page\'s hide handlers before the view closes', () => {
    assertHidesBeforeClose(runs.main);
    assertEnded(runs.main, 0);
  });

  test('with hide handlers that never end, the program still ends', (t) => {
    const run = runs.hangingClose;
    assertHidesBeforeClose(run);
    assertEnded(run, 0);
    const pressed = step(run, 'close').t;
    const detached = first(run, 'process.detach')?.t;
    if (detached !== undefined) t.diagnostic(`ended ${detached - pressed} ms after the close button`);
  });
});

describe('sizing', () => {
  test('the first window: 1100 x 800 client at 96 dpi, visible, titled, centred in the work area', () => {
    const { window } = first(runs.main, 'event.ControllerCompleted');
    assert.equal(window.dpi, 96);
    assert.deepEqual(window.client, [1100, 800]);
    assert.equal(window.visible, true);
    assert.equal(window.title, 'gridlark');
    assertCentred(window);
  });

  test('the view fills the client area when made and after a resize', () => {
    const bounds = first(runs.main, 'Controller.put_Bounds');
    assert.deepEqual(bounds.bounds, bounds.clientRect);
    const resized = first(runs.main, 'window.placement', (l) => l.index > step(runs.main, 'resize').index);
    assert.equal(resized.rect[2] - resized.rect[0], 900);
    fillsClient(resized);
  });

  test('the minimum size at 96 dpi leaves at least 360 x 520 client', () => {
    const [width, height] = minimumClient(first(runs.main, 'window.minTrackSize'));
    assert.ok(width >= 360 && height >= 520, `${width} x ${height}`);
  });

  test('a dpi change: the window takes the suggested rect and the view follows', () => {
    const moved = first(runs.main, 'window.placement', (l) => l.index > step(runs.main, 'dpi').index);
    assert.deepEqual(moved.rect, [100, 80, 1300, 980]);
    fillsClient(moved);
  });

  test('at 144 dpi: 1650 x 1200 client, centred, the view filling it, the minimum 540 x 780 client', () => {
    const { window } = first(runs.highDpi, 'event.ControllerCompleted');
    assert.equal(window.dpi, 144);
    assert.deepEqual(window.client, [1650, 1200]);
    assertCentred(window);
    const bounds = first(runs.highDpi, 'Controller.put_Bounds');
    assert.deepEqual(bounds.bounds, bounds.clientRect);
    const [width, height] = minimumClient(first(runs.highDpi, 'window.minTrackSize'));
    assert.ok(width >= 540 && height >= 780, `${width} x ${height}`);
    assertEnded(runs.highDpi, 0);
  });
});

describe('full screen', () => {
  const VK_F5 = 0x74;
  const VK_F11 = 0x7a;
  const placements = (run) => calls(run, 'window.placement');
  const keyDone = (run, key) => calls(run, 'event.AcceleratorKeyPressed.done', (l) => l.key === key);
  const assertFullscreen = (line) => {
    assert.equal(line.style.popup, true, 'a pop-up window');
    assert.equal(line.style.caption, false, 'no title bar');
    assert.equal(line.style.thickFrame, false, 'no sizing border');
    assert.deepEqual(line.rect, line.monitor, 'the window covers its monitor');
    assert.deepEqual(line.client, [line.monitor[2] - line.monitor[0], line.monitor[3] - line.monitor[1]]);
    fillsClient(line);
  };
  const assertWindowed = (line) => {
    assert.equal(line.style.popup, false);
    assert.equal(line.style.caption, true, 'the title bar is back');
    assert.equal(line.style.thickFrame, true, 'the sizing border is back');
    fillsClient(line);
  };

  test('F11 while the view has focus is handled by the program; other keys go on to the page', () => {
    const run = runs.fullscreen;
    assert.ok(first(run, 'Controller.add_AcceleratorKeyPressed'), 'the program listens for keys the view gets');
    const f11 = keyDone(run, VK_F11);
    assert.equal(f11.length, 5, JSON.stringify(f11));
    assert.ok(f11.every((l) => l.outcome === 'handled'), 'every F11 event (down, repeat, up) is handled');
    assert.deepEqual(keyDone(run, VK_F5).map((l) => l.outcome), ['page']);
  });

  test('F11 puts the window in full screen, covering its monitor without a frame, the view following', () => {
    const [before, full] = placements(runs.fullscreen);
    assertWindowed(before);
    assert.ok(before.rect[2] - before.rect[0] < before.monitor[2] - before.monitor[0], 'the window starts smaller than its monitor');
    assertFullscreen(full);
  });

  test('held down or let go, F11 does not toggle again', () => {
    const full = placements(runs.fullscreen)[1];
    assert.equal(full.style.popup, true, 'still full screen after the repeat and the release');
  });

  test('F11 again gives back the frame and the placement the window had', () => {
    const [before, , back] = placements(runs.fullscreen);
    assertWindowed(back);
    assert.deepEqual(back.rect, before.rect);
    assert.deepEqual(back.client, before.client);
  });

  test('a resized window goes full screen and is remembered so, with its windowed size', () => {
    const run = runs.fullscreen;
    const resized = placements(run)[3];
    assert.equal(resized.rect[2] - resized.rect[0], 900);
    assertFullscreen(placements(run)[4]);
    assertEnded(run, 0);
    assert.equal(fullscreenState.fullscreen, true, JSON.stringify(fullscreenState));
    assert.equal(fullscreenState.maximized, false);
    assert.deepEqual([fullscreenState.width, fullscreenState.height], resized.client, 'the windowed client size at 96 dpi');
    assert.deepEqual([fullscreenState.x, fullscreenState.y], resized.rect.slice(0, 2));
  });

  test('the next start opens in full screen, and F11 gives back the remembered window', () => {
    const run = runs.fullscreenAgain;
    const resized = placements(runs.fullscreen)[3];
    const [opened, back] = placements(run);
    assertFullscreen(opened);
    assertWindowed(back);
    assert.deepEqual(back.rect, resized.rect);
    assertEnded(run, 0);
    const kept = readJson(path.join(fullscreenData, 'window.json'));
    assert.equal(kept.fullscreen, false, JSON.stringify(kept));
  });

  test('a damaged state file: the first window as if there were none', () => {
    const { window } = first(runs.damagedState, 'event.ControllerCompleted');
    assert.deepEqual(window.client, [1100, 800]);
    assert.equal(window.style.popup, false);
    assertCentred(window);
    assertEnded(runs.damagedState, 0);
  });
});

describe('updates', () => {
  test('the installer an earlier update downloaded is removed once the program has started', () => {
    assert.ok(first(runs.main, 'event.NavigationCompleted', (l) => l.success && !l.frame), 'the page loaded');
    assert.equal(fs.existsSync(path.dirname(leftoverInstaller)), false, `${leftoverInstaller} is still there`);
  });
});

describe('COM', () => {
  test('every handler the shell registers answers QueryInterface for its own interface', () => {
    const checked = Object.values(runs).flatMap((run) => calls(run, 'handler.QueryInterface'));
    assert.ok(checked.length > 0);
    const refused = checked.filter((l) => l.hr !== OK).map((l) => `${l.interface} ${l.hr}`);
    assert.deepEqual([...new Set(refused)], []);
  });
});
