// Sync requests per second the platform test server sustains, with every answer checked:
// ACCOUNTS accounts, DEVICES devices each, every device sending SYNCS syncs in a row, all
// devices at once over CLIENTS kept-alive connections. Prints the figures; asserts only that
// every account ends exact. Not run by ctest.
//
//   node tests/server/sync_load.mjs [--accounts 8] [--devices 4] [--syncs 50] [--clients 8]
import assert from 'node:assert/strict';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { makeCerts, startServer, tempDir } from './support.mjs';

const { values } = parseArgs({
  options: {
    accounts: { type: 'string', default: '8' },
    devices: { type: 'string', default: '4' },
    syncs: { type: 'string', default: '50' },
    clients: { type: 'string', default: '8' },
  },
});
const ACCOUNTS = Number(values.accounts);
const DEVICES = Number(values.devices);
const SYNCS = Number(values.syncs);
const CLIENTS = Number(values.clients);

const work = tempDir('sync-load');
const root = path.join(work, 'root');
fs.mkdirSync(root);
const certs = makeCerts(path.join(work, 'certs'));
const server = await startServer({ certs, root, helloLog: path.join(work, 'hello.log') });
const { hostname, port } = new URL(server.url);
const agent = new https.Agent({ keepAlive: true, maxSockets: CLIENTS, ca: fs.readFileSync(certs.ca) });

function post(doc) {
  const text = JSON.stringify(doc);
  return new Promise((resolve, reject) => {
    const req = https.request({
      hostname, port, path: '/api/sync', method: 'POST', agent,
      headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) },
    }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end(text);
  });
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

const started = process.hrtime.bigint();
const runs = [];
for (let a = 0; a < ACCOUNTS; a += 1) {
  for (let d = 0; d < DEVICES; d += 1) runs.push(device(a, d));
}
await Promise.all(runs);
const seconds = Number(process.hrtime.bigint() - started) / 1e9;

for (let a = 0; a < ACCOUNTS; a += 1) {
  const answer = await post({
    game: 'gridlark', delta: 0, seq: 1, inv: [], seasons: {}, daily: { last: '', step: 0, total: 0 },
    join: true, player: playerOf(a), device: 'check0000000',
  });
  const account = JSON.parse(answer.body);
  assert.equal(account.gems, 3 * DEVICES * SYNCS, `account ${a}`);
  assert.equal(account.inv.length, DEVICES + 1);
}

const requests = ACCOUNTS * DEVICES * SYNCS;
console.log(`${requests} syncs (${ACCOUNTS} accounts x ${DEVICES} devices x ${SYNCS}), `
  + `${CLIENTS} connections: ${seconds.toFixed(2)} s, ${(requests / seconds).toFixed(0)} syncs/s, `
  + 'every account exact');
agent.destroy();
await server.stop();
fs.rmSync(work, { recursive: true, force: true });
