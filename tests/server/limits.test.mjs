// What one client may ask of the platform server, over real connections: slow senders cut off
// at their deadline without holding up anyone else, idle connections closed (and costing no
// wake-ups while they wait), a cap on the connections of one address, a request bucket per
// client (guessing refused at the set rate with Retry-After, new accounts costing more),
// X-Forwarded-For believed only from a trusted proxy, unknown paths limited like the rest,
// long paths refused before routing and leaving no stack behind, connection threads that end
// once idle and a bounded queue behind them, and the health and metrics pages.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import tls from 'node:tls';
import { after, describe, test } from 'node:test';

import { get, metricsOf, metricValue, pagesOf } from './operator-pages.mjs';
import { processStatus, serverPid } from './server-process.mjs';
import { makeCerts, request, sleep, startServer, tempDir, waitFor } from './support.mjs';

const work = tempDir('platform-server-limits-test');
const certs = makeCerts(path.join(work, 'certs'));
after(() => fs.rmSync(work, { recursive: true, force: true }));

let runs = 0;
// A server of its own with `settings`, stopped when the test ends.
async function serve(t, settings) {
  runs += 1;
  const root = path.join(work, `root${runs}`);
  fs.mkdirSync(root);
  const server = await startServer({
    certs, root, helloLog: path.join(work, `hello${runs}.log`), settings,
  });
  t.after(async () => assert.deepEqual(await server.stop(), { code: 0, signal: null }));
  return { ...server, root };
}

const KEY_ALPHABET = '0123456789abcdefghjkmnpqrstvwxyz';
// A usage report as the game sends it.
const REPORT = '{"g":"gridlark","p":"web","n":0}';
function randomPlayer() {
  const bytes = crypto.randomBytes(20);
  return `ok_${[...bytes].map((b) => KEY_ALPHABET[b % 32]).join('')}`;
}

function syncBody({ player = randomPlayer(), join = false, device = 'devicea00001', seq = 1 } = {}) {
  return JSON.stringify({
    game: 'gridlark', delta: 0, seq, inv: [], seasons: {},
    daily: { last: '', step: 0, total: 0 }, join, player, device,
  });
}

function post(server, target, body, headers = {}) {
  return request(server.url, target, {
    ca: certs.ca, method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body,
  });
}

function hostAndPort(url) {
  const { hostname, port } = new URL(url);
  return { host: hostname.replace(/^\[|\]$/g, ''), port: Number(port) };
}

// A connection that sends `text` one byte every `stepMs`, over TLS or (before any handshake)
// plain TCP; `closedAt` is when the server ended it, measured from the start.
function slowSender(url, { secure, text, stepMs }) {
  const { host, port } = hostAndPort(url);
  const started = Date.now();
  const state = { closedAt: null, sent: 0, socket: null, timer: null };
  const onClose = () => {
    if (state.closedAt === null) state.closedAt = Date.now() - started;
    clearInterval(state.timer);
  };
  const socket = secure
    ? tls.connect({ host, port, ca: fs.readFileSync(certs.ca) })
    : net.connect({ host, port });
  state.socket = socket;
  socket.on('error', () => {});
  socket.on('data', () => {});
  socket.on('close', onClose);
  socket.on('end', onClose);
  const bytes = secure ? Buffer.from(text) : Buffer.from([0x16, 0x03, 0x01, 0x00, 0xc8, 0x01]);
  const sendOne = () => {
    if (state.closedAt !== null || state.sent >= bytes.length) return;
    socket.write(bytes.subarray(state.sent, state.sent + 1));
    state.sent += 1;
  };
  socket.once(secure ? 'secureConnect' : 'connect', () => {
    sendOne();
    state.timer = setInterval(sendOne, stepMs);
  });
  return state;
}

describe('deadlines', () => {
  test('eight slow senders are cut off at the deadline and delay no one else', async (t) => {
    const deadlineS = 2;
    const server = await serve(t, ['--rate', '0', '--request-timeout', String(deadlineS),
      '--max-connections', '64']);
    const head = 'POST /api/sync HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n'
      + 'Content-Length: 300\r\n\r\n';
    const senders = [];
    for (let i = 0; i < 8; i += 1) {
      // Half of them trickle the request over TLS, half the handshake itself.
      senders.push(slowSender(server.url, { secure: i % 2 === 0, text: head, stepMs: 3000 }));
    }
    await sleep(300);
    // Another client's syncs while they trickle: each answered well within its own deadline.
    for (let i = 0; i < 3; i += 1) {
      const began = Date.now();
      const answer = await post(server, '/api/sync', syncBody());
      const took = Date.now() - began;
      assert.equal(answer.status, 200, answer.body.toString());
      assert.ok(took < deadlineS * 1000, `a sync took ${took} ms among slow senders`);
      await sleep(700);
    }
    const allClosed = await waitFor(() => senders.every((s) => s.closedAt !== null), 6000);
    assert.ok(allClosed, 'every slow sender was cut off');
    for (const sender of senders) {
      // Cut at the deadline, not after each of its bytes in turn (one every 3 s).
      assert.ok(sender.closedAt < (deadlineS + 1.5) * 1000, `closed after ${sender.closedAt} ms`);
      assert.ok(sender.sent <= 2, `sent ${sender.sent} bytes before the cut`);
    }
    const metrics = await metricsOf(server);
    assert.ok(metricValue(metrics, 'gridlark_refusals_total{reason="deadline"}') >= 8, metrics);
  });

  test('a kept-alive connection is closed once idle; one that keeps asking is not', async (t) => {
    const server = await serve(t, ['--rate', '0', '--idle-timeout', '1', '--request-timeout', '2']);
    const { host, port } = hostAndPort(server.url);
    const socket = tls.connect({ host, port, ca: fs.readFileSync(certs.ca) });
    socket.on('error', () => {});
    let received = '';
    let closedAt = null;
    socket.on('data', (chunk) => { received += chunk; });
    socket.on('close', () => { closedAt = Date.now(); });
    await new Promise((resolve) => socket.once('secureConnect', resolve));
    const ask = 'GET /health HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n';
    // Three requests 600 ms apart, each within the idle time of the answer before.
    for (let i = 0; i < 3; i += 1) {
      socket.write(ask);
      await sleep(600);
    }
    assert.equal(closedAt, null, 'still open while in use');
    assert.equal(received.match(/HTTP\/1\.1 200/g)?.length, 3, received);
    const idleFrom = Date.now();
    assert.ok(await waitFor(() => closedAt !== null, 4000), 'closed once idle');
    assert.ok(closedAt - idleFrom < 2500, `closed ${closedAt - idleFrom} ms after the answer`);
  });
});

describe('counted once', () => {
  test('a sender cut at its deadline is one deadline refusal, not also a bad request',
    async (t) => {
      const server = await serve(t, ['--rate', '0', '--request-timeout', '1']);
      const { host, port } = hostAndPort(server.url);
      const socket = tls.connect({ host, port, ca: fs.readFileSync(certs.ca) });
      socket.on('error', () => {});
      const closed = new Promise((resolve) => socket.on('close', resolve));
      socket.once('secureConnect', () => socket.write('POST /api/sync HTTP/1.1\r\nHost: x\r\n'
        + 'Content-Type: application/json\r\nContent-Length: 300\r\n\r\n{"game":'));
      await closed;
      const metrics = await metricsOf(server);
      assert.equal(metricValue(metrics, 'gridlark_refusals_total{reason="deadline"}'), 1, metrics);
      assert.equal(metricValue(metrics, 'gridlark_refusals_total{reason="invalid_request"}'), 0);
      assert.doesNotMatch(metrics, /gridlark_requests_total\{route="\/api\/sync"/);
    });
});

describe('connections per client', () => {
  test('one over the cap is closed at once; a freed place can be taken again', async (t) => {
    const server = await serve(t, ['--rate', '0', '--max-connections', '3',
      '--request-timeout', '30', '--idle-timeout', '30']);
    const { host, port } = hostAndPort(server.url);
    const open = () => new Promise((resolve) => {
      const socket = tls.connect({ host, port, ca: fs.readFileSync(certs.ca) });
      socket.once('secureConnect', () => resolve({ socket, ok: true }));
      socket.once('error', () => resolve({ socket, ok: false }));
      socket.once('close', () => resolve({ socket, ok: false }));
    });
    const held = [await open(), await open(), await open()];
    assert.ok(held.every((c) => c.ok));
    const extra = await open();
    assert.equal(extra.ok, false, 'a fourth connection from one address is refused');
    held[0].socket.destroy();
    await sleep(300);
    // The freed place: a request goes through on a new connection.
    const answer = await request(server.url, '/health', { ca: certs.ca });
    assert.equal(answer.status, 200);
    for (const c of held) c.socket.destroy();
    await sleep(200);
    const metrics = await metricsOf(server);
    assert.ok(metricValue(metrics, 'gridlark_refusals_total{reason="connections"}') >= 1, metrics);
  });
});

describe('request bucket', () => {
  test('a guessing loop is refused at the set rate, with Retry-After', async (t) => {
    const rate = 5;
    const burst = 10;
    const server = await serve(t, ['--rate', String(rate), '--burst', String(burst)]);
    const began = Date.now();
    let served = 0;
    let refused = 0;
    let firstRefusal = null;
    let helloRefused = false;
    // Guessed keys, with a usage report every fourth request: both draw on one bucket.
    for (let i = 0; Date.now() - began < 2000; i += 1) {
      const hello = i % 4 === 3;
      const answer = hello
        ? await post(server, '/api/hello', REPORT)
        : await post(server, '/api/sync', syncBody({ player: randomPlayer(), join: true }));
      if (answer.status === 429) {
        refused += 1;
        firstRefusal ??= answer;
        helloRefused ||= hello;
      } else {
        assert.equal(answer.status, hello ? 204 : 404, 'an unknown key is not found');
        served += 1;
      }
    }
    const seconds = (Date.now() - began) / 1000;
    assert.ok(firstRefusal, 'guessing was refused');
    assert.ok(refused > served, `${refused} refused, ${served} served`);
    assert.ok(served >= burst, `the burst was served (${served})`);
    assert.ok(served <= burst + Math.ceil(rate * seconds) + 1,
      `${served} guesses in ${seconds} s at ${rate}/s after ${burst}`);
    assert.ok(Number(firstRefusal.headers['retry-after']) >= 1);
    assert.equal(firstRefusal.headers['access-control-allow-origin'], '*');
    assert.ok(helloRefused, 'usage reports are refused too once the bucket is spent');
    // Waiting as told gets through again.
    await sleep(Number(firstRefusal.headers['retry-after']) * 1000);
    assert.equal((await post(server, '/api/sync', syncBody({ join: true }))).status, 404);
    const metrics = await metricsOf(server);
    assert.ok(metricValue(metrics, 'gridlark_refusals_total{reason="rate"}') >= refused, metrics);
  });

  test('a sync that creates an account costs more than one of an existing account',
    async (t) => {
      const server = await serve(t, ['--rate', '0.01', '--burst', '20',
        '--new-account-cost', '10']);
      const player = randomPlayer();
      let seq = 0;
      const existing = () => syncBody({ player, seq: (seq += 1) });
      // Twenty tokens: ten for the new account, one for each of its next nine syncs, then one
      // for another new account, whose creation leaves the bucket nine short.
      const steps = [
        { body: existing, status: 200 },
        ...Array.from({ length: 9 }, () => ({ body: existing, status: 200 })),
        { body: () => syncBody(), status: 200 },
        { body: existing, status: 429 },
      ];
      const statuses = [];
      for (const step of steps) statuses.push((await post(server, '/api/sync', step.body())).status);
      assert.deepEqual(statuses, steps.map((step) => step.status));
    });

  test('X-Forwarded-For names the client only from a trusted proxy', async (t) => {
    const cases = [
      { settings: [], apart: false },
      { settings: ['--trusted-proxy', '127.0.0.1'], apart: true },
    ];
    for (const { settings, apart } of cases) {
      const server = await serve(t, ['--rate', '0.01', '--burst', '2', ...settings]);
      const statuses = [];
      for (const client of ['203.0.113.1', '203.0.113.2', '203.0.113.3']) {
        const answer = await post(server, '/api/hello', REPORT,
          { 'X-Forwarded-For': `198.51.100.9, ${client}` });
        statuses.push(answer.status);
      }
      assert.deepEqual(statuses, apart ? [204, 204, 204] : [204, 204, 429], settings.join(' '));
    }
  });

  test('the limits hold on an IPv6 address', async (t) => {
    const root = path.join(work, 'root-v6');
    fs.mkdirSync(root);
    let server;
    try {
      server = await startServer({
        certs, root, helloLog: path.join(work, 'hello-v6.log'),
        settings: ['--address', '::1', '--rate', '0.01', '--burst', '2',
          '--max-connections', '2', '--request-timeout', '30', '--idle-timeout', '30'],
      });
    } catch (error) {
      t.skip(`no IPv6 loopback here: ${error.message}`);
      return;
    }
    t.after(() => server.stop());
    assert.match(server.url, /^https:\/\/\[::1\]:\d+$/);
    const statuses = [];
    for (let i = 0; i < 3; i += 1) statuses.push((await post(server, '/api/hello', REPORT)).status);
    assert.deepEqual(statuses, [204, 204, 429]);
  });
});

describe('operator pages', () => {
  test('/healthz and /metrics are served apart, on the machine only and without CORS; '
    + 'the metrics count requests, syncs, accounts and what is under way', async (t) => {
    const started = Date.now() / 1000;
    const server = await serve(t, ['--rate', '0']);
    const pages = pagesOf(server);
    assert.match(pages, /^http:\/\/127\.0\.0\.1:\d+$/);
    const health = await get(pages, '/healthz');
    assert.equal(health.status, 200);
    assert.equal(health.body.toString(), 'ok');
    assert.equal(health.headers['access-control-allow-origin'], undefined);
    // Not on the public port.
    for (const target of ['/healthz', '/metrics']) {
      assert.equal((await request(server.url, target, { ca: certs.ca })).status, 404);
    }
    for (let i = 0; i < 3; i += 1) {
      assert.equal((await post(server, '/api/sync', syncBody())).status, 200);
    }
    assert.equal((await post(server, '/api/sync', '{"not":"a sync"}')).status, 400);
    assert.equal((await post(server, '/api/sync', 'x'.repeat(2 << 20))).status, 413);
    assert.equal((await request(server.url, '/nowhere/abc', { ca: certs.ca })).status, 404);

    const answer = await get(pages, '/metrics');
    assert.match(answer.headers['content-type'], /^text\/plain; version=0\.0\.4/);
    assert.equal(answer.headers['access-control-allow-origin'], undefined);
    const text = answer.body.toString();
    const value = (series) => metricValue(text, series);
    assert.equal(value('gridlark_requests_total{route="/api/sync",status="200"}'), 3, text);
    assert.equal(value('gridlark_requests_total{route="/api/sync",status="400"}'), 1, text);
    assert.equal(value('gridlark_requests_total{route="other",status="404"}'), 3, text);
    // Only the syncs the accounts answered are timed, not the refused one.
    assert.equal(value('gridlark_sync_seconds_count'), 3, text);
    assert.equal(value('gridlark_sync_seconds_bucket{le="+Inf"}'), 3);
    assert.equal(value('gridlark_accounts'), 3);
    assert.equal(value('gridlark_refusals_total{reason="invalid_request"}'), 1);
    assert.equal(value('gridlark_refusals_total{reason="body_size"}'), 1);
    assert.equal(value('gridlark_syncs_in_flight'), 0);
    assert.equal(value('gridlark_connections_open'), 0);
    const start = value('process_start_time_seconds');
    assert.ok(start >= started - 1 && start <= Date.now() / 1000, `started at ${start}`);
    assert.match(text, /# TYPE gridlark_sync_seconds histogram/);
  });

  test('a settings file is read, and the command line overrides it', async (t) => {
    const root = path.join(work, 'root-config');
    fs.mkdirSync(root);
    const config = path.join(work, 'server.json');
    fs.writeFileSync(config, JSON.stringify({
      cert: certs.cert, key: certs.key, root, 'hello-log': path.join(work, 'hello-config.log'),
      port: 0, rate: 0.01, burst: 1,
    }));
    const server = await startServer({
      certs, root, helloLog: path.join(work, 'hello-config.log'),
      settings: ['--config', config, '--burst', '2'],
    });
    t.after(() => server.stop());
    const statuses = [];
    for (let i = 0; i < 3; i += 1) statuses.push((await post(server, '/api/hello', REPORT)).status);
    assert.deepEqual(statuses, [204, 204, 429]);
  });
});

// A TLS connection to `server`; resolves with the socket once its handshake is done, or with
// null when the server closes it first.
// How often the threads of process `pid` have gone to sleep and been woken so far: the
// voluntary context switches of the threads alive now.
function wakeUps(pid) {
  let total = 0;
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const status = fs.readFileSync(`/proc/${pid}/task/${task}/status`, 'utf8');
      total += Number(/^voluntary_ctxt_switches:\s+(\d+)/m.exec(status)[1]);
    } catch {
      // a thread that ended meanwhile
    }
  }
  return total;
}

function connectTls(server) {
  const { host, port } = hostAndPort(server.url);
  return new Promise((resolve) => {
    const socket = tls.connect({ host, port, ca: fs.readFileSync(certs.ca) });
    socket.once('secureConnect', () => resolve(socket));
    socket.once('error', () => resolve(null));
    socket.once('close', () => resolve(null));
  });
}

describe('what one client may cost', () => {
  test('unknown paths draw on the client\'s bucket like syncs', async (t) => {
    const server = await serve(t, ['--rate', '0.01', '--burst', '2']);
    const statuses = [];
    for (const target of ['/nowhere', '/admin/login.php', '/a/b/c']) {
      statuses.push((await request(server.url, target, { ca: certs.ca })).status);
    }
    assert.deepEqual(statuses, [404, 404, 429]);
    // Known routes that only read are not limited.
    assert.equal((await request(server.url, '/health', { ca: certs.ca })).status, 200);
  });

  test('long paths are refused before routing and leave no stack behind', async (t) => {
    const server = await serve(t, ['--rate', '0', '--max-connections', '200']);
    const pid = serverPid(server.root);
    // A few requests first, so that what the server holds anyway is counted before.
    await request(server.url, '/health', { ca: certs.ca });
    const before = processStatus(pid).residentBytes;
    const longest = `/${'a'.repeat(8000)}`;  // as long as the library reads a request line
    const justUnder = `/files/${'b'.repeat(1000)}`;
    const cases = [
      { method: 'GET', target: longest, status: 414 },
      { method: 'POST', target: longest, status: 414, body: '{}' },
      { method: 'GET', target: justUnder, status: 404 },
    ];
    for (const c of cases) {
      const answers = await Promise.all(Array.from({ length: 40 }, () => request(server.url,
        c.target, { ca: certs.ca, method: c.method, body: c.body })));
      assert.deepEqual(new Set(answers.map((a) => a.status)), new Set([c.status]),
        `${c.method} of ${c.target.length} characters`);
    }
    const grown = processStatus(pid).residentBytes - before;
    assert.ok(grown < 40 * 2 ** 20, `${(grown / 2 ** 20).toFixed(1)} MB more resident`);
    // A body left unread on a path the server does not route: the connection is not reused.
    const refused = await request(server.url, '/nowhere', {
      ca: certs.ca, method: 'POST', body: 'x'.repeat(1000), headers: { Connection: 'keep-alive' },
    });
    assert.equal(refused.status, 404);
    assert.equal(refused.headers.connection, 'close');
  });

  test('kept-alive connections waiting for their next request do not wake the server',
    async (t) => {
      const server = await serve(t, ['--rate', '0', '--max-connections', '100',
        '--idle-timeout', '30', '--request-timeout', '30']);
      const pid = serverPid(server.root);
      const sockets = await Promise.all(Array.from({ length: 20 }, () => connectTls(server)));
      assert.ok(sockets.every((socket) => socket !== null));
      // One answer on each, then nothing: every connection waits for its next request.
      await Promise.all(sockets.map((socket) => new Promise((resolve) => {
        socket.once('data', resolve);
        socket.write('GET /health HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n');
      })));
      await sleep(300);
      const before = wakeUps(pid);
      await sleep(1000);
      const woken = wakeUps(pid) - before;
      // The server's own clocks (the connection watch, the certificate watch) wake it a few
      // dozen times a second; a wait that looked at each socket every 10 ms would add about
      // a hundred a second for every connection, 2,000 here.
      assert.ok(woken < 300, `${woken} wake-ups in a second with 20 idle connections`);
      for (const socket of sockets) {
        assert.ok(!socket.destroyed, 'still open');
        socket.destroy();
      }
    });

  test('connection threads end once idle', async (t) => {
    const server = await serve(t, ['--rate', '0', '--max-connections', '200']);
    const pid = serverPid(server.root);
    const before = processStatus(pid).threads;
    const sockets = (await Promise.all(Array.from({ length: 30 }, () => connectTls(server))));
    assert.ok(sockets.every((socket) => socket !== null));
    assert.ok(processStatus(pid).threads >= before + 30, 'one thread per connection');
    for (const socket of sockets) socket.destroy();
    assert.ok(await waitFor(() => processStatus(pid).threads <= before + 1, 10000),
      `${processStatus(pid).threads} threads left, ${before} before`);
  });

  test('past the threads and the queue behind them, a connection is refused at once',
    async (t) => {
      const server = await serve(t, ['--rate', '0', '--connection-threads', '2',
        '--idle-timeout', '30', '--request-timeout', '30']);
      // Two kept-alive connections hold both threads.
      const held = [await connectTls(server), await connectTls(server)];
      assert.ok(held.every((socket) => socket !== null));
      // Two more wait for a thread, their handshake not yet answered.
      const queued = [connectTls(server), connectTls(server)];
      const settled = [false, false];
      queued.forEach((p, i) => p.then(() => { settled[i] = true; }));
      await sleep(200);
      assert.deepEqual(settled, [false, false], 'queued, not refused');
      // One more finds the queue full: closed without waiting.
      assert.equal(await connectTls(server), null);
      // Freed threads serve the queued ones.
      for (const socket of held) socket.destroy();
      const served = await Promise.all(queued);
      assert.ok(served.every((socket) => socket !== null), 'the queued connections were served');
      for (const socket of served) socket.destroy();
      const metrics = await metricsOf(server);
      assert.equal(metricValue(metrics, 'gridlark_refusals_total{reason="busy"}'), 1, metrics);
    });
});
