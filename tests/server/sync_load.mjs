// Sync requests per second the platform test server sustains, with every answer checked:
// ACCOUNTS accounts, DEVICES devices each, every device sending SYNCS syncs in a row, all
// devices at once over CLIENTS kept-alive connections (spread over the servers in turn, as a
// reverse proxy would). Prints syncs per second and the p50/p99 latency of one sync; asserts
// only that every account ends exact. Not run by ctest.
//
//   node tests/server/sync_load.mjs [--accounts 8] [--devices 4] [--syncs 50] [--clients 8]
//     [--backend sqlite|postgres] [--servers 1] [--database ADDRESS] [--baseline] [--cpu]
//
// --cpu: also the CPU the server processes spent per sync (user and system, from /proc, so
// that this script's own cost does not hide it), and with a scratch PostgreSQL server the
// database's CPU per sync (all its processes, ended ones included).
//
// PostgreSQL: the database at --database, or a new one on a scratch server this script
// starts (postgres-scratch.sh; durable commits unless POSTGRES_SCRATCH_OPTIONS says
// otherwise). Several servers need PostgreSQL. --baseline first times as many refused syncs
// (a body that is no request: TLS, HTTP and reading, no database).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { serverPid } from './server-process.mjs';
import { makeCerts, scratchPostgres, startServer, tempDir } from './support.mjs';

const { values } = parseArgs({
  options: {
    accounts: { type: 'string', default: '8' },
    devices: { type: 'string', default: '4' },
    syncs: { type: 'string', default: '50' },
    clients: { type: 'string', default: '8' },
    backend: { type: 'string', default: 'sqlite' },
    servers: { type: 'string', default: '1' },
    database: { type: 'string' },
    baseline: { type: 'boolean', default: false },
    cpu: { type: 'boolean', default: false },
  },
});
const ACCOUNTS = Number(values.accounts);
const DEVICES = Number(values.devices);
const SYNCS = Number(values.syncs);
const CLIENTS = Number(values.clients);
const SERVERS = Number(values.servers);
if (values.backend !== 'sqlite' && values.backend !== 'postgres') throw new Error('--backend sqlite|postgres');
if (SERVERS > 1 && values.backend !== 'postgres') throw new Error('several servers need --backend postgres');

const work = tempDir('sync-load');
const certs = makeCerts(path.join(work, 'certs'));
let postgres = null;
let database;
if (values.backend === 'postgres') {
  database = values.database;
  if (!database) {
    process.env.POSTGRES_SCRATCH_OPTIONS ??= '-c fsync=on';
    postgres = scratchPostgres();
    database = postgres.createDatabase();
  }
}
const servers = [];
const serverPids = [];
for (let i = 0; i < SERVERS; i += 1) {
  const root = path.join(work, `root-${i}`);
  fs.mkdirSync(root);
  servers.push(await startServer({ certs, root, helloLog: path.join(root, 'hello.log'), database }));
  serverPids.push(serverPid(root));
}

// CPU seconds (user, system) of process `pid`; with `children`, those of its ended children too.
const TICK = 100;  // clock ticks a second (getconf CLK_TCK)
function cpuOf(pid, children = false) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '').split(' ');
  // After the name: state is field 3, utime 14, stime 15, cutime 16, cstime 17.
  const at = (n) => Number(fields[n - 3]) / TICK;
  return { user: at(14) + (children ? at(16) : 0), system: at(15) + (children ? at(17) : 0) };
}

// The scratch PostgreSQL server's processes: its postmaster (with its ended children) and the
// children alive now.
function postgresCpu() {
  if (!postgres) return null;
  const dir = process.env.GRIDLARK_TEST_POSTGRES_DIR
    || path.join(os.tmpdir(), `gridlark-postgres-node-${process.pid}`);
  const master = Number(fs.readFileSync(path.join(dir, 'data', 'postmaster.pid'), 'utf8')
    .split('\n')[0]);
  const total = cpuOf(master, true);
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (Number(stat.replace(/^.*\) /, '').split(' ')[1]) !== master) continue;
      const child = cpuOf(Number(entry));
      total.user += child.user;
      total.system += child.system;
    } catch {
      // ended meanwhile: counted in the postmaster's ended children
    }
  }
  return total;
}

function cpuNow() {
  const server = { user: 0, system: 0 };
  for (const pid of serverPids) {
    const one = cpuOf(pid);
    server.user += one.user;
    server.system += one.system;
  }
  return { server, database: postgresCpu() };
}

function reportCpu(before, after, count) {
  const perSync = (what, a, b) => {
    const user = ((b.user - a.user) / count) * 1000;
    const system = ((b.system - a.system) / count) * 1000;
    console.log(`${what} CPU per sync: ${(user + system).toFixed(3)} ms `
      + `(user ${user.toFixed(3)}, system ${system.toFixed(3)})`);
  };
  perSync('server', before.server, after.server);
  if (before.database) perSync('database', before.database, after.database);
}
const ca = fs.readFileSync(certs.ca);
// One kept-alive pool per server; CLIENTS connections in all.
const targets = servers.map((server) => {
  const { hostname, port } = new URL(server.url);
  const agent = new https.Agent({ keepAlive: true, maxSockets: Math.ceil(CLIENTS / SERVERS), ca });
  return { hostname, port, agent };
});
let turn = 0;
const latencies = [];

function post(doc, target = targets[(turn += 1) % targets.length]) {
  const { hostname, port, agent } = target;
  const text = JSON.stringify(doc);
  // From the moment the request has a connection: the wait for a free one is not the server's.
  let started;
  return new Promise((resolve, reject) => {
    const req = https.request({
      hostname, port, path: '/api/sync', method: 'POST', agent,
      headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) },
    }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => {
        latencies.push(Number(process.hrtime.bigint() - started) / 1e6);
        resolve({ status: res.statusCode, body: Buffer.concat(chunks) });
      });
    });
    req.on('socket', () => { started = process.hrtime.bigint(); });
    req.on('error', reject);
    req.end(text);
  });
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

function report(what, count, seconds) {
  const sorted = latencies.splice(0).sort((a, b) => a - b);
  console.log(`${what}: ${count} in ${seconds.toFixed(2)} s, ${(count / seconds).toFixed(0)}/s, `
    + `p50 ${percentile(sorted, 50).toFixed(1)} ms, p99 ${percentile(sorted, 99).toFixed(1)} ms`);
}

const alphabet = '0123456789abcdefghjkmnpqrstvwxyz';
const playerOf = (a) => `ok_xyzz${alphabet[a % 32]}${'0'.repeat(14)}${alphabet[Math.floor(a / 32) % 32]}`;
const deviceOf = (d) => `load${String(d).padStart(8, '0')}`;
const seasons = { 'winter-2026': { pts: 40, free: [0, 1], prem: [1] } };
const daily = { last: '2025-12-24', step: 2, total: 9 };

// One device: SYNCS syncs in a row, each giving 3 gems and one look of its own.
async function device(a, d) {
  for (let seq = 1; seq <= SYNCS; seq += 1) {
    const answer = await post({
      game: 'gridlark', delta: 3, seq, inv: [`look-${d}`, 'aurora'], seasons, daily,
      join: false, player: playerOf(a), device: deviceOf(d),
    });
    assert.equal(answer.status, 200, answer.body.toString());
    const account = JSON.parse(answer.body);
    assert.ok(account.inv.includes(`look-${d}`));
  }
}
const requests = ACCOUNTS * DEVICES * SYNCS;
const setup = `${values.backend}, ${SERVERS} server${SERVERS > 1 ? 's' : ''}, ${CLIENTS} connections`;

if (values.baseline) {
  // The same number of requests, refused before any database work.
  const started = process.hrtime.bigint();
  const runs = [];
  for (let r = 0; r < ACCOUNTS * DEVICES; r += 1) {
    runs.push((async () => {
      for (let i = 0; i < SYNCS; i += 1) {
        const answer = await post({ game: 'gridlark' });
        assert.equal(answer.status, 400);
      }
    })());
  }
  await Promise.all(runs);
  report(`refused syncs (${setup})`, requests, Number(process.hrtime.bigint() - started) / 1e9);
}

const cpuBefore = values.cpu ? cpuNow() : null;
const started = process.hrtime.bigint();
const runs = [];
for (let a = 0; a < ACCOUNTS; a += 1) {
  for (let d = 0; d < DEVICES; d += 1) runs.push(device(a, d));
}
await Promise.all(runs);
const seconds = Number(process.hrtime.bigint() - started) / 1e9;
report(`syncs (${ACCOUNTS} accounts x ${DEVICES} devices x ${SYNCS}; ${setup})`, requests, seconds);
if (cpuBefore) reportCpu(cpuBefore, cpuNow(), requests);

// Every account, read through every server: exact and the same.
for (let a = 0; a < ACCOUNTS; a += 1) {
  for (const target of targets) {
    const answer = await post({
      game: 'gridlark', delta: 0, seq: 1, inv: [], seasons: {}, daily: { last: '', step: 0, total: 0 },
      join: true, player: playerOf(a), device: 'check0000000',
    }, target);
    const account = JSON.parse(answer.body);
    assert.equal(account.gems, 3 * DEVICES * SYNCS, `account ${a}`);
    assert.equal(account.inv.length, DEVICES + 1);
  }
}
console.log('every account exact');
for (const target of targets) target.agent.destroy();
await Promise.all(servers.map((server) => server.stop()));
postgres?.stop();
fs.rmSync(work, { recursive: true, force: true });
