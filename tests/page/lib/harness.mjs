// Page test harness: the test page host (real dispatcher, stored page files) and Debian's Chromium
// driven by playwright-core. Nothing leaves 127.0.0.1: every other request is aborted.

import { spawn } from 'node:child_process';
import net from 'node:net';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../../..');
const pagehostPath = process.env.BQ_PAGEHOST || path.join(repo, 'build/test/tests/bq_pagehost');

export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

export async function launchBrowser({ args = [] } = {}) {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: [...CHROMIUM_FLAGS, ...args] });
}

// Starts bq_pagehost with a fresh data directory; `settings` (an object) is written as config.json first.
// With `readOnlyData` the host sees its data directory on a read-only mount of its own (a private mount
// namespace, which needs root, as the suite has), so every save fails as on a read-only file system.
export async function startPageHost({ settings, readOnlyData = false } = {}) {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'bq-page-'));
  if (settings) writeFileSync(path.join(dataDir, 'config.json'), JSON.stringify(settings));
  const readOnly = 'mount --bind -o ro "$1" "$1" && exec "$2"';
  const [file, args] = readOnlyData
    ? ['unshare', ['-m', '--propagation', 'private', 'sh', '-c', readOnly, 'sh', dataDir, pagehostPath]]
    : [pagehostPath, []];
  const child = spawn(file, args, {
    env: { ...process.env, BRELQADIN_DATA_DIR: dataDir },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const base = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', resolve);
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`bq_pagehost exited (${code}) before printing its address`)));
  });
  return {
    base,
    dataDir,
    async log() {
      return (await fetch(base + '__log')).json();
    },
    // One command through the host's bridge, as the page would call it; answers the value or throws the error.
    async call(cmd, args = {}) {
      const body = JSON.stringify({ cmd, args: JSON.stringify(args) });
      const envelope = await (await fetch(base + '__bridge', { method: 'POST', body })).json();
      if (!envelope.ok) throw new Error(envelope.error);
      return envelope.value;
    },
    async setConfirm(answer) {
      await fetch(base + '__confirm', { method: 'POST', body: answer ? 'true' : 'false' });
    },
    async emit(event, payload) {
      await fetch(base + '__emit', { method: 'POST', body: JSON.stringify({ event, payload }) });
    },
    async bridgeScript() {
      return (await fetch(base + '__bridge.js')).text();
    },
    async stop() {
      child.kill('SIGTERM');
      await exited;
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// A fresh browser context on the page host, the bridge added as an init script unless `bridge` is false.
// `rewritePage(html)` may change the page's markup on its way to the browser. `answers(cmd, args)` may
// stand in for the native side: a returned {value} or {error} (or a promise of one) answers the call
// instead of the page host; undefined lets the call through. Answered calls are listed in `faked`.
// With `holdOutside`, requests that would leave 127.0.0.1 hang unanswered instead of failing at once, as
// on a network that drops them. With `clock` the page runs on the browser's installed clock, which a test
// can move ahead.
export async function openPage(browser, host, { bridge = true, rewritePage, answers, holdOutside, clock = false } = {}) {
  const context = await browser.newContext();
  // Waits for elements and conditions end only on a page that never gets there, not on a busy machine.
  context.setDefaultTimeout(120000);
  const faked = [];
  await context.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.hostname !== '127.0.0.1') return holdOutside ? undefined : route.abort();
    if (answers && url.pathname === '/__bridge') {
      const call = JSON.parse(route.request().postData());
      const args = call.args === undefined ? {} : JSON.parse(call.args);
      const answer = await answers(call.cmd, args);
      if (answer !== undefined) {
        faked.push({ cmd: call.cmd, args });
        const envelope = 'error' in answer ? { ok: false, error: answer.error } : { ok: true, value: answer.value };
        return route.fulfill({ contentType: 'application/json', body: JSON.stringify(envelope) });
      }
    }
    if (rewritePage && (url.pathname === '/' || url.pathname === '/index.html')) {
      const response = await route.fetch();
      return route.fulfill({ response, body: rewritePage(await response.text()) });
    }
    return route.continue();
  });
  if (bridge) await context.addInitScript({ content: await host.bridgeScript() });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (clock) await page.clock.install();
  await page.goto(host.base, { waitUntil: holdOutside ? 'commit' : 'load' });
  return { page, context, errors, faked };
}

// Stops the flow of time on the page's installed clock, where it stands: its timers then run only when the
// test moves the clock.
export async function pauseClock(page) {
  for (;;) {
    try {
      // A little ahead of the page's time, which flows on until the pause lands.
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 50);
      return;
    } catch (e) {
      if (!/past/.test(String(e))) throw e;
    }
  }
}

// Runs `body({ page, host, faked })` against a fresh page host and browser context and checks that the
// page raised no script error.
export async function withPage(browser, options, body) {
  const host = await startPageHost(options);
  const { page, context, errors, faked } = await openPage(browser, host, options);
  try {
    await body({ page, host, faked });
    if (errors.length) throw new Error('script errors on the page: ' + errors.join('; '));
  } finally {
    await context.close();
    await host.stop();
  }
}

// A TCP port free on 127.0.0.1 at the time of asking.
export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// An agent page host listening on 127.0.0.1 with the pairing `token`; its port is `host.port`. The port is
// free when asked for, but something may take it before the agent binds (a browser connection may get it
// as its source port): the agent then reports the bind error, and a fresh host tries another port.
export async function startAgentHost(token, attempts = 5) {
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    const host = await startPageHost({
      settings: { role: 'agent', agent_listen_addr: '127.0.0.1', agent_listen_port: port, agent_pair_token: token },
    });
    // The server starts in the background after start-up; it ends either listening or with an error.
    let status = {};
    for (const end = Date.now() + 10000; !status.listening && !status.last_error && Date.now() < end; await sleep(25)) {
      status = await host.call('agent_status').catch(() => ({}));
    }
    if (status.listening) {
      host.port = port;
      return host;
    }
    await host.stop();
    if (attempt >= attempts) throw new Error('the agent never listened: ' + (status.last_error ?? 'no answer'));
  }
}

// Waits until the host's call log satisfies `predicate`. The bound only ends a wait that would never end; a
// machine busy with other work may take long to get there.
export async function waitForLog(host, predicate, timeoutMs = 120000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const log = await host.log();
    if (predicate(log)) return log;
    if (Date.now() > end) throw new Error('call log never matched: ' + JSON.stringify(log));
    await new Promise((r) => setTimeout(r, 25));
  }
}
