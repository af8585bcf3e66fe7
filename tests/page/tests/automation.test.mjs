// The role picker, themes and the automation views in Chromium, against the real dispatcher.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, pauseClock, startAgentHost, waitForLog, withPage } from '../lib/harness.mjs';

// A suite's bound only ends a hang: on a machine busy with other work the suites take many times as long.
const SUITE = { timeout: 900000 };

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

const AGENT = { settings: { role: 'agent' } };
const calls = (log, cmd) => log.filter((c) => c.cmd === cmd);
const toastTitles = (page) => page.$$eval('#toasts .toast .t-title', (ts) => ts.map((t) => t.textContent));
const waitToast = (page, title) =>
  page.waitForFunction(
    (t) => [...document.querySelectorAll('#toasts .t-title')].some((e) => e.textContent === t),
    title,
  );
const text = (page, sel) => page.$eval(sel, (e) => e.textContent.replace(/\s+/g, ' ').trim());
// The table row whose first cell starts with `name`.
const exactly = (t) => new RegExp('^' + t.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&') + '$');
const row = (page, name) => page.locator('tr', { has: page.locator('td:first-child b', { hasText: exactly(name) }) });

describe('role picker', SUITE, () => {
  test('first start shows the picker; picking Agent stores the role and shows its navigation', async () => {
    await withPage(browser, {}, async ({ page, host }) => {
      await page.waitForSelector('#role-picker.on');
      // The native side suggests the console role.
      await page.waitForSelector('#pick-console.suggest');
      assert.equal(await page.$('#pick-agent.suggest'), null);
      assert.equal(await page.isVisible('#nav-agent'), false);
      assert.equal(await page.isVisible('#nav-console'), false);
      assert.equal(await page.evaluate(() => state.currentView), null);

      await page.click('#pick-agent');
      await waitToast(page, 'Role set — agent');
      assert.equal(await page.isVisible('#role-picker'), false);
      assert.equal(await page.isVisible('#nav-agent'), true);
      assert.equal(await page.isVisible('#nav-console'), false);
      assert.equal(await text(page, '#role-badge'), 'Agent');
      assert.equal(await page.evaluate(() => state.currentView), 'agent-status');
      const active = await page.$$eval('.nav-item.active', (items) => items.map((i) => i.dataset.view));
      assert.deepEqual(active, ['agent-status']);
      const body = await page.$eval('#toasts .t-body', (e) => e.textContent);
      assert.equal(body, 'Restart the app to fully activate the agent bootstrap');
      const log = await host.log();
      assert.deepEqual(calls(log, 'role_set').map((c) => c.args), [{ role: 'agent' }]);
      const stored = JSON.parse(readFileSync(path.join(host.dataDir, 'config.json'), 'utf8'));
      assert.equal(stored.role, 'agent');
    });
  });

  // role_default's answer -> the suggested card.
  const suggestions = [
    ['agent', { value: 'agent' }, ['pick-agent']],
    ['something else', { value: 'robot' }, ['pick-console']],
    ['a failure', { error: 'boom' }, []],
  ];
  test('the picker suggests the card that role_default names', async () => {
    for (const [name, answer, expected] of suggestions) {
      const answers = (cmd) => (cmd === 'role_default' ? answer : undefined);
      await withPage(browser, { answers }, async ({ page }) => {
        await page.waitForSelector('#role-picker.on');
        // The picker shows only after role_default has answered and its suggestion (if any) is marked.
        assert.deepEqual(await page.$$eval('.suggest', (cs) => cs.map((c) => c.id)), expected, name);
      });
    }
  });

  test('the keyboard stays on what the picker leaves in sight; the title bar still closes the window', async () => {
    await withPage(browser, {}, async ({ page, host }) => {
      await page.waitForSelector('#role-picker.on');
      // The focused element, and whether it is the topmost one at its centre (nothing covers it).
      const focused = () =>
        page.evaluate(() => {
          const el = document.activeElement;
          if (!el || el === document.body) return null;
          const r = el.getBoundingClientRect();
          const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return { id: el.id || el.className, inSight: r.width > 0 && !!top && (top === el || el.contains(top)) };
        });
      const seen = [await focused()];
      for (let i = 0; i < 16; i++) {
        await page.keyboard.press('Tab');
        seen.push(await focused());
      }
      const stops = seen.filter((f) => f !== null);
      assert.deepEqual(stops.filter((f) => !f.inSight), [], 'the focus rests on something the picker covers');
      assert.equal(seen[0]?.id, 'pick-console', 'the focus starts on the suggested card');
      assert.deepEqual([...new Set(stops.map((f) => f.id))].sort(), ['pick-agent', 'pick-console', 'tb-close', 'tb-max', 'tb-min']);

      const closes = async () => calls(await host.log(), 'window:close').length;
      // The keyboard: Tab to the close button, then Enter.
      while ((await focused())?.id !== 'tb-close') await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      await waitForLog(host, (log) => calls(log, 'window:close').length === 1);
      // The mouse.
      await page.click('#tb-close');
      await waitForLog(host, (log) => calls(log, 'window:close').length === 2);
      assert.equal(await closes(), 2);
    });
  });

  test('without the bridge the picker shows no suggestion and picking a role fails', async () => {
    await withPage(browser, { bridge: false }, async ({ page }) => {
      await page.waitForSelector('#role-picker.on');
      assert.deepEqual(await page.$$eval('.suggest', (cs) => cs.length), 0);
      await page.click('#pick-console');
      await waitToast(page, 'Failed to set role');
      assert.match(await page.$eval('#toasts .t-body', (e) => e.textContent), /host bridge is not available/);
      assert.equal(await page.isVisible('#role-picker'), true);
      assert.equal(await page.evaluate(() => state.role), 'unset');
    });
  });

  test('a failure while the picker shows is toasted on top of it, where it can be read, naming the data folder', async () => {
    await withPage(browser, { readOnlyData: true, clock: true }, async ({ page, host }) => {
      await page.waitForSelector('#role-picker.on');
      // The toast stays until the clock moves, however slowly the checks below run.
      await pauseClock(page);
      await page.click('#pick-agent');
      await waitToast(page, 'Failed to set role');
      // The OS text, then where the settings could not go and how to start with another folder.
      assert.equal(
        await page.$eval('#toasts .t-body', (e) => e.textContent),
        'Read-only file system (os error 30) — the settings cannot be saved in the data folder ' + host.dataDir +
          '. To use another folder, start Brelqadin with BRELQADIN_DATA_DIR set to it.',
      );
      assert.equal(await page.isVisible('#role-picker'), true);
      // The toast, its title and its body: each is shown and is the topmost thing at its centre.
      const seen = await page.$eval('#toasts .toast', (toast) =>
        [toast, ...toast.children].map((el) => {
          const r = el.getBoundingClientRect();
          const x = r.left + r.width / 2;
          const y = r.top + r.height / 2;
          const top = document.elementFromPoint(x, y);
          const style = getComputedStyle(el);
          return {
            part: el.className,
            inWindow: r.width > 0 && r.height > 0 && x < innerWidth && y < innerHeight,
            shown: style.visibility === 'visible' && Number(style.opacity) === 1,
            topmost: !!top && (top === el || el.contains(top)),
          };
        }),
      );
      for (const s of seen) assert.deepEqual(s, { part: s.part, inWindow: true, shown: true, topmost: true });
      assert.deepEqual(seen.map((s) => s.part), ['toast err', 't-title', 't-body']);
    });
  });

  test('the console role shows its navigation and the Connection view; Settings sits in both groups', async () => {
    await withPage(browser, { settings: { role: 'console' } }, async ({ page }) => {
      await page.waitForSelector('#nav-console:not([hidden])');
      assert.equal(await page.evaluate(() => state.currentView), 'console-connection');
      const labels = await page.$$eval('#nav-console .nav-item', (items) =>
        items.map((i) => i.dataset.view + ':' + i.textContent.trim()),
      );
      assert.deepEqual(labels, [
        'console-connection:Connection',
        'overview:Overview',
        'setup:Setup',
        'stations:Client Simulator',
        'traffic:Traffic',
        'live:Live Dashboard',
        'baseline:Baseline',
        'criteria:Criteria',
        'wifi8:Wi-Fi 8',
        'tests:Test Library',
        'reports:Reports',
        'settings:Settings',
      ]);
      await page.click('#nav-console .nav-item[data-view="settings"]');
      assert.equal(await page.$$eval('.nav-item.active', (is) => is.length), 2);
      assert.equal(await page.$eval('#v-settings', (v) => v.classList.contains('active')), true);
      assert.equal(await page.$$eval('.view.active', (vs) => vs.length), 1);
    });
  });
});

describe('themes', SUITE, () => {
  // Stored value -> the root's data-theme after boot (null: Nebula, no attribute).
  const boots = [
    [null, 'slate'],
    ['', 'slate'],
    ['cobalt', 'slate'],
    ['slate', 'slate'],
    ['nebula', null],
    ['sunset', null],
  ];
  test('the theme boot reads the stored key; a toggle stores the next theme', async () => {
    await withPage(browser, AGENT, async ({ page }) => {
      for (const [stored, expected] of boots) {
        await page.evaluate((v) => {
          if (v === null) localStorage.removeItem('brelqadin-theme');
          else localStorage.setItem('brelqadin-theme', v);
        }, stored);
        await page.reload();
        const theme = await page.evaluate(() => document.documentElement.getAttribute('data-theme'));
        assert.equal(theme, expected, `stored ${JSON.stringify(stored)}`);
        // The boot never rewrites the stored value ("cobalt" stays until the operator toggles).
        assert.equal(await page.evaluate(() => localStorage.getItem('brelqadin-theme')), stored === null ? null : stored);
      }
      await page.evaluate(() => localStorage.setItem('brelqadin-theme', 'cobalt'));
      await page.reload();
      await page.waitForSelector('#nav-agent:not([hidden])');
      await page.click('#theme-btn');
      await waitToast(page, 'Nebula');
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), null);
      assert.equal(await page.evaluate(() => localStorage.getItem('brelqadin-theme')), 'nebula');
      assert.equal(await page.$eval('#toasts .t-body', (e) => e.textContent), 'violet aurora');
      await page.click('#theme-btn');
      await waitToast(page, 'Slate');
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'slate');
      assert.equal(await page.evaluate(() => localStorage.getItem('brelqadin-theme')), 'slate');
      // An attribute outside the cycle counts as position -1: the next theme is Nebula.
      await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'cobalt'));
      await page.click('#theme-btn');
      assert.equal(await page.evaluate(() => localStorage.getItem('brelqadin-theme')), 'nebula');
    });
  });
});

describe('command router and poll', SUITE, () => {
  test('callRig goes to the remote mirror only in the console role; always-local commands stay local', async () => {
    for (const [role, expected] of [
      ['agent', 'tests_list_builtin'],
      ['console', 'remote_tests_list_builtin'],
      ['unset', 'tests_list_builtin'],
    ]) {
      const options = role === 'unset' ? {} : { settings: { role } };
      await withPage(browser, options, async ({ page, host }) => {
        // The role is applied once role_get has answered (unset: the picker shows).
        await page.waitForFunction(
          (r) => (r === 'unset' ? document.querySelector('#role-picker.on') : state.role === r),
          role,
        );
        const args = { x: 1 };
        await page.evaluate((a) => callRig('tests_list_builtin', a).catch(() => null), args);
        await page.evaluate(() => invoke('app_version').catch(() => null));
        // The shown view makes its own calls meanwhile; this one call went where its role sends it.
        const log = await host.log();
        const routed = log.filter((c) => c.cmd.endsWith('tests_list_builtin'));
        assert.deepEqual(routed, [{ cmd: expected, args, raw: false }], role);
        const after = log.slice(log.findIndex((c) => c.cmd.endsWith('tests_list_builtin')));
        assert.ok(after.some((c) => c.cmd === 'app_version'), 'app_version stays local');
      });
    }
  });

  test('the poll refreshes only the live views and the side bar, for as long as the page runs', async () => {
    await withPage(browser, { settings: { role: 'console' } }, async ({ page, host }) => {
      await page.clock.install();
      await page.reload();
      // Ticks run only when the test moves the clock, however slowly the machine runs the test.
      await pauseClock(page);
      await page.waitForSelector('#nav-console:not([hidden])');
      const since = (log, at) => log.slice(at).map((c) => c.cmd);

      // A view that is not live: each tick asks only the link's status, for the side bar.
      await page.evaluate(() => showView('reports'));
      await waitForLog(host, (log) => log.some((c) => c.cmd === 'remote_reports_list'));
      const before = (await host.log()).length;
      await page.clock.runFor(2500 * 20);
      const quiet = await waitForLog(host, (log) => calls(log.slice(before), 'console_status').length >= 20);
      assert.deepEqual(since(quiet, before), Array(20).fill('console_status'));

      // The Overview: every tick asks the agent for a snapshot, failing quietly while unpaired. Many
      // ticks in a row stand in for hours of polling.
      // Showing it runs its own refresh first, which ends on "Not paired.".
      await page.evaluate(() => showView('overview'));
      await page.waitForSelector('#platform-banner .banner.err');
      const shownAt = (await host.log()).length;
      const count = (log, cmd) => calls(log.slice(shownAt), cmd).length;
      const ticks = 1500;
      for (let i = 1; i <= ticks; i++) {
        await page.clock.runFor(2500);
        if (i % 100 === 0) await waitForLog(host, (log) => count(log, 'remote_measure_snapshot') >= i);
      }
      const log = await waitForLog(
        host,
        (l) => count(l, 'remote_measure_snapshot') >= ticks && count(l, 'console_status') >= ticks,
      );
      assert.deepEqual([count(log, 'remote_measure_snapshot'), count(log, 'console_status')], [ticks, ticks]);
      assert.deepEqual([...new Set(since(log, shownAt))].sort(), ['console_status', 'remote_measure_snapshot']);
      assert.equal(await page.$$eval('#toasts .toast', (ts) => ts.length), 0, 'the poll fails quietly');
    });
  });
});

describe('baseline view', SUITE, () => {
  test('a re-run shows the check\'s chip, message and duration; the banner stays uncertified', async () => {
    await withPage(browser, AGENT, async ({ page, host }) => {
      await page.waitForSelector('#nav-agent:not([hidden])');
      await page.evaluate(() => showView('baseline'));
      await page.waitForSelector('#baseline-table .card');
      assert.equal(
        await text(page, '#baseline-summary .banner'),
        'Not run yet. Hit Run all above to certify the rig.',
      );
      const tiles = await page.$$eval('#baseline-summary .stat', (ts) =>
        ts.map((t) => [...t.children].map((c) => c.textContent)),
      );
      assert.deepEqual(tiles, [
        ['Total checks', '24', 'across 6 categories'],
        ['Passed', '0', '0 warn · 0 skipped'],
        ['Failed', '0', '0 required'],
        ['Not yet run', '24', 'nothing has run'],
      ]);
      const captions = await page.$$eval('#baseline-table .card h3', (hs) => hs.map((h) => h.textContent.trim()));
      assert.deepEqual(captions, [
        'Radio Hardware 0/5',
        'RF Path Integrity 0/4',
        'Station Setup Tooling 0/4',
        'Traffic Tooling 0/4',
        'AP-Under-Test Reachability 0/5',
        'Environment Sanity 0/2',
      ]);
      const iperf = row(page, 'iperf3 installed');
      assert.equal(await iperf.locator('.chip').nth(0).textContent(), 'Req');
      assert.equal(await iperf.locator('.chip').nth(1).textContent(), 'Pending');

      await iperf.locator('button').click();
      await waitToast(page, 'bl_traffic_iperf3: pass');
      await page.waitForFunction(() => document.querySelector('#baseline-table .chip.ok'));
      const cells = await iperf.locator('td').allTextContents();
      assert.match(cells[0], /found: iperf 3\.\d+/);
      assert.match(cells[2], /^Pass \d+ ms$/);
      assert.equal(await iperf.locator('.chip.ok').textContent(), 'Pass');
      // One required check ran: not ready, not certified.
      assert.equal(
        await text(page, '#baseline-summary .banner'),
        'Rig not certified. 18 required check(s) have not run yet. Hit Run all above to certify the rig.',
      );
      assert.equal(await text(page, '#baseline-summary .stat:nth-child(4) .sub'), 'partial run');
      const log = await host.log();
      assert.deepEqual(calls(log, 'baseline_run_one').map((c) => c.args), [{ testId: 'bl_traffic_iperf3' }]);
    });
  });

  test('Run all toasts its counts and shows every check', async () => {
    await withPage(browser, AGENT, async ({ page, host }) => {
      await page.waitForSelector('#nav-agent:not([hidden])');
      await page.evaluate(() => showView('baseline'));
      await page.waitForSelector('#baseline-table .card');
      await page.click('#baseline-run-all');
      await waitToast(page, 'Running baseline…');
      await page.waitForFunction(
        () => [...document.querySelectorAll('#toasts .t-title')].some((t) => t.textContent.startsWith('Baseline complete')),
      );
      const results = await page.evaluate(() => invoke('baseline_results'));
      const n = (s) => results.filter((r) => r.status === s).length;
      const titles = await toastTitles(page);
      assert.ok(titles.includes(`Baseline complete — ${n('pass')} pass, ${n('fail')} fail, ${n('warn')} warn`), titles);
      await page.waitForFunction(() =>
        [...document.querySelectorAll('#baseline-table td:nth-child(3) .chip')].every((c) => c.textContent !== 'Pending'),
      );
      assert.equal(await text(page, '#baseline-summary .stat:nth-child(4) .v'), '0');
      assert.equal(calls(await host.log(), 'baseline_run_all').length, 1);
    });
  });

  // The readiness banner for stored results (the catalogue is the real one).
  const REQUIRED = 'bl_traffic_iperf3';
  const ADVISORY = 'bl_traffic_capture_tools';
  const result = (id, status) => ({ test_id: id, status, message: '', evidence: null, duration_ms: 3, ran_at: 1 });
  const banners = [
    ['nothing stored', [], 'info', 'Not run yet. Hit Run all above to certify the rig.'],
    ['only a result outside the catalogue', [result('bl_gone', 'pass')], 'info', 'Not run yet. Hit Run all above to certify the rig.'],
    ['one advisory re-run', [result(ADVISORY, 'pass')], 'warn', 'Rig not certified. 19 required check(s) have not run yet. Hit Run all above to certify the rig.'],
    ['a required failure', [result(REQUIRED, 'fail')], 'err', 'Rig NOT ready. 1 required check(s) failed. Downstream results will be unreliable — fix the rig first.'],
    ['every required pass, one advisory fail', 'all-required-pass', 'ready', 'Rig ready. 19 passed, 0 warn, 0 skipped. Downstream tests can be trusted.'],
  ];
  test('the readiness banner counts only catalogue checks and needs every required one', async () => {
    let stored = [];
    const answers = (cmd) => (cmd === 'baseline_results' ? { value: stored } : undefined);
    await withPage(browser, { ...AGENT, answers }, async ({ page }) => {
      await page.waitForSelector('#nav-agent:not([hidden])');
      const catalogue = await page.evaluate(() => invoke('tests_list_builtin'));
      const required = catalogue.filter((t) => t.section === 'baseline' && t.baseline_required).map((t) => t.id);
      assert.equal(required.length, 19);
      for (const [name, results, kind, expected] of banners) {
        stored =
          results === 'all-required-pass' ?
            [...required.map((id) => result(id, 'pass')), result(ADVISORY, 'fail')] :
            results;
        await page.evaluate(() => {
          document.getElementById('baseline-summary').innerHTML = '';
          return refreshBaseline();
        });
        assert.equal(await text(page, '#baseline-summary .banner'), expected, name);
        assert.equal(await page.$eval('#baseline-summary .banner', (b) => b.className), 'banner ' + kind, name);
        if (kind === 'ready') {
          assert.equal(await text(page, '#baseline-summary .stat:nth-child(3) .v'), '1');
          assert.equal(await text(page, '#baseline-summary .stat:nth-child(3) .sub'), '0 required');
        }
      }
    });
  });
});

describe('criteria, Wi-Fi 8, test library and reports views', SUITE, () => {
  test('criteria: a re-run shows its status, message and duration; the probe re-run stays local', async () => {
    await withPage(browser, AGENT, async ({ page, host }) => {
      await page.waitForSelector('#nav-agent:not([hidden])');
      await page.evaluate(() => showView('criteria'));
      await page.waitForSelector('#criteria-table .card');
      assert.match(await text(page, '#criteria-summary .banner'), /^Not run yet\. Hit Run all above\. iperf3 tests need iperf3 -s running/);
      const captions = await page.$$eval('#criteria-table .card h3', (hs) => hs.map((h) => h.textContent.trim()));
      assert.equal(captions[0], 'Basic 0/6');
      const link = row(page, 'Link Rate Test');
      assert.equal(await link.locator('.chip').first().textContent(), 'Not Run');
      await link.locator('button').click();
      await waitToast(page, 'basic_link_rate: fail');
      await page.waitForFunction(() => document.querySelector('#criteria-table .chip.err'));
      const cells = await link.locator('td').allTextContents();
      assert.match(cells[0], /netsh failed/);
      assert.match(cells[1], /^Fail \d+ ms$/);
      assert.equal(await text(page, '#criteria-summary .stat:nth-child(3) .v'), '1');

      await page.evaluate(() => runCriteriaOne('basic_probe_latency'));
      const log = await host.log();
      assert.deepEqual(calls(log, 'criteria_run_one').map((c) => c.args), [{ testId: 'basic_link_rate' }]);
      assert.deepEqual(calls(log, 'probe_basic_latency').map((c) => c.args), [{}]);
    });
  });

  test('a run in flight shows "Running…" and a second start of it warns without calling', async () => {
    let release;
    let started = 0;
    const held = new Promise((r) => (release = r));
    const answers = async (cmd) => {
      if (cmd !== 'wifi8_rel_p999_latency_run') return undefined;
      started += 1;
      await held;
      return { value: { test_id: 'wifi8_rel_p999_latency', status: 'pass', message: 'p99.9 ok', metrics: {}, evidence: null, duration_ms: 5, ran_at: 2 } };
    };
    await withPage(browser, { ...AGENT, answers }, async ({ page }) => {
      await page.waitForSelector('#nav-agent:not([hidden])');
      await page.evaluate(() => showView('wifi8'));
      await page.waitForSelector('#wifi8-table .card');
      const p999 = page.locator('button[data-test-id="wifi8_rel_p999_latency"]');
      assert.equal(await p999.textContent(), 'Run');
      await p999.click();
      await waitToast(page, 'Running wifi8_rel_p999_latency…');
      assert.equal(await page.$eval('#toasts .t-body', (e) => e.textContent), 'HDR probe — may take up to 30 min.');
      assert.equal(await p999.textContent(), 'Running…');
      assert.equal(await p999.isDisabled(), true);
      // A refresh while it runs keeps the row busy; a second start warns.
      await page.evaluate(() => refreshWifi8());
      assert.equal(await p999.textContent(), 'Running…');
      await page.evaluate(() => runWifi8One('wifi8_rel_p999_latency'));
      await waitToast(page, 'Already running');
      assert.equal(started, 1);
      release();
      await waitToast(page, 'wifi8_rel_p999_latency: pass');
      await page.waitForFunction(() => document.querySelector('button[data-test-id="wifi8_rel_p999_latency"]').textContent === 'Run');
      assert.equal(await p999.isDisabled(), false);
    });
  });

  test('Wi-Fi 8: runner rows are ready, inventory rows show their duration; the short runner keeps its text', async () => {
    await withPage(browser, AGENT, async ({ page, host }) => {
      await page.waitForSelector('#nav-agent:not([hidden])');
      await page.evaluate(() => showView('wifi8'));
      await page.waitForSelector('#wifi8-table .card');
      const tiles = await page.$$eval('#wifi8-summary .stat', (ts) => ts.map((t) => [...t.children].map((c) => c.textContent)));
      assert.deepEqual(tiles[3], ['Runners wired', '3/18', 'live UHR runners']);
      assert.match(await text(page, '#wifi8-summary .banner'), / 3 of 18 rows have a live runner today /);
      const reliability = await page.$$eval('#wifi8-table .card h3', (hs) => hs.map((h) => h.textContent.trim()));
      assert.ok(reliability.includes('Reliability KPIs 4 tests 3 runnable'), reliability);
      const p95 = row(page, 'Reliability — p95 latency floor');
      assert.match((await p95.locator('td').nth(2).textContent()), /^READY/);
      const inventory = page.locator('tr', { has: page.locator('code', { hasText: /^wifi8_mapc_cobf$/ }) });
      assert.match(await inventory.locator('td').nth(2).textContent(), /^runner pending/);
      assert.equal(await inventory.locator('td').nth(3).textContent(), '5 min');

      await page.evaluate(() => runWifi8One('wifi8_mapc_cobf'));
      await waitToast(page, 'No runner');
      await page.locator('button[data-test-id="wifi8_rel_p95_latency"]').click();
      await waitToast(page, 'Running wifi8_rel_p95_latency…');
      const bodies = await page.$$eval('#toasts .t-body', (bs) => bs.map((b) => b.textContent));
      assert.ok(bodies.includes('wifi8_mapc_cobf is inventory only'));
      assert.ok(bodies.includes('HDR probe — may take up to 30s.'));
      await waitForLog(host, (log) => calls(log, 'wifi8_rel_p95_latency_run').length === 1);
      assert.equal(calls(await host.log(), 'wifi8_mapc_cobf_run').length, 0);
    });
  });

  test('test library: run, show the running row, refuse a second run, cancel', async () => {
    await withPage(browser, AGENT, async ({ page, host }) => {
      await page.waitForSelector('#nav-agent:not([hidden])');
      await page.evaluate(() => showView('tests'));
      await page.waitForSelector('#tests-table table');
      const soak = row(page, 'Stress / soak');
      const first = await soak.locator('td').allTextContents();
      assert.equal(first.at(-1), 'Run');
      await soak.locator('button').click();
      await waitToast(page, 'Started stress_soak');
      await soak.locator('button.danger').waitFor();
      assert.equal(await soak.locator('button').textContent(), 'Cancel');

      await row(page, 'Airtime fairness').locator('button').click();
      await waitToast(page, 'Run failed');
      assert.ok((await page.$$eval('#toasts .t-body', (bs) => bs.map((b) => b.textContent))).includes('another test is already running'));

      await soak.locator('button.danger').click();
      await waitToast(page, 'Cancelled');
      await page.waitForFunction(() => !document.querySelector('#tests-table button.danger'));
      const log = await host.log();
      assert.deepEqual(calls(log, 'tests_run').map((c) => c.args), [
        { testId: 'stress_soak', test_id: 'stress_soak' },
        { testId: 'airtime_fairness', test_id: 'airtime_fairness' },
      ]);
      assert.equal(calls(log, 'tests_cancel').length, 1);
      const wfa = await page.$$eval('#tests-table .card h3', (hs) => hs.map((h) => h.textContent.trim()));
      assert.equal(wfa[0].startsWith('Wi-Fi 6 '), true);
    });
  });

  test('reports: the empty state, and a stored report\'s row', async () => {
    let reports = null;
    const answers = (cmd) => (cmd === 'reports_list' && reports ? { value: reports } : undefined);
    await withPage(browser, { ...AGENT, answers }, async ({ page }) => {
      await page.waitForSelector('#nav-agent:not([hidden])');
      await page.evaluate(() => showView('reports'));
      await page.waitForSelector('#reports-table .empty');
      assert.equal(await text(page, '#reports-table .em-title'), 'No reports yet');
      assert.equal(await text(page, '#reports-table .em-body'), 'Run a test from the Test Library to produce one.');
      reports = [{ run_id: 'r', test_id: 't', test_name: 'Soak', started_at: 0, duration_secs: 42, verdict: 'pass', headline: '' }];
      await page.evaluate(() => refreshReports());
      const cells = await page.$$eval('#reports-table tbody td', (tds) => tds.map((t) => t.textContent));
      assert.deepEqual(cells, ['Soak', '1970-01-01 00:00', '42s', 'pass']);
    });
  });
});

// --- The console role, paired to a second page host in the agent role on 127.0.0.1.

const TOKEN = 'a1b2c3d4e5f60718293a4b5c6d7e8f90';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One bridge call on a page host, as its page would make it.
async function call(host, cmd, args = {}) {
  const r = await fetch(host.base + '__bridge', { method: 'POST', body: JSON.stringify({ cmd, args: JSON.stringify(args) }) });
  const envelope = JSON.parse(await r.text());
  if (!envelope.ok) throw new Error(envelope.error);
  return envelope.value;
}

// Waits for the console's start-up connection to the agent, which its settings name. Connects only once that
// attempt has ended without a link: a second connect while it is still opening would replace the link
// under calls already in flight, however long the attempt takes on a loaded machine.
async function linked(page) {
  const status = () => page.evaluate(() => invoke('console_status'));
  let s = await status();
  while (!s.connected && !s.last_error) {
    await sleep(25);
    s = await status();
  }
  if (s.connected) return;
  await page.evaluate(() => invoke('console_connect'));
  assert.ok((await status()).connected, 'the console links to the agent');
}

// The settings of a console paired to `agent`.
const consoleOf = (agent) => ({
  role: 'console',
  console_agent_addr: '127.0.0.1',
  console_agent_port: agent.port,
  console_pair_token: TOKEN,
});

describe('console role paired to an agent on 127.0.0.1', SUITE, () => {
  // Runs `body` with a fresh agent page host and a console page (paired) on a fresh console page host.
  async function paired(body, options = {}) {
    const agent = await startAgentHost(TOKEN);
    try {
      await withPage(browser, { settings: consoleOf(agent), ...options }, async ({ page, host, faked }) => {
        await page.waitForSelector('#nav-console:not([hidden])');
        await linked(page);
        await body({ page, host, agent, faked });
      });
    } finally {
      await agent.stop();
    }
  }

  test('the automation views call the agent; the probe buttons stay on this machine', async () => {
    await paired(async ({ page, host, agent }) => {
      await page.click('#nav-console .nav-item[data-view="baseline"]');
      await page.waitForSelector('#baseline-table .card');
      const iperf = row(page, 'iperf3 installed');
      await iperf.locator('button').click();
      await waitToast(page, 'bl_traffic_iperf3: pass');
      await iperf.locator('.chip.ok').waitFor();
      assert.match((await iperf.locator('td').allTextContents())[2], /^Pass \d+ ms$/);
      // The result lives on the agent.
      assert.deepEqual((await call(agent, 'baseline_results')).map((r) => r.test_id), ['bl_traffic_iperf3']);

      await page.click('#nav-console .nav-item[data-view="criteria"]');
      await page.waitForSelector('#criteria-table .card');
      await row(page, 'Link Rate Test').locator('button').click();
      await waitToast(page, 'basic_link_rate: fail');
      assert.deepEqual((await call(agent, 'criteria_results')).map((r) => r.test_id), ['basic_link_rate']);
      // The probe runs here against the agent's echo port; its result is stored here and still shows.
      await page.evaluate(() => runCriteriaOne('basic_probe_latency'));
      const ownIds = (await call(host, 'criteria_results')).map((r) => r.test_id);
      assert.deepEqual(ownIds, ['basic_probe_latency']);
      assert.ok(!(await call(agent, 'criteria_results')).some((r) => r.test_id === 'basic_probe_latency'));
      const probeRow = page.locator('tr', { has: page.locator('button[data-test-id="basic_probe_latency"]') });
      assert.notEqual(await probeRow.locator('td').nth(1).locator('.chip').textContent(), 'Not Run');
      assert.match(await probeRow.locator('td').nth(2).textContent(), /^p50[0-9.]+ · p95/);

      await page.click('#nav-console .nav-item[data-view="wifi8"]');
      await page.waitForSelector('#wifi8-table .card');
      await page.locator('button[data-test-id="wifi8_rel_p95_latency"]').click();
      await waitToast(page, 'Running wifi8_rel_p95_latency…');

      await page.click('#nav-console .nav-item[data-view="tests"]');
      await page.waitForSelector('#tests-table table');
      const soak = row(page, 'Stress / soak');
      await soak.locator('button').click();
      await soak.locator('button.danger').waitFor();
      assert.equal((await call(agent, 'tests_active')).status, 'running');
      await soak.locator('button.danger').click();
      await waitToast(page, 'Cancelled');
      assert.equal((await call(agent, 'tests_active')).status, 'cancelled');

      await page.click('#nav-console .nav-item[data-view="reports"]');
      await page.waitForSelector('#reports-table .empty');

      const log = await waitForLog(host, (l) => l.some((c) => c.cmd === 'wifi8_rel_p95_latency_run'));
      const cmds = new Set(log.map((c) => c.cmd));
      for (const cmd of [
        'remote_tests_list_builtin', 'remote_baseline_results', 'remote_baseline_run_one', 'remote_criteria_results',
        'remote_criteria_run_one', 'remote_tests_active', 'remote_tests_run', 'remote_tests_cancel', 'remote_reports_list',
        // Local: the probes run here, and the console's own results are read for them.
        'probe_basic_latency', 'wifi8_rel_p95_latency_run', 'criteria_results',
      ]) {
        assert.ok(cmds.has(cmd), cmd);
      }
      for (const cmd of ['tests_list_builtin', 'baseline_results', 'baseline_run_one', 'criteria_run_one', 'tests_run', 'tests_cancel', 'tests_active', 'reports_list']) {
        assert.ok(!cmds.has(cmd), cmd + ' stays off this machine');
      }
      assert.deepEqual(calls(log, 'remote_baseline_run_one').map((c) => c.args), [{ testId: 'bl_traffic_iperf3' }]);
      assert.deepEqual(calls(log, 'remote_criteria_run_one').map((c) => c.args), [{ testId: 'basic_link_rate' }]);
      assert.deepEqual(calls(log, 'remote_tests_run').map((c) => c.args), [{ testId: 'stress_soak', test_id: 'stress_soak' }]);
      assert.deepEqual(await call(host, 'baseline_results'), [], 'nothing ran on the console');
    });
  });

  // [case, the console's own result (ran_at), the agent's result (ran_at), the message shown]
  const LATER = [
    ['only the console ran it', 20, null, 'console run'],
    ['the console ran it later', 20, 10, 'console run'],
    ['the agent ran it later', 10, 20, 'agent run'],
    ['only the agent ran it', null, 10, 'agent run'],
  ];
  test('the probe rows show the later of the console\'s and the agent\'s result', async () => {
    let own = null;
    let theirs = null;
    let catalogue = [];
    // The console's results take 7 ms, the agent's 9 ms, so the Wi-Fi 8 row (which shows no message) tells them apart.
    const probe = (id, ran_at, message) => ({
      test_id: id,
      status: 'pass',
      message,
      metrics: { p50_ms: 1, p95_ms: 2, p99_ms: 3, p99_9_ms: 4 },
      evidence: null,
      duration_ms: message === 'console run' ? 7 : 9,
      ran_at,
    });
    const answers = (cmd) => {
      if (cmd === 'remote_tests_list_builtin') return { value: catalogue };
      if (cmd === 'criteria_results') return { value: own === null ? [] : [probe('basic_probe_latency', own, 'console run'), probe('wifi8_rel_p95_latency', own, 'console run')] };
      if (cmd === 'remote_criteria_results') {
        return { value: theirs === null ? [] : [probe('basic_probe_latency', theirs, 'agent run'), probe('wifi8_rel_p95_latency', theirs, 'agent run')] };
      }
      return undefined;
    };
    await withPage(browser, { settings: { role: 'console' }, answers }, async ({ page }) => {
      await page.waitForSelector('#nav-console:not([hidden])');
      catalogue = await page.evaluate(() => invoke('tests_list_builtin'));
      for (const [name, ownAt, theirAt, shown] of LATER) {
        own = ownAt;
        theirs = theirAt;
        await page.evaluate(() => Promise.all([refreshCriteria(), refreshWifi8()]));
        const criteriaRow = await page.$eval('#criteria-table button[data-test-id="basic_probe_latency"]', (b) => b.closest('tr').textContent);
        assert.ok(criteriaRow.includes(shown), `${name}: criteria row ${criteriaRow}`);
        assert.ok(criteriaRow.includes('p952.00'), name);
        const wifi8Row = await page.$eval('#wifi8-table button[data-test-id="wifi8_rel_p95_latency"]', (b) => b.closest('tr').textContent);
        assert.match(wifi8Row, shown === 'console run' ? /Pass 7 ms/ : /Pass 9 ms/, name);
        assert.equal(await page.$eval('#wifi8-table button[data-test-id="wifi8_rel_p95_latency"]', (b) => b.textContent), 'Re-run');
      }
    });
  });
});

describe('sustained use over the link', SUITE, () => {
  test('500 refreshes of the automation views in the console role keep answering the same', async () => {
    const agent = await startAgentHost(TOKEN);
    try {
      await withPage(browser, { settings: consoleOf(agent) }, async ({ page, host }) => {
        await page.waitForSelector('#nav-console:not([hidden])');
        await linked(page);
        await page.evaluate(() => showView('baseline'));
        await page.waitForSelector('#baseline-table .card').catch(async (e) => {
          throw new Error(String(e) + ' toasts: ' + (await page.$eval('#toasts', (t) => t.textContent)));
        });
        const first = await page.$eval('#v-baseline', (v) => v.innerHTML);
        const rounds = await page.evaluate(async () => {
          const views = [refreshBaseline, refreshCriteria, refreshWifi8, refreshTests, refreshReports];
          for (let i = 0; i < 500; i++) await views[i % views.length]();
          return 500;
        });
        assert.equal(rounds, 500);
        await page.evaluate(() => refreshBaseline());
        assert.equal(await page.$eval('#v-baseline', (v) => v.innerHTML), first, 'the same view after 500 rounds');
        assert.equal(await page.$$eval('#toasts .toast.err', (ts) => ts.length), 0, 'no call failed');
        const remote = (await host.log()).filter((c) => c.cmd.startsWith('remote_')).length;
        assert.ok(remote >= 900, `remote calls: ${remote}`);
      });
    } finally {
      await agent.stop();
    }
  });
});
