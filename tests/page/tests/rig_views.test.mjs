// The rig views and settings of both roles in Chromium: an agent page host listening on 127.0.0.1 and a
// console page host that pairs with it over the real link.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { freePort, launchBrowser, openPage, pauseClock, startAgentHost, startPageHost, waitForLog } from '../lib/harness.mjs';

const TOKEN = 'a1b2c3d4e5f60718293a4b5c6d7e8f90';

// A suite's bound only ends a hang: on a machine busy with other work the suites take many times as long.
const SUITE = { timeout: 900000 };

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

const startAgent = () => startAgentHost(TOKEN);

// Opens the page on `host` with the browser clock installed and paused, so the poll runs only when a test
// says, however slowly the machine runs the test.
async function open(host, options = {}) {
  const opened = await openPage(browser, host, { ...options, clock: true });
  const { page } = opened;
  await pauseClock(page);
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
    await page.evaluate(() => invoke('app_version')); // one round trip behind the tick's calls
  }
}

describe('agent role', SUITE, () => {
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
      const log = (await agent.log()).map((c) => c.cmd);
      const order = log.slice(log.lastIndexOf('role_get') + 1);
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

describe('settings', SUITE, () => {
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
        ['[fe80::1]', '12', '[fe80::1]', 12],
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
      // Declined: the action has ended once it returns.
      await page.evaluate(() => rotateToken());
      const asked = calls(await agent.log(), 'dialog:confirm').at(-1);
      assert.equal(asked.args.message, 'Rotate the pair token? Any connected Console will disconnect.');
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

describe('console role paired to an agent on 127.0.0.1', SUITE, () => {
  let agent;
  let con;
  before(async () => {
    agent = await startAgent();
    con = await startPageHost({ settings: { role: 'console' } });
  });
  after(async () => {
    await con.stop();
    await agent.stop();
  });

  // Runs `body(page)` on a fresh page of the console, showing `view` once the role is applied.
  async function onConsole(view, body) {
    const { page, context, errors } = await open(con);
    try {
      await page.waitForFunction(() => state.role === 'console');
      if (view) await page.evaluate((v) => showView(v), view);
      await body(page);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  }

  const rows = (page, sel) =>
    page.$$eval(sel + ' tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
  const since = async (host, mark, cmd) => calls((await host.log()).slice(mark), cmd);
  const mark = async (host) => (await host.log()).length;

  test('unpaired: Overview shows "Not paired.", zero counts and an empty radios table', async () => {
    await onConsole('overview', async (page) => {
      await page.waitForSelector('#platform-banner .banner.err');
      assert.equal(await text(page, '#platform-banner'), 'Not paired. Go to Connection to pair to an Agent.');
      await page.waitForSelector('#ov-radios .empty');
      assert.equal(await text(page, '#ov-radio-count'), '0');
      assert.equal(await text(page, '#ov-radio-sub'), '0 present · 0 mock');
      assert.equal(await text(page, '#ov-sta-count'), '0');
      assert.equal(await text(page, '#ov-sta-assoc'), '0');
      assert.equal(await text(page, '#ov-test'), '—');
      assert.equal(await text(page, '#ov-radios .em-title'), 'No radios detected');
      assert.equal(await page.$$eval('#toasts .toast', (t) => t.length), 0);
    });
  });

  test('Connect checks its inputs, saves them trimmed and reports a refused pairing', async () => {
    await onConsole('console-connection', async (page) => {
      // address, port, token typed -> the warning, or what is saved and the connect outcome
      const cases = [
        { addr: '', port: '7745', token: TOKEN, warn: 'Address required' },
        { addr: '   ', port: '7745', token: TOKEN, warn: 'Address required' },
        { addr: '127.0.0.1', port: '7745', token: '  ', warn: 'Pair token required' },
        { addr: ' 127.0.0.1 ', port: '', token: ' x ', saved: ['127.0.0.1', 7745, 'x'] },
        { addr: '127.0.0.1', port: String(agent.port), token: 'wrong', saved: ['127.0.0.1', agent.port, 'wrong'] },
      ];
      for (const c of cases) {
        const m = await mark(con);
        await page.fill('#con-addr', c.addr);
        await page.fill('#con-port', c.port);
        await page.fill('#con-token', c.token);
        await page.click('#v-console-connection button:has-text("Connect")');
        if (c.warn) {
          assert.deepEqual(await waitToast(page, c.warn), ['warn', c.warn, '']);
          await page.evaluate(() => invoke('app_version')); // one round trip behind anything Connect sent
          assert.deepEqual(await since(con, m, 'config_set'), []);
          assert.deepEqual(await since(con, m, 'console_connect'), []);
        } else {
          const t = await waitToast(page, 'Connect failed');
          const target = c.saved[0] + ':' + c.saved[1];
          assert.equal(t[0], 'err');
          assert.ok(t[2].startsWith('connect ' + target + ': '), t[2]);
          const saved = savedConfig(con);
          assert.deepEqual([saved.console_agent_addr, saved.console_agent_port, saved.console_pair_token], c.saved);
          assert.deepEqual((await since(con, m, 'console_connect')).map((x) => x.args), [{}]);
          await page.waitForFunction((tg) => document.getElementById('cs-target').textContent === tg, target);
          assert.equal(await text(page, '#cs-err'), t[2]);
          assert.equal(await text(page, '#con-chip'), 'disconnected');
          assert.equal(await text(page, '#rig-label'), 'Console · offline');
        }
        await page.evaluate(() => document.getElementById('toasts').replaceChildren());
      }
    });
  });

  test('Connect pairs: toast, chip, side bar, link tiles and the agent counts the console', async () => {
    await onConsole('console-connection', async (page) => {
      await page.fill('#con-addr', '127.0.0.1');
      await page.fill('#con-port', String(agent.port));
      await page.fill('#con-token', TOKEN);
      await page.click('#v-console-connection button:has-text("Connect")');
      const target = '127.0.0.1:' + agent.port;
      assert.deepEqual(await waitToast(page, 'Connected to ' + target), ['ok', 'Connected to ' + target, '']);
      await page.waitForSelector('#con-chip.ok');
      assert.equal(await text(page, '#con-chip'), 'connected');
      assert.equal(await text(page, '#rig-label'), 'Console · ' + target);
      assert.equal(await page.getAttribute('#rig-dot', 'class'), 'rig-dot dot on');
      assert.equal(await text(page, '#cs-target'), target);
      assert.match(await text(page, '#cs-when'), /^connected \d+s ago$/);
      // The age is the page's clock less the link's start: 42 s later on the page's clock reads 42s.
      const { connected_at: at } = await con.call('console_status');
      await page.clock.setFixedTime(at * 1000 + 42000);
      await page.evaluate(() => refreshConsoleStatus());
      assert.equal(await text(page, '#cs-when'), 'connected 42s ago');
      assert.equal(await text(page, '#cs-pending'), '0');
      assert.equal(await text(page, '#cs-err'), '—');
      const saved = savedConfig(con);
      assert.deepEqual([saved.console_agent_addr, saved.console_agent_port, saved.console_pair_token], [
        '127.0.0.1',
        agent.port,
        TOKEN,
      ]);
      assert.equal((await agent.call('agent_status')).connected_consoles, 1);
    });
  });

  test('the poll refreshes the link tiles and leaves what the operator is typing', async () => {
    await onConsole('console-connection', async (page) => {
      await page.waitForFunction((p) => document.getElementById('con-port').value === p, String(agent.port));
      assert.equal(await page.inputValue('#con-addr'), '127.0.0.1');
      assert.equal(await page.inputValue('#con-token'), TOKEN);
      await page.fill('#con-addr', '10.9.8.7');
      await page.fill('#con-token', 'half-typed');
      const m = await mark(con);
      await page.evaluate(() => document.getElementById('cs-target').replaceChildren());
      await poll(page, con, 3);
      await page.waitForFunction(() => document.getElementById('cs-target').textContent !== '');
      assert.equal(await page.inputValue('#con-addr'), '10.9.8.7');
      assert.equal(await page.inputValue('#con-token'), 'half-typed');
      assert.deepEqual(await since(con, m, 'config_get'), []);
      assert.ok((await since(con, m, 'console_status')).length >= 3);
      // Showing the view again fills the inputs from the settings.
      await page.evaluate(() => showView('console-connection'));
      await page.waitForFunction(() => document.getElementById('con-addr').value === '127.0.0.1');
    });
  });

  test('Agent Status counts the paired consoles in the side bar', async () => {
    const { page, context, errors } = await open(agent);
    const second = await startPageHost({
      settings: { role: 'console', console_agent_addr: '127.0.0.1', console_agent_port: agent.port, console_pair_token: TOKEN },
    });
    try {
      await page.waitForFunction(() => document.getElementById('rig-label').textContent === 'Agent · 1 pin');
      assert.equal(await text(page, '#ag-consoles'), '1');
      await second.call('console_connect');
      await poll(page, agent);
      await page.waitForFunction(() => document.getElementById('rig-label').textContent === 'Agent · 2 pins');
      assert.equal(await text(page, '#ag-consoles'), '2');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await second.stop();
    }
  });

  test('Overview shows the agent\'s radios, stations and tiles; the poll refreshes throughput', async () => {
    await agent.call('stations_create_batch', { req: { radio_iface: 'wlan0', count: 2, ssid: 'lab' } });
    try {
      await onConsole('overview', async (page) => {
        await page.waitForFunction(() => document.getElementById('ov-sta-count').textContent === '2');
        assert.equal(await text(page, '#platform-banner'), '');
        assert.equal(await text(page, '#ov-radio-count'), '2');
        assert.equal(await text(page, '#ov-radio-sub'), '0 present · 2 mock');
        assert.equal(await text(page, '#ov-sta-assoc'), '0');
        assert.equal(await text(page, '#ov-mbps'), '0.0');
        assert.equal(await text(page, '#ov-test'), '—');
        assert.equal(await text(page, '#ov-test-sub'), 'idle');
        assert.deepEqual(
          (await rows(page, '#ov-radios')).map((r) => r[0]),
          ['wlan0 (mock)', 'wlan1 (mock)'],
        );
        const m = await mark(con);
        await poll(page, con);
        await waitForLog(con, (log) => log.slice(m).filter((c) => c.cmd !== 'app_version').length >= 2);
        // The tick's throughput, and the link's status for the side bar.
        assert.deepEqual(
          (await con.log()).slice(m).map((c) => c.cmd).filter((c) => c !== 'app_version').sort(),
          ['console_status', 'remote_measure_snapshot'],
        );
      });
    } finally {
      await agent.call('stations_destroy_all');
    }
  });

  test('a failed agent call with the link up warns with its text and keeps the tables', async () => {
    await onConsole('overview', async (page) => {
      await page.waitForFunction(() => document.querySelectorAll('#ov-radios tbody tr').length === 2);
      // The agent is busy: its radio and station lists time out while the link stays up.
      await page.route('**/__bridge', async (route) => {
        const { cmd } = JSON.parse(route.request().postData());
        if (cmd !== 'remote_radios_list' && cmd !== 'remote_stations_list') return route.continue();
        return route.fulfill({ contentType: 'application/json', body: '{"ok":false,"error":"agent timed out (20s)"}' });
      });
      await page.evaluate(() => refreshOverview());
      assert.equal(await page.$eval('#platform-banner .banner', (b) => b.className), 'banner warn');
      assert.match(await text(page, '#platform-banner'), /agent timed out \(20s\)/);
      assert.equal(await page.$$eval('#ov-radios tbody tr', (r) => r.length), 2);
      assert.equal(await text(page, '#ov-radio-count'), '2');

      await page.evaluate(() => showView('stations'));
      await page.waitForSelector('#sta-banner .banner.warn');
      assert.match(await text(page, '#sta-banner'), /agent timed out \(20s\)/);
    });
  });

  test('Test Setup reads and writes the console\'s own settings with the agent\'s radios', async () => {
    const original = await con.call('config_get');
    try {
    await onConsole('setup', async (page) => {
      await page.waitForFunction(() => document.getElementById('cfg-primary').options.length === 2);
      const options = (sel) => page.$$eval(sel + ' option', (os) => os.map((o) => [o.value, o.textContent]));
      assert.deepEqual(await options('#cfg-primary'), [
        ['wlan0 (mock)', 'wlan0 (mock) — MediaTek MT7925'],
        ['wlan1 (mock)', 'wlan1 (mock) — MediaTek MT7921'],
      ]);
      assert.deepEqual((await options('#cfg-monitor'))[0], ['', '(none)']);
      assert.equal(await page.inputValue('#cfg-band'), '5');
      assert.equal(await page.inputValue('#cfg-bw'), '160');
      assert.equal(await page.$eval('input[name="mode"][value="over_the_air"]', (r) => r.checked), true);

      // channel typed -> stored
      for (const [channel, stored] of [['0', null], ['', null], ['149', 149]]) {
        await page.fill('#cfg-ssid', '<b>Lab</b> 7');
        await page.selectOption('#cfg-band', '6');
        await page.fill('#cfg-channel', channel);
        await page.selectOption('#cfg-bw', '80');
        await page.fill('#cfg-psk', 's3cret pass');
        await page.check('input[name="mode"][value="wired_rf"]');
        await page.selectOption('#cfg-primary', 'wlan1 (mock)');
        await page.selectOption('#cfg-monitor', '');
        const m = await mark(con);
        await page.click('button:has-text("Save configuration")');
        assert.deepEqual(await waitToast(page, 'Saved'), ['ok', 'Saved', 'Test configuration written']);
        await waitForLog(con, (log) => calls(log.slice(m), 'config_set').length === 1);
        const s = savedConfig(con);
        assert.deepEqual(
          [s.target_ssid, s.target_band, s.target_channel, s.target_bandwidth_mhz, s.target_psk, s.setup_mode, s.primary_radio, s.monitor_radio],
          ['<b>Lab</b> 7', '6', stored, 80, 's3cret pass', 'wired_rf', 'wlan1 (mock)', null],
          channel,
        );
        assert.equal(s.console_pair_token, TOKEN, 'other keys travel back unchanged');
        await page.evaluate(() => document.getElementById('toasts').replaceChildren());
      }
      // Reload shows what was saved.
      await page.evaluate(() => document.getElementById('cfg-ssid').value = '');
      await page.click('button:has-text("Reload")');
      await page.waitForFunction(() => document.getElementById('cfg-ssid').value === '<b>Lab</b> 7');
      assert.equal(await page.inputValue('#cfg-channel'), '149');
      assert.equal(await page.inputValue('#cfg-primary'), 'wlan1 (mock)');
      assert.equal(await page.inputValue('#cfg-monitor'), '');
      assert.equal(await page.$eval('input[name="mode"][value="wired_rf"]', (r) => r.checked), true);
    });
    } finally {
      await con.call('config_set', { cfg: original });
    }
  });

  test('Client Simulator creates and destroys stations on the agent, asking first', async () => {
    await onConsole('stations', async (page) => {
      await page.waitForSelector('#sta-table .empty');
      assert.equal(await text(page, '#sta-table .em-title'), 'No virtual stations');
      assert.equal(await text(page, '#sta-table .em-body'), 'Choose a count and click "Create N STAs" above.');

      // count typed -> the warning or the failure, nothing created
      for (const [count, title] of [['', 'Count required'], ['0', 'Count required'], ['-1', 'Count must be a whole number from 1 to 100000']]) {
        const m = await mark(con);
        await page.fill('#sta-count', count);
        await page.click('button:has-text("Create N STAs")');
        assert.deepEqual(await waitToast(page, title), ['warn', title, ''], count);
        await page.evaluate(() => invoke('app_version')); // one round trip behind anything Create sent
        assert.deepEqual(await since(con, m, 'remote_stations_create_batch'), [], count);
        await page.evaluate(() => document.getElementById('toasts').replaceChildren());
      }
      assert.deepEqual(await agent.call('stations_list'), []);

      const m = await mark(con);
      await page.fill('#sta-count', '3');
      await page.click('button:has-text("Create N STAs")');
      assert.deepEqual(await waitToast(page, '3 STAs staged'), ['ok', '3 STAs staged', 'Real association wires in Phase 2']);
      const [sent] = await since(con, m, 'remote_stations_create_batch');
      assert.deepEqual(sent.args, {
        req: { radio_iface: 'wlan0', count: 3, ssid: 'Brelqadin-Test', psk: null, mac_prefix: '02:00:00' },
      });
      await page.waitForFunction(() => document.querySelectorAll('#sta-table tbody tr').length === 3);
      assert.deepEqual((await rows(page, '#sta-table'))[2], [
        '02:00:00:00:02:01',
        'bq_sta_02',
        'Brelqadin-Test',
        'idle',
        '–',
        '–',
        '–',
        'mock — real association needs Linux + root',
      ]);

      await con.setConfirm(false);
      const m2 = await mark(con);
      // Declined: the action has ended once it returns.
      await page.evaluate(() => destroyStations());
      assert.equal(calls((await con.log()).slice(m2), 'dialog:confirm')[0].args.message, 'Destroy all virtual stations?');
      assert.deepEqual(await since(con, m2, 'remote_stations_destroy_all'), []);
      assert.equal((await agent.call('stations_list')).length, 3);

      await con.setConfirm(true);
      await page.click('button:has-text("Destroy all")');
      assert.deepEqual(await waitToast(page, '3 destroyed'), ['ok', '3 destroyed', '']);
      await page.waitForSelector('#sta-table .empty');
      assert.deepEqual(await agent.call('stations_list'), []);
    });
  });

  test('texts from the agent and the operator reach the markup as text', async () => {
    const cfg = await con.call('config_get');
    const hostile = '<img src=x onerror="window.__hit=1">\'"&';
    await con.call('config_set', { cfg: { ...cfg, target_ssid: hostile } });
    try {
      await onConsole('stations', async (page) => {
        await page.fill('#sta-count', '1');
        await page.fill('#sta-macpfx', '<b>02');
        await page.click('button:has-text("Create N STAs")');
        await page.waitForFunction(() => document.querySelectorAll('#sta-table tbody tr').length === 1);
        const [row] = await rows(page, '#sta-table');
        assert.equal(row[0], '<b>02:00:00:01');
        assert.equal(row[2], hostile);
        assert.equal(await page.$$eval('#sta-table img, #sta-table b', (e) => e.length), 0);
        await page.evaluate(() => showView('live'));
        await page.waitForFunction(() => document.querySelectorAll('#lv-per tbody tr').length === 1);
        assert.equal(await page.evaluate(() => window.__hit), undefined);
      });
    } finally {
      await con.call('config_set', { cfg });
      await agent.call('stations_destroy_all');
    }
  });

  test('Traffic starts and stops on the agent with the profile as typed', async () => {
    await onConsole('traffic', async (page) => {
      // inputs -> the TrafficConfig sent and the toast body
      const cases = [
        [{ host: '', port: '', mbps: '', dur: '' }, ['udp', '127.0.0.1', 5201, null, null], 'UDP → 127.0.0.1:5201'],
        [{ proto: 'video', host: '10.0.0.10', port: '6000', mbps: '0', dur: '0' }, ['video', '10.0.0.10', 6000, null, null], 'VIDEO → 10.0.0.10:6000'],
        [{ proto: 'tcp', host: '10.0.0.10', port: '5201', mbps: '2.5', dur: '30' }, ['tcp', '10.0.0.10', 5201, 2.5, 30], 'TCP → 10.0.0.10:5201'],
      ];
      for (const [input, sent, body] of cases) {
        if (input.proto) await page.selectOption('#tr-proto', input.proto);
        await page.fill('#tr-host', input.host);
        await page.fill('#tr-port', input.port);
        await page.fill('#tr-mbps', input.mbps);
        await page.fill('#tr-dur', input.dur);
        const m = await mark(con);
        await page.click('button:has-text("Start traffic")');
        assert.deepEqual(await waitToast(page, 'Traffic started'), ['ok', 'Traffic started', body]);
        const [call] = await since(con, m, 'remote_traffic_start');
        const [proto, host, port, mbps, dur] = sent;
        assert.deepEqual(call.args.cfg, {
          proto,
          target_host: host,
          target_port: port,
          bitrate_mbps_per_client: mbps,
          packet_size_bytes: null,
          duration_secs: dur,
          pattern: null,
        });
        assert.equal(await page.getAttribute('#tr-status', 'class'), 'chip ok');
        assert.equal(await text(page, '#tr-status'), 'running');
        const status = await agent.call('traffic_status');
        assert.deepEqual([status.running, status.proto], [true, proto]);
        await page.evaluate(() => document.getElementById('toasts').replaceChildren());
      }
      await page.click('button:has-text("Stop")');
      assert.deepEqual(await waitToast(page, 'Traffic stopped'), ['ok', 'Traffic stopped', '']);
      assert.equal(await page.getAttribute('#tr-status', 'class'), 'chip neutral');
      assert.equal((await agent.call('traffic_status')).running, false);
      // A profile the agent refuses (a kind of traffic it does not know): the chip stays as it was.
      await page.$eval('#tr-proto', (sel) => sel.add(new Option('bogus', 'bogus'), null));
      await page.selectOption('#tr-proto', 'bogus');
      await page.click('button:has-text("Start traffic")');
      const t = await waitToast(page, 'Start failed');
      assert.equal(t[0], 'err');
      assert.match(t[2], /unknown variant/);
      assert.equal(await text(page, '#tr-status'), 'idle');
    });
  });

  test('the Live Dashboard is filled by the poll, sustained over an hour of ticks', async () => {
    const created = await agent.call('stations_create_batch', { req: { radio_iface: 'wlan0', count: 2, ssid: 'lab' } });
    try {
      await onConsole('live', async (page) => {
        await page.waitForFunction(() => document.querySelectorAll('#lv-per tbody tr').length === 2);
        assert.equal(await text(page, '#lv-agg'), '0.0');
        assert.equal(await text(page, '#lv-loss'), '0.00');
        assert.equal(await text(page, '#lv-p95'), '–');
        assert.equal(await text(page, '#lv-jit'), '–');
        assert.deepEqual(await rows(page, '#lv-per'), created.map((s) => [s.id.slice(0, 8), '0.0', '–', '–', '0.00']));
        const bars = () => page.$$eval('#lv-spark .bar', (b) => b.length);
        assert.equal(await bars(), 1);
        await poll(page, con, 3);
        assert.equal(await bars(), 4);
        // An hour at 2.5 s: the bar row stays at 60, nothing piles up on the page or the link.
        const nodes = await page.evaluate(() => document.getElementsByTagName('*').length);
        const m = await mark(con);
        for (let i = 0; i < 1440; i++) {
          await page.clock.runFor(2500);
          await page.evaluate(() => invoke('app_version')); // one round trip behind the tick's call
        }
        assert.ok((await since(con, m, 'remote_measure_snapshot')).length >= 1440);
        assert.equal(await bars(), 60);
        assert.equal(await page.evaluate(() => state.liveHistory.length), 60);
        assert.ok((await page.evaluate(() => document.getElementsByTagName('*').length)) <= nodes + 56);
        assert.equal(await page.$$eval('#toasts .toast', (t) => t.length), 0);
        const link = await con.call('console_status');
        assert.deepEqual([link.connected, link.pending_requests], [true, 0]);
        assert.equal((await agent.call('agent_status')).connected_consoles, 1);
      });
    } finally {
      await agent.call('stations_destroy_all');
    }
  });

  test('Disconnect drops the link; the Overview then shows "Not paired."', async () => {
    await onConsole('console-connection', async (page) => {
      await page.waitForSelector('#con-chip.ok');
      await page.click('#v-console-connection button:has-text("Disconnect")');
      assert.deepEqual(await waitToast(page, 'Disconnected'), ['ok', 'Disconnected', '']);
      await page.waitForSelector('#con-chip.neutral');
      // The line keeps the age of the last connection, made by an earlier test: its age is however long the
      // tests in between took, so the page's clock is set to 42 s after it.
      assert.match(await text(page, '#cs-when'), /^connected \d+[smhd] ago$/);
      const { connected_at: at } = await con.call('console_status');
      await page.clock.setFixedTime(at * 1000 + 42000);
      await page.evaluate(() => refreshConsoleStatus());
      assert.equal(await text(page, '#cs-when'), 'connected 42s ago');
      assert.equal(await text(page, '#rig-label'), 'Console · offline');
      assert.equal(await page.getAttribute('#rig-dot', 'class'), 'rig-dot dot');
      await page.evaluate(() => showView('overview'));
      await page.waitForSelector('#platform-banner .banner.err');
    });
  });
});

describe('throughput bars', () => {
  test('each bar is its share of the largest sample, never of less than 1', async () => {
    const host = await startPageHost();
    const { page, context } = await openPage(browser, host);
    try {
      // samples -> bar heights
      const cases = [
        [[0.5], ['50%']],
        [[2, 4], ['50%', '100%']],
        [[0, 0.25], ['0%', '25%']],
        [[3, 1], ['100%', '33.3%']],
        [[null], ['0%']],
      ];
      for (const [samples, heights] of cases) {
        const got = await page.evaluate((s) => {
          const row = document.createElement('div');
          row.id = 'test-spark';
          document.body.appendChild(row);
          const history = [];
          for (const v of s) drawThroughputBars(history, v, 'test-spark');
          const out = [...row.children].map((b) => b.style.height);
          row.remove();
          return out;
        }, samples);
        assert.deepEqual(got, heights, JSON.stringify(samples));
      }
    } finally {
      await context.close();
      await host.stop();
    }
  });
});

describe('Test Setup keeps the saved radios it could not offer', SUITE, () => {
  const RADIOS = [
    { iface: 'wlan0 (mock)', driver: 'mt7925e', chipset: 'MediaTek MT7925', bands: [], mimo: '2x2', mlo: true, monitor_capable: true, present: false },
    { iface: 'wlan1 (mock)', driver: 'mt7921e', chipset: 'MediaTek MT7921', bands: [], mimo: '2x2', mlo: false, monitor_capable: true, present: false },
  ];
  const linkUp = { value: { target: '127.0.0.1:7745', connected: true, last_error: null, connected_at: 1, pending_requests: 0 } };
  // [case, stand-in answers (none: the real unpaired console), what the operator picks, saved primary and monitor]
  const cases = [
    ['unpaired', null, null, ['wlan1 (mock)', 'wlan0 (mock)']],
    ['the agent\'s list failed with the link up', { console_status: linkUp, remote_radios_list: { error: 'agent timed out (20s)' } }, null, ['wlan1 (mock)', 'wlan0 (mock)']],
    ['the agent lists no radio', { console_status: linkUp, remote_radios_list: { value: [] } }, null, ['wlan1 (mock)', 'wlan0 (mock)']],
    ['the agent lists radios: the pick is stored', { console_status: linkUp, remote_radios_list: { value: RADIOS } }, ['wlan0 (mock)', ''], ['wlan0 (mock)', null]],
  ];
  for (const [name, table, pick, saved] of cases) {
    test(name, async () => {
      const host = await startPageHost({
        settings: { role: 'console', target_ssid: 'Lab', primary_radio: 'wlan1 (mock)', monitor_radio: 'wlan0 (mock)' },
      });
      const answers = table ? (cmd) => table[cmd] : undefined;
      const { page, context, errors } = await open(host, { answers });
      try {
        await page.waitForFunction(() => state.role === 'console');
        await page.evaluate(() => showView('setup'));
        await page.waitForFunction(() => document.getElementById('cfg-ssid').value === 'Lab');
        await page.evaluate(() => loadConfig());
        if (pick) {
          await page.selectOption('#cfg-primary', pick[0]);
          await page.selectOption('#cfg-monitor', pick[1]);
        }
        await page.fill('#cfg-ssid', 'Lab 2');
        await page.click('button:has-text("Save configuration")');
        assert.deepEqual(await waitToast(page, 'Saved'), ['ok', 'Saved', 'Test configuration written']);
        const s = savedConfig(host);
        assert.deepEqual([s.target_ssid, s.primary_radio, s.monitor_radio], ['Lab 2', ...saved]);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
        await host.stop();
      }
    });
  }
});

describe('the Overview throughput tile', SUITE, () => {
  test('the poll writes the agent\'s throughput with one decimal, and "–" when it has none', async () => {
    const host = await startPageHost({ settings: { role: 'console' } });
    let aggregate = 12.34;
    const answers = (cmd) =>
      cmd === 'remote_measure_snapshot'
        ? { value: { aggregate_mbps: aggregate, loss_pct: 0, latency_p95_ms: 0, jitter_ms: 0, per_station: [] } }
        : undefined;
    const { page, context, errors } = await open(host, { answers });
    try {
      await page.waitForFunction(() => state.role === 'console');
      await page.evaluate(() => showView('overview'));
      await page.waitForFunction(() => document.getElementById('ov-mbps').textContent === '12.3');
      // the snapshot's aggregate (a NaN travels as null) -> the tile after a tick; each differs from the one before
      const cases = [
        [null, '–'],
        [0, '0.0'],
        ['<b>x</b>', '–'],
        [187.25, '187.3'],
      ];
      for (const [value, shown] of cases) {
        aggregate = value;
        await page.clock.runFor(2500);
        await page
          .waitForFunction((s) => document.getElementById('ov-mbps').textContent === s, shown)
          .catch(async () => assert.fail(`${JSON.stringify(value)}: shows ${await text(page, '#ov-mbps')}, not ${shown}`));
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await host.stop();
    }
  });
});

describe('a hostile peer', SUITE, () => {
  const XSS = '<img src=x onerror="window.__pwned=1">';
  const QUOTES = '"\'><svg onload="window.__pwned=2"></svg>';
  const radio = { iface: XSS, driver: QUOTES, chipset: XSS, bands: [XSS, QUOTES], mimo: XSS, mlo: true, monitor_capable: XSS, present: QUOTES };
  const station = { id: XSS, iface: XSS, mac: QUOTES, associated: XSS, ssid: XSS, rssi_dbm: QUOTES, mcs: XSS, link_mbps: XSS, last_error: XSS };
  const snapshot = {
    aggregate_mbps: XSS,
    loss_pct: QUOTES,
    latency_p95_ms: XSS,
    jitter_ms: QUOTES,
    per_station: [{ station_id: XSS, mbps: XSS, rssi_dbm: QUOTES, mcs: XSS, loss_pct: QUOTES }],
  };
  const answers = {
    platform_info: { os: XSS, linux: false },
    radios_list: [radio],
    stations_list: [station],
    measure_snapshot: snapshot,
    tests_active: { test_id: XSS, status: QUOTES },
    traffic_status: { running: XSS },
    agent_status: { listening: true, bound_addr: XSS, connected_consoles: QUOTES, last_error: XSS, started_at: XSS },
    agent_lan_ips: [XSS, QUOTES],
    console_status: { target: XSS, connected: true, last_error: QUOTES, connected_at: XSS, pending_requests: XSS },
  };
  // Answers every rig read from the table, in the console role through its remote mirror.
  const hostile = (cmd) => {
    const name = cmd.replace(/^remote_/, '');
    return name in answers ? { value: answers[name] } : undefined;
  };

  // Every element is the page's own: no element or handler came from an answer.
  const foreignMarkup = (page) =>
    page.evaluate(() => {
      const bad = [];
      for (const el of document.querySelectorAll('#main *, #toasts *, .sidebar *')) {
        const emblem = el.tagName === 'IMG' && el.getAttribute('src') === 'assets/brelq-icon.svg';
        if (['IMG', 'SCRIPT', 'IFRAME', 'OBJECT', 'EMBED', 'STYLE', 'LINK'].includes(el.tagName) && !emblem) {
          bad.push(el.outerHTML);
        }
        for (const a of el.attributes) {
          if (a.name.startsWith('on') && !/^[A-Za-z]+\(('[a-z]+')?\)$/.test(a.value)) bad.push(el.tagName + ' ' + a.name);
        }
      }
      return bad;
    });

  for (const [role, views, filled] of [
    ['agent', ['agent-status', 'agent-radios', 'agent-live', 'settings'], ['#ag-ips', '#ag-radios-table', '#platform-banner-agent']],
    ['console', ['console-connection', 'overview', 'setup', 'stations', 'live'], ['#cs-target', '#ov-radios', '#platform-banner', '#sta-table', '#lv-per']],
  ]) {
    test(`the ${role} views show every text of the peer as text`, async () => {
      const host = await startPageHost({ settings: { role } });
      const { page, context, errors } = await openPage(browser, host, { answers: hostile });
      try {
        await page.waitForFunction((r) => state.role === r, role);
        for (const view of views) {
          await page.evaluate((v) => showView(v), view);
          // The view's refresh once more, awaited: what it draws is on the page when it returns.
          await page.evaluate(async (v) => {
            const refresh = window[VIEW_REFRESH[v]];
            if (typeof refresh === 'function') await refresh();
          }, view);
          assert.deepEqual(await foreignMarkup(page), [], view);
        }
        for (const sel of filled) {
          const shown = await page.$eval(sel, (el) => el.textContent);
          assert.ok(shown.includes(XSS) || shown.includes(QUOTES), `${sel}: ${shown}`);
        }
        assert.equal(await page.evaluate(() => window.__pwned), undefined);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
        await host.stop();
      }
    });
  }
});

describe('the side-bar status follows the link on every view', SUITE, () => {
  const foot = (page) =>
    page.evaluate(() => [document.getElementById('rig-dot').className, document.getElementById('rig-label').textContent]);
  // Runs one tick of the poll and waits until the side bar shows `expected` ([dot class, label]).
  async function tickUntil(page, host, expected) {
    await poll(page, host);
    await page
      .waitForFunction((e) => document.getElementById('rig-dot').className === e[0] &&
        document.getElementById('rig-label').textContent === e[1], expected)
      .catch(async () => assert.fail(`after one tick the side bar shows ${JSON.stringify(await foot(page))}`));
  }

  test('console role: the agent goes away while another view is shown', async () => {
    const agent = await startAgent();
    let agentUp = true;
    const con = await startPageHost({
      settings: { role: 'console', console_agent_addr: '127.0.0.1', console_agent_port: agent.port, console_pair_token: TOKEN },
    });
    const { page, context, errors } = await open(con);
    try {
      await page.waitForFunction(() => state.role === 'console');
      // The start-up link attempt ends first; a second connect meanwhile would replace its link.
      let s = await con.call('console_status');
      while (!s.connected && !s.last_error) s = await con.call('console_status');
      if (!s.connected) await con.call('console_connect');
      const target = '127.0.0.1:' + agent.port;
      for (const view of ['overview', 'baseline', 'settings']) {
        await page.evaluate((v) => showView(v), view);
        await tickUntil(page, con, ['rig-dot dot on', 'Console · ' + target]);
      }
      await agent.stop();
      agentUp = false;
      for (s = await con.call('console_status'); s.connected; s = await con.call('console_status'));
      await tickUntil(page, con, ['rig-dot dot', 'Console · offline']);
      // Where nothing else calls the agent too.
      await page.evaluate(() => showView('traffic'));
      await tickUntil(page, con, ['rig-dot dot', 'Console · offline']);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await con.stop();
      if (agentUp) await agent.stop();
    }
  });

  test('agent role: a console pairs while another view is shown', async () => {
    const agent = await startAgent();
    const { page, context, errors } = await open(agent);
    let second;
    try {
      await page.waitForFunction(() => document.getElementById('rig-label').textContent === 'Agent · 0 pins');
      await page.evaluate(() => showView('agent-radios'));
      second = await startPageHost({
        settings: { role: 'console', console_agent_addr: '127.0.0.1', console_agent_port: agent.port, console_pair_token: TOKEN },
      });
      let s = await second.call('console_status');
      while (!s.connected && !s.last_error) s = await second.call('console_status');
      if (!s.connected) await second.call('console_connect');
      await tickUntil(page, agent, ['rig-dot dot on', 'Agent · 1 pin']);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      if (second) await second.stop();
      await agent.stop();
    }
  });
});

describe('a number or an address the operator types', SUITE, () => {
  // An outcome that is the field's own warning: nothing is saved or sent.
  const REFUSED = 'refused';
  // typed -> the port used, REFUSED, or null for the field's default
  const PORTS = [
    ['99999', REFUSED],
    ['0', REFUSED],
    ['-1', REFUSED],
    ['+1', REFUSED],
    ['1.5', REFUSED],
    ['abc', REFUSED],
    ['65536', REFUSED],
    ['7745x', REFUSED],
    ['1e3', REFUSED],
    ['65535', 65535],
    ['1', 1],
    [' 80 ', 80],
    ['', null],
  ];
  // What would save or send a value.
  const SENDS = ['config_set', 'console_connect', 'traffic_start', 'stations_create_batch'];

  // Types each case of `cases` into `input` and presses the view's button. REFUSED warns with `title` and
  // `body`, a [title, body] pair warns with that pair; a warning neither saves nor sends anything. Any other
  // outcome is the value used (`used` reads it from what was sent), `empty` standing for null.
  async function typedTable(page, host, { input, press, title, body, cases, empty, used }) {
    for (const [typed, outcome] of cases) {
      const m = (await host.log()).length;
      const before = savedConfig(host);
      await page.fill(input, typed);
      await press();
      if (outcome === REFUSED || Array.isArray(outcome)) {
        const [t, b] = outcome === REFUSED ? [title, body] : outcome;
        assert.deepEqual(await waitToast(page, t), ['warn', t, b], typed);
        await page.evaluate(() => invoke('app_version')); // one round trip behind anything the button sent
        const sent = (await host.log()).slice(m).filter((c) => SENDS.includes(c.cmd));
        assert.deepEqual(sent, [], typed);
        assert.deepEqual(savedConfig(host), before, typed);
      } else {
        assert.deepEqual(await used(m), outcome === null ? empty : outcome, typed);
        assert.deepEqual((await toasts(page)).filter((t) => t[1] === title), [], typed);
      }
      await page.evaluate(() => document.getElementById('toasts').replaceChildren());
    }
  }

  // The page of a fresh agent (its views call the rig locally) showing `view`; `body(page, agent)`.
  async function onAgent(view, body) {
    const agent = await startAgent();
    const { page, context, errors } = await open(agent);
    try {
      await page.waitForFunction(() => state.role === 'agent');
      await page.evaluate((v) => showView(v), view);
      await body(page, agent);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await agent.call('traffic_stop');
      await agent.stop();
    }
  }

  // The Connection view of a console whose agent port has nothing listening: Connect saves, then fails.
  async function onConnection(body) {
    const con = await startPageHost({ settings: { role: 'console' } });
    const { page, context, errors } = await open(con);
    try {
      await page.waitForFunction(() => state.role === 'console');
      await page.fill('#con-addr', '127.0.0.1');
      await page.fill('#con-port', String(await freePort()));
      await page.fill('#con-token', TOKEN);
      await body(page, con, () => page.click('#v-console-connection button:has-text("Connect")'));
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await con.stop();
    }
  }

  // The saved value of `key` after Connect: the save comes first, then the connect, which fails.
  const savedOnConnect = (page, con, key) => async (m) => {
    await waitForLog(con, (log) => calls(log.slice(m), 'console_connect').length === 1);
    await waitToast(page, 'Connect failed');
    const [set] = calls((await con.log()).slice(m), 'config_set');
    assert.equal(savedConfig(con)[key], set.args.cfg[key]);
    return set.args.cfg[key];
  };

  test('Connection: the agent port', async () => {
    await onConnection(async (page, con, press) => {
      await typedTable(page, con, {
        input: '#con-port',
        press,
        title: 'Agent port must be a whole number from 1 to 65535',
        body: 'Leave it empty for 7745',
        cases: PORTS,
        empty: 7745,
        used: savedOnConnect(page, con, 'console_agent_port'),
      });
    });
  });

  test('Connection: the address, without its port; IPv6 with or without brackets', async () => {
    await onConnection(async (page, con, press) => {
      await typedTable(page, con, {
        input: '#con-addr',
        press,
        title: 'Address must be an IP address or host name without a port',
        body: 'Type the port into the Port field',
        cases: [
          ['10.213.9.1:7745', REFUSED],
          [' 10.213.9.1:7745 ', REFUSED],
          ['rig.lab:7745', REFUSED],
          ['[fe80::1]:7745', REFUSED],
          ['[::1]:7745', REFUSED],
          ['10.0.0.1:', REFUSED],
          ['[10.0.0.1]', REFUSED],
          ['', ['Address required', '']],
          // The link's URL takes the address as saved: a bare IPv6 address is saved in brackets.
          ['::1', '[::1]'],
          ['[::1]', '[::1]'],
          ['fe80::1', '[fe80::1]'],
          ['[fe80::1]', '[fe80::1]'],
          ['fe80::1%lo', '[fe80::1%lo]'],
          [' 127.0.0.1 ', '127.0.0.1'],
          ['localhost', 'localhost'],
        ],
        used: savedOnConnect(page, con, 'console_agent_addr'),
      });
    });
  });

  test('Settings: the agent\'s listen port', async () => {
    await onAgent('settings', async (page, agent) => {
      await page.waitForFunction((tok) => document.getElementById('set-token').textContent === tok, TOKEN);
      await page.click('#v-settings .pill-tab[data-tab="listener"]');
      await typedTable(page, agent, {
        input: '#set-listen-port',
        press: () => page.click('button:has-text("Save listener")'),
        title: 'Listen port must be a whole number from 1 to 65535',
        body: 'Leave it empty for 7745',
        cases: PORTS,
        empty: 7745,
        async used(m) {
          await waitToast(page, 'Saved');
          const [set] = calls((await agent.log()).slice(m), 'config_set');
          assert.equal(savedConfig(agent).agent_listen_port, set.args.cfg.agent_listen_port);
          return set.args.cfg.agent_listen_port;
        },
      });
    });
  });

  test('Test Setup: the channel', async () => {
    await onAgent('setup', async (page, agent) => {
      await typedTable(page, agent, {
        input: '#cfg-channel',
        press: () => page.click('button:has-text("Save configuration")'),
        title: 'Channel must be a whole number from 1 to 233',
        body: 'Leave it empty for none',
        cases: [
          ['36a', REFUSED],
          ['abc', REFUSED],
          ['36.5', REFUSED],
          ['-36', REFUSED],
          ['-0', REFUSED],
          ['+36', REFUSED],
          ['234', REFUSED],
          ['1e2', REFUSED],
          ['1', 1],
          [' 233 ', 233],
          ['0', null],
          ['', null],
        ],
        empty: null,
        async used(m) {
          await waitToast(page, 'Saved');
          const [set] = calls((await agent.log()).slice(m), 'config_set');
          assert.equal(savedConfig(agent).target_channel, set.args.cfg.target_channel);
          return set.args.cfg.target_channel;
        },
      });
    });
  });

  test('Client Simulator: the count', async () => {
    await onAgent('stations', async (page, agent) => {
      const table = (cases) =>
        typedTable(page, agent, {
          input: '#sta-count',
          press: () => page.click('button:has-text("Create N STAs")'),
          title: 'Count must be a whole number from 1 to 100000',
          body: '',
          cases,
          async used(m) {
            await waitForLog(agent, (log) => calls(log.slice(m), 'stations_create_batch').length === 1);
            const [create] = calls((await agent.log()).slice(m), 'stations_create_batch');
            await agent.call('stations_destroy_all');
            return create.args.req.count;
          },
        });
      await table([
        ['20a', REFUSED],
        ['abc', REFUSED],
        ['1.5', REFUSED],
        ['-1', REFUSED],
        ['+1', REFUSED],
        ['100001', REFUSED],
        ['4294967296', REFUSED],
        ['', ['Count required', '']],
        ['0', ['Count required', '']],
        ['1', 1],
        [' 2 ', 2],
      ]);
      assert.deepEqual(await agent.call('stations_list'), []);
      // The largest count is sent; with one station there, the rig refuses it whole.
      await agent.call('stations_create_batch', { req: { radio_iface: 'wlan0', count: 1, ssid: 'lab' } });
      await table([['100000', 100000]]);
    });
  });

  test('Traffic: the target port, the per-client rate and the duration', async () => {
    await onAgent('traffic', async (page, agent) => {
      const field = (input, title, body, cases) =>
        typedTable(page, agent, {
          input,
          press: () => page.click('button:has-text("Start traffic")'),
          title,
          body,
          cases,
          empty: input === '#tr-port' ? 5201 : null,
          async used(m) {
            const t = await waitToast(page, 'Traffic started');
            const [start] = calls((await agent.log()).slice(m), 'traffic_start');
            const cfg = start.args.cfg;
            assert.equal(t[2], 'UDP → 127.0.0.1:' + cfg.target_port);
            assert.equal((await agent.call('traffic_status')).running, true);
            return { '#tr-port': cfg.target_port, '#tr-mbps': cfg.bitrate_mbps_per_client, '#tr-dur': cfg.duration_secs }[input];
          },
        });
      await field('#tr-port', 'Target port must be a whole number from 1 to 65535', 'Leave it empty for 5201', PORTS);
      await page.fill('#tr-port', '');
      await field('#tr-mbps', 'Per-client Mbps must be a number from 0.001 to 100000', 'Leave it empty for none', [
        ['10a', REFUSED],
        ['abc', REFUSED],
        ['1.2.3', REFUSED],
        ['-1', REFUSED],
        ['+1', REFUSED],
        ['1e3', REFUSED],
        ['100000.5', REFUSED],
        ['0.0001', REFUSED],
        ['0.001', 0.001],
        ['2.5', 2.5],
        ['.5', 0.5],
        [' 100000 ', 100000],
        ['0', null],
        ['', null],
      ]);
      await page.fill('#tr-mbps', '');
      await field('#tr-dur', 'Duration must be a whole number from 1 to 86400', 'Leave it empty for none', [
        ['60s', REFUSED],
        ['abc', REFUSED],
        ['30.9', REFUSED],
        ['-1', REFUSED],
        ['+1', REFUSED],
        ['86401', REFUSED],
        ['4294967296', REFUSED],
        ['1', 1],
        [' 86400 ', 86400],
        ['0', null],
        ['', null],
      ]);
    });
  });
});

describe('a view whose settings come late keeps what the operator typed meanwhile', SUITE, () => {
  // The view, its saved settings, the field changed before the settings come (on its tab, a select when
  // said) and a field they fill ([selector, saved]).
  const CASES = [
    {
      view: 'console-connection',
      settings: { console_agent_addr: '10.0.0.5', console_agent_port: 7800, console_pair_token: 'saved-token' },
      changed: { sel: '#con-token', to: 'typed-token', saved: 'saved-token' },
      filled: ['#con-addr', '10.0.0.5'],
    },
    {
      view: 'setup',
      settings: { target_ssid: 'Saved SSID', target_band: '5', target_channel: 149 },
      changed: { sel: '#cfg-ssid', to: 'Typed SSID', saved: 'Saved SSID' },
      filled: ['#cfg-channel', '149'],
    },
    {
      view: 'setup',
      settings: { target_ssid: 'Saved SSID', target_band: '5', target_channel: 149 },
      changed: { sel: '#cfg-band', to: '6', saved: '5', select: true },
      filled: ['#cfg-ssid', 'Saved SSID'],
    },
    {
      view: 'settings',
      settings: { agent_listen_addr: '127.0.0.2', agent_listen_port: 7801 },
      changed: { sel: '#set-listen-port', to: '7900', saved: '7801', tab: 'listener' },
      filled: ['#set-listen-addr', '127.0.0.2'],
    },
  ];
  const valueIs = (page, sel, v) =>
    page.waitForFunction(([s, w]) => document.querySelector(s).value === w, [sel, v]);

  for (const c of CASES) {
    test(c.view + ': ' + c.changed.sel + ' changed while its settings were on their way', async () => {
      const host = await startPageHost({ settings: { role: 'console', ...c.settings } });
      // Every settings read waits until the test lets it through.
      let held = 0;
      let release;
      const gate = new Promise((r) => (release = r));
      const answers = async (cmd) => {
        if (cmd !== 'config_get') return undefined;
        held++;
        await gate;
        return undefined;
      };
      const { page, context, errors } = await open(host, { answers });
      try {
        await page.waitForFunction(() => state.role === 'console');
        const before = held;
        await page.evaluate((v) => showView(v), c.view);
        for (let end = Date.now() + 120000; held === before && Date.now() < end; ) {
          await new Promise((r) => setTimeout(r, 10));
        }
        assert.ok(held > before, 'the view asked for its settings');
        const { sel, to, saved, select, tab } = c.changed;
        if (tab) await page.click('#v-' + c.view + ' .pill-tab[data-tab="' + tab + '"]');
        if (select) await page.selectOption(sel, to);
        else await page.fill(sel, to);
        release();
        await valueIs(page, c.filled[0], c.filled[1]);
        assert.equal(await page.inputValue(sel), to);
        // Shown again with nothing changed meanwhile, the view shows the saved settings.
        await page.evaluate((v) => showView(v), c.view);
        await valueIs(page, sel, saved);
        assert.deepEqual(errors, []);
      } finally {
        release();
        await context.close();
        await host.stop();
      }
    });
  }
});
