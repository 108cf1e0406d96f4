// Readings shared by the benchmarks: a program's process tree from /proc
// (its processes, CPU ticks, PSS, RSS) and the summary of a list of timings.
import fs from 'node:fs';

// The process and all its descendants, children of any of their threads
// included (the web engine starts its processes from other threads).
export function descendants(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    let children = '';
    try {
      for (const tid of fs.readdirSync(`/proc/${all[i]}/task`)) {
        children += ` ${fs.readFileSync(`/proc/${all[i]}/task/${tid}/children`, 'utf8')}`;
      }
    } catch { /* gone */ }
    for (const child of children.trim().split(/\s+/).filter(Boolean)) all.push(Number(child));
  }
  return all;
}

// The command name and the fields after it of a /proc stat file.
export function statFields(file) {
  const text = fs.readFileSync(file, 'utf8');
  const close = text.lastIndexOf(')');
  return { comm: text.slice(text.indexOf('(') + 1, close), fields: text.slice(close + 2).split(' ') };
}

// User and system CPU ticks (USER_HZ) of the processes, finished threads
// included (a process's own utime/stime cover its dead threads too).
export function cpuTicks(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const { fields } = statFields(`/proc/${pid}/stat`);
      total += Number(fields[11]) + Number(fields[12]);
    } catch { /* gone */ }
  }
  return total;
}

// A "Name:  N kB" line of each process's file under /proc/PID, added up over
// the processes, in KiB.
function kibTotal(pids, file, name) {
  const line = new RegExp(`^${name}:\\s+(\\d+) kB`, 'm');
  let total = 0;
  for (const pid of pids) {
    try {
      const text = fs.readFileSync(`/proc/${pid}/${file}`, 'utf8');
      total += Number((line.exec(text) || [])[1] ?? 0);
    } catch { /* gone */ }
  }
  return total;
}

// Proportional set size of the processes, in KiB.
export const pssKiB = (pids) => kibTotal(pids, 'smaps_rollup', 'Pss');

// Resident set size of the processes added up (VmRSS), in KiB: pages shared
// between them count once per process, as `ps` shows them.
export const rssKiB = (pids) => kibTotal(pids, 'status', 'VmRSS');

// Count, median, 95th percentile, minimum, maximum and mean of the values.
export function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const mean = sorted.reduce((s, v) => s + v, 0) / sorted.length;
  return { n: sorted.length, median: at(0.5), p95: at(0.95), min: sorted[0], max: sorted[sorted.length - 1], mean };
}
