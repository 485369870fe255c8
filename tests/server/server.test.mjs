// The platform test server on its own: health, usage reports, the season
// file, release documents and downloads, refused paths, status overrides and
// TLS.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  makeCerts, makeRelease, readJsonLines, request, serverExe, startServer, tempDir,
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

  test('names outside the folder, in subfolders or not plain are not found', async () => {
    const refused = [
      '/files/../secret.json', '/files/%2e%2e/secret.json', '/files/..%2fsecret.json',
      '/files/keys/minisign.key', '/files/keys', '/files/link.json', '/files/.', '/files/',
      '/files/nothing', '/updates/gridlark/../linux.json', '/updates/gridlark/%2e%2e%2flinux.json',
      '/updates/gridlark/gridlark-0.2.5', '/updates/gridlark/linux', '/updates/other/linux.json',
      '/updates/gridlark/keys/minisign.pub', '/unknown', '/',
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
