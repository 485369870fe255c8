// What the kernel says of a running platform server: its process id (found by the folder it
// serves), its resident memory and its threads.
import fs from 'node:fs';

// The process id of the server serving `root`.
export function serverPid(root) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let words;
    try {
      words = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
    } catch {
      continue;  // a process that ended meanwhile
    }
    if (words.some((word) => word.endsWith('platform-server')) && words.includes(root)) {
      return Number(entry);
    }
  }
  throw new Error(`no server process for ${root}`);
}

// {residentBytes, threads} of process `pid`.
export function processStatus(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(status)[1]);
  return { residentBytes: field('VmRSS') * 1024, threads: field('Threads') };
}
