// The page glue's requests (platform/web/glue.js) against a local server: an answer's body is
// read as a stream and never beyond the request's limit, so that an answer without end costs
// neither memory nor time. The glue runs in a context of its own with node's fetch as the
// window's.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import test from 'node:test';
import vm from 'node:vm';

const HERE = dirname(fileURLToPath(import.meta.url));
const GLUE = join(HERE, '..', '..', 'platform', 'web', 'glue.js');

// The glue's fetch as a promise of its answer (null for a failed request).
function loadGlue() {
    const waiting = new Map();
    const context = vm.createContext({
        Module: {},
        document: { currentScript: null, addEventListener() {} },
        window: { fetch: (url, options) => fetch(url, options) },
        TextDecoder,
    });
    vm.runInContext(readFileSync(GLUE, 'utf8'), context);
    const glue = context.Module.gridlarkGlue;
    glue.init({ call: (id, value) => waiting.get(id)(value), callNumbers() {} });
    let next = 1;
    const send = (url, maxBytes, options = {}) => new Promise((resolve) => {
        const id = next++;
        waiting.set(id, resolve);
        glue.fetch(id, url, { method: 'GET', ...options }, maxBytes);
    });
    send.window = context.window;
    // Sends with an answer handler called the moment the glue answers, as the page's own is.
    send.withHandler = (url, maxBytes, handle) => {
        const id = next++;
        waiting.set(id, handle);
        glue.fetch(id, url, { method: 'GET' }, maxBytes);
    };
    return send;
}

// A server with an endless answer and a few ordinary ones; it notes when a client hangs up.
async function startServer(t) {
    const endless = [];
    const server = http.createServer((req, res) => {
        if (req.url === '/endless') {
            const record = { bytes: 0, closed: false };
            endless.push(record);
            res.writeHead(200, { 'Content-Type': 'text/plain' });
            const piece = Buffer.alloc(64 * 1024, 'x');
            const pump = () => {
                while (!record.closed && res.write(piece)) record.bytes += piece.length;
                if (!record.closed) record.bytes += piece.length;
            };
            res.on('drain', pump);
            res.on('close', () => { record.closed = true; });
            pump();
        } else if (req.url === '/split') {
            // "hello é", the é's two bytes in separate pieces.
            res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' });
            res.write(Buffer.from([0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x20, 0xc3]));
            setTimeout(() => res.end(Buffer.from([0xa9])), 50);
        } else if (req.url === '/thousand') {
            res.writeHead(404, { 'Content-Type': 'text/plain' });
            res.end('y'.repeat(1000));
        } else {
            res.writeHead(500);
            res.end();
        }
    });
    await new Promise((done) => server.listen(0, '127.0.0.1', done));
    t.after(() => new Promise((done) => { server.closeAllConnections(); server.close(done); }));
    return { url: `http://127.0.0.1:${server.address().port}`, endless };
}

async function waitFor(condition, ms) {
    const end = Date.now() + ms;
    while (!condition() && Date.now() < end) await new Promise((done) => setTimeout(done, 20));
    return condition();
}

const LIMITED = { timeout: 20000 };  // without the limit, the answers below never come

test('a body that is not to be read is not read, even when it never ends', LIMITED, async (t) => {
    const { url, endless } = await startServer(t);
    const send = loadGlue();
    const answer = await send(`${url}/endless`, 0, { method: 'POST', keepalive: true });
    assert.deepEqual({ ...answer }, { status: 200, body: '' });
    assert.ok(await waitFor(() => endless[0].closed, 5000), 'the answer was never given up');
    console.log(`answer given up after ${endless[0].bytes} bytes were sent`);
});

test('an endless body fails the request at the limit and is given up', LIMITED, async (t) => {
    const { url, endless } = await startServer(t);
    const send = loadGlue();
    assert.equal(await send(`${url}/endless`, 1024 * 1024), null);
    assert.ok(await waitFor(() => endless[0].closed, 5000), 'the answer was never given up');
});

test('bodies within the limit arrive whole, as text, with their status', LIMITED, async (t) => {
    const { url } = await startServer(t);
    const send = loadGlue();
    assert.deepEqual({ ...(await send(`${url}/split`, 100)) }, { status: 200, body: 'hello é' });
    const exact = await send(`${url}/thousand`, 1000);
    assert.equal(exact.status, 404);
    assert.equal(exact.body.length, 1000);
    assert.equal(await send(`${url}/thousand`, 999), null);
    assert.equal(await send('http://127.0.0.1:9/', 100), null);  // nobody there
});

test('the requests in flight are counted until their answers were handled', LIMITED, async (t) => {
    const { url } = await startServer(t);
    const send = loadGlue();
    const inFlight = () => send.window.__gridlarkFetches;
    const both = Promise.all([send(`${url}/split`, 100), send('http://127.0.0.1:9/', 100)]);
    assert.equal(inFlight(), 2);
    await both;
    await new Promise((done) => setImmediate(done));
    assert.equal(inFlight(), 0);
    // A request sent from an answer (a retry) keeps the count above zero throughout.
    const counts = [];
    await new Promise((resolve) => {
        send.withHandler(`${url}/thousand`, 1000, () => {
            send.withHandler(`${url}/split`, 100, resolve);
            counts.push(inFlight());
            queueMicrotask(() => counts.push(inFlight()));
        });
    });
    const lowest = Math.min(...counts);
    await new Promise((done) => setImmediate(done));
    assert.ok(lowest >= 1, `the count fell to ${lowest} between a request and its retry`);
    assert.equal(inFlight(), 0);
});
