// Serves the built page on 127.0.0.1: the web edition of the game, for `make run` without a
// display and for the browser tests. Only the files of the page folder are served, each with
// its content type and the window's content security policy.
//
// Usage: node scripts/serve.mjs [PORT] [--dir DIR]
//   PORT  0 (the default) picks any free port
//   --dir the built page (default: build/wasm/dist)

import { existsSync, readFile, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const DEFAULT_DIR = join(ROOT, 'build', 'wasm', 'dist');

export const POLICY = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; " +
    "style-src 'self'; img-src 'self' data: blob:; font-src 'self'; " +
    "connect-src 'self' https://api.orlune.example https://orlune.example";

export const CONTENT_TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.mjs': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.wasm': 'application/wasm',
    '.svg': 'image/svg+xml',
    '.png': 'image/png',
    '.woff2': 'font/woff2',
    '.woff': 'font/woff',
    '.webmanifest': 'application/manifest+json',
    '.json': 'application/json',
    '.txt': 'text/plain; charset=utf-8',
};

// A content-hashed name (name.1a2b3c4d.ext) never changes its content.
const HASHED = /\.[0-9a-f]{8}\.[a-z0-9]+$/;

// The file under `dir` that a request path names, or null when it names none (outside the
// folder, a folder, undecodable, or an unknown kind of file).
export function fileFor(dir, urlPath) {
    let path;
    try {
        path = decodeURIComponent(new URL(urlPath, 'http://x').pathname);
    } catch {
        return null;
    }
    if (path.endsWith('/')) path += 'index.html';
    if (path.includes('\0')) return null;
    const file = resolve(dir, '.' + path);
    if (!file.startsWith(resolve(dir) + sep)) return null;
    if (!(extname(file) in CONTENT_TYPES)) return null;
    try {
        return statSync(file).isFile() ? file : null;
    } catch {
        return null;
    }
}

function send(res, status, headers, body, head) {
    res.writeHead(status, { 'Content-Security-Policy': POLICY, 'X-Content-Type-Options': 'nosniff',
        ...headers });
    res.end(head ? undefined : body);
}

function handle(dir, req, res) {
    const head = req.method === 'HEAD';
    if (req.method !== 'GET' && !head) {
        send(res, 405, { Allow: 'GET, HEAD', 'Content-Type': 'text/plain' }, 'method not allowed');
        return;
    }
    const file = fileFor(dir, req.url ?? '/');
    if (!file) {
        send(res, 404, { 'Content-Type': 'text/plain' }, 'not found', head);
        return;
    }
    readFile(file, (err, body) => {
        if (err) {
            send(res, 404, { 'Content-Type': 'text/plain' }, 'not found', head);
            return;
        }
        send(res, 200, {
            'Content-Type': CONTENT_TYPES[extname(file)],
            'Content-Length': body.length,
            'Cache-Control': HASHED.test(file) ? 'public, max-age=31536000, immutable' : 'no-cache',
        }, body, head);
    });
}

// Starts serving `dir`; resolves to { server, url } once listening.
export function startServer({ dir = DEFAULT_DIR, port = 0, host = '127.0.0.1' } = {}) {
    const server = createServer((req, res) => handle(dir, req, res));
    return new Promise((resolvePromise, reject) => {
        server.once('error', reject);
        server.listen(port, host, () => {
            const { port: actual } = server.address();
            resolvePromise({ server, url: `http://${host}:${actual}/` });
        });
    });
}

function parseArgs(argv) {
    const args = { port: 0, dir: DEFAULT_DIR };
    for (let i = 0; i < argv.length; i++) {
        if (argv[i] === '--dir' && argv[i + 1]) {
            args.dir = resolve(argv[++i]);
        } else if (/^\d{1,5}$/.test(argv[i]) && Number(argv[i]) <= 65535) {
            args.port = Number(argv[i]);
        } else {
            return null;
        }
    }
    return args;
}

async function main() {
    const args = parseArgs(process.argv.slice(2));
    if (!args) {
        console.error('usage: node scripts/serve.mjs [PORT] [--dir DIR]   (PORT 0..65535)');
        process.exit(2);
    }
    if (!existsSync(join(args.dir, 'index.html'))) {
        console.error(`serve: no built page in ${args.dir} (build it first)`);
        process.exit(1);
    }
    try {
        const { url } = await startServer(args);
        console.log(`gridlark is being served at ${url}  (Ctrl+C stops)`);
    } catch (err) {
        console.error(`serve: cannot listen on port ${args.port}: ${err.message}`);
        process.exit(1);
    }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main();
