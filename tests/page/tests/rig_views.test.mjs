// The rig views and settings of both roles in Chromium: an agent page host listening on 127.0.0.1 and a
// console page host that pairs with it over the real link.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { freePort, launchBrowser, openPage, startPageHost, waitForLog } from '../lib/harness.mjs';

const TOKEN = 'a1b2c3d4e5f60718293a4b5c6d7e8f90';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

async function startAgent() {
  const port = await freePort();
  const host = await startPageHost({
    settings: { role: 'agent', agent_listen_addr: '127.0.0.1', agent_listen_port: port, agent_pair_token: TOKEN },
  });
  host.port = port;
  // The server starts in the background after start-up.
  for (let i = 0; i < 200; i++) {
    if ((await host.call('agent_status').catch(() => ({}))).listening) break;
    await sleep(25);
  }
  return host;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Opens the page on `host` with the browser clock installed, so the poll runs only when a test says.
async function open(host, options = {}) {
  const opened = await openPage(browser, host, { ...options, clock: true });
  const { page } = opened;
  await page.waitForFunction(() => state.role !== 'unset' || document.querySelector('#role-picker.on'));
  return opened;
}

// The toasts on screen: [kind, title, body].
async function toasts(page) {
  return page.$$eval('#toasts .toast', (els) =>
    els.map((t) => [
      ['ok', 'err', 'warn', 'info'].find((k) => t.classList.contains(k)),
      t.querySelector('.t-title')?.textContent ?? '',
      t.querySelector('.t-body')?.textContent ?? '',
    ]),
  );
}

async function waitToast(page, title) {
  await page.waitForFunction(
    (t) => [...document.querySelectorAll('#toasts .toast')].some((el) => el.textContent.includes(t)),
    title,
  );
  return (await toasts(page)).find((t) => t[1] === title);
}

const text = (page, sel) => page.textContent(sel);
const calls = (log, cmd) => log.filter((c) => c.cmd === cmd);
const savedConfig = (host) => JSON.parse(readFileSync(path.join(host.dataDir, 'config.json'), 'utf8'));

// Runs `ticks` of the 2.5 s poll on the browser clock and lets their calls answer.
async function poll(page, host, ticks = 1) {
  for (let i = 0; i < ticks; i++) {
    const before = (await host.log()).length;
    await page.clock.runFor(2500);
    await waitForLog(host, (log) => log.length > before);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  }
}

describe('agent role', { timeout: 120000 }, () => {
  let agent;
  before(async () => {
    agent = await startAgent();
  });
  after(async () => {
    await agent.stop();
  });

  test('Agent Status fills its tiles from six local calls in order', async () => {
    const { page, context, errors } = await open(agent);
    try {
      await page.waitForFunction(() => document.getElementById('ag-listen').textContent === 'Yes');
      assert.equal(await text(page, '#ag-bound'), '127.0.0.1:' + agent.port);
      assert.equal(await text(page, '#ag-consoles'), '0');
      assert.equal(await text(page, '#ag-radios'), '2');
      assert.equal(await text(page, '#ag-radios-sub'), '0 present · 2 mock');
      assert.match(await text(page, '#ag-up'), /^\d+s$/);
      assert.equal(await text(page, '#ag-port'), String(agent.port));
      assert.equal(await text(page, '#ag-token'), TOKEN);
      const ips = await text(page, '#ag-ips');
      assert.ok(ips === '(no LAN IPs)' || ips.length > 0);
      assert.equal(await text(page, '#rig-label'), 'Agent · 0 pins');
      const order = (await agent.log()).map((c) => c.cmd).filter((c) => !['app_version', 'role_get'].includes(c));
      assert.deepEqual(order.slice(0, 6), [
        'config_get',
        'agent_status',
        'agent_lan_ips',
        'radios_list',
        'stations_list',
        'tests_active',
      ]);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('Radios (local) shows the table from local calls and never refreshes the inventory', async () => {
    const { page, context, errors } = await open(agent);
    try {
      await page.evaluate(() => showView('agent-radios'));
      await page.waitForSelector('#ag-radios-table table');
      const rows = await page.$$eval('#ag-radios-table tbody tr', (trs) =>
        trs.map((tr) => [...tr.cells].map((td) => td.textContent)),
      );
      assert.deepEqual(rows, [
        ['wlan0 (mock)', 'MediaTek MT7925', '2.4 GHz, 5 GHz, 6 GHz', '2x2', 'MLO', 'yes', 'mock'],
        ['wlan1 (mock)', 'MediaTek MT7921', '2.4 GHz, 5 GHz', '2x2', 'no', 'yes', 'mock'],
      ]);
      assert.equal(await text(page, '#platform-banner-agent'), '');
      const log = await agent.log();
      assert.equal(calls(log, 'radios_refresh').length, 0);
      assert.ok(calls(log, 'platform_info').length >= 1);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('Live (local) is filled by the poll and its bars keep the last 60 samples', async () => {
    const { page, context, errors } = await open(agent);
    try {
      await page.evaluate(() => showView('agent-live'));
      await page.waitForFunction(() => document.querySelectorAll('#agl-spark .bar').length === 1);
      await agent.call('stations_create_batch', { req: { radio_iface: 'wlan0', count: 2, ssid: 'x' } });
      await agent.call('traffic_start', { cfg: { proto: 'udp', target_host: '127.0.0.1', target_port: 9 } });
      await poll(page, agent);
      await page.waitForFunction(() => document.getElementById('agl-mon').textContent === 'on');
      assert.equal(await text(page, '#agl-sta'), '2');
      assert.equal(await text(page, '#agl-agg'), '0.0');
      assert.equal(await text(page, '#agl-test'), 'idle');
      await poll(page, agent, 62);
      await page.waitForFunction(() => document.querySelectorAll('#agl-spark .bar').length === 60);
      // Every sample is 0, so every bar is 0.0 % of the floor of 1.
      const heights = await page.$$eval('#agl-spark .bar', (bars) => [...new Set(bars.map((b) => b.style.height))]);
      assert.deepEqual(heights, ['0%']);
      await agent.call('traffic_stop');
      await agent.call('stations_destroy_all');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
