// The platform server's settings as an operator writes them, and its TLS: trusted proxies as
// addresses or ranges (IPv4 ones matching the IPv4-mapped peers of a dual-stack socket) and
// never host names; a settings file's syntax errors placed by line and column, a key given
// twice and absurd rates refused; the accounts file its owner's only; certificate errors that
// name the file and say why; TLS 1.2 with forward-secret authenticated suites only; a renewed
// certificate taken without a restart.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import tls from 'node:tls';
import { after, describe, test } from 'node:test';

import { serverPid } from './server-process.mjs';
import {
  makeCerts, request, serverExe, startServer, tempDir, waitFor,
} from './support.mjs';

const work = tempDir('platform-server-settings-test');
const certs = makeCerts(path.join(work, 'certs'));
after(() => fs.rmSync(work, { recursive: true, force: true }));

let runs = 0;
function newRoot() {
  runs += 1;
  const root = path.join(work, `root${runs}`);
  fs.mkdirSync(root);
  return root;
}

// A server of its own with `settings`, stopped when the test ends.
async function serve(t, settings, serverCerts = certs) {
  const root = newRoot();
  const server = await startServer({
    certs: serverCerts, root, helloLog: path.join(root, 'hello.log'), settings,
  });
  t.after(() => server.stop());
  return { ...server, root };
}

// What the server says when it refuses to start with `args` (after the required ones): the
// first line of a wrong command line, the reason of a start that failed.
function refusal(args, { cert = certs.cert, key = certs.key } = {}) {
  const root = newRoot();
  const run = spawnSync(serverExe(), ['--port', '0', '--cert', cert, '--key', key, '--root', root,
    '--hello-log', path.join(root, 'hello.log'), ...args], { encoding: 'utf8', timeout: 10000 });
  const first = run.stderr.split('\n')[0];
  return { status: run.status, message: first.startsWith('{') ? JSON.parse(first).reason : first };
}

// A usage report as the game sends it.
const REPORT = '{"g":"gridlark","p":"web","n":0}';

describe('trusted proxies', () => {
  // Three clients behind one proxy, with a bucket of two each: all three get through only
  // when the proxy's X-Forwarded-For is believed.
  async function behindProxy(server, url = server.url) {
    const statuses = [];
    for (const client of ['203.0.113.1', '203.0.113.2', '203.0.113.3']) {
      statuses.push((await request(url, '/api/hello', {
        ca: certs.ca, method: 'POST', body: REPORT,
        headers: { 'Content-Type': 'application/json', 'X-Forwarded-For': client },
      })).status);
    }
    return statuses;
  }
  const limits = ['--rate', '0.01', '--burst', '2'];

  test('a range names the proxies', async (t) => {
    for (const range of ['127.0.0.0/8', '127.0.0.1/32', '::ffff:127.0.0.0/104']) {
      const server = await serve(t, [...limits, '--trusted-proxy', range]);
      assert.deepEqual(await behindProxy(server), [204, 204, 204], range);
    }
    const server = await serve(t, [...limits, '--trusted-proxy', '10.0.0.0/8']);
    assert.deepEqual(await behindProxy(server), [204, 204, 429], 'a range it is not in');
  });

  test('on a dual-stack address, an IPv4 proxy is matched', async (t) => {
    let server;
    try {
      server = await serve(t, [...limits, '--address', '::', '--trusted-proxy', '127.0.0.1']);
    } catch (error) {
      t.skip(`no IPv6 here: ${error.message}`);
      return;
    }
    const { port } = new URL(server.url);
    // Over IPv4 to the IPv6 socket: the peer is ::ffff:127.0.0.1.
    assert.deepEqual(await behindProxy(server, `https://127.0.0.1:${port}`), [204, 204, 204]);
  });

  test('a host name is refused, not looked up', () => {
    const cases = [
      ['--trusted-proxy', 'proxy.internal'],
      ['--trusted-proxy', '10.0.0.1,localhost'],
      ['--trusted-proxy', '10.0.0.0/33'],
    ];
    for (const args of cases) {
      const { status, message } = refusal(args);
      assert.equal(status, 2, args.join(' '));
      assert.match(message, /is not an IP address or range .*host names are not looked up/);
    }
  });
});

describe('settings', () => {
  test('what is wrong with a setting is said, and where', () => {
    let files = 0;
    const config = (text) => {
      files += 1;
      const file = path.join(work, `settings${files}.json`);
      fs.writeFileSync(file, text);
      return ['--config', file];
    };
    const cases = [
      { args: config('{\n  "rate": 2,\n  "burst" 20\n}'),
        message: /not a JSON object of settings \(line 3, column 11: unexpected "20"\)/ },
      { args: config('{\n  "rate": 2,\n'), message: /\(line 3, column 1: the text ends too soon\)/ },
      { args: config('{"rate": 2, "burst": 5, "rate": 3}'), message: /"rate" is given twice/ },
      { args: ['--rate', '1e-300'],
        message: /--rate must be 0 \(no limit\) or from 0\.001 to 1e\+06, not 1e-300/ },
      { args: config('{"rate": 1e-300}'), message: /rate must be 0 \(no limit\) or from 0\.001/ },
    ];
    for (const { args, message } of cases) {
      const outcome = refusal(args);
      assert.equal(outcome.status, 2, outcome.message);
      assert.match(outcome.message, message);
    }
  });

  test('the accounts file and its folder are readable by the server\'s user only', async (t) => {
    const server = await serve(t, ['--rate', '0']);
    const mode = (file) => fs.statSync(path.join(server.root, file)).mode & 0o777;
    assert.equal(mode('accounts'), 0o700);
    assert.equal(mode('accounts/sync.sqlite'), 0o600);
  });
});

describe('certificates', () => {
  test('a certificate or key that cannot be used is named, with the reason', () => {
    const other = makeCerts(path.join(work, 'other-certs'));
    const encrypted = path.join(work, 'encrypted.key');
    execFileSync('openssl', ['pkey', '-in', certs.key, '-aes128', '-passout', 'pass:secret',
      '-out', encrypted], { stdio: 'pipe' });
    const missing = path.join(work, 'missing.crt');
    const notPem = path.join(work, 'hello.txt');
    fs.writeFileSync(notPem, 'hello\n');
    const cases = [
      { files: { cert: missing },
        message: `could not load the certificate ${missing}: No such file or directory` },
      { files: { cert: notPem }, message: `could not load the certificate ${notPem}: no PEM` },
      { files: { key: encrypted },
        message: `could not load the key ${encrypted}: no unencrypted PEM private key` },
      { files: { key: other.key },
        message: `the key ${other.key} does not belong to the certificate ${certs.cert}` },
    ];
    for (const { files, message } of cases) {
      const outcome = refusal(['--rate', '0'], files);
      assert.equal(outcome.status, 1, outcome.message);
      assert.ok(outcome.message.startsWith(message), outcome.message);
    }
  });
});

describe('TLS', () => {
  // Whether a TLS 1.2 handshake offering only `ciphers` succeeds.
  function handshake(server, options) {
    const { hostname, port } = new URL(server.url);
    return new Promise((resolve) => {
      const socket = tls.connect({ host: hostname, port: Number(port), ca: fs.readFileSync(certs.ca), ...options });
      socket.once('secureConnect', () => {
        resolve(socket.getCipher().name);
        socket.destroy();
      });
      socket.once('error', () => resolve(null));
    });
  }

  test('TLS 1.2 takes forward-secret authenticated suites only, and no renegotiation',
    async (t) => {
      const server = await serve(t, ['--rate', '0']);
      const cases = [
        { ciphers: 'AES128-SHA', taken: false },  // RSA key exchange, CBC
        { ciphers: 'AES128-GCM-SHA256', taken: false },  // RSA key exchange
        { ciphers: 'ECDHE-RSA-AES128-SHA', taken: false },  // CBC
        { ciphers: 'ECDHE-RSA-AES256-SHA384', taken: false },  // CBC
        { ciphers: 'ECDHE-RSA-AES128-GCM-SHA256', taken: true },
        { ciphers: 'ECDHE-RSA-CHACHA20-POLY1305', taken: true },
      ];
      for (const { ciphers, taken } of cases) {
        const name = await handshake(server, { maxVersion: 'TLSv1.2', ciphers });
        assert.equal(name !== null, taken, `${ciphers}: ${name}`);
      }
      assert.ok(await handshake(server, { minVersion: 'TLSv1.3' }), 'TLS 1.3');
      // A client asking to renegotiate is refused.
      const { hostname, port } = new URL(server.url);
      const socket = tls.connect({ host: hostname, port: Number(port), ca: fs.readFileSync(certs.ca),
        maxVersion: 'TLSv1.2' });
      await new Promise((resolve) => socket.once('secureConnect', resolve));
      const renegotiated = await new Promise((resolve) => {
        // The refusal ends the connection: an error, or a callback with one.
        socket.once('error', () => resolve('refused'));
        socket.renegotiate({}, (error) => resolve(error ? 'refused' : 'renegotiated'));
        socket.write('GET /health HTTP/1.1\r\nHost: x\r\n\r\n');
      });
      socket.destroy();
      assert.equal(renegotiated, 'refused');
    });

  test('a renewed certificate is taken on SIGHUP, and when its files change', async (t) => {
    const served = path.join(work, 'served-certs');
    fs.mkdirSync(served);
    const first = { cert: path.join(served, 'server.crt'), key: path.join(served, 'server.key') };
    fs.copyFileSync(certs.cert, first.cert);
    fs.copyFileSync(certs.key, first.key);
    const renewed = makeCerts(path.join(work, 'renewed-certs'));
    const server = await serve(t, ['--rate', '0'], { ...certs, ...first });
    const { hostname, port } = new URL(server.url);
    const fingerprint = () => new Promise((resolve) => {
      const socket = tls.connect({ host: hostname, port: Number(port), rejectUnauthorized: false });
      socket.once('secureConnect', () => {
        resolve(socket.getPeerCertificate().fingerprint256);
        socket.destroy();
      });
      socket.once('error', () => resolve(null));
    });
    const fingerprintOf = (file) => new crypto.X509Certificate(fs.readFileSync(file))
      .fingerprint256;
    assert.equal(await fingerprint(), fingerprintOf(certs.cert));
    // Renewed in place, as a renewal client writes (new files moved over the old ones).
    const replace = (from) => {
      for (const [name, source] of [['server.key', from.key], ['server.crt', from.cert]]) {
        fs.copyFileSync(source, path.join(served, `${name}.new`));
        fs.renameSync(path.join(served, `${name}.new`), path.join(served, name));
      }
    };
    replace(renewed);
    process.kill(serverPid(server.root), 'SIGHUP');
    assert.ok(await waitFor(async () => (await fingerprint()) === fingerprintOf(renewed.cert),
      5000), 'the renewed certificate after SIGHUP');
    // Without a signal: the change of the files is noticed.
    replace(certs);
    assert.ok(await waitFor(async () => (await fingerprint()) === fingerprintOf(certs.cert),
      10000), 'the certificate of the changed files');
    assert.equal((await request(server.url, '/health', { ca: certs.ca })).status, 200);
  });
});
