// A pass-through between the platform server and PostgreSQL that counts what the server asks
// of the database: round trips (each Sync of the extended protocol, or simple Query, is one
// wait for the database), statements parsed (Parse) and statements run (Execute, Query).
import net from 'node:net';

const kSslRequest = 80877103;
const kGssRequest = 80877104;

// Starts one in front of the PostgreSQL server at 127.0.0.1:`port`; resolves with
// {port, counts, reset(), close()} once it listens.
export function countingProxy(port) {
  const counts = { roundTrips: 0, parsed: 0, run: 0 };
  const sockets = new Set();
  const server = net.createServer((client) => {
    const upstream = net.connect({ host: '127.0.0.1', port });
    sockets.add(client);
    sockets.add(upstream);
    let pending = Buffer.alloc(0);
    let started = false;  // past the start-up packets, which carry no type byte
    client.on('data', (chunk) => {
      upstream.write(chunk);
      pending = Buffer.concat([pending, chunk]);
      for (;;) {
        if (!started) {
          if (pending.length < 8) break;
          const length = pending.readUInt32BE(0);
          if (pending.length < length) break;
          const code = pending.readUInt32BE(4);
          if (code !== kSslRequest && code !== kGssRequest) started = true;
          pending = pending.subarray(length);
          continue;
        }
        if (pending.length < 5) break;
        const length = pending.readUInt32BE(1);
        if (pending.length < length + 1) break;
        const type = String.fromCharCode(pending[0]);
        if (type === 'S' || type === 'Q') counts.roundTrips += 1;
        if (type === 'P') counts.parsed += 1;
        if (type === 'E' || type === 'Q') counts.run += 1;
        pending = pending.subarray(length + 1);
      }
    });
    upstream.on('data', (chunk) => client.write(chunk));
    const end = () => {
      client.destroy();
      upstream.destroy();
      sockets.delete(client);
      sockets.delete(upstream);
    };
    client.on('close', end);
    upstream.on('close', end);
    client.on('error', end);
    upstream.on('error', end);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({
      port: server.address().port,
      counts,
      reset() {
        counts.roundTrips = 0;
        counts.parsed = 0;
        counts.run = 0;
      },
      close() {
        for (const socket of sockets) socket.destroy();
        return new Promise((done) => server.close(done));
      },
    }));
  });
}
