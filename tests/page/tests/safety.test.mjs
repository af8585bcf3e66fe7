// What the page lets in: a hostile agent's answers stay text, the content-security policy refuses outside
// scripts and connections, and an unreachable font service does not hold up start-up.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, withPage } from '../lib/harness.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

// Markup and quotes in every text an agent sends; each would set window.__pwned if it ever ran.
const XSS = '<img src=x onerror="window.__pwned=1">';
const QUOTES = '"\'><svg onload="window.__pwned=2"></svg>';
const HOSTILE_ID = "bl_x');window.__pwned=3;//\"<b>";
const text = (tag) => tag + ' ' + XSS + ' ' + QUOTES;

function hostileCatalogue() {
  const entry = (id, section, more) => ({
    id,
    name: text('name'),
    description: text('description'),
    section,
    wfa_program: null,
    wfa_ref: text('wfa_ref'),
    coverage: text('coverage'),
    criteria_category: null,
    criteria_ref: text('criteria_ref'),
    baseline_category: null,
    baseline_required: text('required'),
    wifi8_category: null,
    spec_ref: text('spec_ref'),
    setup: text('setup'),
    min_gen: text('gen'),
    duration_secs: text('duration'),
    ...more,
  });
  return [
    entry(HOSTILE_ID, 'baseline', { baseline_category: 'traffic' }),
    entry('bl_odd_group', 'baseline', { baseline_category: XSS }),
    entry('basic_link_rate', 'criteria', { criteria_category: 'basic' }),
    entry('udp_high_load', 'criteria', { criteria_category: 'udp_throughput' }),
    entry('wifi8_rel_stress_endurance', 'wifi8', { wifi8_category: 'reliability' }),
    entry('wifi8_' + XSS, 'wifi8', { wifi8_category: 'power' }),
    entry(HOSTILE_ID, 'general', {}),
    entry('general_two', 'general', {}),
    entry(HOSTILE_ID, 'wfa', { wfa_program: 'wifi7' }),
  ];
}

const hostileResult = (test_id, metrics = {}, evidence = null) => ({
  test_id,
  status: text('status'),
  message: text('message'),
  metrics,
  evidence,
  duration_ms: text('ms'),
  ran_at: 1,
});

function hostileAnswers(cmd) {
  switch (cmd) {
    case 'remote_tests_list_builtin':
      return { value: hostileCatalogue() };
    case 'remote_baseline_results':
      return { value: [hostileResult(HOSTILE_ID)] };
    case 'remote_criteria_results':
      return {
        value: [
          hostileResult('basic_link_rate', { tx_mbps: XSS }),
          hostileResult('udp_high_load', { mbps: QUOTES, loss_pct: XSS }),
          hostileResult(
            'wifi8_rel_stress_endurance',
            { p50_ms: XSS, p95_ms: 2, p99_ms: QUOTES, loss_pct: 5, received: XSS, sent: QUOTES, bucket_count: XSS, drift_ratio: 1 },
            JSON.stringify({ buckets: [{ count: XSS, p50_us: 1, p95_us: 2000, p99_us: 3 }, { count: 5, p50_us: QUOTES, p95_us: 4000, p99_us: XSS }] }),
          ),
        ],
      };
    case 'criteria_results':
      return { value: [hostileResult('basic_probe_latency', { p95_ms: 1 })] };
    case 'remote_tests_active':
      return { value: { test_id: HOSTILE_ID, status: 'running', run_id: XSS } };
    case 'remote_reports_list':
      return { value: [{ run_id: XSS, test_id: XSS, test_name: text('report'), started_at: XSS, duration_secs: QUOTES, verdict: text('verdict'), headline: XSS }] };
    case 'remote_baseline_run_one':
    case 'remote_criteria_run_one':
      return { value: hostileResult(XSS) };
    case 'remote_tests_run':
      return { error: text('refusal') };
    default:
      return undefined;
  }
}

// Every event handler on the page is one of the page's own; no element came from an answer.
async function onlyOwnMarkup(page) {
  return page.evaluate(() => {
    const bad = [];
    for (const el of document.querySelectorAll('#main *, #toasts *')) {
      if (['IMG', 'SCRIPT', 'IFRAME', 'OBJECT', 'EMBED', 'STYLE', 'LINK'].includes(el.tagName)) {
        bad.push(el.outerHTML);
      }
      for (const a of el.attributes) {
        if (!a.name.startsWith('on')) continue;
        const own =
          (a.name === 'onclick' && /^[A-Za-z0-9]+\((this\.dataset\.testId|'[a-z]+'|)\)$/.test(a.value)) ||
          (a.name === 'onload' && a.value === "this.media='all'");
        if (!own) bad.push(el.tagName + ' ' + a.name + '=' + a.value);
      }
    }
    return bad;
  });
}

describe('a hostile agent', { timeout: 60000 }, () => {
  test('names, messages and numbers with markup and quotes show as text and never run', async () => {
    await withPage(browser, { settings: { role: 'console' }, answers: hostileAnswers }, async ({ page, faked }) => {
      await page.waitForSelector('#nav-console:not([hidden])');
      for (const view of ['baseline', 'criteria', 'wifi8', 'tests', 'reports']) {
        await page.click(`#nav-console .nav-item[data-view="${view}"]`);
        await page.waitForFunction((v) => document.querySelector('#v-' + v + ' table'), view);
        const shown = await page.$eval('#v-' + view, (v) => v.textContent);
        assert.ok(shown.includes(XSS), `${view} shows the markup as text`);
        assert.deepEqual(await onlyOwnMarkup(page), [], view);
      }
      await page.click('#nav-console .nav-item[data-view="baseline"]');
      await page.waitForSelector('#baseline-table table');
      // The hostile id reaches the agent unchanged and is never script.
      await page.click('#baseline-table button[data-test-id]');
      await page.waitForFunction(() => document.querySelectorAll('#toasts .toast').length > 0);
      const sent = faked.filter((c) => c.cmd === 'remote_baseline_run_one').map((c) => c.args);
      assert.deepEqual(sent, [{ testId: HOSTILE_ID }]);
      const toastText = await page.$eval('#toasts', (t) => t.textContent);
      assert.ok(toastText.includes(XSS));

      await page.click('#nav-console .nav-item[data-view="tests"]');
      await page.waitForSelector('#tests-table button.danger');
      await page.click('#tests-table button[data-test-id="general_two"]');
      await page.waitForFunction(() => document.querySelectorAll('#toasts .toast.err').length > 0);
      assert.deepEqual(faked.filter((c) => c.cmd === 'remote_tests_run').map((c) => c.args), [
        { testId: 'general_two', test_id: 'general_two' },
      ]);
      assert.deepEqual(await onlyOwnMarkup(page), []);
      // Let any image error or load handler that slipped in fire.
      await page.waitForTimeout(300);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    });
  });
});

// A plain-http server on another port: a different origin, counting what reaches it.
async function outsideServer() {
  const hits = [];
  const server = createServer((req, res) => {
    hits.push(req.url);
    res.setHeader('content-type', req.url.endsWith('.js') ? 'text/javascript' : 'text/plain');
    res.setHeader('access-control-allow-origin', '*');
    res.end(req.url.endsWith('.js') ? 'window.__outside = "ran";' : 'secret-sink');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { base: `http://127.0.0.1:${server.address().port}`, hits, close: () => new Promise((r) => server.close(r)) };
}

describe('content-security policy', { timeout: 60000 }, () => {
  // Chromium's own guard against pages reaching local addresses would hide what the policy does (the
  // window's webview has no such guard), so it is off here and the policy alone decides.
  let open;
  before(async () => {
    open = await launchBrowser({
      args: ['--disable-features=LocalNetworkAccessChecks,PrivateNetworkAccessSendPreflights,BlockInsecurePrivateNetworkRequests'],
    });
  });
  after(async () => {
    await open.close();
  });
  // [case, keep the policy, outside script runs, outside fetch succeeds]
  const CASES = [
    ['with the page\'s policy', true, false, false],
    ['without it (the check can see a fault)', false, true, true],
  ];
  for (const [name, keep, scriptRuns, fetchWorks] of CASES) {
    test(`an outside script and an outside fetch, ${name}`, async () => {
      const outside = await outsideServer();
      const rewritePage = (html) => {
        let out = html.replace('</head>', `<script src="${outside.base}/inject.js"></script></head>`);
        if (!keep) out = out.replace(/<meta http-equiv="Content-Security-Policy"[^>]*>/, '');
        return out;
      };
      try {
        await withPage(open, { settings: { role: 'agent' }, rewritePage }, async ({ page }) => {
          await page.waitForSelector('#nav-agent:not([hidden])');
          assert.equal(await page.evaluate(() => window.__outside), scriptRuns ? 'ran' : undefined);
          const fetched = await page.evaluate((u) => fetch(u + '/leak?token=x').then((r) => r.text(), () => 'refused'), outside.base);
          assert.equal(fetched, fetchWorks ? 'secret-sink' : 'refused');
          const expectedHits = [...(scriptRuns ? ['/inject.js'] : []), ...(fetchWorks ? ['/leak?token=x'] : [])];
          assert.deepEqual(outside.hits, expectedHits);
          // The page's own script, handlers and bridge work under the policy.
          await page.evaluate(() => showView('reports'));
          await page.waitForSelector('#reports-table .empty');
        });
      } finally {
        await outside.close();
      }
    });
  }

  test('an unreachable font service holds up neither start-up nor the first paint', async () => {
    // [case, markup change, boots]
    const cases = [
      ['the page as it is', (html) => html, true],
      ['a blocking font sheet (the check can see a fault)', (html) => html.replace(` media="print" onload="this.media='all'"`, ''), false],
    ];
    for (const [name, rewritePage, boots] of cases) {
      await withPage(browser, { settings: { role: 'agent' }, rewritePage, holdOutside: true }, async ({ page }) => {
        const booted = await page
          .waitForSelector('#nav-agent:not([hidden])', { timeout: 3000 })
          .then(() => true, () => false);
        assert.equal(booted, boots, name);
        if (boots) {
          const font = await page.$eval('body', (b) => getComputedStyle(b).fontFamily);
          assert.match(font, /system-ui, sans-serif$/);
        }
      });
    }
  });
});
