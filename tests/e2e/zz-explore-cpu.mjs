import fs from 'node:fs';
import { Desktop } from './lib/harness.mjs';
const d = new Desktop();
function snap() {
  const out = new Map();
  for (const pid of fs.readdirSync('/proc').filter((x) => /^\d+$/.test(x))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out.set(pid, { ppid: f[1], t: Number(f[11]) + Number(f[12]), cmd: fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ') });
    } catch {}
  }
  return out;
}
try {
  await d.start({ mic: true });
  const app = await d.launchApp();
  const urls = {};
  await new Promise((r) => setTimeout(r, 3000));
  const a = snap();
  await new Promise((r) => setTimeout(r, 10000));
  const b = snap();
  const root = String(app.process.pid);
  for (const [pid, v] of b) {
    let p = pid; while (p && p !== root && p !== '1' && p !== '0') p = b.get(p)?.ppid;
    if (p !== root && !v.cmd.includes('pulseaudio') && !v.cmd.includes('pacat')) continue;
    const dt = v.t - (a.get(pid)?.t ?? v.t);
    console.log(pid, `${dt}%/10`, v.cmd.slice(0, 60), (/--renderer-client-id=(\d+)/.exec(v.cmd) || [])[1] ?? '');
  }
} catch (e) { console.error(e); }
await d.stop();
