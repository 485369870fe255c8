// The platform test server on its own: health, usage reports, the season
// file, release documents and downloads, refused paths, status overrides and
// TLS.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  makeCerts, makeRelease, openStream, readJsonLines, request, serverExe, sleep, startServer,
  tempDir, waitFor,
} from './support.mjs';

const work = tempDir('platform-server-test');
const root = path.join(work, 'root');
const helloLog = path.join(work, 'hello.log');
const requestLog = path.join(work, 'requests.log');
fs.mkdirSync(root);
const certs = makeCerts(path.join(work, 'certs'));
const artifactBytes = Buffer.from([0x7f, 0x45, 0x4c, 0x46, 0x00, 0xff, 0x0a, 0x0d, 0x80]);
const artifact = path.join(work, 'gridlark-0.2.5');
fs.writeFileSync(artifact, artifactBytes);
fs.writeFileSync(path.join(work, 'secret.json'), 'outside the folder');
fs.symlinkSync(path.join(work, 'secret.json'), path.join(root, 'link.json'));

let server;
let pubkey;
const get = (target, options = {}) => request(server.url, target, { ca: certs.ca, ...options });

before(async () => {
  server = await startServer({ certs, root, helloLog, requestLog });
  pubkey = makeRelease(artifact, '0.2.5', root, server.url);
});

after(async () => {
  if (server) assert.deepEqual(await server.stop(), { code: 0, signal: null });
  fs.rmSync(work, { recursive: true, force: true });
});

test('health answers ok over TLS the test authority vouches for', async () => {
  const health = await get('/health');
  assert.equal(health.status, 200);
  assert.equal(health.body.toString(), 'ok');
  // Without the test authority the certificate is not trusted.
  await assert.rejects(request(server.url, '/health'), /self[- ]signed|unable to (get|verify)/i);
});

test('each usage report is recorded once, in order, as sent', async () => {
  const reports = ['{"g":"gridlark","p":"linux","n":1}', '{"g":"gridlark","p":"linux","n":0}'];
  for (const body of reports) {
    const answer = await get('/api/hello', {
      method: 'POST', headers: { 'Content-Type': 'text/plain' }, body,
    });
    assert.equal(answer.status, 204);
    assert.equal(answer.headers['access-control-allow-origin'], '*');
  }
  assert.deepEqual(readJsonLines(helloLog), reports.map((body) => ({
    method: 'POST', path: '/api/hello', content_type: 'text/plain', body,
  })));
  const preflight = await get('/api/hello', { method: 'OPTIONS' });
  assert.equal(preflight.status, 204);
  assert.match(preflight.headers['access-control-allow-methods'], /POST/);
  assert.equal((await get('/api/hello')).status, 405);
});

test('the season file comes from the folder, fresh on every request', async () => {
  const seasons = path.join(root, 'seasons.json');
  assert.equal((await get('/seasons.json')).status, 404);
  const first = '{"v":1,"updated":"2026-01-01","seasons":[]}';
  fs.writeFileSync(seasons, first);
  const answer = await get('/seasons.json');
  assert.equal(answer.status, 200);
  assert.equal(answer.body.toString(), first);
  assert.equal(answer.headers['content-type'], 'application/json');
  assert.equal(answer.headers['cache-control'], 'no-store');
  assert.equal(answer.headers['access-control-allow-origin'], '*', 'the page may read it');
  // A new file in the folder is what the next request gets.
  const second = '{"v":1,"updated":"2026-02-01","seasons":[]}';
  fs.writeFileSync(seasons, second);
  assert.equal((await get('/seasons.json')).body.toString(), second);
  fs.rmSync(seasons);
});

describe('releases', () => {
  test('the document offers the signed artifact, which downloads byte for byte', async () => {
    const answer = await get('/updates/gridlark/linux.json');
    assert.equal(answer.status, 200);
    assert.equal(answer.headers['content-type'], 'application/json');
    const document = JSON.parse(answer.body.toString());
    assert.equal(document.version, '0.2.5');
    assert.ok(!Number.isNaN(Date.parse(document.pub_date)), document.pub_date);
    assert.deepEqual(Object.keys(document.platforms), ['linux-x86_64-bin']);
    const entry = document.platforms['linux-x86_64-bin'];
    assert.equal(entry.url, `${server.url}/files/gridlark-0.2.5`);

    const download = await get(new URL(entry.url).pathname);
    assert.equal(download.status, 200);
    assert.equal(download.headers['content-type'], 'application/octet-stream');
    assert.deepEqual(download.body, artifactBytes);

    // The signature is the whole signature file, and verifies against the printed key.
    const signatureText = Buffer.from(entry.signature, 'base64').toString();
    assert.match(signatureText, /^untrusted comment: .*\n.*\ntrusted comment: version:0\.2\.5\n/);
    const check = path.join(work, 'check');
    fs.mkdirSync(check, { recursive: true });
    fs.writeFileSync(path.join(check, 'file'), download.body);
    fs.writeFileSync(path.join(check, 'file.minisig'), signatureText);
    assert.equal(pubkey, fs.readFileSync(path.join(root, 'pubkey.txt'), 'utf8'));
    assert.match(pubkey, /^RW[A-Za-z0-9+/]{54}$/);
    execFileSync('minisign', ['-V', '-q', '-P', pubkey, '-m', path.join(check, 'file')]);
  });

  test('nothing but the published layout is served', async () => {
    // Files of the folder that are not published: the key pair, the public key line, a log,
    // a document and a download of the flat layout older servers served.
    fs.writeFileSync(path.join(root, 'requests.log'), '{"method":"GET"}\n');
    fs.copyFileSync(path.join(root, 'updates/gridlark/linux.json'), path.join(root, 'linux.json'));
    fs.copyFileSync(artifact, path.join(root, 'gridlark-0.2.4'));
    fs.symlinkSync(path.join(work, 'secret.json'), path.join(root, 'files', 'link.json'));
    const refused = [
      '/files/../secret.json', '/files/%2e%2e/secret.json', '/files/..%2fsecret.json',
      '/files/keys/minisign.key', '/files/keys', '/files/link.json', '/files/.', '/files/',
      '/files/nothing', '/updates/gridlark/../linux.json', '/updates/gridlark/%2e%2e%2flinux.json',
      '/updates/gridlark/gridlark-0.2.5', '/updates/gridlark/linux', '/updates/other/linux.json',
      '/updates/gridlark/keys/minisign.pub', '/unknown', '/',
      '/files/requests.log', '/files/pubkey.txt', '/files/linux.json', '/files/gridlark-0.2.4',
      '/files/minisign.key', '/updates/gridlark/pubkey.txt', '/updates/linux.json',
      '/files/updates', '/files/files', '/requests.log', '/pubkey.txt',
    ];
    for (const target of refused) {
      const answer = await get(target);
      assert.equal(answer.status, 404, target);
      assert.ok(!answer.body.toString().includes('outside'), target);
      assert.ok(!answer.body.toString().includes('secret key'), target);
    }
  });

  test('a status file answers in place of the document or the download', async () => {
    const documentStatus = path.join(root, 'linux.status');
    const downloadStatus = path.join(root, 'gridlark-0.2.5.status');
    try {
      fs.writeFileSync(documentStatus, '204\n');
      fs.writeFileSync(downloadStatus, '503');
      const noUpdate = await get('/updates/gridlark/linux.json');
      assert.equal(noUpdate.status, 204);
      assert.equal(noUpdate.body.length, 0);
      assert.equal((await get('/files/gridlark-0.2.5')).status, 503);
      fs.writeFileSync(documentStatus, 'two hundred');
      assert.equal((await get('/updates/gridlark/linux.json')).status, 500);
    } finally {
      fs.rmSync(documentStatus, { force: true });
      fs.rmSync(downloadStatus, { force: true });
    }
    assert.equal((await get('/updates/gridlark/linux.json')).status, 200);
  });
});

describe('misbehaving answers', () => {
  const stream = (target, method, body) => openStream(server.url, target,
    { ca: certs.ca, method, body });
  const logged = (target) => readJsonLines(requestLog).filter((entry) => entry.path === target);

  test('a hanging answer sends nothing at all', async () => {
    const delivery = path.join(root, 'gridlark-0.2.5.delivery');
    fs.writeFileSync(delivery, 'hang\n');
    try {
      const hung = stream('/files/gridlark-0.2.5');
      await sleep(1500);
      assert.deepEqual(hung.seen, { status: null, bytes: 0, ended: false, error: null });
      assert.equal(logged('/files/gridlark-0.2.5').at(-1).delivery, 'hang');
      hung.close();
    } finally {
      fs.rmSync(delivery);
    }
  });

  test('a trickle sends the head, then a byte every half second', async () => {
    const delivery = path.join(root, 'linux.delivery');
    fs.writeFileSync(delivery, 'trickle');
    try {
      const slow = stream('/updates/gridlark/linux.json');
      await sleep(2200);
      assert.equal(slow.seen.status, 200);
      assert.ok(slow.seen.bytes >= 2 && slow.seen.bytes <= 5, `${slow.seen.bytes} bytes`);
      slow.close();
      // The server notices the client has gone at its next byte and records the end.
      const end = await waitFor(() => logged('/updates/gridlark/linux.json')
        .find((entry) => entry.streamed !== undefined), 5000);
      assert.ok(end && end.streamed >= 2, JSON.stringify(end));
    } finally {
      fs.rmSync(delivery);
    }
  });

  test('an endless answer streams until the client hangs up', async () => {
    const delivery = path.join(root, 'hello.delivery');
    fs.writeFileSync(delivery, 'endless');
    try {
      const flood = stream('/api/hello', 'POST', '{"g":"gridlark","p":"web","n":0}');
      assert.ok(await waitFor(() => flood.seen.bytes > 8 * 1024 * 1024, 20000),
        `${flood.seen.bytes} bytes`);
      assert.equal(flood.seen.status, 200);
      flood.close();
      const end = await waitFor(() => logged('/api/hello')
        .find((entry) => entry.streamed !== undefined), 5000);
      assert.ok(end && end.streamed >= 8 * 1024 * 1024, JSON.stringify(end));
    } finally {
      fs.rmSync(delivery);
    }
  });
});

test('without the test switch, status and delivery files change nothing', async () => {
  const hooks = {
    'linux.status': '204', 'gridlark-0.2.5.status': '503', 'linux.delivery': 'hang',
    'hello.delivery': 'endless',
  };
  const plain = await startServer({
    certs, root, helloLog: path.join(work, 'plain-hello.log'), testHooks: false,
  });
  const ask = (target, options = {}) => request(plain.url, target, { ca: certs.ca, ...options });
  let report;
  try {
    for (const [name, text] of Object.entries(hooks)) fs.writeFileSync(path.join(root, name), text);
    const document = await ask('/updates/gridlark/linux.json');
    assert.equal(document.status, 200);
    assert.equal(JSON.parse(document.body.toString()).version, '0.2.5');
    const download = await ask('/files/gridlark-0.2.5');
    assert.equal(download.status, 200);
    assert.deepEqual(download.body, artifactBytes);
    report = openStream(plain.url, '/api/hello', {
      ca: certs.ca, method: 'POST', body: '{"g":"gridlark","p":"web","n":0}',
    });
    assert.ok(await waitFor(() => report.seen.ended, 5000), 'the report\'s answer ended');
    assert.equal(report.seen.status, 204);
  } finally {
    report?.close();
    for (const name of Object.keys(hooks)) fs.rmSync(path.join(root, name), { force: true });
    assert.deepEqual(await plain.stop(), { code: 0, signal: null });
  }
});

test('a usage report is what the game sends, or it is refused', async () => {
  const before = readJsonLines(helloLog).length;
  const cases = [
    ['a megabyte', 'x'.repeat(1024 * 1024), 413],
    ['a report padded past the bound', `{"g":"gridlark","p":"web","n":0}${' '.repeat(300)}`, 413],
    ['another field', '{"g":"gridlark","p":"web","n":0,"id":"abc"}', 400],
    ['not JSON', 'hello', 400],
  ];
  for (const [name, body, status] of cases) {
    const answer = await get('/api/hello', {
      method: 'POST', headers: { 'Content-Type': 'text/plain' }, body,
    });
    assert.equal(answer.status, status, name);
  }
  assert.equal(readJsonLines(helloLog).length, before, 'nothing was recorded');
});

test('the request log holds each exchange without bodies', async () => {
  await get('/health');
  await get('/files/nothing');
  const last = readJsonLines(requestLog).slice(-2);
  assert.deepEqual(last, [
    { method: 'GET', path: '/health', status: 200 },
    { method: 'GET', path: '/files/nothing', status: 404 },
  ]);
  assert.ok(!fs.readFileSync(requestLog, 'utf8').includes('gridlark","p"'));
});

test('a bad command line or unusable files stop the server with a message', () => {
  const base = ['--cert', certs.cert, '--key', certs.key, '--hello-log', helloLog];
  const missing = path.join(work, 'missing');
  const badCert = ['--cert', helloLog, '--key', certs.key, '--hello-log', helloLog, '--root', root];
  const cases = [
    { args: base, status: 2, message: /--root is required/ },
    { args: [...base, '--root', missing], status: 2, message: /--root is not a folder/ },
    { args: [...base, '--root', root, '--port', 'http'], status: 2, message: /--port must be/ },
    { args: [...badCert, '--port', '0'], status: 1, message: /could not load the certificate/ },
  ];
  for (const { args, status, message } of cases) {
    const run = spawnSync(serverExe(), args, { encoding: 'utf8', timeout: 10000 });
    assert.equal(run.status, status, run.stderr);
    assert.match(run.stderr, message);
    assert.equal(run.stdout, '');
  }
});
