// The page's pure renderers, as tables of cases evaluated in Chromium.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, withPage } from '../lib/harness.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

const NOBRIDGE = { bridge: false };

// Renders markup into a scratch element and answers its text, one line per block, and the texts drawn in
// the warning colours.
async function renderHeadline(page, result) {
  return page.evaluate((r) => {
    const box = document.createElement('div');
    box.innerHTML = criteriaHeadline(r);
    document.body.appendChild(box);
    const lines = box.querySelector('div[style*="line-height"]') ?
      [...box.querySelector('div[style*="line-height"]').children].filter((c) => c.tagName === 'DIV').map((d) => d.textContent) :
      box.querySelectorAll(':scope > div').length ?
        [...box.querySelectorAll(':scope > div')].map((d) => d.textContent) :
        [box.textContent];
    const warm = [...box.querySelectorAll('[style]')]
      .filter((e) => /var\(--yellow\)|#fbbf24/.test(e.getAttribute('style')))
      .map((e) => e.textContent);
    box.remove();
    return { lines, warm };
  }, result);
}

const res = (test_id, metrics, extra = {}) => ({ test_id, status: 'pass', message: '', metrics, duration_ms: 1, ...extra });

// [case, result, lines, texts in a warning colour]
const HEADLINES = [
  ['below 10: two decimals', res('tcp_goodput_dl', { mbps: 9.994 }), ['9.99Mbps'], []],
  ['from 10: one decimal', res('tcp_goodput_ul', { mbps: 10 }), ['10.0Mbps'], []],
  ['udp with loss above 1', res('udp_high_load', { mbps: 187.25, loss_pct: 1.5 }), ['187.3Mbps · 1.50% loss'], ['1.50% loss']],
  ['udp with loss of 1', res('udp_low_load', { mbps: 50, loss_pct: 1 }), ['50.0Mbps · 1.00% loss'], []],
  ['udp without loss', res('udp_medium_load', { mbps: 5 }), ['5.00Mbps'], []],
  [
    'ping with quantiles and heavy loss',
    res('basic_ping_rtt', { avg_ms: 12.345, p50_ms: 1.1, p95_ms: 25, loss_pct: 10, replies: 9, expected: 10 }),
    ['12.35ms avg', 'p50 1.10 · p95 25.00 ms', '10.0% loss (9/10)'],
    ['10.0% loss (9/10)'],
  ],
  ['ping with light loss', res('basic_ping_rtt', { avg_ms: 2, p95_ms: 3, loss_pct: 0.5 }), ['2.00ms avg', 'p95 3.00 ms'], []],
  ['ping loss of 1: grey', res('basic_ping_rtt', { avg_ms: 2, loss_pct: 1, replies: 99, expected: 100 }), ['2.00ms avg', '1.0% loss (99/100)'], []],
  [
    'probe over its thresholds',
    res('basic_probe_latency', { p50_ms: 1, p95_ms: 25, p99_ms: 10, p99_9_ms: 60 }),
    ['p501.00 · p9525.00 · p9910.00 · p99.960.00 ms'],
    ['25.00', '60.00'],
  ],
  ['6 ms p95 is fine for the basic probe', res('basic_probe_latency', { p50_ms: 1, p95_ms: 6, p99_ms: 7, p99_9_ms: 8 }), ['p501.00 · p956.00 · p997.00 · p99.98.00 ms'], []],
  ['6 ms p95 is over the Wi-Fi 8 limit', res('wifi8_rel_p95_latency', { p50_ms: 1, p95_ms: 6, p99_ms: 7, p99_9_ms: 8 }), ['p501.00 · p956.00 · p997.00 · p99.98.00 ms'], ['6.00']],
  ['Wi-Fi 8 p99 and p99.9 limits', res('wifi8_rel_p999_latency', { p50_ms: 1, p95_ms: 5, p99_ms: 10.5, p99_9_ms: 20 }), ['p501.00 · p955.00 · p9910.50 · p99.920.00 ms'], ['10.50']],
  ['probe loss of exactly 0.01: no line', res('basic_probe_latency', { p50_ms: 1, p95_ms: 2, p99_ms: 3, p99_9_ms: 4, loss_pct: 0.01 }), ['p501.00 · p952.00 · p993.00 · p99.94.00 ms'], []],
  [
    'probe loss of 0.02, counts missing',
    res('basic_probe_latency', { p50_ms: 1, p95_ms: 2, p99_ms: 3, p99_9_ms: 4, loss_pct: 0.02 }),
    ['p501.00 · p952.00 · p993.00 · p99.94.00 ms', '0.02% loss (0/0)'],
    [],
  ],
  [
    'probe loss above 1 with counts',
    res('wifi8_rel_p95_latency', { p50_ms: 1, p95_ms: 2, p99_ms: 3, p99_9_ms: 4, loss_pct: 2, received: 98, sent: 100 }),
    ['p501.00 · p952.00 · p993.00 · p99.94.00 ms', '2.00% loss (98/100)'],
    ['2.00% loss (98/100)'],
  ],
  ['load code 0: no line', res('basic_probe_latency', { p50_ms: 1, p95_ms: 2, p99_ms: 3, p99_9_ms: 4, load_status_code: 0 }), ['p501.00 · p952.00 · p993.00 · p99.94.00 ms'], []],
  ['load code 3', res('basic_probe_latency', { p50_ms: 1, p95_ms: 2, p99_ms: 3, p99_9_ms: 4, load_status_code: 3 }), ['p501.00 · p952.00 · p993.00 · p99.94.00 ms', 'load: skip'], []],
  ['load code 2', res('basic_probe_latency', { p50_ms: 1, p95_ms: 2, p99_ms: 3, p99_9_ms: 4, load_status_code: 2 }), ['p501.00 · p952.00 · p993.00 · p99.94.00 ms', 'load: warn'], ['load: warn']],
  ['load code 9', res('basic_probe_latency', { p50_ms: 1, p95_ms: 2, p99_ms: 3, p99_9_ms: 4, load_status_code: 9 }), ['p501.00 · p952.00 · p993.00 · p99.94.00 ms', 'load: ?'], []],
  [
    'drifted',
    res('wifi8_rel_stress_endurance', { p50_ms: 1, p95_ms: 2, p99_ms: 3, p99_9_ms: 4, bucket_count: 30, drift_ratio: 1.456, drifted: 1 }),
    ['p501.00 · p952.00 · p993.00 · p99.94.00 ms', '30 buckets · drift 1.46× ⚠'],
    ['30 buckets · drift 1.46× ⚠'],
  ],
  [
    'not drifted',
    res('wifi8_rel_stress_endurance', { p50_ms: 1, p95_ms: 2, p99_ms: 3, p99_9_ms: 4, bucket_count: 30, drift_ratio: 1.1, drifted: 0 }),
    ['p501.00 · p952.00 · p993.00 · p99.94.00 ms', '30 buckets · drift 1.10×'],
    [],
  ],
  ['probe without p95: nothing', res('basic_probe_latency', { p50_ms: 1 }), [''], []],
  ['link rate without metrics', res('basic_link_rate', {}), [''], []],
  ['link rate tx', res('basic_link_rate', { tx_mbps: 866, rx_mbps: 1 }), ['866.0Mbps tx'], []],
  ['link rate rx', res('basic_link_rate', { rx_mbps: 433.3 }), ['433.3Mbps rx'], []],
  ['forwarding rate', res('rfc_forwarding_rate', { no_loss_mbps: 900 }), ['900.0Mbps 0-loss'], []],
  ['frame loss', res('rfc_frame_loss', { loss_pct: 0.5 }), ['0.50%'], []],
  ['latency jitter', res('rfc_latency', { jitter_ms: 1.5 }), ['1.50ms jitter'], []],
  ['back to back', res('rfc_back_to_back', { burst_packets: 120 }), ['120.0pkts'], []],
  ['packet size sweep', res('udp_packet_size_sweep', { mbps_64: 10.4, mbps_1500: 900.6, mbps_128: 5 }), ['64B:10M · 1500B:901M'], []],
  ['sweep with its own mbps', res('udp_packet_size_sweep', { mbps: 400, mbps_64: 10 }), ['400.0Mbps'], []],
  ['sweep without sizes', res('udp_packet_size_sweep', { mbps: null }), [''], []],
  ['a null metric is absent', res('tcp_goodput_dl', { mbps: null }), [''], []],
  ['unknown test', res('app_http_get', { mbps: 10 }), [''], []],
  ['no metrics', { test_id: 'tcp_goodput_dl', status: 'pass' }, [''], []],
  ['no result', undefined, [''], []],
];

describe('renderers', { timeout: 60000 }, () => {
  test('metric headlines', async () => {
    await withPage(browser, NOBRIDGE, async ({ page }) => {
      for (const [name, result, lines, warm] of HEADLINES) {
        const got = await renderHeadline(page, result);
        assert.deepEqual(got.lines.map((l) => l.replace(/\s+/g, ' ').trim()), lines, name);
        assert.deepEqual(got.warm.map((l) => l.replace(/\s+/g, ' ').trim()), warm, name);
      }
    });
  });

  // [status, baseline chip, criteria chip]
  const CHIPS = [
    ['pass', 'chip ok|Pass', 'chip ok|Pass'],
    ['fail', 'chip err|Fail', 'chip err|Fail'],
    ['warn', 'chip warn|Warn', 'chip warn|Warn'],
    ['skip', 'chip neutral|Skip', 'chip neutral|Skip'],
    ['not_configured', 'chip info|Not Configured', 'chip info|Not Configured'],
    ['pending', 'chip neutral|Pending', 'chip neutral|Not Run'],
    ['exploded', 'chip neutral|Pending', 'chip neutral|Not Run'],
    ['toString', 'chip neutral|Pending', 'chip neutral|Not Run'],
    ['ok" onmouseover="x', 'chip neutral|Pending', 'chip neutral|Not Run'],
    [null, 'chip neutral|Pending', 'chip neutral|Not Run'],
  ];
  test('status chips', async () => {
    await withPage(browser, NOBRIDGE, async ({ page }) => {
      for (const [status, baseline, criteria] of CHIPS) {
        const got = await page.evaluate(
          (s) =>
            [BASELINE_STATUS_META, CRITERIA_STATUS_META].map((meta) => {
              const box = document.createElement('div');
              box.innerHTML = statusChip(s, meta);
              const chip = box.firstElementChild;
              return chip.className + '|' + chip.textContent + '|' + box.children.length + '|' + chip.attributes.length;
            }),
          status,
        );
        assert.deepEqual(got, [baseline + '|1|1', criteria + '|1|1'], String(status));
      }
    });
  });

  const DURATIONS = [
    [0, '0 s'], [30, '30 s'], [59, '59 s'], [60, '1 min'], [89, '1 min'], [90, '2 min'], [1800, '30 min'],
    [3599, '60 min'], [3600, '1 hr'], [5399, '1 hr'], [5400, '2 hr'], [7200, '2 hr'],
    // Not a usable number of seconds: the placeholder.
    [null, '–'], [undefined, '–'], ['90', '–'], ['soon', '–'], [NaN, '–'], [Infinity, '–'], [-5, '–'], [{}, '–'], [true, '–'],
  ];
  // [Unix seconds, UTC minute]: the years 1970 to 9999, and the placeholder outside them or for no number.
  const MINUTES = [
    [0, '1970-01-01 00:00'], [1700000059, '2023-11-14 22:14'], [253402300799, '9999-12-31 23:59'],
    [253402300800, '–'], [1e12, '–'], [-1, '–'], [null, '–'], ['1700000059', '–'], ['soon', '–'], [NaN, '–'], [Infinity, '–'],
  ];
  const AGES = [[0, '0s'], [59, '59s'], [60, '1m'], [3599, '59m'], [3600, '1h'], [86399, '23h'], [86400, '1d'], [864000, '10d'], [-100, '0s']];
  const SETUPS = [['both', 'OTA + Wired'], ['ota_only', 'OTA only'], ['wired_only', 'Wired RF only']];
  const GENS = [['wifi5', 'Wi-Fi 5'], ['wifi6', 'Wi-Fi 6'], ['wifi6e', 'Wi-Fi 6E'], ['wifi7', 'Wi-Fi 7'], ['wifi8', 'Wi-Fi 8']];
  const ESCAPES = [
    ['<b>"x" & \'y\'</b>', '&lt;b&gt;&quot;x&quot; &amp; &#39;y&#39;&lt;/b&gt;'],
    [null, ''],
    [undefined, ''],
    [0, '0'],
    [12.5, '12.5'],
  ];
  test('formatters, relative times and escaping', async () => {
    await withPage(browser, NOBRIDGE, async ({ page }) => {
      const now = 1_800_000_000;
      await page.clock.setFixedTime(now * 1000);
      for (const [secs, want] of DURATIONS) assert.equal(await page.evaluate((s) => formatDuration(s), secs), want, `duration ${secs}`);
      for (const [age, want] of AGES) assert.equal(await page.evaluate((t) => relTime(t), now - age), want, `age ${age}`);
      for (const ts of [null, 'soon', NaN]) assert.equal(await page.evaluate((t) => relTime(t), ts), '–', `age of ${ts}`);
      for (const [setup, want] of SETUPS) assert.equal(await page.evaluate((s) => formatSetup(s), setup), want);
      for (const [gen, want] of GENS) assert.equal(await page.evaluate((g) => formatGen(g), gen), want);
      for (const [value, want] of ESCAPES) assert.equal(await page.evaluate((v) => escapeHtml(v), value), want);
      assert.equal(await page.evaluate(() => escapeHtml(undefined)), '');
      for (const [ts, want] of MINUTES) assert.equal(await page.evaluate((t) => formatUtcMinute(t), ts), want, `minute ${ts}`);
    });
  });

  const bucket = (p95, count = 100) => ({ count, p50_us: p95 * 500, p95_us: p95 * 1000, p99_us: p95 * 1500 });
  const endurance = (evidence) => ({
    test_id: 'wifi8_rel_stress_endurance',
    status: 'pass',
    message: '',
    metrics: { p50_ms: 1, p95_ms: 2, p99_ms: 3, p99_9_ms: 4 },
    evidence: typeof evidence === 'string' ? evidence : JSON.stringify(evidence),
  });
  // [case, evidence, bars as "colour:y:height" (stubs "stub"), the two reference lines' y, y_max]
  const CHARTS = [
    [
      'six buckets with an empty one',
      { buckets: [bucket(4), bucket(4), bucket(6), bucket(12), bucket(0, 0), bucket(5)] },
      ['#34d399:30.80:11.20', '#34d399:30.80:11.20', '#fbbf24:25.20:16.80', '#f87171:8.40:33.60', 'stub', '#34d399:28.00:14.00'],
      ['28.00', '30.80'],
    ],
    ['largest p95 50 ms: y_max 60', { buckets: [bucket(50), bucket(10)] }, ['#f87171:7.00:35.00', '#fbbf24:35.00:7.00'], ['38.50', '7.00']],
    ['a tiny p95 still draws 1 high', { buckets: [bucket(0.001)] }, ['#34d399:41.00:1.00'], ['28.00', '42.00']],
    ['first bucket empty: baseline is the first populated', { buckets: [bucket(1, 0), bucket(3)] }, ['stub', '#34d399:33.60:8.40'], ['28.00', '33.60']],
  ];
  const NO_CHART = [
    ['not JSON', 'p95 fine'],
    ['no buckets', { runs: [] }],
    ['empty buckets', { buckets: [] }],
    ['no populated bucket', { buckets: [bucket(3, 0), bucket(4, 0)] }],
    ['buckets not a list', { buckets: 'many' }],
    ['empty evidence', ''],
  ];
  test('the endurance chart: bars, colours, reference lines and tool tips', async () => {
    await withPage(browser, NOBRIDGE, async ({ page }) => {
      for (const [name, evidence, bars, lines] of CHARTS) {
        const got = await page.evaluate((r) => {
          const box = document.createElement('div');
          box.innerHTML = criteriaHeadline(r);
          const svg = box.querySelector('svg');
          if (!svg) return null;
          return {
            size: [svg.getAttribute('width'), svg.getAttribute('height')],
            bars: [...svg.querySelectorAll('rect')].map((b) =>
              b.getAttribute('height') === '2' && b.getAttribute('opacity') === '0.4' ?
                'stub' :
                b.getAttribute('fill') + ':' + b.getAttribute('y') + ':' + b.getAttribute('height'),
            ),
            lines: [...svg.querySelectorAll('line')].map((l) => l.getAttribute('y1')),
            tips: [...svg.querySelectorAll('rect title, line title')].map((t) => t.textContent),
            legend: svg.nextElementSibling.textContent,
            linesFirst: svg.firstElementChild.tagName,
          };
        }, endurance(evidence));
        assert.ok(got, name + ': a chart');
        assert.deepEqual(got.size, ['200', '42']);
        assert.deepEqual(got.bars, bars, name);
        assert.deepEqual(got.lines, lines, name);
        assert.equal(got.linesFirst, 'line', 'reference lines under the bars');
        assert.equal(got.tips[0], 'UHR strict p95 target (5 ms)');
        assert.equal(got.legend, 'p95 per bucket · ≤5/≤10/>10 ms · dashed = baseline');
        if (name.startsWith('six')) {
          assert.equal(got.tips[1], 'bucket 1: p50 2.00 · p95 4.00 · p99 6.00 ms · 100 samples');
          assert.equal(got.tips[5], 'bucket 5: no samples');
        }
      }
      // Bar geometry of the six-bucket case: slot 33.33, gap 1.
      const xs = await page.evaluate((r) => {
        const box = document.createElement('div');
        box.innerHTML = renderEnduranceSparkline(r);
        return [...box.querySelectorAll('rect')].map((b) => b.getAttribute('x') + '/' + b.getAttribute('width'));
      }, endurance(CHARTS[0][1]));
      assert.deepEqual(xs, ['0.50/32.33', '33.83/32.33', '67.17/32.33', '100.50/32.33', '133.83/32.33', '167.17/32.33']);
      for (const [name, evidence] of NO_CHART) {
        const got = await page.evaluate((r) => renderEnduranceSparkline(r), endurance(evidence));
        assert.equal(got, '', name);
        const cell = await page.evaluate((r) => criteriaHeadline(r).includes('<svg'), endurance(evidence));
        assert.equal(cell, false, name);
      }
      // Only the endurance test draws the chart.
      const other = { ...endurance(CHARTS[0][1]), test_id: 'wifi8_rel_p95_latency' };
      assert.equal(await page.evaluate((r) => criteriaHeadline(r).includes('<svg'), other), false);
    });
  });
});
