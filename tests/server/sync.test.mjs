// The key sync service of the platform test server, over HTTPS: accounts created and merged,
// every change taken once under retries, lost answers and concurrent devices, bad input
// refused with nothing stored, and no player id in the server's log or output.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  makeCerts, openStream, readJsonLines, request, scratchPostgres, startServer, tempDir, waitFor,
} from './support.mjs';

const work = tempDir('platform-server-sync-test');
const root = path.join(work, 'root');
const helloLog = path.join(work, 'hello.log');
const requestLog = path.join(work, 'requests.log');
fs.mkdirSync(root);
const certs = makeCerts(path.join(work, 'certs'));

let server;
let serverOutput = '';  // what earlier runs of the server printed

// Player ids of both accepted forms; each test uses ids of its own.
let counter = 0;
function newPlayer(older = false) {
  counter += 1;
  const tail = String(counter).padStart(4, '0');
  return older ? `op_oldformabcdefghijklm${tail}` : `ok_syncpvayer0000abcd${tail.slice(2)}`;
}
const DEVICE_A = 'devicea00001';
const DEVICE_B = 'deviceb00002';

// `attempt` and `given` are sent only when given, as the pages before them did not send them.
function body({ player, device = DEVICE_A, delta = 0, seq = 1, join = false, inv = [],
  seasons = {}, daily = { last: '', step: 0, total: 0 }, game = 'gridlark', attempt, given }) {
  const doc = { game, delta, seq, inv, seasons, daily, join, player, device };
  if (attempt !== undefined) doc.attempt = attempt;
  if (given !== undefined) doc.given = given;
  return doc;
}

function post(doc, headers = { 'Content-Type': 'application/json' }, to = server) {
  const text = typeof doc === 'string' || Buffer.isBuffer(doc) ? doc : JSON.stringify(doc);
  return request(to.url, '/api/sync', { ca: certs.ca, method: 'POST', headers, body: text });
}

async function sync(doc, to = server) {
  const answer = await post(doc, undefined, to);
  assert.equal(answer.status, 200, answer.body.toString());
  assert.match(answer.headers['content-type'], /^application\/json/);
  assert.equal(answer.headers['access-control-allow-origin'], '*', 'the page may read it');
  return JSON.parse(answer.body.toString());
}

// The account as it stands, read by a device of its own that sends no change.
const peek = (player, to = server) => sync(body({ player, device: 'peek00000000' }), to);

before(async () => {
  server = await startServer({ certs, root, helloLog, requestLog });
});

after(async () => {
  if (server) assert.deepEqual(await server.stop(), { code: 0, signal: null });
  fs.rmSync(work, { recursive: true, force: true });
});

test('a first sync creates the account; a join of an unknown id is not found', async () => {
  const player = newPlayer();
  const refused = await post(body({ player, delta: 30, join: true }));
  assert.equal(refused.status, 404);
  assert.equal(refused.headers['access-control-allow-origin'], '*');
  assert.equal((await post(body({ player, delta: 30, join: true }))).status, 404,
    'the refused join created nothing');

  const first = await sync(body({
    player, delta: 30, inv: ['aurora'],
    seasons: { 'winter-2026': { pts: 120, free: [0], prem: [] } },
    daily: { last: '2025-12-24', step: 2, total: 2 },
  }));
  assert.deepEqual(first, {
    gems: 30, inv: ['aurora'],
    seasons: { 'winter-2026': { pts: 120, free: [0], prem: [] } },
    daily: { last: '2025-12-24', step: 2, total: 2 },
  });
  // Another device joins with its own things: the account takes them all.
  const joined = await sync(body({
    player, device: DEVICE_B, delta: 25, join: true, inv: ['candy', 'aurora'],
    seasons: { 'winter-2026': { pts: 80, free: [1], prem: [1] }, 'eid-2026': { pts: 5 } },
    daily: { last: '2025-12-24', step: 5, total: 9 },
  }));
  assert.deepEqual(joined, {
    gems: 55, inv: ['aurora', 'candy'],
    seasons: {
      'winter-2026': { pts: 120, free: [0, 1], prem: [1] },
      'eid-2026': { pts: 5, free: [], prem: [] },
    },
    daily: { last: '2025-12-24', step: 2, total: 2 },
  });
});

test('the older id form is an account of its own', async () => {
  const player = newPlayer(true);
  assert.equal((await sync(body({ player, delta: 9 }))).gems, 9);
  assert.equal((await peek(player)).gems, 9);
});

test('a repeated seq takes its change once; a lower one is refused', async () => {
  const player = newPlayer();
  const first = await sync(body({ player, delta: 100, seq: 1 }));
  // The answer was lost; the page sends the same request again.
  assert.deepEqual(await sync(body({ player, delta: 100, seq: 1 })), first);
  assert.equal((await sync(body({ player, delta: 20, seq: 2 }))).gems, 120);
  // Lost again, and the player earned 5 more gems before the retry went out.
  assert.equal((await sync(body({ player, delta: 25, seq: 2 }))).gems, 125);
  assert.equal((await sync(body({ player, delta: -10, seq: 3 }))).gems, 115);

  const late = await post(body({ player, delta: 25, seq: 2, inv: ['late-look'] }));
  assert.equal(late.status, 409);
  const after = await peek(player);
  assert.equal(after.gems, 115);
  assert.deepEqual(after.inv, [], 'the refused request stored nothing');
});

test('a replayed seq 1 is refused with the last seq; a join never touches another account', async () => {
  const player = newPlayer();
  const intruder = newPlayer();
  await sync(body({ player, delta: 10, seq: 1 }));
  await sync(body({ player, delta: 2, seq: 2 }));
  await sync(body({ player, delta: 2, seq: 3 }));
  const replay = await post(body({ player, delta: 10, seq: 1 }));
  assert.equal(replay.status, 409);
  assert.deepEqual(JSON.parse(replay.body.toString()), { seq: 3 });
  assert.equal((await peek(player)).gems, 14, 'the replay took nothing');

  // Someone who read DEVICE_A in a log joins their own key with it.
  await sync(body({ player: intruder, device: DEVICE_B }));
  await sync(body({ player: intruder, device: DEVICE_A, join: true, delta: 1 }));
  assert.equal((await sync(body({ player, delta: 2, seq: 3 }))).gems, 14,
    'the retry of seq 3 is still a retry');
});

test('what one request may carry is bounded, and an account stays within it', async () => {
  const player = newPlayer();
  assert.equal((await post(body({ player, delta: 1_000_000_000 }))).status, 400);
  const seasons = (prefix, year) => Object.fromEntries(Array.from({ length: 200 },
    (_, i) => [`${prefix}${i}-${year}`, { pts: 1, free: [0], prem: [] }]));
  await sync(body({ player, seasons: seasons('a', 2025) }));
  const answer = await sync(body({ player, device: DEVICE_B, seasons: seasons('b', 2026) }));
  assert.equal(Object.keys(answer.seasons).length, 200);
  assert.ok(Object.keys(answer.seasons).every((key) => key.startsWith('b')));
  // The account's answer goes back whole as the next request.
  assert.equal((await post(body({ player, seq: 2, seasons: answer.seasons }))).status, 200);
});

test('an answer lost after the change was stored: the retry changes nothing more', async () => {
  const player = newPlayer();
  await sync(body({ player, delta: 40, seq: 1 }));
  const delivery = path.join(root, 'sync.delivery');
  fs.writeFileSync(delivery, 'hang');
  const doc = body({ player, delta: 15, seq: 2 });
  let hung;
  try {
    hung = openStream(server.url, '/api/sync', {
      ca: certs.ca, method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(doc),
    });
    const logged = await waitFor(() => readJsonLines(requestLog)
      .some((entry) => entry.path === '/api/sync' && entry.delivery === 'hang'), 10000);
    assert.ok(logged, 'the server took the request');
    assert.equal(hung.seen.status, null, 'no answer came back');
  } finally {
    hung?.close();
    fs.rmSync(delivery);
  }
  assert.equal((await sync(doc)).gems, 55);
  assert.equal((await peek(player)).gems, 55);
});

test('a status file answers in place of the service, storing nothing', async () => {
  const player = newPlayer();
  const status = path.join(root, 'sync.status');
  fs.writeFileSync(status, '503');
  try {
    assert.equal((await post(body({ player, delta: 5 }))).status, 503);
  } finally {
    fs.rmSync(status);
  }
  assert.equal((await post(body({ player, delta: 1, join: true }))).status, 404,
    'the account was never created');
});

test('many devices syncing one account at the same moment all land', async () => {
  const player = newPlayer();
  await sync(body({ player, delta: 0 }));
  const devices = Array.from({ length: 12 }, (_, i) => `burst${String(i).padStart(7, '0')}`);
  // Each device sends three syncs in a row; all devices at once.
  const answers = await Promise.all(devices.map(async (device, i) => {
    const statuses = [];
    for (let seq = 1; seq <= 3; seq += 1) {
      const answer = await post(body({ player, device, seq, delta: i + 1, inv: [`look-${i}`] }));
      statuses.push(answer.status);
    }
    return statuses;
  }));
  assert.deepEqual(answers.flat(), new Array(devices.length * 3).fill(200));
  const account = await peek(player);
  // Each device gave (i + 1) three times.
  assert.equal(account.gems, 3 * devices.reduce((sum, _, i) => sum + i + 1, 0));
  assert.equal(account.inv.length, devices.length);
});

describe('bad input', () => {
  const player = newPlayer();
  const good = () => body({ player, delta: 7, seq: 2, inv: ['aurora'] });
  const withField = (field, value) => JSON.stringify({ ...good(), [field]: value });
  const withoutField = (field) => {
    const doc = good();
    delete doc[field];
    return JSON.stringify(doc);
  };
  const cases = [
    ['not JSON', 'player=ok&delta=5', 400],
    ['an empty body', '', 400],
    ['a JSON list', '[]', 400],
    ['JSON cut short', JSON.stringify(good()).slice(0, 50), 400],
    ['nested far too deep', `${'['.repeat(5000)}${']'.repeat(5000)}`, 400],
    ['delta as text', withField('delta', '7'), 400],
    ['delta a fraction', withField('delta', 7.5), 400],
    ['seq as text', withField('seq', '2'), 400],
    ['seq zero', withField('seq', 0), 400],
    ['inv an object', withField('inv', { aurora: true }), 400],
    ['inv holding a number', withField('inv', [1]), 400],
    ['seasons a list', withField('seasons', []), 400],
    ['season points as text', withField('seasons', { 'winter-2026': { pts: '9' } }), 400],
    ['a tier outside 0 to 9', withField('seasons', { 'winter-2026': { free: [10] } }), 400],
    ['daily as text', withField('daily', '2026-12-24'), 400],
    ['join as text', withField('join', 'false'), 400],
    ['missing player', withoutField('player'), 400],
    ['missing device', withoutField('device'), 400],
    ['a player id of neither form', withField('player', 'ok_short'), 400],
    ['a player id with a letter outside the alphabet', withField('player', `${player.slice(0, -1)}u`), 400],
    ['a player id in display form', withField('player', 'ORL-SYNCP-VAYER-0000A-BCD01'), 400],
    ['a player id with SQL in it', withField('player', "ok_'; DROP TABLE accounts;--"), 400],
    ['a device id of 11 characters', withField('device', 'devicea0000'), 400],
    ['a device id in capitals', withField('device', 'DEVICEA00001'), 400],
    ['attempt zero', withField('attempt', 0), 400],
    ['attempt as text', withField('attempt', '2'), 400],
    ['given a fraction', withField('given', 5.5), 400],
    ['given past what a device can have given', withField('given', 1e15 + 1), 400],
    ['given null', withField('given', null), 400],
    ['a body over the limit', JSON.stringify({ ...good(), pad: 'x'.repeat(400 * 1024) }), 413],
    ['a body over the server limit', Buffer.alloc(2 * 1024 * 1024, 0x20), 413],
  ];

  before(async () => {
    await sync(body({ player, delta: 50, seq: 1 }));
  });

  for (const [name, text, status] of cases) {
    test(`${name}: ${status}, nothing stored`, async () => {
      const answer = await post(text);
      assert.equal(answer.status, status);
      assert.ok(!answer.body.toString().includes(player), 'the answer does not echo the id');
      assert.deepEqual(await peek(player), {
        gems: 50, inv: [], seasons: {}, daily: { last: '', step: 0, total: 0 },
      });
    });
  }

  test('after all of it the device syncs as before', async () => {
    assert.equal((await sync(good())).gems, 57);
  });
});

test('accounts and device counts survive a restart', async () => {
  const player = newPlayer();
  await sync(body({ player, delta: 12, seq: 4, inv: ['ember'] }));
  serverOutput += server.output();
  assert.deepEqual(await server.stop(), { code: 0, signal: null });
  server = await startServer({ certs, root, helloLog, requestLog });
  assert.equal((await post(body({ player, delta: 1, seq: 3 }))).status, 409);
  const account = await sync(body({ player, delta: 12, seq: 4 }));
  assert.equal(account.gems, 12);
  assert.deepEqual(account.inv, ['ember']);
});

test('the database cannot be downloaded', async () => {
  for (const target of ['/files/accounts', '/files/sync.sqlite', '/files/accounts/sync.sqlite',
    '/files/accounts%2Fsync.sqlite']) {
    const answer = await request(server.url, target, { ca: certs.ca });
    assert.equal(answer.status, 404, target);
  }
});

test('the log tags accounts without showing any player id', async () => {
  const player = newPlayer();
  await sync(body({ player, delta: 1, seq: 1 }));
  await sync(body({ player, delta: 1, seq: 2 }));
  assert.equal((await post(body({ player, delta: 1, seq: 1, device: DEVICE_B, join: true })))
    .status, 200);
  const records = readJsonLines(requestLog).filter((entry) => entry.path === '/api/sync');
  const mine = records.slice(-3);
  assert.deepEqual(mine.map((entry) => entry.sync), ['merged', 'merged', 'merged']);
  assert.equal(new Set(mine.map((entry) => entry.account)).size, 1, 'one tag per account');
  assert.match(mine[0].account, /^[0-9a-f]{12}$/);
  assert.equal(new Set(mine.map((entry) => entry.device)).size, 2, 'one tag per device');
  assert.match(mine[0].device, /^[0-9a-f]{12}$/);
  const logText = fs.readFileSync(requestLog, 'utf8') + fs.readFileSync(helloLog, 'utf8');
  assert.ok(!/o[kp]_[0-9a-z]/.test(logText), 'no player id in the logs');
  assert.ok(!logText.includes(DEVICE_A) && !logText.includes(DEVICE_B), 'no device id either');
  assert.ok(!/o[kp]_[0-9a-z]/.test(serverOutput + server.output()), 'no player id in the output');
});

test('the page may send its sync cross-origin', async () => {
  const preflight = await request(server.url, '/api/sync', { ca: certs.ca, method: 'OPTIONS' });
  assert.equal(preflight.status, 204);
  assert.match(preflight.headers['access-control-allow-methods'], /POST/);
  assert.match(preflight.headers['access-control-allow-headers'], /Content-Type/);
  assert.equal((await request(server.url, '/api/sync', { ca: certs.ca })).status, 405);
});

// Both stores keep the same rules. Each runs its own server: the SQLite file under a root of
// its own, or a database of the scratch PostgreSQL server, with a backup and a restore as the
// README says (a stopped server's file copied; pg_dump and pg_restore into an empty database).
function sqliteStore() {
  const root = path.join(work, 'sqlite-store');
  const file = path.join(root, 'accounts', 'sync.sqlite');
  const saved = path.join(work, 'sqlite-backup');
  fs.mkdirSync(root);
  const files = ['', '-wal', '-shm'];
  const store = {
    name: 'SQLite',
    async start() {
      store.server = await startServer({ certs, root, helloLog: path.join(root, 'hello.log') });
    },
    async backup() {
      await store.server.stop();
      fs.mkdirSync(saved);
      for (const suffix of files) {
        if (fs.existsSync(file + suffix)) fs.copyFileSync(file + suffix, path.join(saved, suffix || 'db'));
      }
      await store.start();
    },
    async restore() {
      await store.server.stop();
      for (const suffix of files) {
        fs.rmSync(file + suffix, { force: true });
        const copy = path.join(saved, suffix || 'db');
        if (fs.existsSync(copy)) fs.copyFileSync(copy, file + suffix);
      }
      await store.start();
    },
  };
  return store;
}

function postgresStore(postgres) {
  const root = path.join(work, 'postgres-store');
  const dump = path.join(work, 'postgres-backup.dump');
  fs.mkdirSync(root);
  let database = postgres.createDatabase();
  const store = {
    name: 'PostgreSQL',
    async start() {
      store.server = await startServer({
        certs, root, helloLog: path.join(root, 'hello.log'), database,
      });
    },
    async backup() {
      execFileSync('pg_dump', ['--format=custom', `--file=${dump}`, `--dbname=${database}`],
        { stdio: 'pipe' });
    },
    async restore() {
      await store.server.stop();
      database = postgres.createDatabase();
      execFileSync('pg_restore', [`--dbname=${database}`, dump], { stdio: 'pipe' });
      await store.start();
    },
  };
  return store;
}

// Steps of one device's syncs: the balance each answer gives, or the refusal's body.
const ATTEMPT_CASES = [
  {
    name: 'a first attempt held up until after its retry was answered changes nothing',
    steps: [
      { seq: 1, delta: 10, attempt: 1, gems: 10 },
      // seq 2 (+5) is sent and held up in the network; its retry, with the change grown to +8
      // meanwhile, is answered; then the first arrives.
      { seq: 2, delta: 8, attempt: 2, gems: 18 },
      { seq: 2, delta: 5, attempt: 1, refused: { seq: 2, attempt: 2 } },
      { seq: 3, delta: 1, attempt: 3, gems: 19 },
    ],
  },
  {
    name: 'one attempt arriving twice is taken once',
    steps: [
      { seq: 1, delta: 10, attempt: 4, gems: 10 },
      { seq: 1, delta: 10, attempt: 4, gems: 10 },
    ],
  },
  {
    name: 'a retry numbered after an unnumbered request is a retry',
    steps: [
      { seq: 1, delta: 10, gems: 10 },
      { seq: 1, delta: 12, attempt: 1, gems: 12 },
    ],
  },
  {
    name: 'requests of older pages, without attempts, count in the order they arrive as before',
    steps: [
      { seq: 1, delta: 10, gems: 10 },
      { seq: 2, delta: 8, gems: 18 },
      { seq: 2, delta: 5, gems: 15 },
      { seq: 3, delta: 0, gems: 15 },
    ],
  },
];

for (const makeStore of [sqliteStore, postgresStore]) {
  describe(`on ${makeStore === sqliteStore ? 'SQLite' : 'PostgreSQL'}`, () => {
    let postgres;
    let store;
    before(async () => {
      if (makeStore === postgresStore) postgres = scratchPostgres();
      store = makeStore(postgres);
      await store.start();
    });
    after(async () => {
      await store?.server?.stop();
      postgres?.stop();
    });

    for (const { name, steps } of ATTEMPT_CASES) {
      test(name, async () => {
        const player = newPlayer();
        let gems = 0;
        for (const [i, { seq, delta, attempt, gems: expected, refused }] of steps.entries()) {
          const what = `step ${i + 1}`;
          const answer = await post(body({ player, seq, delta, attempt }), undefined, store.server);
          if (refused) {
            assert.equal(answer.status, 409, what);
            assert.deepEqual(JSON.parse(answer.body.toString()), refused, what);
            assert.equal((await peek(player, store.server)).gems, gems, `${what}: nothing changed`);
          } else {
            assert.equal(answer.status, 200, `${what}: ${answer.body}`);
            const account = JSON.parse(answer.body.toString());
            assert.equal(account.gems, expected, what);
            assert.equal('given' in account, attempt !== undefined,
              `${what}: the sum given goes to pages that number their attempts`);
            gems = expected;
          }
        }
      });
    }

    test('after a restore each device puts back what it gave since the backup', async () => {
      const player = newPlayer();
      // A device as the page runs it: every request carries the sum its last answer named.
      const device = (id) => {
        let seq = 0;
        let given;
        return async (delta) => {
          seq += 1;
          const account = await sync(body({ player, device: id, seq, delta, attempt: seq, given }),
            store.server);
          assert.equal(typeof account.given, 'number');
          ({ given } = account);
          return account.gems;
        };
      };
      const a = device(DEVICE_A);
      const b = device(DEVICE_B);
      await a(100);
      assert.equal(await a(20), 120);
      await store.backup();
      await a(30);
      assert.equal(await a(7), 157);
      assert.equal(await b(50), 207, 'a device the backup does not know');
      await store.restore();
      assert.equal((await peek(player, store.server)).gems, 120, 'the account as backed up');
      assert.equal(await a(1), 158, 'A put back its 37 since the backup, and its change');
      assert.equal(await b(0), 208, 'B put back its 50');
      assert.equal(await a(2), 210, 'from then on each sync moves by its own change');
      assert.equal(await b(-8), 202);
    });

    test('what a gap puts back is at most what one request may change', async () => {
      const player = newPlayer();
      const first = await sync(body({ player, seq: 1, delta: 10, attempt: 1 }), store.server);
      assert.equal(first.given, 10);
      const claimed = await sync(body({ player, seq: 3, delta: 1, attempt: 2, given: 5_000_000 }),
        store.server);
      assert.equal(claimed.gems, 10 + 1_000_000 + 1);
      // No gap: the sum the device names is not looked at.
      const next = await sync(body({ player, seq: 4, delta: 1, attempt: 3, given: 9_000_000 }),
        store.server);
      assert.equal(next.gems, claimed.gems + 1);
    });
  });
}
