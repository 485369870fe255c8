// Helpers for the platform test server's tests: certificates, releases, a
// running server and HTTPS requests that trust the test authority.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../..');

// The port the test builds of the desktop program are configured for.
export const FIXED_PORT = 47810;

export function serverExe() {
  const exe = process.env.GRIDLARK_PLATFORM_SERVER
    ?? path.join(repo, 'build/native/tools/platform-server/platform-server');
  if (!fs.existsSync(exe)) throw new Error(`platform-server not built: ${exe}`);
  return exe;
}

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `${prefix}-`));
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// A fresh test authority and server certificate in `dir`.
export function makeCerts(dir) {
  execFileSync('bash', [path.join(here, 'make-certs.sh'), dir], { stdio: 'pipe' });
  return {
    ca: path.join(dir, 'ca.crt'),
    cert: path.join(dir, 'server.crt'),
    key: path.join(dir, 'server.key'),
    trust: path.join(dir, 'trust.pem'),
  };
}

// Signs and publishes `artifact` in `root`; returns the public key line.
export function makeRelease(artifact, version, root, base, env = {}) {
  const script = path.join(here, 'make-release.sh');
  const out = execFileSync('bash', [script, artifact, version, root, base],
    { stdio: 'pipe', env: { ...process.env, ...env } });
  return out.toString().trim();
}

// The request limit is off for the tests of what the services answer: they send many requests
// from one address. The tests of the limits give their own settings.
export const NO_LIMITS = ['--rate', '0'];

// Starts the server with `settings` (more command-line options); resolves once it has printed
// its address. `database`: a PostgreSQL address for the accounts (none: SQLite under the root).
// `testHooks`: the status and delivery files of the root take effect (--test-hooks).
export async function startServer({
  certs, root, helloLog, requestLog, port = 0, database, settings = NO_LIMITS, testHooks = true,
}) {
  const args = ['--port', String(port), '--cert', certs.cert, '--key', certs.key,
    '--root', root, '--hello-log', helloLog, ...settings];
  if (testHooks) args.push('--test-hooks');
  if (requestLog) args.push('--request-log', requestLog);
  if (database) args.push('--database', database);
  const child = spawn(serverExe(), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const url = await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const match = /listening on (https:\/\/\S+)/.exec(stdout);
      if (match) resolve(match[1]);
    });
    child.on('exit', (code) => reject(new Error(`platform-server exited ${code}: ${stderr}`)));
  });
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal }));
  });
  return {
    url,
    // What the server printed so far, both streams.
    output: () => stdout + stderr,
    // Ends the process at once, as a crash would; resolves when it is gone.
    async kill() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      return exited;
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      return exited;
    },
  };
}

// The host (an IPv6 address without its brackets) and port of `url`.
function hostOf(url) {
  const { hostname, port } = new URL(url);
  return { hostname: hostname.replace(/^\[(.*)\]$/, '$1'), port };
}

// One HTTPS request trusting `ca`. `target` is sent as written (so ".." stays).
export function request(url, target, { ca, method = 'GET', headers = {}, body } = {}) {
  const { hostname, port } = hostOf(url);
  return new Promise((resolve, reject) => {
    const req = https.request({
      hostname, port, path: target, method, headers, agent: false,
      ca: ca === undefined ? undefined : fs.readFileSync(ca),
    }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({
        status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks),
      }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

// Starts a request and collects what arrives without waiting for its end: the status once
// the head is in, the body bytes so far. `close()` hangs up.
export function openStream(url, target, { ca, method = 'GET', headers = {}, body } = {}) {
  const { hostname, port } = hostOf(url);
  const seen = { status: null, bytes: 0, ended: false, error: null };
  const req = https.request({
    hostname, port, path: target, method, headers, agent: false,
    ca: ca === undefined ? undefined : fs.readFileSync(ca),
  }, (res) => {
    seen.status = res.statusCode;
    res.on('data', (chunk) => { seen.bytes += chunk.length; });
    res.on('end', () => { seen.ended = true; });
  });
  req.on('error', (error) => { seen.error = error; });
  req.end(body);
  return { seen, close: () => req.destroy() };
}

// The records of a JSON-lines log, oldest first (none when the file is missing).
export function readJsonLines(file) {
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter((line) => line !== '')
    .map((line) => JSON.parse(line));
}

// Polls `condition` until it holds or `timeoutMs` passes; returns its last value.
export async function waitFor(condition, timeoutMs, stepMs = 100) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value || Date.now() >= end) return value;
    await sleep(stepMs);
  }
}

// A scratch PostgreSQL server (postgres-scratch.sh): the test run's one when
// GRIDLARK_TEST_POSTGRES_DIR names its folder, else one of this process, stopped by `stop()`
// (or, should the process die first, by the script's watcher). Throws, saying why, when
// PostgreSQL is not installed or does not start.
export function scratchPostgres() {
  const script = path.join(here, 'postgres-scratch.sh');
  const shared = process.env.GRIDLARK_TEST_POSTGRES_DIR;
  const dir = shared || path.join(os.tmpdir(), `gridlark-postgres-node-${process.pid}`);
  if (!shared) {
    try {
      execFileSync('bash', [script, 'start', dir, String(process.pid)], { stdio: 'pipe' });
    } catch (error) {
      throw new Error(`the scratch PostgreSQL server did not start: ${error.stderr}`);
    }
  }
  const portFile = path.join(dir, 'port');
  if (!fs.existsSync(portFile)) {
    throw new Error(`no scratch PostgreSQL server runs in ${dir} (see server_postgres_start)`);
  }
  const port = fs.readFileSync(portFile, 'utf8').trim();
  let databases = 0;
  return {
    port,
    // A new empty database; returns its address.
    createDatabase() {
      databases += 1;
      const name = `node_${process.pid}_${databases}`;
      execFileSync('psql', ['-h', '127.0.0.1', '-p', port, '-U', 'gridlark', '-d', 'postgres',
        '-q', '-c', `CREATE DATABASE ${name}`], { stdio: 'pipe' });
      return `postgresql://gridlark@127.0.0.1:${port}/${name}`;
    },
    stop() {
      if (!shared) execFileSync('bash', [script, 'stop', dir], { stdio: 'pipe' });
    },
  };
}
