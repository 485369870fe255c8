// The platform server as an operator runs it over PostgreSQL: a bounded set of database
// connections per process, with a bounded wait for one, idle ones closed, a lock timeout,
// and /healthz saying 503 while no connection can be had; the metrics of what is under way and
// an account count that costs no count per scrape; at SIGTERM, the requests under way finish
// within a bounded grace while no new connection is taken.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import tls from 'node:tls';
import { after, before, describe, test } from 'node:test';

import {
  makeCerts, readJsonLines, request, scratchPostgres, sleep, startServer, tempDir, waitFor,
} from './support.mjs';
import { get, metricsOf, metricValue, pagesOf } from './operator-pages.mjs';
import { countingProxy } from './postgres-counter.mjs';
import { serverPid } from './server-process.mjs';

const work = tempDir('platform-server-operator-test');
const certs = makeCerts(path.join(work, 'certs'));
let postgres;

before(() => {
  postgres = scratchPostgres();
});

after(() => {
  postgres?.stop();
  fs.rmSync(work, { recursive: true, force: true });
});

let runs = 0;
// A server of its own over `database` with `settings`, stopped when the test ends.
async function serve(t, database, settings) {
  runs += 1;
  const root = path.join(work, `root${runs}`);
  fs.mkdirSync(root);
  const requestLog = path.join(root, 'requests.jsonl');
  const server = await startServer({
    certs, root, helloLog: path.join(root, 'hello.log'), requestLog, database,
    settings: ['--rate', '0', ...settings],
  });
  t.after(async () => {
    await Promise.all([...held].map((lock) => lock.release()));
    held.clear();
    await server.stop();
  });
  return { ...server, requestLog };
}

function syncBody({ player, device, seq = 1 }) {
  return JSON.stringify({
    game: 'gridlark', delta: 1, seq, inv: [], seasons: {},
    daily: { last: '', step: 0, total: 0 }, join: false, player, device,
  });
}

function sync(server, body) {
  return request(server.url, '/api/sync', {
    ca: certs.ca, method: 'POST', headers: { 'Content-Type': 'application/json' }, body,
  });
}

// The name of the database at `address` (postgresql://user@host:port/name).
const nameOf = (address) => new URL(address).pathname.slice(1);

function psql(database, sql) {
  return new Promise((resolve, reject) => {
    const child = spawn('psql', ['-h', '127.0.0.1', '-p', postgres.port, '-U', 'gridlark',
      '-d', nameOf(database), '-At', '-c', sql], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.stderr.on('data', (chunk) => { err += chunk; });
    child.on('exit', (code) => (code === 0 ? resolve(out.trim()) : reject(new Error(err))));
  });
}

// The server's own sessions on `database` (every one but psql's).
async function serverSessions(database) {
  return Number(await psql(database, `SELECT count(*) FROM pg_stat_activity
    WHERE datname = '${nameOf(database)}' AND application_name <> 'psql'`));
}

// A psql session that holds every account's row locked (SELECT ... FOR UPDATE) until
// `release()` (at the latest when the test ends), as an operator's long transaction or a
// stuck client would.
const held = new Set();
async function lockAccounts(database) {
  const child = spawn('psql', ['-h', '127.0.0.1', '-p', postgres.port, '-U', 'gridlark',
    '-d', nameOf(database), '-At'], { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (chunk) => { out += chunk; });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  child.stdin.write('BEGIN;\nSELECT count(*) FROM (SELECT id FROM accounts FOR UPDATE) a;\n'
    + '\\echo locked\n');
  const lock = {
    async release() {
      if (!child.stdin.writableEnded) child.stdin.end('COMMIT;\n');
      await exited;
    },
  };
  held.add(lock);
  assert.ok(await waitFor(() => out.includes('locked'), 10000), 'psql holds the lock');
  return lock;
}

const player = `ok_r0wkept${'0'.repeat(13)}`;

describe('database connections', () => {
  test('syncs behind a locked account: at most the set connections, 503 after the wait, '
    + '/healthz 503 meanwhile, idle connections closed', async (t) => {
    const database = postgres.createDatabase();
    const most = 3;
    const server = await serve(t, database, ['--db-connections', String(most), '--db-wait', '0.5',
      '--db-idle', '1', '--db-lock-timeout', '60', '--db-statement-timeout', '120']);
    assert.equal((await sync(server, syncBody({ player, device: 'first0000001' }))).status, 200);
    assert.equal((await get(pagesOf(server), '/healthz')).status, 200);

    const lock = await lockAccounts(database);
    let peak = 0;
    let watching = true;
    const watch = (async () => {
      while (watching) {
        peak = Math.max(peak, await serverSessions(database));
        await sleep(50);
      }
    })();
    const count = 12;
    const answers = Array.from({ length: count }, (_, i) => sync(server,
      syncBody({ player, device: `lockdev${String(i).padStart(5, '0')}` })));
    // All but the connections' worth are refused once the wait is over; the rest wait on
    // the lock, each holding a connection.
    const statuses = new Array(count).fill(null);
    answers.forEach((answer, i) => answer.then((a) => { statuses[i] = a.status; }));
    assert.ok(await waitFor(() => statuses.filter((s) => s === 503).length === count - most,
      15000), `refused after the wait: ${statuses}`);
    const health = await get(pagesOf(server), '/healthz');
    assert.equal(health.status, 503, 'no connection can be had: cannot serve syncs');
    assert.equal(statuses.filter((s) => s === null).length, most, 'the rest still wait');
    await lock.release();
    await Promise.all(answers);
    watching = false;
    await watch;
    assert.equal(statuses.filter((s) => s === 200).length, most, `${statuses}`);
    assert.ok(peak <= most, `${peak} connections open at most`);
    assert.equal((await get(pagesOf(server), '/healthz')).status, 200);
    // The operator's log says why each refused sync was refused.
    const refused = readJsonLines(server.requestLog).filter((r) => r.status === 503);
    assert.ok(refused.length >= count - most);
    for (const record of refused.filter((r) => r.path === '/api/sync')) {
      assert.match(record.error, /no database connection came free within 0\.5 s/);
    }
    // Idle for longer than --db-idle: the connections are closed.
    assert.ok(await waitFor(async () => (await serverSessions(database)) === 0, 8000),
      'idle connections closed');
    // And opened again when needed.
    assert.equal((await sync(server, syncBody({ player, device: 'after0000001' }))).status, 200);
  });

  test('a sync gives up on a locked account after the lock timeout', async (t) => {
    const database = postgres.createDatabase();
    const server = await serve(t, database, ['--db-lock-timeout', '0.2']);
    assert.equal((await sync(server, syncBody({ player, device: 'first0000001' }))).status, 200);
    const lock = await lockAccounts(database);
    {
      let timer;
      const answer = await Promise.race([
        sync(server, syncBody({ player, device: 'waiting00001' })),
        new Promise((resolve) => {
          timer = setTimeout(() => resolve({ status: 'still waiting on the lock' }), 20000);
        }),
      ]);
      clearTimeout(timer);
      assert.equal(answer.status, 503);
    }
    await lock.release();
    const record = readJsonLines(server.requestLog).find((r) => r.status === 503);
    assert.match(record.error, /lock timeout/);
    // A refused sync is not timed: only the first one is.
    assert.equal(metricValue(await metricsOf(server), 'gridlark_sync_seconds_count'), 1);
    assert.equal((await sync(server, syncBody({ player, device: 'waiting00001' }))).status, 200);
  });
});

// Resolves once `server` takes no connections any more.
function refusesConnections(server) {
  const { hostname, port } = new URL(server.url);
  return waitFor(() => new Promise((resolve) => {
    const socket = net.connect({ host: hostname, port: Number(port) });
    socket.on('connect', () => { socket.destroy(); resolve(false); });
    socket.on('error', (error) => resolve(error.code === 'ECONNREFUSED'));
  }), 10000);
}

// Resolves once a session on `database` waits for a row lock.
const waitsOnLock = (database) => waitFor(async () => Number(await psql(database,
  `SELECT count(*) FROM pg_stat_activity WHERE datname = '${nameOf(database)}'
   AND wait_event_type = 'Lock'`)) > 0, 10000);

describe('metrics', () => {
  test('the account count costs no count of the table per scrape', async (t) => {
    const database = postgres.createDatabase();
    const server = await serve(t, database, []);
    assert.equal((await sync(server, syncBody({ player, device: 'first0000001' }))).status, 200);
    assert.equal(metricValue(await metricsOf(server), 'gridlark_accounts'), 1);
    // An account the server did not make is seen at the next count, not at every scrape ...
    await psql(database, "INSERT INTO accounts (player) VALUES ('made-elsewhere')");
    assert.equal(metricValue(await metricsOf(server), 'gridlark_accounts'), 1);
    // ... while those it makes count at once.
    const other = `ok_m0reacc${'0'.repeat(13)}`;
    assert.equal((await sync(server, syncBody({ player: other, device: 'first0000001' }))).status,
      200);
    assert.equal(metricValue(await metricsOf(server), 'gridlark_accounts'), 2);
  });

  test('database connections in use and waited for, syncs in flight, the time in full',
    async (t) => {
      const database = postgres.createDatabase();
      const server = await serve(t, database, ['--db-connections', '2', '--db-wait', '30',
        '--request-timeout', '30', '--db-lock-timeout', '60']);
      assert.equal((await sync(server, syncBody({ player, device: 'first0000001' }))).status,
        200);
      const lock = await lockAccounts(database);
      const answers = [1, 2, 3].map((i) => sync(server,
        syncBody({ player, device: `inflight000${i}` })));
      let text = '';
      assert.ok(await waitFor(async () => {
        text = await metricsOf(server);
        return metricValue(text, 'gridlark_db_waiting') === 1;
      }, 10000), text);
      assert.equal(metricValue(text, 'gridlark_db_connections{state="in_use"}'), 2, text);
      assert.equal(metricValue(text, 'gridlark_db_connections_max'), 2);
      assert.equal(metricValue(text, 'gridlark_syncs_in_flight'), 3);
      assert.equal(metricValue(text, 'gridlark_connections_open'), 3);
      // Held a while, so that the sum of the times has more digits than six.
      await sleep(1200);
      await lock.release();
      assert.deepEqual((await Promise.all(answers)).map((a) => a.status), [200, 200, 200]);
      text = await metricsOf(server);
      assert.equal(metricValue(text, 'gridlark_sync_seconds_count'), 4);
      assert.equal(metricValue(text, 'gridlark_syncs_in_flight'), 0);
      assert.equal(metricValue(text, 'gridlark_db_connections{state="in_use"}'), 0);
      const sum = /^gridlark_sync_seconds_sum (\S+)$/m.exec(text)[1];
      assert.ok(Number(sum) > 2.4);
      assert.ok(sum.replace('.', '').length > 6, `the sum in full, not rounded: ${sum}`);
    });
});

describe('database round trips', () => {
  test('a sync of an account asks the database twice, each statement prepared once per '
    + 'connection', async (t) => {
    const database = postgres.createDatabase();
    const proxy = await countingProxy(Number(postgres.port));
    t.after(() => proxy.close());
    const address = new URL(database);
    address.port = String(proxy.port);
    const server = await serve(t, address.toString(), []);
    const device = 'countdev0001';
    const body = (seq) => JSON.stringify({
      game: 'gridlark', delta: 3, seq, inv: [`look-${seq}`, `look-${seq + 100}`],
      seasons: { 'winter-2026': { pts: seq * 10, free: [seq % 10], prem: [(seq + 1) % 10] } },
      daily: { last: `2026-01-${String(seq).padStart(2, '0')}`, step: seq % 7, total: seq },
      join: false, player, device,
    });
    // The first sync makes the account (and the connection).
    const first = await sync(server, body(1));
    assert.equal(first.status, 200, first.body.toString());
    proxy.reset();
    const syncs = 10;
    for (let seq = 2; seq < 2 + syncs; seq += 1) {
      const answer = await sync(server, body(seq));
      assert.equal(answer.status, 200, answer.body.toString());
    }
    const { roundTrips, parsed, run } = proxy.counts;
    console.log(`per sync: ${roundTrips / syncs} round trips, ${run / syncs} statements, `
      + `${parsed / syncs} parsed`);
    assert.equal(parsed, 0, 'every statement was prepared before');
    assert.ok(roundTrips <= 2 * syncs, `${roundTrips} round trips for ${syncs} syncs`);
    const account = JSON.parse((await sync(server, body(12))).body);
    assert.equal(account.gems, 3 * 12);
    assert.equal(account.inv.length, 2 * 12);
    assert.equal(account.seasons['winter-2026'].free.length, 10);
    assert.equal(account.seasons['winter-2026'].pts, 120);
  });
});

describe('the log', () => {
  // The server's log lines so far: every line of its standard error is one JSON object.
  function logOf(server) {
    return server.output().split('\n').filter((line) => line.startsWith('{'))
      .map((line) => JSON.parse(line));
  }

  test('one line per event, with time, level and what, database errors included, no ids',
    async (t) => {
      const database = postgres.createDatabase();
      const server = await serve(t, database, ['--db-lock-timeout', '0.2']);
      const device = 'logdevice001';
      assert.equal((await sync(server, syncBody({ player, device }))).status, 200);
      const lock = await lockAccounts(database);
      for (let i = 0; i < 3; i += 1) {
        assert.equal((await sync(server, syncBody({ player, device, seq: 2 }))).status, 503);
      }
      await lock.release();
      assert.deepEqual(await server.stop(), { code: 0, signal: null });
      const lines = logOf(server);
      for (const line of lines) {
        assert.ok(!Number.isNaN(Date.parse(line.time)) && line.time.endsWith('Z'), line.time);
        assert.ok(['info', 'warning', 'error'].includes(line.level), line.level);
        assert.equal(typeof line.event, 'string');
      }
      const events = lines.map((line) => line.event);
      assert.deepEqual(events.filter((e) => e !== 'request failed'),
        ['started', 'stopping', 'stopped']);
      // Three failures for one reason: one line, the ones after it counted in the next.
      const failures = lines.filter((line) => line.event === 'request failed');
      assert.equal(failures.length, 1);
      assert.equal(failures[0].level, 'error');
      assert.equal(failures[0].route, '/api/sync');
      assert.match(failures[0].reason, /lock timeout/);
      const text = server.output();
      for (const id of [player, device, player.slice(3)]) assert.ok(!text.includes(id), id);
      const tags = readJsonLines(server.requestLog).flatMap((r) => [r.account, r.device])
        .filter(Boolean);
      for (const tag of tags) assert.ok(!text.includes(tag), `tag ${tag} in the log`);
    });
});

describe('stopping', () => {
  test('SIGTERM: a sync under way finishes and is answered, no new connection is taken, '
    + 'then the server ends', async (t) => {
    const database = postgres.createDatabase();
    const server = await serve(t, database, ['--stop-grace', '30', '--db-lock-timeout', '60']);
    assert.equal((await sync(server, syncBody({ player, device: 'first0000001' }))).status, 200);
    const lock = await lockAccounts(database);
    const underWay = sync(server, syncBody({ player, device: 'underway0001' }))
      .catch((error) => ({ status: `no answer (${error.code})` }));
    assert.ok(await waitsOnLock(database), 'the sync waits for the account');
    const exited = server.stop();
    assert.ok(await refusesConnections(server), 'no new connections once stopping');
    await lock.release();
    const answer = await underWay;
    assert.equal(answer.status, 200, 'the sync under way was answered');
    assert.equal(JSON.parse(answer.body).gems, 2);
    assert.deepEqual(await exited, { code: 0, signal: null });
  });

  test('SIGTERM: a request still waiting at the end of the grace is cut short, storing '
    + 'nothing, and the server ends without waiting for the database', async (t) => {
    const database = postgres.createDatabase();
    const server = await serve(t, database, ['--stop-grace', '0.5', '--db-lock-timeout', '60',
      '--db-statement-timeout', '120']);
    assert.equal((await sync(server, syncBody({ player, device: 'first0000001' }))).status, 200);
    const lock = await lockAccounts(database);
    const underWay = sync(server, syncBody({ player, device: 'underway0001' }))
      .catch((error) => ({ status: `no answer (${error.code})` }));
    assert.ok(await waitsOnLock(database), 'the sync waits for the account');
    let timer;
    const ended = await Promise.race([
      server.stop(),
      new Promise((resolve) => { timer = setTimeout(() => resolve('still running'), 20000); }),
    ]);
    clearTimeout(timer);
    assert.notEqual(ended, 'still running', 'the server ended while the lock was still held');
    assert.notEqual((await underWay).status, 200);
    await lock.release();
    // Nothing of the cut sync was stored: the account holds the first sync's gem only.
    const gems = await psql(database, 'SELECT gems FROM accounts');
    assert.equal(gems, '1');
  });
});

// A server over SQLite in a folder of its own, stopped when the test ends.
async function serveLocal(t, settings = [], port = 0) {
  runs += 1;
  const root = path.join(work, `root${runs}`);
  fs.mkdirSync(root);
  const server = await startServer({
    certs, root, helloLog: path.join(root, 'hello.log'), port, settings: ['--rate', '0', ...settings],
  });
  t.after(() => server.stop());
  return { ...server, root };
}

describe('starting', () => {
  test('a second server on a port in use refuses to start, saying so', async (t) => {
    const first = await serveLocal(t);
    const { port } = new URL(first.url);
    const second = await serveLocal(t, [], Number(port)).then(
      (server) => `started at ${server.url}`, (error) => error.message);
    assert.match(second,
      /exited 1: .*"event":"cannot start","reason":"cannot listen on 127\.0\.0\.1:\d+: the port is in use/);
    // The first one goes on serving every connection.
    for (let i = 0; i < 6; i += 1) {
      assert.equal((await request(first.url, '/health', { ca: certs.ca })).status, 200);
    }
  });
});

describe('listening', () => {
  test('connections arriving together queue up to the set backlog', async (t) => {
    const somaxconn = Number(fs.readFileSync('/proc/sys/net/core/somaxconn', 'utf8'));
    // The kernel queues backlog + 1 connections (1024 by default), and never more than
    // somaxconn + 1.
    const count = Math.min(200, somaxconn);
    const server = await serveLocal(t);
    const { hostname, port } = new URL(server.url);
    const pid = serverPid(server.root);
    // A server busy elsewhere: it takes none of them for now, so they wait in the queue.
    process.kill(pid, 'SIGSTOP');
    const sockets = [];
    try {
      let connected = 0;
      for (let i = 0; i < count; i += 1) {
        const socket = net.connect({ host: hostname, port: Number(port) });
        socket.on('connect', () => { connected += 1; });
        socket.on('error', () => {});
        sockets.push(socket);
      }
      // Past the queue, a connection's handshake is dropped until the server takes some.
      await waitFor(() => connected === count, 3000);
      assert.equal(connected, count, 'every connection was queued');
    } finally {
      process.kill(pid, 'SIGCONT');
      for (const socket of sockets) socket.destroy();
    }
  });

  test('a kept-alive connection carries at least a hundred requests', async (t) => {
    const server = await serveLocal(t);
    const { hostname, port } = new URL(server.url);
    const socket = tls.connect({ host: hostname, port: Number(port), ca: fs.readFileSync(certs.ca) });
    socket.on('error', () => {});
    let received = '';
    let closed = false;
    socket.on('data', (chunk) => { received += chunk; });
    socket.on('close', () => { closed = true; });
    await new Promise((resolve) => socket.once('secureConnect', resolve));
    const answers = () => received.match(/HTTP\/1\.1 200/g)?.length ?? 0;
    const count = 150;
    for (let i = 1; i <= count && !closed; i += 1) {
      socket.write('GET /health HTTP/1.1\r\nHost: x\r\n\r\n');
      await waitFor(() => answers() === i || closed, 5000, 1);
    }
    assert.equal(answers(), count, `answered on one connection before it closed`);
    assert.equal(closed, false);
    assert.doesNotMatch(received, /Connection: close/i);
    socket.destroy();
  });
});
