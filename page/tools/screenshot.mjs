// Serves dist/ on 127.0.0.1 with a fake native side and has Debian's
// Chromium take 800x600 screenshots of the page in a few states.
// Usage: npm run build && npm run screenshot
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const pageDir = fileURLToPath(new URL('..', import.meta.url));
const dist = join(pageDir, 'dist');
const outDir = join(pageDir, 'screenshots');
const chromium = process.env.CHROMIUM ?? '/usr/bin/chromium';

if (!existsSync(join(dist, 'index.html'))) {
  console.error('dist/index.html is missing: run "npm run build" first.');
  process.exit(1);
}
if (!existsSync(chromium)) {
  console.error(`${chromium} is missing: apt-get install -y chromium (or set CHROMIUM).`);
  process.exit(1);
}

// Runs before the page's script. `scenario` in the query picks the answers;
// "listen" also clicks Listen on the first device, as a user would.
const fakeBridge = `(() => {
  const scenario = new URLSearchParams(location.search).get('scenario');
  const devices = [
    { id: '/org/bluez/hci0/dev_11_22_33_44_55_66', name: 'Pixel 8 Pro', type: 'phone', connected: true, battery: null, ip: '' },
    { id: '/org/bluez/hci0/dev_22_33_44_55_66_77', name: 'Galaxy Tab S9', type: 'tablet', connected: false, battery: null, ip: '' },
    { id: '/org/bluez/hci0/dev_33_44_55_66_77_88', name: 'Work Laptop', type: 'computer', connected: true, battery: null, ip: '' },
    { id: '/org/bluez/hci0/dev_44_55_66_77_88_99', name: '<b>Not bold</b> & Co', type: 'gadget', connected: false, battery: null, ip: '' },
  ];
  let active = false;
  const later = (value, ms = 30) => new Promise((resolve) => setTimeout(() => resolve(value), ms));
  // JSON text both ways, as the shell's transport.
  const reply = (promise) => promise.then(
    (value) => JSON.stringify({ ok: true, value }), (value) => JSON.stringify({ ok: false, value }));
  // Left for the page to claim, as the shell's script leaves it.
  let taken = false;
  Object.defineProperty(window, 'velto', {
    configurable: true,
    value: {
      claim: () => {
        if (taken) return undefined;
        taken = true;
        delete window.velto;
        return (name, args) => reply(answer(name, JSON.parse(args)));
      },
    },
  });
  function answer(name, args) {
      switch (name) {
        case 'list_bluetooth_devices':
          if (scenario === 'searching') return new Promise(() => {});
          return later(scenario === 'empty' ? [] : devices);
        case 'listen_to_device': active = true; return later('Listen mode activated.');
        case 'stop_listening': active = false; return later('Stopped listening.');
        case 'get_connection_status': return later(active ? 'Active' : null);
        default: return Promise.reject('Command ' + name + ' not found');
      }
  }
  if (scenario === 'listen') {
    // Chromium's --screenshot cannot click, and the page follows only the
    // user's clicks. This harness runs before the page, as only the shell's
    // script may, and has the page take its scripted click for the user's.
    const own = Object.getOwnPropertyDescriptor;
    Object.getOwnPropertyDescriptor = (object, key) => (key === 'isTrusted' ? { get: () => true } : own(object, key));
    setTimeout(() => document.querySelector('.listen-btn')?.click(), 300);
  }
})();`;

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

const server = createServer((req, res) => {
  const path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname;
  if (path === '/__harness/bridge.js') {
    res.writeHead(200, { 'Content-Type': 'text/javascript' }).end(fakeBridge);
    return;
  }
  if (path === '/' || path === '/index.html') {
    const html = readFileSync(join(dist, 'index.html'), 'utf8').replace('<head>', '<head><script src="/__harness/bridge.js"></script>');
    res.writeHead(200, { 'Content-Type': 'text/html' }).end(html);
    return;
  }
  const file = normalize(join(dist, path));
  if (!file.startsWith(dist) || !existsSync(file)) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' }).end(readFileSync(file));
});

function shoot(url, out) {
  const profile = mkdtempSync(join(tmpdir(), 'velto-shot-'));
  const args = [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', `--user-data-dir=${profile}`, '--hide-scrollbars', '--window-size=800,600',
    '--virtual-time-budget=5000', `--screenshot=${out}`, url,
  ];
  return new Promise((resolve, reject) => {
    const child = spawn(chromium, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 60_000);
    child.on('exit', (code) => {
      clearTimeout(timer);
      rmSync(profile, { recursive: true, force: true });
      if (code === 0 && existsSync(out)) resolve();
      else reject(new Error(`chromium exited with ${code} for ${url}\n${stderr}`));
    });
  });
}

mkdirSync(outDir, { recursive: true });
server.listen(0, '127.0.0.1', async () => {
  const base = `http://127.0.0.1:${server.address().port}`;
  const shots = [
    ['searching', '/?scenario=searching'],
    ['empty', '/?scenario=empty'],
    ['list', '/?scenario=list'],
    ['listening', '/?scenario=listen'],
    ['icon', '/velto.svg'],
  ];
  let failed = false;
  for (const [name, path] of shots) {
    const out = join(outDir, `${name}.png`);
    try {
      await shoot(base + path, out);
      console.log(`screenshots/${name}.png`);
    } catch (err) {
      failed = true;
      console.error(String(err));
    }
  }
  server.close();
  process.exitCode = failed ? 1 : 0;
});
