// Several platform-server processes over one PostgreSQL database, as behind a reverse proxy:
// devices of several players sync through any of them in any order, with retries after lost
// answers and spends, and every account ends exact; a process killed in the middle of a sync
// leaves nothing half done, and the device's retry through another process lands once.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { makeCerts, scratchPostgres, sleep, startServer, tempDir } from './support.mjs';

const work = tempDir('platform-server-cluster-test');
const certs = makeCerts(path.join(work, 'certs'));
const ca = fs.readFileSync(certs.ca);
let postgres;
const servers = [];

before(() => {
  postgres = scratchPostgres();
});

after(async () => {
  await Promise.all(servers.map((server) => server.stop()));
  postgres?.stop();
  fs.rmSync(work, { recursive: true, force: true });
});

async function startOne(database, name) {
  const root = path.join(work, name);
  fs.mkdirSync(root, { recursive: true });
  const server = await startServer({ certs, root, helloLog: path.join(root, 'hello.log'), database });
  servers.push(server);
  return server;
}

// One sync through `server`; resolves with {status, body} or rejects when the connection drops.
// `sent` is called once the whole request has left.
function post(server, doc, sent = () => {}) {
  const { hostname, port } = new URL(server.url);
  const text = JSON.stringify(doc);
  return new Promise((resolve, reject) => {
    const req = https.request({
      hostname, port, path: '/api/sync', method: 'POST', ca, agent: false,
      headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) },
    }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString() }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.on('finish', sent);
    req.end(text);
  });
}

async function sync(server, doc) {
  const answer = await post(server, doc);
  assert.equal(answer.status, 200, answer.body);
  return JSON.parse(answer.body);
}

// A generator with a fixed seed, so a failing order can be run again.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const alphabet = '0123456789abcdefghjkmnpqrstvwxyz';
const playerOf = (p) => `ok_gr1dcase${alphabet[p]}${'0'.repeat(11)}`;
const dayOf = (n) => new Date(Date.UTC(2025, 0, 1) + n * 86400000).toISOString().slice(0, 10);
const peekBody = (player) => ({
  game: 'gridlark', delta: 0, seq: 1, inv: [], seasons: {},
  daily: { last: '', step: 0, total: 0 }, join: true, player, device: 'peek00000000',
});

test('twelve devices syncing through three servers leave every account exact', async () => {
  const database = postgres.createDatabase();
  const three = [];
  for (let i = 0; i < 3; i += 1) three.push(await startOne(database, `three-${i}`));
  const seed = Number(process.env.CLUSTER_SEED ?? Date.now() % 100000);
  const rand = random(seed);
  const pick = () => three[Math.floor(rand() * three.length)];
  const PLAYERS = 3;
  const DEVICES = 4;  // per player
  const SYNCS = 8;
  // What each account must hold at the end, built from what the server accepted.
  const expected = Array.from({ length: PLAYERS }, () => ({
    gems: 0, looks: new Set(), pts: 0, free: new Set(), prem: new Set(), daily: null,
  }));

  async function device(p, d) {
    const want = expected[p];
    const deviceId = `clus${p}dev${String(d).padStart(4, '0')}`;
    for (let seq = 1; seq <= SYNCS; seq += 1) {
      await sleep(Math.floor(rand() * 15));
      // Earnings first, then now and then a small spend: the balance never reaches 0, so
      // the account is exactly the sum of what it took.
      let delta = seq === 1 ? 50 : (rand() < 0.3 ? -Math.floor(rand() * 5) - 1 : Math.floor(rand() * 10));
      const n = (p * DEVICES + d) * SYNCS + seq;
      const doc = {
        game: 'gridlark', delta, seq, inv: [`look-${p}-${d}-${seq}`], player: playerOf(p),
        device: deviceId, join: false,
        seasons: { 'winter-2026': { pts: n, free: [seq % 10], prem: seq % 3 === 0 ? [d] : [] } },
        daily: { last: dayOf(n), step: seq % 7, total: n },
      };
      await sync(pick(), doc);
      // A lost answer: the device sends the same seq again through some server, with what
      // it earned meanwhile added; only the last change for a seq counts.
      while (rand() < 0.3) {
        delta += Math.floor(rand() * 3);
        doc.delta = delta;
        await sync(pick(), doc);
      }
      want.gems += delta;
      want.looks.add(`look-${p}-${d}-${seq}`);
      want.pts = Math.max(want.pts, n);
      want.free.add(seq % 10);
      if (seq % 3 === 0) want.prem.add(d);
      if (!want.daily || want.daily.last < doc.daily.last) want.daily = doc.daily;
    }
  }

  const runs = [];
  for (let p = 0; p < PLAYERS; p += 1) {
    for (let d = 0; d < DEVICES; d += 1) runs.push(device(p, d));
  }
  await Promise.all(runs);

  for (let p = 0; p < PLAYERS; p += 1) {
    const answers = [];
    for (const server of three) answers.push(await sync(server, peekBody(playerOf(p))));
    assert.deepEqual(answers[1], answers[0], 'every server gives the same account');
    assert.deepEqual(answers[2], answers[0], 'every server gives the same account');
    const account = answers[0];
    const want = expected[p];
    assert.equal(account.gems, want.gems, `player ${p} gems (seed ${seed})`);
    assert.equal(account.inv.length, want.looks.size, `player ${p}: each look once`);
    assert.deepEqual(new Set(account.inv), want.looks);
    const season = account.seasons['winter-2026'];
    assert.equal(season.pts, want.pts);
    assert.deepEqual(new Set(season.free), want.free);
    assert.equal(season.free.length, want.free.size);
    assert.deepEqual(new Set(season.prem), want.prem);
    assert.deepEqual(account.daily, want.daily, 'the latest gift day wins');
  }
});

test('a server killed in the middle of a sync: the retry through another lands once', async () => {
  const database = postgres.createDatabase();
  const survivor = await startOne(database, 'survivor');
  const player = playerOf(20);
  const device = 'killdevice01';
  const body = (seq, delta) => ({
    game: 'gridlark', delta, seq, inv: [`kill-look-${seq}`], seasons: {},
    daily: { last: '', step: 0, total: 0 }, join: false, player, device,
  });
  let gems = (await sync(survivor, body(1, 100))).gems;
  assert.equal(gems, 100);
  const outcomes = [];
  // Each round kills a fresh server a moment after the request has left, at a different
  // point of its work: before, during or after the transaction.
  const delays = [0, 1, 3, 8, 15, 30];  // ms after the request has left
  for (const [round, delay] of delays.entries()) {
    const seq = round + 2;
    const victim = await startOne(database, `victim-${round}`);
    const attempt = post(victim, body(seq, 7), () => {
      setTimeout(() => { victim.kill(); }, delay);
    });
    const answer = await attempt.then((a) => `answered ${a.status}`, () => 'no answer');
    await victim.kill();
    // What the killed server left: all of the sync or nothing (a peek of its own device).
    const left = (await sync(survivor, peekBody(player))).gems;
    assert.ok(left === gems || left === gems + 7, `round ${round}: ${left} is half a sync`);
    outcomes.push(`${answer}, ${left === gems ? 'nothing stored' : 'stored'}`);
    // The device saw no answer (or did, too late to keep it): it sends the same seq again.
    const retried = await sync(survivor, body(seq, 7));
    gems += 7;
    assert.equal(retried.gems, gems, `round ${round} (${outcomes.at(-1)}): the change landed once`);
    assert.equal(retried.inv.filter((look) => look === `kill-look-${seq}`).length, 1);
  }
  const account = await sync(survivor, peekBody(player));
  assert.equal(account.gems, 100 + delays.length * 7);
  console.log(`kill rounds: ${outcomes.join(', ')}`);
});

test('a database the server cannot open stops it, with no password in what it prints', async () => {
  const root = path.join(work, 'unreachable');
  fs.mkdirSync(root, { recursive: true });
  const { port } = postgres;
  const addresses = [
    // The scratch server trusts every login, so only a database that is not there fails.
    `postgresql://gridlark:s3cret-pw@127.0.0.1:${port}/no_such_database`,
    `host=127.0.0.1 port=${port} user=gridlark password=s3cret-pw dbname=no_such_database`,
  ];
  for (const database of addresses) {
    const failed = await startServer({ certs, root, helloLog: path.join(root, 'hello.log'), database })
      .then(() => null, (error) => error.message);
    assert.ok(failed, 'the server did not start');
    assert.match(failed, /exited 1: .*"event":"cannot start","reason":"cannot open the accounts database/);
    assert.match(failed, /no_such_database/, 'the message says which database');
    assert.doesNotMatch(failed, /s3cret/);
  }
});
