// The release script (what `make release` runs) on stand-in builds with a key pair made here:
// a good run writes the update server's folder, whose documents offer each artifact under its
// platform key with a signature that verifies with the programs' public key; a refused run
// (another key, a wrong password, a program missing, builds with different keys) writes
// nothing and leaves an earlier release in place untouched. The platform server serves the
// folder as it is written: an update check of each platform finds its document and its
// artifact, and nothing else of the folder is served.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { makeCerts, repo, request, startServer, tempDir } from './support.mjs';

const script = path.join(repo, 'scripts/release.sh');
const version = fs.readFileSync(path.join(repo, 'CMakeLists.txt'), 'utf8')
  .match(/^project\(gridlark VERSION ([0-9.]+)/m)[1];
const linuxName = `gridlark-${version}-x86_64`;
const windowsName = `gridlark-${version}-x86_64-setup.exe`;
const BUILD_SERVER = 'https://updates.example';

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', ...options });
  if (result.error) throw result.error;
  return result;
}

// A minisign key pair in `dir`: password-less, or protected by `password`.
function makeKey(dir, name, password) {
  const pub = path.join(dir, `${name}.pub`);
  const key = path.join(dir, `${name}.key`);
  const made = password === undefined
    ? run('minisign', ['-G', '-f', '-W', '-p', pub, '-s', key], { input: '' })
    : run('minisign', ['-G', '-f', '-p', pub, '-s', key], { input: `${password}\n${password}\n` });
  assert.equal(made.status, 0, made.stderr);
  return { key, pub, line: fs.readFileSync(pub, 'utf8').split('\n')[1].trim() };
}

// The two build folders release.sh reads: each a CMakeCache.txt with the programs' public key
// and server address, beside the artifact (small stand-ins: the script signs bytes).
function makeBuilds(dir, { linuxKey, windowsKey = linuxKey, linux = true, windows = true }) {
  const native = path.join(dir, 'native');
  const win = path.join(dir, 'windows');
  for (const [folder, key] of [[native, linuxKey], [win, windowsKey]]) {
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, 'CMakeCache.txt'),
      `GRIDLARK_SERVER_URL:STRING=${BUILD_SERVER}\nGRIDLARK_UPDATE_PUBKEY:STRING=${key}\n`);
  }
  if (linux) {
    fs.copyFileSync('/bin/true', path.join(native, 'gridlark'));
    fs.chmodSync(path.join(native, 'gridlark'), 0o755);
  }
  if (windows) {
    fs.writeFileSync(path.join(win, windowsName), Buffer.concat([Buffer.from('MZ'), Buffer.alloc(4096, 7)]));
  }
  return { native, windows: win };
}

function release(keyFile, out, builds, { base, password } = {}) {
  const args = [script, keyFile, out, builds.native, builds.windows];
  if (base) args.push(base);
  return run('bash', args, { input: password === undefined ? '' : `${password}\n` });
}

// Every file under `dir` with its bytes, for comparing a folder before and after.
function snapshot(dir) {
  const files = {};
  for (const entry of fs.readdirSync(dir, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    files[path.relative(dir, file)] = fs.readFileSync(file, 'base64');
  }
  return files;
}

function leftovers(parent) {
  return fs.readdirSync(parent).filter((name) => name.startsWith('.release'));
}

// The folder's documents and artifacts, checked as the programs would check them.
function assertRelease(out, builds, pubkeyLine, base) {
  const offers = [
    ['linux.json', 'linux-x86_64-bin', linuxName, path.join(builds.native, 'gridlark')],
    ['windows.json', 'windows-x86_64-nsis', windowsName, path.join(builds.windows, windowsName)],
  ];
  assert.deepEqual(fs.readdirSync(path.join(out, 'updates/gridlark')).sort(),
    ['linux.json', 'windows.json']);
  assert.deepEqual(fs.readdirSync(path.join(out, 'files')).sort(),
    [linuxName, `${linuxName}.minisig`, windowsName, `${windowsName}.minisig`].sort());
  for (const [document, platform, name, artifact] of offers) {
    const doc = JSON.parse(fs.readFileSync(path.join(out, 'updates/gridlark', document), 'utf8'));
    assert.equal(doc.version, version, document);
    assert.match(doc.pub_date, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    assert.deepEqual(Object.keys(doc.platforms), [platform], document);
    const offer = doc.platforms[platform];
    assert.equal(offer.url, `${base}/files/${name}`, document);
    const file = path.join(out, 'files', name);
    assert.ok(fs.readFileSync(file).equals(fs.readFileSync(artifact)), `${name} is the built artifact`);
    const signature = Buffer.from(offer.signature, 'base64').toString('utf8');
    assert.equal(signature, fs.readFileSync(`${file}.minisig`, 'utf8'), `${document}: the signature field`);
    assert.match(signature, new RegExp(`^trusted comment: version:${version.replaceAll('.', '\\.')}$`, 'm'));
    const verified = run('minisign', ['-V', '-q', '-P', pubkeyLine, '-m', file, '-x', `${file}.minisig`]);
    assert.equal(verified.status, 0, `${name} does not verify: ${verified.stderr}`);
  }
}

test('a good release writes the update server folder, and it verifies', () => {
  const dir = tempDir('gridlark-release');
  try {
    const plain = makeKey(dir, 'plain');
    const locked = makeKey(dir, 'locked', 'correct horse');
    const cases = [
      { name: 'password-less key, the builds\' server address', key: plain, base: undefined },
      { name: 'password on standard input, another address', key: locked, password: 'correct horse',
        base: 'https://cdn.example/gridlark/' },
    ];
    for (const { name, key, password, base } of cases) {
      const work = path.join(dir, name.replace(/\W+/g, '-'));
      const builds = makeBuilds(work, { linuxKey: key.line });
      const out = path.join(work, 'out', 'release');
      const result = release(key.key, out, builds, { base, password });
      assert.equal(result.status, 0, `${name}: ${result.stderr}`);
      assertRelease(out, builds, key.line, (base ?? BUILD_SERVER).replace(/\/$/, ''));
      assert.deepEqual(leftovers(path.dirname(out)), [], name);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a new release replaces an earlier one as a whole', () => {
  const dir = tempDir('gridlark-release');
  try {
    const key = makeKey(dir, 'plain');
    const builds = makeBuilds(dir, { linuxKey: key.line });
    const out = path.join(dir, 'release');
    fs.mkdirSync(path.join(out, 'files'), { recursive: true });
    fs.writeFileSync(path.join(out, 'files', 'gridlark-0.0.1-x86_64'), 'old');
    const result = release(key.key, out, builds);
    assert.equal(result.status, 0, result.stderr);
    assertRelease(out, builds, key.line, BUILD_SERVER);
    assert.deepEqual(leftovers(dir), []);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a refused release writes nothing and keeps the earlier one', () => {
  const dir = tempDir('gridlark-release');
  try {
    const publisher = makeKey(dir, 'publisher');
    const stranger = makeKey(dir, 'stranger');
    const locked = makeKey(dir, 'locked', 'correct horse');
    const cases = [
      { name: 'another key than the programs carry', key: stranger.key, builds: { linuxKey: publisher.line },
        error: /does not verify with the programs' public key/ },
      { name: 'a wrong password', key: locked.key, password: 'wrong horse', builds: { linuxKey: locked.line },
        error: /could not be signed: a wrong password/ },
      { name: 'no password given', key: locked.key, builds: { linuxKey: locked.line },
        error: /could not be signed/ },
      { name: 'no key file', key: path.join(dir, 'missing.key'), builds: { linuxKey: publisher.line },
        error: /no secret key file/ },
      { name: 'not a key file', key: '/bin/true', builds: { linuxKey: publisher.line },
        error: /not a minisign secret key/ },
      { name: 'no Linux program', key: publisher.key, builds: { linuxKey: publisher.line, linux: false },
        error: /no Linux program/ },
      { name: 'no Windows installer', key: publisher.key, builds: { linuxKey: publisher.line, windows: false },
        error: /no Windows installer/ },
      { name: 'builds with different keys', key: publisher.key,
        builds: { linuxKey: publisher.line, windowsKey: stranger.line }, error: /different update public keys/ },
      { name: 'builds without a key', key: publisher.key, builds: { linuxKey: '' },
        error: /carry no update public key/ },
    ];
    for (const { name, key, password, builds: options, error } of cases) {
      const work = path.join(dir, name.replace(/\W+/g, '-'));
      const builds = makeBuilds(work, options);
      for (const earlier of [false, true]) {
        const parent = path.join(work, earlier ? 'with-earlier' : 'fresh');
        const out = path.join(parent, 'release');
        fs.mkdirSync(parent, { recursive: true });
        if (earlier) {
          fs.mkdirSync(path.join(out, 'updates/gridlark'), { recursive: true });
          fs.writeFileSync(path.join(out, 'updates/gridlark/linux.json'), '{"version":"0.0.1"}\n');
        }
        const before = earlier ? snapshot(out) : null;
        const result = release(key, out, builds, { password });
        const what = `${name}${earlier ? ', over an earlier release' : ''}`;
        assert.notEqual(result.status, 0, `${what}: the release was made`);
        assert.match(result.stderr, error, what);
        if (earlier) {
          assert.deepEqual(snapshot(out), before, `${what}: the earlier release changed`);
        } else {
          assert.ok(!fs.existsSync(out), `${what}: a release folder was left`);
        }
        assert.deepEqual(leftovers(parent), [], `${what}: a half-written folder was left`);
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the platform server serves the folder: an update check of each platform succeeds', async () => {
  const dir = tempDir('gridlark-release');
  let server;
  try {
    const key = makeKey(dir, 'plain');
    const builds = makeBuilds(dir, { linuxKey: key.line });
    const out = path.join(dir, 'release');
    const made = release(key.key, out, builds);
    assert.equal(made.status, 0, made.stderr);
    // The server's own files beside the release, as an operator may keep them.
    const helloLog = path.join(out, 'hello.jsonl');
    server = await startServer({
      certs: makeCerts(path.join(dir, 'certs')), root: out, helloLog,
      requestLog: path.join(out, 'requests.jsonl'), testHooks: false,
    });
    const ca = path.join(dir, 'certs', 'ca.crt');
    const get = (target) => request(server.url, target, { ca });
    // What the desktop programs do: the document of their platform, the offer under their
    // platform key, the artifact at its address, checked against the programs' public key.
    const checks = [
      ['linux', 'linux-x86_64-bin', path.join(builds.native, 'gridlark')],
      ['windows', 'windows-x86_64-nsis', path.join(builds.windows, windowsName)],
    ];
    for (const [platform, platformKey, artifact] of checks) {
      const answer = await get(`/updates/gridlark/${platform}.json`);
      assert.equal(answer.status, 200, platform);
      assert.equal(answer.headers['content-type'], 'application/json');
      const offer = JSON.parse(answer.body.toString()).platforms[platformKey];
      assert.ok(offer.url.startsWith(`${BUILD_SERVER}/files/`), offer.url);
      const download = await get(new URL(offer.url).pathname);
      assert.equal(download.status, 200, offer.url);
      assert.ok(download.body.equals(fs.readFileSync(artifact)), `${platform}: the artifact`);
      const check = path.join(dir, `check-${platform}`);
      fs.writeFileSync(check, download.body);
      fs.writeFileSync(`${check}.minisig`, Buffer.from(offer.signature, 'base64'));
      const verified = run('minisign', ['-V', '-q', '-P', key.line, '-m', check]);
      assert.equal(verified.status, 0, `${platform}: ${verified.stderr}`);
    }
    await get('/health');
    for (const target of ['/files/hello.jsonl', '/files/requests.jsonl', '/files/accounts',
      '/files/sync.sqlite', '/updates/gridlark/hello.jsonl', '/updates/hello.jsonl',
      '/files/linux.json', '/files/windows.json', '/updates/gridlark/gridlark-linux',
      `/updates/gridlark/${linuxName}`, '/hello.jsonl', '/requests.jsonl']) {
      assert.equal((await get(target)).status, 404, target);
    }
  } finally {
    await server?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
