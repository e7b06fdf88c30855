// Real servers, fake device programs and one headless Chromium per test file.
//
// Each test file gets its own servers (their own data folders, ports and tokens) so that files
// can run side by side; inside a file the servers and the browser are shared and every test opens
// a fresh browser context, so storage never leaks from one test into the next.

import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { test } from 'node:test';
import { chromium } from 'playwright-core';

export const SERVER_BIN = process.env.QOR_SERVER_BIN
  ? path.resolve(process.env.QOR_SERVER_BIN)
  : path.resolve(new URL('../../../build-e2e/qor-server', import.meta.url).pathname);
export const ARTIFACTS =
  process.env.QOR_E2E_ARTIFACTS || path.join(path.dirname(SERVER_BIN), 'e2e-artifacts');
fs.mkdirSync(ARTIFACTS, { recursive: true });

// The network is closed: without these flags Chromium waits on refused connections.
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

// The test file this process runs, to name its logs.
const FILE = path.basename(process.argv[1] || 'e2e').replace(/\.test\.mjs$/, '');
const scratch = [];
const children = new Set();
const secrets = new Set();

process.on('exit', () => {
  for (const child of children) {
    try {
      child.kill('SIGKILL');
    } catch {}
  }
  for (const dir of scratch) fs.rmSync(dir, { recursive: true, force: true });
});

// Anything written to an artefact goes through here: tokens never reach a log.
export function redact(text) {
  let out = String(text);
  for (const s of secrets) out = out.split(s).join('<token>');
  return out;
}

// A failure's text reaches the test log: no token in it (page addresses carry one in the query).
function scrub(e) {
  if (!e || typeof e !== 'object') return;
  for (const k of ['message', 'stack', 'actual', 'expected']) {
    try {
      if (typeof e[k] === 'string') e[k] = redact(e[k]);
      else if (e[k] && typeof e[k] === 'object') e[k] = JSON.parse(redact(JSON.stringify(e[k])));
    } catch {}
  }
}

export function tempDir(label) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `qor-e2e-${label}-`));
  scratch.push(dir);
  return dir;
}

export function artefact(name) {
  return path.join(ARTIFACTS, name);
}

export function slug(text) {
  return String(text)
    .replace(/[^A-Za-z0-9]+/g, '-')
    .replace(/^-|-$/g, '')
    .slice(0, 60);
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `fn` until it gives a truthy value; used for disk checks after a page action.
export async function eventually(fn, { timeout = 10000, step = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(step);
  }
}

export function write(file, content = '') {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, content);
}

export function read(file) {
  return fs.readFileSync(file, 'utf8');
}

export function exists(file) {
  return fs.existsSync(file);
}

// Fake `adb` and `tailscale` first on the server's search path. adb answers each run from files
// the test writes: the first argument that names a command (devices, connect, install, getprop,
// monkey, logcat) picks `adb.<command>.out` for its output and `adb.<command>.rc` for its exit
// code (and `adb.<command>.delay` for a pause before it answers); every run's arguments are
// recorded, one run per line, separated by \x1f.
export class FakeTools {
  constructor() {
    this.dir = tempDir('tools');
    this.bin = path.join(this.dir, 'bin');
    fs.mkdirSync(this.bin);
    const q = (s) => `'${s.replace(/'/g, `'\\''`)}'`;
    const adb = `#!/bin/sh
d=${q(this.dir)}
for a in "$@"; do printf '%s\\037' "$a" >> "$d/adb.calls"; done
printf '\\n' >> "$d/adb.calls"
verb=none
for a in "$@"; do
  case "$a" in devices|connect|install|getprop|monkey|logcat) verb=$a; break ;; esac
done
[ -s "$d/adb.$verb.delay" ] && sleep "$(cat "$d/adb.$verb.delay")"
[ -f "$d/adb.$verb.out" ] && cat "$d/adb.$verb.out"
[ -f "$d/adb.$verb.err" ] && cat "$d/adb.$verb.err" >&2
rc=0
[ -f "$d/adb.$verb.rc" ] && rc=$(cat "$d/adb.$verb.rc")
exit "$rc"
`;
    const tailscale = `#!/bin/sh
for a in "$@"; do printf '%s\\037' "$a" >> ${q(this.dir)}/tailscale.calls; done
printf '\\n' >> ${q(this.dir)}/tailscale.calls
exit 0
`;
    fs.writeFileSync(path.join(this.bin, 'adb'), adb, { mode: 0o755 });
    fs.writeFileSync(path.join(this.bin, 'tailscale'), tailscale, { mode: 0o755 });
    this.adb({ devices: { out: 'List of devices attached\n' } });
  }

  // adb({ devices: { out, rc }, getprop: { out, rc, delay }, ... }): what the next runs answer
  // (delay: seconds to wait before answering).
  adb(answers) {
    for (const [verb, { out = '', err = '', rc = 0, delay = '' }] of Object.entries(answers)) {
      fs.writeFileSync(path.join(this.dir, `adb.${verb}.delay`), String(delay));
      fs.writeFileSync(path.join(this.dir, `adb.${verb}.out`), out);
      fs.writeFileSync(path.join(this.dir, `adb.${verb}.err`), err);
      fs.writeFileSync(path.join(this.dir, `adb.${verb}.rc`), String(rc));
    }
  }

  calls(name = 'adb') {
    const file = path.join(this.dir, `${name}.calls`);
    if (!fs.existsSync(file)) return [];
    return fs
      .readFileSync(file, 'utf8')
      .split('\n')
      .filter((l) => l !== '')
      .map((l) => l.split('\x1f').slice(0, -1));
  }
}

function makeToken() {
  const abc = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
  let t = '';
  for (const b of crypto.randomBytes(32)) t += abc[b % abc.length];
  return t;
}

// One qor-server with its own data folder, token, fake tools and empty HOME.
export class Server {
  constructor({ host = '127.0.0.1', name, peer, settings, token } = {}) {
    this.host = host;
    this.name = name || `qor-${host.replace(/\./g, '-')}`;
    this.dataDir = tempDir('data');
    this.home = tempDir('home');
    this.logDir = tempDir('logs');
    this.tools = new FakeTools();
    this.token = token || makeToken();
    secrets.add(this.token);
    fs.writeFileSync(path.join(this.dataDir, 'token'), this.token);
    if (peer) this.writePeer(peer);
    if (settings) this.writeSettings(settings);
    this.port = 0;
    this.child = null;
  }

  get url() {
    return `http://${this.host}:${this.port}`;
  }

  writePeer(peer) {
    fs.writeFileSync(path.join(this.dataDir, 'peer.json'), JSON.stringify(peer));
  }

  writeSettings(settings) {
    fs.writeFileSync(path.join(this.dataDir, 'settings.json'), JSON.stringify(settings));
  }

  readFile(name) {
    return fs.readFileSync(path.join(this.dataDir, name), 'utf8');
  }

  // Starts on the same port as before when it ran already (a peer that comes back).
  async start() {
    const env = { ...process.env };
    for (const k of ['COMPUTERNAME', 'LOCALAPPDATA', 'XDG_DATA_HOME', 'QOR_TOKEN']) delete env[k];
    Object.assign(env, {
      PATH: `${this.tools.bin}:/usr/local/bin:/usr/bin:/bin`,
      HOME: this.home,
      HOSTNAME: this.name,
      APPDATA: this.logDir,
      // Device tools fall back to this address when no peer record names one; it must stay on
      // this machine.
      QOR_DEFAULT_DEVICE_IP: '127.0.0.1',
    });
    const log = fs.createWriteStream(artefact(`server-${FILE}-${this.name}.log`), { flags: 'a' });
    const child = spawn(
      SERVER_BIN,
      ['--listen', `${this.host}:${this.port}`, '--data-dir', this.dataDir],
      { env, cwd: this.logDir, stdio: ['ignore', 'pipe', 'pipe'] },
    );
    children.add(child);
    if (process.env.QOR_E2E_PIDS) {
      fs.writeFileSync(path.join(process.env.QOR_E2E_PIDS, String(child.pid)), '');
    }
    child.stderr.on('data', (d) => log.write(redact(d)));
    child.on('exit', () => children.delete(child));
    const port = await new Promise((resolve, reject) => {
      const lines = readline.createInterface({ input: child.stdout });
      const timer = setTimeout(() => reject(new Error(`${this.name} did not start`)), 15000);
      lines.on('line', (line) => {
        log.write(redact(line) + '\n');
        const m = /^listening on .*:(\d+)$/.exec(line);
        if (m) {
          clearTimeout(timer);
          resolve(Number(m[1]));
        }
      });
      child.on('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`${this.name} exited with ${code}`));
      });
    });
    this.port = port;
    this.child = child;
    return this;
  }

  async stop() {
    const child = this.child;
    if (!child) return;
    this.child = null;
    if (child.exitCode !== null || child.signalCode !== null) return;
    const gone = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
    await gone;
    clearTimeout(timer);
    if (process.env.QOR_E2E_PIDS) {
      fs.rmSync(path.join(process.env.QOR_E2E_PIDS, String(child.pid)), { force: true });
    }
  }

  // A call from the test itself, with the server's token.
  async api(method, p, body) {
    const headers = { Authorization: `Bearer ${this.token}` };
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    return fetch(this.url + p, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  }
}

// The page's server (`me`) paired with a peer on 127.0.0.2, with any `others` beside them: what
// most test files run. The peer starts first, so that `me` starts with its record.
export class Pair {
  constructor({ others = [] } = {}) {
    this.peer = new Server({ host: '127.0.0.2', name: 'qor-peer' });
    this.me = new Server({ name: 'qor-left' });
    this.others = others;
    this.record = null;
  }

  // All of them, then the file's browser. `start` gives the start folders of `me`; `storedUrl`
  // turns the peer's address into the one its record holds.
  async start(file, { start, storedUrl = (url) => url } = {}) {
    await this.peer.start();
    this.record = { url: storedUrl(this.peer.url), token: this.peer.token };
    this.me.writePeer(this.record);
    if (start) this.me.writeSettings({ start });
    await Promise.all([this.me.start(), ...this.others.map((s) => s.start())]);
    await setupBrowser(file);
  }

  async stop() {
    await teardownBrowser();
    await Promise.all([this.me.stop(), ...this.others.map((s) => s.stop()), this.peer.stop()]);
  }
}

export async function launch(extraArgs = []) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [...CHROMIUM_ARGS, ...extraArgs],
  });
}

// The browser of this test file; `browserTest` takes it from here.
export const shared = { browser: null, consoleLog: null };

export async function setupBrowser(file) {
  shared.browser = await launch();
  shared.consoleLog = fs.createWriteStream(artefact(`console-${file}.log`), { flags: 'a' });
  return shared.browser;
}

export async function teardownBrowser() {
  if (shared.browser) await shared.browser.close();
  shared.browser = null;
  if (shared.consoleLog) shared.consoleLog.end();
}

// A test with a fresh browser context (fresh storage); on failure every page of the context is
// saved as a screenshot. `opts.context` goes to newContext (viewport, touch...), `opts.clock`
// installs fake timers before any page loads.
export function browserTest(name, opts, fn) {
  if (typeof opts === 'function') {
    fn = opts;
    opts = {};
  }
  const { context = {}, clock = false, ...testOpts } = opts;
  return test(name, { timeout: 120000, ...testOpts }, async (t) => {
    const ctx = await shared.browser.newContext({ viewport: { width: 1280, height: 800 }, ...context });
    const log = shared.consoleLog;
    ctx.on('console', (m) => log.write(redact(`[${slug(name)}] ${m.type()}: ${m.text()}\n`)));
    ctx.on('weberror', (e) => log.write(redact(`[${slug(name)}] pageerror: ${e.error()}\n`)));
    if (clock) {
      // Paused: page timers fire only when the test moves the clock on.
      await ctx.clock.install();
      await ctx.clock.pauseAt(new Date(Date.now() + 1000));
    }
    try {
      await fn(t, ctx);
    } catch (e) {
      scrub(e);
      let i = 0;
      for (const p of ctx.pages()) {
        await p
          .screenshot({ path: artefact(`failed-${slug(name)}-${i++}.png`), timeout: 5000 })
          .catch(() => {});
      }
      throw e;
    } finally {
      await ctx.close().catch(() => {});
    }
  });
}
