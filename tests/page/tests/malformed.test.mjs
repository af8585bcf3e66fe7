// Malformed answers in both roles: list entries that are not objects are skipped, records that are not
// objects read as empty, and no answer raises a script error or shows one's text in a toast.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openPage, startPageHost } from '../lib/harness.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

// The texts of script errors, which an operator must never be shown.
const SCRIPT_ERROR = /TypeError|ReferenceError|RangeError|SyntaxError|Cannot read|Cannot set|is not a function|is not iterable|of null|of undefined/;

const RADIO = { iface: 'wlan0', driver: 'mt7925e', chipset: 'MediaTek MT7925', bands: ['5 GHz'], mimo: '2x2', mlo: true, monitor_capable: true, present: true };
const STATION = { id: 's1', iface: 'sta1', mac: '02:00:00:00:00:01', associated: true, ssid: 'LabAP', rssi_dbm: -40, mcs: 9, link_mbps: 866, last_error: null };
const GARBAGE = [null, 7, 'text', true];

const rows = (page, sel) => page.$$eval(sel + ' tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
const textOf = (page, sel) => page.$eval(sel, (e) => e.textContent);
const toastTexts = (page) => page.$$eval('#toasts .toast', (ts) => ts.map((t) => t.textContent));
const waitToasts = (page, n) => page.waitForFunction((k) => document.querySelectorAll('#toasts .toast').length >= k, n);
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 150)));

// [case, role, answers by command (without "remote_"), what to do, what must show afterwards]
const CASES = [
  [
    'Client Simulator: null and other entries in the station list',
    'console',
    { stations_list: [...GARBAGE, STATION] },
    async (page) => {
      await page.evaluate(() => showView('stations'));
      await page.waitForSelector('#sta-table table');
    },
    async (page) => assert.deepEqual(await rows(page, '#sta-table'), [['02:00:00:00:00:01', 'sta1', 'LabAP', 'assoc', '-40 dBm', '9', '866 Mbps', '']]),
  ],
  [
    'Client Simulator: create and destroy refresh a station list of nulls',
    'console',
    { stations_list: [null], stations_create_batch: [null, STATION], stations_destroy_all: 1 },
    async (page) => {
      await page.evaluate(() => showView('stations'));
      await page.evaluate(() => createStations());
      await page.evaluate(() => destroyStations());
    },
    async (page) => {
      assert.equal(await textOf(page, '#sta-table .em-title'), 'No virtual stations');
      const titles = await page.$$eval('#toasts .t-title', (ts) => ts.map((t) => t.textContent));
      assert.deepEqual(titles, ['2 STAs staged', '1 destroyed']);
    },
  ],
  [
    'Overview: nulls in every list, and records that are not objects',
    'console',
    { platform_info: null, radios_list: [...GARBAGE, RADIO], stations_list: [null, STATION], measure_snapshot: 'fast', tests_active: 42 },
    async (page) => {
      await page.evaluate(() => showView('overview'));
      await page.waitForSelector('#ov-radios table');
    },
    async (page) => {
      assert.equal(await textOf(page, '#ov-radio-count'), '1');
      assert.equal(await textOf(page, '#ov-radio-sub'), '1 present · 0 mock');
      assert.equal(await textOf(page, '#ov-sta-count'), '1');
      assert.equal(await textOf(page, '#ov-sta-assoc'), '1');
      assert.deepEqual([await textOf(page, '#ov-test'), await textOf(page, '#ov-test-sub')], ['—', 'idle']);
      assert.equal((await rows(page, '#ov-radios')).length, 1);
    },
  ],
  [
    'Test Setup: null radios in the agent\'s list',
    'console',
    { radios_list: [null, RADIO, 'x'] },
    async (page) => {
      await page.evaluate(() => showView('setup'));
      await page.waitForSelector('#cfg-monitor option[value="wlan0"]', { state: 'attached' });
    },
    async (page) => {
      assert.deepEqual(await page.$$eval('#cfg-primary option', (os) => os.map((o) => o.textContent)), ['wlan0 — MediaTek MT7925']);
    },
  ],
  [
    'Live Dashboard: null per-station entries',
    'console',
    { measure_snapshot: { aggregate_mbps: 1, loss_pct: 0, latency_p95_ms: 0, jitter_ms: 0, per_station: [null, { station_id: 'abcdefghij', mbps: 2, rssi_dbm: -50, mcs: 7, loss_pct: 0 }] } },
    async (page) => {
      await page.evaluate(() => showView('live'));
      await page.waitForSelector('#lv-per table');
    },
    async (page) => assert.deepEqual(await rows(page, '#lv-per'), [['abcdefgh', '2.0', '-50 dBm', '7', '0.00']]),
  ],
  [
    'Connection: a link status that is null',
    'console',
    { console_status: null },
    async (page) => {
      await page.evaluate(() => refreshConsoleStatus());
      await settle(page);
    },
    async (page) => assert.equal(await textOf(page, '#con-chip'), 'disconnected'),
  ],
  [
    'Baseline: a re-run that answers null, a run-all that answers no list',
    'console',
    { baseline_run_one: null, baseline_run_all: { done: true }, baseline_results: [null] },
    async (page) => {
      await page.evaluate(() => showView('baseline'));
      await page.waitForSelector('#baseline-table table');
      await page.click('#baseline-table button[data-test-id]');
      await waitToasts(page, 1);
      await page.click('#baseline-run-all');
      await waitToasts(page, 3);
    },
    async (page) => {
      const titles = await page.$$eval('#toasts .t-title', (ts) => ts.map((t) => t.textContent));
      assert.deepEqual(titles, ['Re-run failed', 'Running baseline…', 'Run-all failed']);
    },
  ],
  [
    'Criteria: a re-run that answers a text, the probe that answers null',
    'console',
    { criteria_run_one: 'done', probe_basic_latency: null, criteria_results: [null, 3] },
    async (page) => {
      await page.evaluate(() => showView('criteria'));
      await page.waitForSelector('#criteria-table table');
      await page.click('#criteria-table button[data-test-id="tcp_goodput_dl"]');
      await waitToasts(page, 1);
      await page.click('#criteria-table button[data-test-id="basic_probe_latency"]');
      await waitToasts(page, 2);
    },
    async (page) => {
      const titles = await page.$$eval('#toasts .t-title', (ts) => ts.map((t) => t.textContent));
      assert.deepEqual(titles, ['Re-run failed', 'Re-run failed']);
    },
  ],
  [
    'Wi-Fi 8: a runner that answers null',
    'console',
    { wifi8_rel_p95_latency_run: null },
    async (page) => {
      await page.evaluate(() => showView('wifi8'));
      await page.waitForSelector('#wifi8-table table');
      await page.click('#wifi8-table button[data-test-id="wifi8_rel_p95_latency"]');
      await waitToasts(page, 2);
    },
    async (page) => {
      const titles = await page.$$eval('#toasts .t-title', (ts) => ts.map((t) => t.textContent));
      assert.deepEqual(titles, ['Running wifi8_rel_p95_latency…', 'Wi-Fi 8 run failed']);
    },
  ],
  [
    'Agent Status: status and settings that are null, null radios',
    'agent',
    { agent_status: null, config_get: null, radios_list: [null, RADIO], agent_lan_ips: 'none' },
    async (page) => {
      await page.evaluate(() => refreshAgentStatus());
      await settle(page);
    },
    async (page) => {
      assert.equal(await textOf(page, '#ag-listen'), 'No');
      assert.equal(await textOf(page, '#ag-radios'), '1');
      assert.equal(await textOf(page, '#ag-radios-sub'), '1 present · 0 mock');
      assert.equal(await textOf(page, '#ag-ips'), '(no LAN IPs)');
      assert.equal(await textOf(page, '#rig-label'), 'Agent · not listening');
    },
  ],
  [
    'Radios (local) and Live (local): null entries and records',
    'agent',
    { platform_info: null, radios_list: [null, RADIO], measure_snapshot: null, stations_list: [null, STATION], traffic_status: 'on', tests_active: 'x' },
    async (page) => {
      await page.evaluate(() => showView('agent-radios'));
      await page.waitForSelector('#ag-radios-table table');
      await page.evaluate(() => showView('agent-live'));
      await page.waitForSelector('#agl-spark .bar', { state: 'attached' });
    },
    async (page) => {
      assert.equal((await rows(page, '#ag-radios-table')).length, 1);
      assert.deepEqual(
        [await textOf(page, '#agl-agg'), await textOf(page, '#agl-sta'), await textOf(page, '#agl-mon'), await textOf(page, '#agl-test')],
        ['–', '1', 'off', 'idle'],
      );
    },
  ],
  [
    'Settings: settings that are null, and a save of them',
    'agent',
    { config_get: null },
    async (page) => {
      await page.evaluate(() => showView('settings'));
      await settle(page);
      await page.evaluate(() => saveListener());
      await waitToasts(page, 1);
    },
    // A save built on no settings would reset every other setting: nothing is written.
    async (page, host) => {
      assert.deepEqual(await toastTexts(page), ['Save failedError: The settings answer is not a settings record']);
      assert.equal((await host.log()).filter((c) => c.cmd === 'config_set').length, 0);
    },
  ],
  [
    'Connection and Test Setup: saves on settings that are an array',
    'console',
    { config_get: ['console'] },
    async (page) => {
      await page.fill('#con-addr', '127.0.0.1');
      await page.fill('#con-token', 'abc');
      await page.evaluate(() => consoleConnect());
      await page.evaluate(() => saveConfig());
      await waitToasts(page, 2);
    },
    async (page, host) => {
      assert.deepEqual(await toastTexts(page), [
        'Connect failedError: The settings answer is not a settings record',
        'Save failedError: The settings answer is not a settings record',
      ]);
      assert.equal((await host.log()).filter((c) => c.cmd === 'config_set' || c.cmd === 'console_connect').length, 0);
    },
  ],
];

// The radios' `present` flag: the tile counts and the rows show it by one rule, true itself.
const FLAGS = [true, 1, 'yes', 'true', false, null];

describe('malformed answers', { timeout: 300000 }, () => {
  for (const [name, role, table, act, check] of CASES) {
    test(`${role} role, ${name}`, async () => {
      const host = await startPageHost({ settings: { role } });
      await host.setConfirm(true);
      const catalogue = await host.call('tests_list_builtin');
      const { page, context, errors } = await openPage(browser, host, {
        answers: (cmd) => {
          const key = cmd.replace(/^remote_/, '');
          if (key in table) return { value: table[key] };
          // The console's automation views read the agent's catalogue: this build's own.
          return cmd === 'remote_tests_list_builtin' ? { value: catalogue } : undefined;
        },
      });
      const warnings = [];
      page.on('console', (m) => {
        if (m.type() === 'warning' || m.type() === 'error') warnings.push(m.text());
      });
      try {
        await page.waitForFunction((r) => state.role === r, role);
        await act(page);
        await settle(page);
        await check(page, host);
        for (const t of await toastTexts(page)) assert.doesNotMatch(t, SCRIPT_ERROR, 'toast');
        assert.deepEqual(warnings.filter((w) => SCRIPT_ERROR.test(w)), [], 'caught script errors');
        assert.deepEqual(errors, [], 'unhandled script errors');
      } finally {
        await context.close();
        await host.stop();
      }
    });
  }

  for (const [role, view, tile] of [
    ['agent', 'agent-radios', '#ag-radios-sub'],
    ['console', 'overview', '#ov-radio-sub'],
  ]) {
    test(`${role} role: the radios tile and rows count "present" by one rule`, async () => {
      const radios = FLAGS.map((present, i) => ({ ...RADIO, iface: 'wlan' + i, present }));
      const host = await startPageHost({ settings: { role } });
      const { page, context, errors } = await openPage(browser, host, {
        answers: (cmd) => (cmd.replace(/^remote_/, '') === 'radios_list' ? { value: radios } : undefined),
      });
      try {
        await page.waitForFunction((r) => state.role === r, role);
        const table = role === 'agent' ? '#ag-radios-table' : '#ov-radios';
        if (role === 'agent') {
          await page.waitForFunction(() => document.getElementById('ag-radios').textContent === '6');
        }
        await page.evaluate((v) => showView(v), view);
        await page.waitForSelector(table + ' table');
        const status = (await rows(page, table)).map((r) => r[6]);
        assert.deepEqual(status, ['present', 'mock', 'mock', 'mock', 'mock', 'mock']);
        await page.waitForFunction((t) => document.querySelector(t).textContent !== '–', tile);
        assert.equal(await textOf(page, tile), '1 present · 5 mock');
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
        await host.stop();
      }
    });
  }
});
