// A stand-in RFC 3161 timestamp server on 127.0.0.1 for the signing tests: each POSTed query is
// answered by `openssl ts -reply` with a throwaway time-stamping certificate; given a number n,
// it fails its n-th query (503), as a server that is down for a moment. Prints its port on the
// first line of standard output once it listens.
// Usage: node timestamp-server.mjs <folder with tsa.cnf, tsa.key, tsa.pem, ca.pem> [n]
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const dir = path.resolve(process.argv[2]);
const failing = Number(process.argv[3] ?? 0);
let queries = 0;

const server = http.createServer((request, response) => {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    if (++queries === failing) {
      response.writeHead(503).end();
      return;
    }
    const name = path.join(dir, `query-${process.pid}-${queries}`);
    fs.writeFileSync(`${name}.tsq`, Buffer.concat(chunks));
    execFile('openssl', ['ts', '-reply', '-config', 'tsa.cnf', '-queryfile', `${name}.tsq`,
      '-inkey', 'tsa.key', '-signer', 'tsa.pem', '-chain', 'ca.pem', '-out', `${name}.tsr`],
    { cwd: dir }, (error) => {
      if (error) {
        response.writeHead(500).end();
        return;
      }
      response.writeHead(200, { 'content-type': 'application/timestamp-reply' });
      response.end(fs.readFileSync(`${name}.tsr`));
    });
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
