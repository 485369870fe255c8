// The platform server's operator pages (/healthz and /metrics), served in plain HTTP on the
// metrics address the server prints at its start.
import http from 'node:http';

// The address of the operator's pages, as `server` printed it.
export function pagesOf(server) {
  return /metrics and health on (http:\/\/\S+)/.exec(server.output())[1];
}

// One plain HTTP GET of `target` at `url`.
export function get(url, target) {
  return new Promise((resolve, reject) => {
    http.get(`${url}${target}`, { agent: false }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({
        status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks),
      }));
    }).on('error', reject);
  });
}

// The exposition text of `server`'s metrics.
export async function metricsOf(server) {
  const answer = await get(pagesOf(server), '/metrics');
  if (answer.status !== 200) throw new Error(`/metrics answered ${answer.status}`);
  return answer.body.toString();
}

// The value of one series (name and labels as written) in `text`; undefined when absent.
export function metricValue(text, series) {
  const line = text.split('\n').find((l) => l.startsWith(`${series} `));
  return line === undefined ? undefined : Number(line.slice(series.length + 1));
}
