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

describe('settings', { timeout: 120000 }, () => {
  let agent;
  before(async () => {
    agent = await startAgent();
  });
  after(async () => {
    await agent.stop();
  });

  async function openSettings() {
    const opened = await open(agent);
    await opened.page.evaluate(() => showView('settings'));
    await opened.page.waitForFunction((tok) => document.getElementById('set-token').textContent === tok, TOKEN);
    return opened;
  }

  test('the tabs switch panels and the choice stays when the view is shown again', async () => {
    const { page, context, errors } = await openSettings();
    try {
      const visible = () =>
        page.$$eval('#v-settings .settings-panel', (ps) => ps.filter((p) => !p.hidden).map((p) => p.dataset.tab));
      const active = () => page.$$eval('#v-settings .pill-tab.active', (ts) => ts.map((t) => t.dataset.tab));
      assert.deepEqual(await visible(), ['role']);
      assert.deepEqual(await active(), ['role']);
      assert.equal(await page.inputValue('#set-role'), 'agent');
      await page.click('#v-settings .pill-tab[data-tab="listener"]');
      assert.deepEqual(await visible(), ['listener']);
      assert.deepEqual(await active(), ['listener']);
      assert.equal(await page.inputValue('#set-listen-port'), String(agent.port));
      assert.equal(await text(page, '#set-token'), TOKEN);
      await page.evaluate(() => showView('agent-live'));
      await page.evaluate(() => showView('settings'));
      assert.deepEqual(await visible(), ['listener']);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test('Save listener keeps only a trimmed IP literal; anything else warns and saves nothing', async () => {
    const { page, context, errors } = await openSettings();
    const original = await agent.call('config_get');
    try {
      await page.click('#v-settings .pill-tab[data-tab="listener"]');
      const cases = [
        // typed address, typed port, saved address (null: refused), saved port
        ['  10.0.0.5  ', '', '10.0.0.5', 7745],
        ['[::]', '7800', '[::]', 7800],
        ['[fe80::1]', '12.7', '[fe80::1]', 12],
        ['0.0.0.0', '7745', '0.0.0.0', 7745],
        ['localhost', '7745', null],
        ['::', '7745', null],
        ['[::', '7745', null],
        ['256.1.1.1', '7745', null],
        ['10.0.0.05', '7745', null],
        ['', '7745', null],
        ['10.0.0.1:80', '7745', null],
      ];
      for (const [addr, port, savedAddr, savedPort] of cases) {
        const before = savedConfig(agent);
        const logBefore = (await agent.log()).length;
        await page.fill('#set-listen-addr', addr);
        await page.fill('#set-listen-port', port);
        await page.click('button:has-text("Save listener")');
        if (savedAddr === null) {
          const t = await waitToast(page, 'Listen address must be an IP address');
          assert.equal(t[0], 'warn', addr);
          assert.deepEqual(savedConfig(agent), before, addr);
          assert.equal(calls((await agent.log()).slice(logBefore), 'config_set').length, 0, addr);
        } else {
          await waitForLog(agent, (log) => calls(log.slice(logBefore), 'config_set').length === 1);
          await waitToast(page, 'Saved');
          const saved = savedConfig(agent);
          assert.equal(saved.agent_listen_addr, savedAddr, addr);
          assert.equal(saved.agent_listen_port, savedPort, addr);
          assert.equal(saved.agent_pair_token, TOKEN);
        }
        await page.evaluate(() => document.getElementById('toasts').replaceChildren());
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await agent.call('config_set', { cfg: original });
    }
  });

  test('Rotate token asks first: declined calls nothing, accepted stores and shows the new token', async () => {
    const { page, context, errors } = await openSettings();
    try {
      await page.click('#v-settings .pill-tab[data-tab="listener"]');
      await agent.setConfirm(false);
      await page.click('button:has-text("Rotate token")');
      await waitForLog(agent, (log) => log.some((c) => c.cmd === 'dialog:confirm'));
      const asked = calls(await agent.log(), 'dialog:confirm').at(-1);
      assert.equal(asked.args.message, 'Rotate the pair token? Any connected Console will disconnect.');
      await sleep(200);
      assert.equal(calls(await agent.log(), 'pair_token_rotate').length, 0);
      assert.equal(savedConfig(agent).agent_pair_token, TOKEN);
      assert.equal(await text(page, '#set-token'), TOKEN);

      await agent.setConfirm(true);
      await page.click('button:has-text("Rotate token")');
      const t = await waitToast(page, 'New pair token');
      const fresh = savedConfig(agent).agent_pair_token;
      assert.notEqual(fresh, TOKEN);
      assert.deepEqual(t, ['ok', 'New pair token', fresh]);
      await page.waitForFunction((tok) => document.getElementById('set-token').textContent === tok, fresh);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await agent.call('config_set', { cfg: { ...(await agent.call('config_get')), agent_pair_token: TOKEN } });
    }
  });

  test('Save role stores the role and the page keeps its own until the next start', async () => {
    const { page, context, errors } = await openSettings();
    try {
      await page.selectOption('#set-role', 'console');
      await page.click('button:has-text("Save role")');
      assert.deepEqual(await waitToast(page, 'Role saved'), [
        'ok',
        'Role saved',
        'Restart the app for the change to take effect',
      ]);
      assert.equal(savedConfig(agent).role, 'console');
      assert.equal(await page.evaluate(() => state.role), 'agent');
      assert.equal(await text(page, '#role-badge'), 'Agent');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await agent.call('role_set', { role: 'agent' });
    }
  });
});
