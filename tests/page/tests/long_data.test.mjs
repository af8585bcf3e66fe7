// Long texts from the rig in every view of both roles, in both themes, at two window sizes: the main area
// never scrolls sideways, every cell, tile and banner holds its text, ordinary words and a number with its
// unit stay whole, the side bar's foot keeps its button, a view opens at its top and a toast stays a third
// of the window high.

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

const SIZES = [
  [960, 600],
  [1280, 800],
];
const THEMES = ['slate', 'nebula'];
const TARGET = 'wifi-agent-07.lab.example.net:7745';

// [case, the long word]: a long address, a tool that prints one long word, and one beyond any screen.
const WORDS = [
  ['a 100-character address', 'host-' + 'a'.repeat(91) + '.lan'],
  ['a 150-character word', 'x'.repeat(150)],
  ['a 3000-character word', 'w'.repeat(3000)],
];

// Every text the rig sends holds `word`, most inside a sentence; `catalogue` is the host's own.
function longAnswers(word, catalogue) {
  const said = (what) => what + ' ' + word + ' failed';
  const entries = catalogue.map((e, i) =>
    i % 7 === 0 ? { ...e, name: e.name + ' ' + word, description: said(e.description), criteria_ref: word, spec_ref: word, wfa_ref: word, min_gen: word } : e,
  );
  const result = (e, i) => ({
    test_id: e.id,
    status: ['pass', 'fail', 'warn', 'skip', 'not_configured'][i % 5],
    message: i % 2 ? said('ping') : word,
    duration_ms: 1234,
    metrics: { mbps: 1e300, loss_pct: 2, avg_ms: 3, p50_ms: 1, p95_ms: 25, p99_ms: 30, p99_9_ms: 60 },
    evidence: null,
    ran_at: 1,
  });
  const radio = { iface: word, driver: word, chipset: said('chip'), bands: [word, '5 GHz'], mimo: word, mlo: true, monitor_capable: true, present: false };
  const station = (n) => ({
    id: word,
    iface: n ? 'sta' + n : word,
    mac: n ? '02:00:00:00:00:0' + n : word,
    associated: true,
    ssid: n ? 'LabAP-Wifi7' : word,
    rssi_dbm: n ? -40 : word,
    mcs: 9,
    link_mbps: 866,
    last_error: said('connect to'),
  });
  return {
    tests_list_builtin: entries,
    baseline_results: entries.filter((e) => e.section === 'baseline').map(result),
    criteria_results: entries.filter((e) => e.section !== 'baseline').map(result),
    reports_list: [{ run_id: word, test_id: word, test_name: said('report'), started_at: 1700000000, duration_secs: 12, verdict: word }],
    tests_active: { test_id: word, status: 'running', run_id: word },
    platform_info: { os: word, linux: false },
    radios_list: [radio, { ...radio, iface: 'wlan0', present: true }],
    stations_list: [station(0), station(1)],
    measure_snapshot: {
      aggregate_mbps: 1e300,
      loss_pct: 1e300,
      latency_p95_ms: 1e300,
      jitter_ms: 1e300,
      per_station: [{ station_id: word, mbps: 1e300, rssi_dbm: word, mcs: word, loss_pct: 1e300 }],
    },
    traffic_status: { running: true },
    agent_status: { listening: true, bound_addr: word, connected_consoles: 1, last_error: null, started_at: 1 },
    agent_lan_ips: [word, '10.0.0.1'],
    console_status: { target: TARGET, connected: true, last_error: said('read'), connected_at: 1, pending_requests: 0 },
  };
}

// Opens a page host of `role` whose rig answers come from `table` (in the console role through the remote
// mirrors); the settings hold long texts too.
async function openRole(role, table) {
  const word = table.agent_lan_ips[0];
  const host = await startPageHost({
    settings: { role, target_ssid: word, agent_pair_token: word, console_agent_addr: TARGET },
  });
  const answers = (cmd) => {
    const name = cmd.replace(/^remote_/, '');
    return name in table ? { value: table[name] } : undefined;
  };
  const opened = await openPage(browser, host, { answers });
  await opened.page.waitForFunction((r) => state.role === r, role);
  return { ...opened, host };
}

// Each view and the element that shows its refresh has drawn.
const VIEWS = {
  agent: [
    ['agent-status', () => document.getElementById('ag-ips').textContent !== '…'],
    ['agent-radios', () => document.querySelector('#ag-radios-table table')],
    ['agent-live', () => document.querySelector('#agl-spark .bar')],
    ['settings', () => document.getElementById('set-token').textContent !== '…'],
  ],
  console: [
    ['console-connection', () => document.getElementById('cs-target').textContent !== '—'],
    ['overview', () => document.querySelector('#ov-radios table')],
    ['setup', () => document.querySelector('#cfg-primary option')],
    ['stations', () => document.querySelector('#sta-table table')],
    ['traffic', () => true],
    ['live', () => document.querySelector('#lv-per table')],
    ['baseline', () => document.querySelector('#baseline-table table')],
    ['criteria', () => document.querySelector('#criteria-table table')],
    ['wifi8', () => document.querySelector('#wifi8-table table')],
    ['tests', () => document.querySelector('#tests-table table')],
    ['reports', () => document.querySelector('#reports-table table')],
    ['settings', () => document.getElementById('set-token').textContent !== '…'],
  ],
};

// What spills out of the shown view: the main area's sideways scroll, any box whose content (elements or
// text) reaches past its own edges, and ordinary words (32 characters or fewer) broken across lines.
function layoutFaults() {
  const faults = [];
  const main = document.getElementById('main');
  if (main.scrollWidth > main.clientWidth) faults.push(`#main scrolls sideways: ${main.scrollWidth} > ${main.clientWidth}`);
  const view = document.querySelector('.view.active');
  const name = (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + (el.className ? '.' + String(el.className).split(' ').join('.') : '');
  for (const box of view.querySelectorAll('td, .stat, .banner, .card, .field')) {
    const edge = box.getBoundingClientRect();
    if (box.scrollWidth > box.clientWidth + 1) faults.push(`${name(box)} scrolls: ${box.scrollWidth} > ${box.clientWidth}`);
    const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
    for (let node; (node = walker.nextNode()); ) {
      if (!node.data.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const r of range.getClientRects()) {
        if (r.width > 0 && (r.left < edge.left - 1 || r.right > edge.right + 1)) {
          faults.push(`text leaves ${name(box)}: ${node.data.slice(0, 20)}... ${Math.round(r.right)} > ${Math.round(edge.right)}`);
          break;
        }
      }
    }
    for (const el of box.querySelectorAll('*')) {
      const r = el.getBoundingClientRect();
      if (r.width > 0 && (r.left < edge.left - 1 || r.right > edge.right + 1)) faults.push(`${name(el)} leaves ${name(box)}`);
    }
  }
  for (const cell of view.querySelectorAll('td')) {
    const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
    for (let node; (node = walker.nextNode()); ) {
      // Words as lines break them anyway: at spaces and after hyphens.
      for (const m of node.data.matchAll(/[^\s-]+/g)) {
        if ([...m[0]].length > 32) continue;
        const range = document.createRange();
        range.setStart(node, m.index);
        range.setEnd(node, m.index + m[0].length);
        const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        if (lines.size > 1) faults.push(`word broken in a cell: ${m[0]}`);
      }
    }
  }
  // A number and its unit ("0 ms", "187.3 Mbps", "1.50% loss", "2 min") on two lines. A cell of plain prose
  // (a test's description from the catalogue) may wrap between any two of its words.
  const UNIT = /(?<![\w.])-?\d[\d.]*(?:e[+-]?\d+)?(?:\s?(?:ms|s|min|hr|Mbps|dBm|pkts|buckets)\b|%(?: loss)?)/g;
  const prose = (cell) => !cell.querySelector(':scope > :not(.long)') && cell.textContent.trim().split(/\s+/).length >= 8;
  for (const cell of view.querySelectorAll('td')) {
    if (prose(cell)) continue;
    const nodes = [];
    let all = '';
    const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
    for (let node; (node = walker.nextNode()); ) {
      nodes.push([node, all.length]);
      all += node.data;
    }
    const at = (offset) => {
      let i = nodes.length - 1;
      while (i > 0 && nodes[i][1] > offset) i--;
      return [nodes[i][0], offset - nodes[i][1]];
    };
    for (const m of all.matchAll(UNIT)) {
      const range = document.createRange();
      range.setStart(...at(m.index));
      range.setEnd(...at(m.index + m[0].length - 1));
      range.setEnd(range.endContainer, range.endOffset + 1);
      const rects = [...range.getClientRects()].filter((r) => r.width > 0);
      if (Math.max(...rects.map((r) => r.top)) >= Math.min(...rects.map((r) => r.bottom))) {
        faults.push(`a number and its unit broken in a cell: ${m[0]}`);
      }
    }
  }
  return [...new Set(faults)].slice(0, 10);
}

const setTheme = (page, theme) =>
  page.evaluate((t) => {
    if (t === 'slate') document.documentElement.setAttribute('data-theme', 'slate');
    else document.documentElement.removeAttribute('data-theme');
  }, theme);

describe('long texts from the rig', { timeout: 600000 }, () => {
  for (const role of ['agent', 'console']) {
    for (const [name, word] of WORDS) {
      test(`${role} role, ${name}: every view holds it at both sizes and in both themes`, async () => {
        const { page, context, errors, host } = await openRole(role, longAnswers(word, await catalogueOnce()));
        try {
          for (const theme of THEMES) {
            await setTheme(page, theme);
            for (const [width, height] of SIZES) {
              await page.setViewportSize({ width, height });
              for (const [view, drawn] of VIEWS[role]) {
                await page.evaluate((v) => showView(v), view);
                await page.waitForFunction(drawn);
                await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
                assert.deepEqual(await page.evaluate(layoutFaults), [], `${view}, ${theme}, ${width}×${height}`);
              }
            }
          }
          assert.deepEqual(errors, []);
        } finally {
          await context.close();
          await host.stop();
        }
      });
    }
  }
});

let catalogue;
async function catalogueOnce() {
  if (!catalogue) {
    const host = await startPageHost();
    try {
      catalogue = await host.call('tests_list_builtin');
    } finally {
      await host.stop();
    }
  }
  return catalogue;
}

describe('a squeezed status column', { timeout: 120000 }, () => {
  // Results whose messages are long sentences of ordinary words take the width from the Status column.
  test('baseline and criteria: each duration and metric stays on one line', async () => {
    const catalogue = await catalogueOnce();
    const sentence = Array.from({ length: 60 }, (_, i) => 'interface' + (i % 7) + ' reported').join(' ');
    const result = (e, i) => ({
      test_id: e.id,
      status: ['pass', 'fail', 'warn', 'skip', 'not_configured'][i % 5],
      message: sentence,
      duration_ms: [0, 19, 1234][i % 3],
      metrics: { mbps: 187.25, loss_pct: 1.5, avg_ms: 3, p50_ms: 1, p95_ms: 25, p99_ms: 30, p99_9_ms: 60, replies: 9, expected: 10 },
      evidence: null,
      ran_at: 1,
    });
    const table = longAnswers('short', catalogue);
    table.baseline_results = catalogue.filter((e) => e.section === 'baseline').map(result);
    table.criteria_results = catalogue.filter((e) => e.section !== 'baseline').map(result);
    const { page, context, errors, host } = await openRole('agent', table);
    try {
      for (const theme of THEMES) {
        await setTheme(page, theme);
        for (const [width, height] of SIZES) {
          await page.setViewportSize({ width, height });
          for (const [view, drawn] of [
            ['baseline', () => document.querySelector('#baseline-table table')],
            ['criteria', () => document.querySelector('#criteria-table table')],
          ]) {
            await page.evaluate((v) => showView(v), view);
            await page.waitForFunction(drawn);
            await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
            assert.deepEqual(await page.evaluate(layoutFaults), [], `${view}, ${theme}, ${width}×${height}`);
          }
        }
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await host.stop();
    }
  });
});

describe('the side bar foot', { timeout: 120000 }, () => {
  // [role, answers, the label the foot shows]
  const CASES = [
    ['console', { console_status: { target: TARGET, connected: true, last_error: null, connected_at: 1, pending_requests: 0 } }, 'Console · ' + TARGET],
    [
      'agent',
      { agent_status: { listening: true, bound_addr: '0.0.0.0:7745', connected_consoles: 123456789012345, last_error: null, started_at: 1 } },
      'Agent · 123456789012345 pins',
    ],
  ];
  for (const [role, table, label] of CASES) {
    test(`${role} role: a long label is cut with an ellipsis and the theme button stays inside`, async () => {
      const host = await startPageHost({ settings: { role } });
      const { page, context, errors } = await openPage(browser, host, { answers: (cmd) => (cmd in table ? { value: table[cmd] } : undefined) });
      try {
        await page.waitForFunction((l) => document.getElementById('rig-label').textContent === l, label);
        for (const theme of THEMES) {
          await setTheme(page, theme);
          for (const [width, height] of SIZES) {
            await page.setViewportSize({ width, height });
            const foot = await page.evaluate(() => {
              const side = document.querySelector('.sidebar').getBoundingClientRect();
              const button = document.getElementById('theme-btn').getBoundingClientRect();
              const text = document.getElementById('rig-label');
              return {
                inside: button.left >= side.left && button.right <= side.right && button.width >= 27,
                cut: text.scrollWidth > text.clientWidth && getComputedStyle(text).textOverflow === 'ellipsis',
                textInside: text.getBoundingClientRect().right <= button.left,
                tip: text.title,
              };
            });
            assert.deepEqual(foot, { inside: true, cut: true, textInside: true, tip: label }, `${theme}, ${width}×${height}`);
          }
        }
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
        await host.stop();
      }
    });
  }
});

describe('a view opens at its top', { timeout: 120000 }, () => {
  // [role, the view scrolled down, the view opened next]; both are taller than the window.
  const CASES = [
    ['console', 'criteria', 'baseline'],
    ['console', 'tests', 'criteria'],
    ['agent', 'agent-radios', 'agent-status'],
    ['agent', 'agent-status', 'agent-radios'],
  ];
  const tall = () => {
    const main = document.getElementById('main');
    return main.scrollHeight - main.clientHeight > 300;
  };
  for (const [role, from, to] of CASES) {
    test(`${role} role: ${from} scrolled down, then ${to}`, async () => {
      const table = longAnswers('x'.repeat(150), await catalogueOnce());
      table.radios_list = Array.from({ length: 30 }, (_, i) => ({ ...table.radios_list[1], iface: 'wlan' + i }));
      table.agent_lan_ips = Array.from({ length: 400 }, (_, i) => '10.0.' + (i >> 8) + '.' + (i & 255));
      const { page, context, errors, host } = await openRole(role, table);
      try {
        for (const theme of THEMES) {
          await setTheme(page, theme);
          await page.setViewportSize({ width: 960, height: 600 });
          await page.click(`.nav:not([hidden]) .nav-item[data-view="${from}"]`);
          await page.waitForFunction(tall);
          const scrolled = await page.evaluate(() => {
            const main = document.getElementById('main');
            main.scrollTop = main.scrollHeight;
            return main.scrollTop;
          });
          assert.ok(scrolled > 300, `${from} scrolls (${scrolled})`);
          await page.click(`.nav:not([hidden]) .nav-item[data-view="${to}"]`);
          await page.waitForFunction(tall);
          assert.equal(await page.evaluate(() => document.getElementById('main').scrollTop), 0, `${to} opens at its top, ${theme}`);
          const head = await page.evaluate((v) => document.querySelector('#v-' + v + ' h1').getBoundingClientRect().top, to);
          assert.ok(head > 0 && head < 120, `${to} header in sight (${head})`);
        }
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
        await host.stop();
      }
    });
  }
});

describe('a long toast', { timeout: 120000 }, () => {
  const LONG = 'e'.repeat(3000);
  // [case, title, body]
  const CASES = [
    ['a 3000-character body', 'Save failed', LONG],
    ['a body of many lines', 'Run-all failed', Array.from({ length: 200 }, (_, i) => 'line ' + i).join('\n')],
    ['a 3000-character title', LONG, 'short'],
    ['a title and body of long sentences', ('word '.repeat(40) + LONG.slice(0, 200) + ' ').repeat(5), ('detail '.repeat(50) + LONG.slice(0, 300) + ' ').repeat(8)],
  ];
  for (const role of ['agent', 'console']) {
    test(`${role} role: at most a third of the window high, inside it, its words wrapped`, async () => {
      const host = await startPageHost({ settings: { role } });
      const { page, context, errors } = await openPage(browser, host, {
        // A failing save answers the long body, as a refusal from the native side would.
        answers: (cmd) => (cmd === 'config_set' ? { error: LONG } : undefined),
      });
      try {
        await page.waitForFunction((r) => state.role === r, role);
        for (const theme of THEMES) {
          await setTheme(page, theme);
          for (const [width, height] of SIZES) {
            await page.setViewportSize({ width, height });
            const shown = [];
            for (const [name, title, body] of CASES) {
              await page.evaluate(() => document.getElementById('toasts').replaceChildren());
              await page.evaluate(([t, b]) => toast('err', t, b), [title, body]);
              shown.push([name, title]);
            }
            // The same through a real failing action.
            await page.evaluate(() => document.getElementById('toasts').replaceChildren());
            await page.evaluate(() => showView('settings'));
            await page.evaluate(() => switchSettingsTab('listener'));
            await page.click('#v-settings button:has-text("Save listener")');
            await page.waitForSelector('#toasts .toast.err');
            const got = await page.evaluate(() => {
              const t = document.querySelector('#toasts .toast');
              const r = t.getBoundingClientRect();
              const body = t.querySelector('.t-body');
              return {
                height: r.height,
                inside: r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight,
                wraps: t.scrollWidth <= t.clientWidth && body.scrollWidth <= body.clientWidth,
                bodyScrolls: body.scrollHeight > body.clientHeight && getComputedStyle(body).overflowY === 'auto',
                text: body.textContent.length,
              };
            });
            assert.ok(got.height <= height / 3 + 1, `action toast ${got.height} high in ${width}×${height}, ${theme}`);
            assert.deepEqual([got.inside, got.wraps, got.bodyScrolls, got.text], [true, true, true, 3000], `${theme} ${width}×${height}`);
            for (const [name, title, body] of CASES) {
              await page.evaluate(() => document.getElementById('toasts').replaceChildren());
              await page.evaluate(([t, b]) => toast('warn', t, b), [title, body]);
              const one = await page.evaluate(() => {
                const t = document.querySelector('#toasts .toast');
                const r = t.getBoundingClientRect();
                const head = t.querySelector('.t-title');
                return {
                  height: r.height,
                  inside: r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight,
                  wraps: [t, head, t.querySelector('.t-body')].every((e) => e.scrollWidth <= e.clientWidth),
                  titleText: head.textContent,
                  tip: head.title,
                  bodyText: t.querySelector('.t-body').textContent,
                };
              });
              assert.ok(one.height <= height / 3 + 1, `${name}: ${one.height} high in ${width}×${height}, ${theme}`);
              assert.deepEqual([one.inside, one.wraps], [true, true], `${name}, ${theme} ${width}×${height}`);
              // The texts stay whole: the cut is only in what is drawn.
              assert.deepEqual([one.titleText, one.tip, one.bodyText], [title, title, body], name);
            }
          }
        }
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
        await host.stop();
      }
    });
  }
});
