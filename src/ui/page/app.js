'use strict';
// The page script: plain top-level functions, called from the markup's inline handlers.
// Sections, in order: bridge and call helpers; frame (title bar, navigation, poll, toasts, themes);
// rendering helpers; rig views; automation views; settings.

// ===== Bridge and call helpers =====

const state = {
  role: 'unset',
  currentView: null,
  liveHistory: [],
  agentLiveHistory: [],
};

// Calls a native command on this machine; rejects with the command's error text.
async function invoke(command, args) {
  const bridge = window.__BRELQADIN__;
  if (!bridge || typeof bridge.invoke !== 'function') {
    throw new Error('The host bridge is not available');
  }
  return bridge.invoke(command, args || {});
}

// Rig and test operations: local in the agent role, on the paired agent in the console role.
async function callRig(method, args) {
  if (state.role === 'console') return invoke('remote_' + method, args);
  return invoke(method, args);
}

function currentWindow() {
  const bridge = window.__BRELQADIN__;
  if (!bridge || !bridge.window) throw new Error('The host bridge is not available');
  return bridge.window;
}

// ===== Frame: title bar, navigation, poll, toasts, themes =====

// Title-bar buttons.
async function windowAction(action) {
  try {
    const win = currentWindow();
    if (action === 'minimize') {
      await win.minimize();
    } else if (action === 'maximize') {
      if (await win.isMaximized()) await win.unmaximize();
      else await win.maximize();
    } else if (action === 'close') {
      await win.close();
    }
  } catch (e) {
    console.warn('titlebar: ' + String(e));
  }
}

function escapeHtml(value) {
  if (value === null || value === undefined) return '';
  return String(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// Age of a Unix time in seconds as a short text: 59s, 1m, 59m, 1h, 1d; a time that is not a number is "–".
function relTime(ts) {
  if (typeof ts !== 'number' || !Number.isFinite(ts)) return '–';
  const s = Math.max(0, Math.floor(Date.now() / 1000 - ts));
  if (s < 60) return s + 's';
  if (s < 3600) return Math.floor(s / 60) + 'm';
  if (s < 86400) return Math.floor(s / 3600) + 'h';
  return Math.floor(s / 86400) + 'd';
}

const TOAST_KINDS = ['ok', 'err', 'warn', 'info'];

function toast(kind, title, body) {
  const k = TOAST_KINDS.includes(kind) ? kind : 'info';
  const el = document.createElement('div');
  el.className = 'toast ' + k;
  // A long title is cut after a few lines; its tool tip holds all of it.
  let html = '<div class="t-title" title="' + escapeHtml(title) + '">' + escapeHtml(title) + '</div>';
  if (body !== undefined && body !== null && String(body) !== '') {
    html += '<div class="t-body">' + escapeHtml(body) + '</div>';
  }
  el.innerHTML = html;
  document.getElementById('toasts').appendChild(el);
  setTimeout(() => el.remove(), k === 'err' ? 6000 : 3200);
}

const THEME_CYCLE = [
  { value: null, name: 'Nebula', line: 'violet aurora' },
  { value: 'slate', name: 'Slate', line: 'navy · mint accents' },
];

function toggleTheme() {
  const root = document.documentElement;
  const current = root.getAttribute('data-theme');
  const at = THEME_CYCLE.findIndex((t) => t.value === current);
  const next = THEME_CYCLE[(at + 1) % THEME_CYCLE.length];
  if (next.value) root.setAttribute('data-theme', next.value);
  else root.removeAttribute('data-theme');
  try {
    localStorage.setItem('brelqadin-theme', next.value || 'nebula');
  } catch (e) {
    // Not remembered; the theme still switches.
  }
  toast('ok', next.name, next.line);
}

function updateRigFoot(kind, label) {
  const dot = document.getElementById('rig-dot');
  dot.className = 'rig-dot dot' + (kind === 'ok' ? ' on' : kind === 'err' ? ' err' : '');
  const text = document.getElementById('rig-label');
  text.textContent = label;
  // The label is cut with an ellipsis to fit the side bar; the tool tip holds all of it.
  text.title = label;
}

// What each view runs when it is shown; a view whose function is not defined runs nothing.
const VIEW_REFRESH = {
  'agent-status': 'refreshAgentStatus',
  'agent-radios': 'refreshAgentRadios',
  'agent-live': 'refreshAgentLive',
  'console-connection': 'showConsoleConnection',
  overview: 'refreshOverview',
  setup: 'loadConfig',
  stations: 'refreshStations',
  live: 'refreshLive',
  baseline: 'refreshBaseline',
  criteria: 'refreshCriteria',
  wifi8: 'refreshWifi8',
  tests: 'refreshTests',
  reports: 'refreshReports',
  settings: 'loadSettings',
};

// Starts a refresh by name without waiting for it; its own failures are its own business.
function runRefresh(name) {
  const fn = name && window[name];
  if (typeof fn !== 'function') return;
  Promise.resolve()
    .then(() => fn())
    .catch((e) => console.warn(name + ': ' + String(e)));
}

function showView(id) {
  for (const v of document.querySelectorAll('.view')) v.classList.remove('active');
  const section = document.getElementById('v-' + id);
  if (section) section.classList.add('active');
  for (const item of document.querySelectorAll('.nav-item')) {
    item.classList.toggle('active', item.dataset.view === id);
  }
  state.currentView = id;
  // A view opens at its top, wherever the previous one was scrolled to.
  const main = document.getElementById('main');
  if (main) main.scrollTop = 0;
  runRefresh(VIEW_REFRESH[id]);
}

document.addEventListener('click', (e) => {
  const item = e.target instanceof Element ? e.target.closest('.sidebar .nav-item') : null;
  if (item && item.dataset.view) showView(item.dataset.view);
});

function applyRole(role) {
  state.role = role;
  const badge = document.getElementById('role-badge');
  badge.textContent = role === 'agent' ? 'Agent' : 'Console';
  badge.classList.toggle('agent', role === 'agent');
  document.getElementById('nav-agent').hidden = role !== 'agent';
  document.getElementById('nav-console').hidden = role !== 'console';
  showView(role === 'agent' ? 'agent-status' : 'console-connection');
}

async function pickRole(role) {
  try {
    await invoke('role_set', { role });
  } catch (e) {
    toast('err', 'Failed to set role', String(e));
    return;
  }
  showRolePicker(false);
  applyRole(role);
  toast('ok', 'Role set — ' + role, 'Restart the app to fully activate the ' + role + ' bootstrap');
}

async function bootstrap() {
  try {
    const version = await invoke('app_version');
    document.getElementById('app-ver').textContent = 'v' + version;
  } catch (e) {
    // The markup's version stays.
  }
  let role = 'unset';
  try {
    role = await invoke('role_get');
  } catch (e) {
    console.warn('role_get failed');
  }
  if (role === 'unset') {
    try {
      const suggested = await invoke('role_default');
      document.getElementById(suggested === 'agent' ? 'pick-agent' : 'pick-console').classList.add('suggest');
    } catch (e) {
      // No suggestion.
    }
    showRolePicker(true);
    return;
  }
  applyRole(role);
}

// The picker covers the side bar and the views: they leave the focus order while it shows,
// and the focus starts on the suggested card (the first card without a suggestion).
function showRolePicker(on) {
  const picker = document.getElementById('role-picker');
  picker.classList.toggle('on', on);
  for (const covered of document.querySelectorAll('.shell')) covered.inert = on;
  if (on) (picker.querySelector('.pick-card.suggest') || picker.querySelector('.pick-card')).focus();
}

// The poll: the views that show live state, every 2.5 s, never waiting for the previous tick. Every tick
// also brings the side-bar status in line with the link, whichever view is shown; the Agent Status and
// Connection views set it themselves.
function pollTick() {
  const view = state.currentView;
  if (state.role === 'agent') {
    if (view === 'agent-status') runRefresh('refreshAgentStatus');
    else runRefresh('pollRigFoot');
    if (view === 'agent-live') runRefresh('refreshAgentLive');
  } else if (state.role === 'console') {
    if (view === 'console-connection') runRefresh('refreshConsoleStatus');
    else runRefresh('pollRigFoot');
    if (view === 'live') runRefresh('refreshLive');
    else if (view === 'overview') pollOverviewThroughput();
  }
}

async function pollRigFoot() {
  try {
    if (state.role === 'agent') agentRigFoot(asRecord(await invoke('agent_status')));
    else if (state.role === 'console') consoleRigFoot(asRecord(await invoke('console_status')));
  } catch (e) {
    // Polled: quiet.
  }
}

async function pollOverviewThroughput() {
  try {
    const snap = await callRig('measure_snapshot', {});
    if (isRecord(snap)) setText('ov-mbps', decimals(snap.aggregate_mbps, 1));
  } catch (e) {
    // Polled: quiet.
  }
}

const POLL_MS = 2500;
setInterval(pollTick, POLL_MS);

document.addEventListener('DOMContentLoaded', bootstrap);

// ===== Rendering helpers =====

// Status chips: class and label per status; anything else renders as pending.
const BASELINE_STATUS_META = {
  pass: { cls: 'ok', label: 'Pass' },
  fail: { cls: 'err', label: 'Fail' },
  warn: { cls: 'warn', label: 'Warn' },
  skip: { cls: 'neutral', label: 'Skip' },
  not_configured: { cls: 'info', label: 'Not Configured' },
  pending: { cls: 'neutral', label: 'Pending' },
};
const CRITERIA_STATUS_META = {
  pass: { cls: 'ok', label: 'Pass' },
  fail: { cls: 'err', label: 'Fail' },
  warn: { cls: 'warn', label: 'Warn' },
  skip: { cls: 'neutral', label: 'Skip' },
  not_configured: { cls: 'info', label: 'Not Configured' },
  pending: { cls: 'neutral', label: 'Not Run' },
};

const BASELINE_CATEGORIES = [
  ['radio', 'Radio Hardware'],
  ['rf_path', 'RF Path Integrity'],
  ['station_setup', 'Station Setup Tooling'],
  ['traffic', 'Traffic Tooling'],
  ['ap_reach', 'AP-Under-Test Reachability'],
  ['environment', 'Environment Sanity'],
];
const CRITERIA_CATEGORIES = [
  ['basic', 'Basic'],
  ['tcp_goodput', 'TCP Goodput'],
  ['udp_throughput', 'UDP Throughput'],
  ['rfc_benchmark', 'RFC-Style Benchmarking'],
  ['range', 'Rate vs Range'],
  ['capacity', 'Multi-Client Capacity'],
  ['roaming', 'Roaming'],
  ['application', 'Application-Level'],
  ['backwards_compat', 'Backwards Compatibility'],
];
const WIFI8_CATEGORIES = [
  ['mapc', 'Multi-AP Coordination (MAPC)'],
  ['enhanced_mlo', 'Enhanced MLO'],
  ['seamless_roaming', 'Seamless Roaming'],
  ['reliability', 'Reliability KPIs'],
  ['power', 'Power / Efficiency'],
];
const WFA_PROGRAMS = [
  ['wifi6', 'Wi-Fi 6'],
  ['wifi6e', 'Wi-Fi 6E'],
  ['wifi7', 'Wi-Fi 7'],
  ['vantage', 'Vantage'],
  ['voice_ent', 'Voice-Enterprise'],
  ['agile_mb', 'Agile Multiband'],
  ['wpa3', 'WPA3'],
  ['optim_conn', 'Optimized Connectivity'],
];

const hasOwn = (obj, key) => obj !== null && typeof obj === 'object' && Object.prototype.hasOwnProperty.call(obj, key);

// Answers are checked before they are read: a list keeps only its object entries, a record that is not
// an object reads as empty (or as none), and a number must be a finite one.
const asList = (v) => (Array.isArray(v) ? v.filter((x) => x !== null && typeof x === 'object') : []);
const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const asRecord = (v) => (isRecord(v) ? v : {});
const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);
// The settings record to change and save: a save built on anything else would reset every other setting.
function settingsRecord(answer) {
  if (!isRecord(answer)) throw new Error('The settings answer is not a settings record');
  return answer;
}
// A rig flag holds only when it is true itself, so a count and the rows it counts always agree.
const isTrue = (v) => v === true;

// Words longer than this may break anywhere in a table cell; shorter ones (a MAC address, an interface
// name, a test id, a number with its unit) stay whole.
const LONG_WORD = 32;

// A text for a table cell, escaped: each long word sits in a span that may break anywhere, so one long word
// (an address, a path, a tool's output) wraps inside its cell instead of widening the table, while the
// cell's ordinary words keep the widths the table lays out by.
function cellText(value) {
  if (value === null || value === undefined) return '';
  return String(value)
    .split(/(\s+)/)
    .map((part) => {
      const text = escapeHtml(part);
      return Array.from(part).length > LONG_WORD ? '<span class="long">' + text + '</span>' : text;
    })
    .join('');
}

function statusMeta(status, meta) {
  return typeof status === 'string' && hasOwn(meta, status) ? meta[status] : meta.pending;
}

function statusChip(status, meta) {
  const m = statusMeta(status, meta);
  return '<span class="chip ' + m.cls + '">' + escapeHtml(m.label) + '</span>';
}

function formatSetup(setup) {
  if (setup === 'both') return 'OTA + Wired';
  if (setup === 'ota_only') return 'OTA only';
  return 'Wired RF only';
}

function formatGen(gen) {
  if (gen === null || gen === undefined) return '';
  return String(gen).replace('wifi', 'Wi-Fi ').replace('6e', '6E');
}

// A duration in seconds; anything but a number of seconds from 0 up is the placeholder.
function formatDuration(secs) {
  if (!isNumber(secs) || secs < 0) return '–';
  if (secs >= 3600) return Math.round(secs / 3600) + ' hr';
  if (secs >= 60) return Math.round(secs / 60) + ' min';
  return secs + ' s';
}

// Last second of the year 9999: later times (and those before 1970) have no four-digit year.
const LAST_UTC_SECOND = 253402300799;

// A Unix time as UTC "YYYY-MM-DD HH:MM"; an unusable time, or one outside the years 1970 to 9999, as the
// placeholder.
function formatUtcMinute(ts) {
  if (!isNumber(ts) || ts < 0 || ts > LAST_UTC_SECOND) return '–';
  return new Date(ts * 1000).toISOString().slice(0, 16).replace('T', ' ');
}

// The result's metric when present (neither null nor missing), as a number.
function metric(m, name) {
  if (!hasOwn(m, name) || m[name] === null || m[name] === undefined) return undefined;
  return Number(m[name]);
}
const present = (v) => v !== undefined;
const fixed = (v, digits) => escapeHtml(Number(v).toFixed(digits));

// Markup that never breaks across lines: a number with its unit ("19 ms", "187.3 Mbps"). A long word in it
// (class "long") still breaks, so what is long wraps rather than widening its cell.
function whole(html) {
  return '<span class="whole">' + html + '</span>';
}

function valueWithUnit(text, unit) {
  return whole(
    '<span class="mono" style="font-size:12.5px;color:var(--text)">' + escapeHtml(text) + '</span>' +
    '<span style="color:var(--text3);margin-left:2px">' + escapeHtml(unit) + '</span>',
  );
}

// A value with two decimals below 10 and one from 10 up, then its unit.
function metricValue(v, unit) {
  return valueWithUnit(v < 10 ? Number(v).toFixed(2) : Number(v).toFixed(1), unit);
}

const PROBE_IDS = ['basic_probe_latency', 'wifi8_rel_p95_latency', 'wifi8_rel_p999_latency', 'wifi8_rel_stress_endurance'];
const PROBE_THRESHOLDS = {
  basic_probe_latency: { p95: 20, p99: 30, p999: 50 },
  wifi8: { p95: 5, p99: 10, p999: 20 },
};
const LOAD_STATUS = {
  1: ['load: pass', '#34d399'],
  2: ['load: warn', '#fbbf24'],
  3: ['load: skip', 'var(--text3)'],
  4: ['load: fail', '#f87171'],
  5: ['load: error', '#f87171'],
};

function probeBlock(id, m, result) {
  const limits = id === 'basic_probe_latency' ? PROBE_THRESHOLDS.basic_probe_latency : PROBE_THRESHOLDS.wifi8;
  const quantiles = [
    ['p50', metric(m, 'p50_ms'), null],
    ['p95', metric(m, 'p95_ms'), limits.p95],
    ['p99', metric(m, 'p99_ms'), limits.p99],
    ['p99.9', metric(m, 'p99_9_ms'), limits.p999],
  ];
  const parts = quantiles.map(([label, v, limit], i) => {
    const colour = limit !== null && present(v) && v > limit ? 'var(--yellow)' : 'var(--text)';
    return whole(
      '<span class="mono" style="font-size:11.5px;color:var(--text3);margin-right:4px">' + label + '</span>' +
      '<span class="mono" style="font-size:12px;color:' + colour + '">' + (present(v) ? fixed(v, 2) : '–') + '</span>' +
      (i === quantiles.length - 1 ? ' <span class="mono" style="font-size:10.5px;color:var(--text4)">ms</span>' : ''),
    );
  });
  let html = '<div style="line-height:1.5"><div>' + parts.join(' · ') + '</div>';
  const loss = metric(m, 'loss_pct');
  if (present(loss) && loss > 0.01) {
    const received = metric(m, 'received');
    const sent = metric(m, 'sent');
    html +=
      '<div class="mono" style="font-size:11px;color:' + (loss > 1 ? 'var(--yellow)' : 'var(--text3)') + '">' +
      whole(fixed(loss, 2) + '% loss') + ' (' + escapeHtml(present(received) ? received : 0) + '/' +
      escapeHtml(present(sent) ? sent : 0) + ')</div>';
  }
  const load = metric(m, 'load_status_code');
  if (present(load) && load > 0) {
    const [text, colour] = hasOwn(LOAD_STATUS, String(load)) ? LOAD_STATUS[load] : ['load: ?', 'var(--text3)'];
    html += '<div class="mono" style="font-size:10.5px;color:' + colour + '">' + text + '</div>';
  }
  const buckets = metric(m, 'bucket_count');
  const drift = metric(m, 'drift_ratio');
  if (present(buckets) && present(drift)) {
    const drifted = metric(m, 'drifted');
    const warn = present(drifted) && drifted > 0.5;
    html +=
      '<div class="mono" style="font-size:10.5px;color:' + (warn ? '#fbbf24' : 'var(--text3)') + '">' +
      whole(fixed(buckets, 0) + ' buckets') + ' · ' + whole('drift ' + fixed(drift, 2) + '×') + (warn ? ' ⚠' : '') + '</div>';
  }
  if (id === 'wifi8_rel_stress_endurance' && typeof result.evidence === 'string' && result.evidence !== '') {
    html += renderEnduranceSparkline(result);
  }
  return html + '</div>';
}

// The one-cell metric summary of a criteria or probe result; empty when nothing applies.
function criteriaHeadline(result) {
  if (!result || typeof result !== 'object' || !result.metrics || typeof result.metrics !== 'object') return '';
  const id = String(result.test_id);
  const m = result.metrics;
  const mbps = metric(m, 'mbps');
  if (id.startsWith('tcp_goodput_') && present(mbps)) return metricValue(mbps, 'Mbps');
  if (id.startsWith('udp_') && present(mbps)) {
    let html = metricValue(mbps, 'Mbps');
    const loss = metric(m, 'loss_pct');
    if (present(loss)) {
      html +=
        ' · <span class="mono whole" style="font-size:11.5px;color:' + (loss > 1 ? 'var(--yellow)' : 'var(--text3)') +
        '">' + fixed(loss, 2) + '% loss</span>';
    }
    return html;
  }
  if (id === 'basic_ping_rtt' && present(metric(m, 'avg_ms'))) {
    let html = '<div>' + valueWithUnit(metric(m, 'avg_ms').toFixed(2), 'ms avg') + '</div>';
    const quant = [];
    if (present(metric(m, 'p50_ms'))) quant.push('p50 ' + fixed(metric(m, 'p50_ms'), 2));
    if (present(metric(m, 'p95_ms'))) quant.push('p95 ' + fixed(metric(m, 'p95_ms'), 2));
    if (quant.length) {
      quant[quant.length - 1] += ' ms';
      html += '<div class="mono" style="font-size:11px;color:var(--text3)">' + quant.map(whole).join(' · ') + '</div>';
    }
    const loss = metric(m, 'loss_pct');
    if (present(loss) && loss > 0.5) {
      const replies = metric(m, 'replies');
      const expected = metric(m, 'expected');
      html +=
        '<div class="mono" style="font-size:10.5px;color:' + (loss > 5 ? 'var(--yellow)' : 'var(--text3)') + '">' +
        whole(fixed(loss, 1) + '% loss') + ' (' + escapeHtml(replies) + '/' + escapeHtml(expected) + ')</div>';
    }
    return html;
  }
  if (PROBE_IDS.includes(id) && present(metric(m, 'p95_ms'))) return probeBlock(id, m, result);
  if (id === 'basic_link_rate') {
    if (present(metric(m, 'tx_mbps'))) return metricValue(metric(m, 'tx_mbps'), 'Mbps tx');
    if (present(metric(m, 'rx_mbps'))) return metricValue(metric(m, 'rx_mbps'), 'Mbps rx');
    return '';
  }
  const single = {
    rfc_forwarding_rate: ['no_loss_mbps', 'Mbps 0-loss'],
    rfc_frame_loss: ['loss_pct', '%'],
    rfc_latency: ['jitter_ms', 'ms jitter'],
    rfc_back_to_back: ['burst_packets', 'pkts'],
  };
  if (hasOwn(single, id)) {
    const [name, unit] = single[id];
    return present(metric(m, name)) ? metricValue(metric(m, name), unit) : '';
  }
  if (id === 'udp_packet_size_sweep') {
    const sizes = [64, 512, 1024, 1500]
      .filter((size) => present(metric(m, 'mbps_' + size)))
      .map((size) => size + 'B:' + fixed(metric(m, 'mbps_' + size), 0) + 'M');
    return sizes.length ? '<span class="mono" style="font-size:11.5px;color:var(--text3)">' + sizes.join(' · ') + '</span>' : '';
  }
  return '';
}

// Per-bucket p95 bars of an endurance run's evidence; empty when the evidence holds no usable bucket.
function renderEnduranceSparkline(result) {
  let summary;
  try {
    summary = JSON.parse(result.evidence);
  } catch (e) {
    return '';
  }
  const buckets = summary && Array.isArray(summary.buckets) ? summary.buckets : null;
  if (!buckets || buckets.length === 0) return '';
  const ms = (b, key) => Number(b[key]) / 1000;
  const p95s = buckets.map((b) => {
    if (!b || typeof b !== 'object' || !(Number(b.count) > 0)) return null;
    const v = ms(b, 'p95_us');
    return Number.isFinite(v) ? v : null;
  });
  const populated = p95s.filter((v) => v !== null);
  if (populated.length === 0) return '';
  const W = 200;
  const H = 42;
  const n = buckets.length;
  const baseline = populated[0];
  const yMax = Math.max(15, 1.2 * Math.max(...populated));
  const slot = W / n;
  const gap = Math.min(1, 0.15 * slot);
  const y = (v) => H - (v / yMax) * H;
  const c = (v) => v.toFixed(2);
  let svg =
    '<svg width="200" height="42" viewBox="0 0 200 42" style="display:block;margin-top:4px">' +
    '<line x1="0" x2="200" y1="' + c(y(5)) + '" y2="' + c(y(5)) +
    '" stroke="#34d399" stroke-width="0.5" stroke-dasharray="1 3" opacity="0.5"><title>UHR strict p95 target (5 ms)</title></line>' +
    '<line x1="0" x2="200" y1="' + c(y(baseline)) + '" y2="' + c(y(baseline)) +
    '" style="stroke:var(--text3)" stroke-width="0.5" stroke-dasharray="2 2"></line>';
  buckets.forEach((b, i) => {
    const x = c(i * slot + gap / 2);
    const w = c(slot - gap);
    const p95 = p95s[i];
    if (p95 === null) {
      svg +=
        '<rect x="' + x + '" y="' + c(H - 2) + '" width="' + w + '" height="2" style="fill:var(--text4)" opacity="0.4">' +
        '<title>bucket ' + (i + 1) + ': no samples</title></rect>';
      return;
    }
    const height = Math.max(1, H - y(p95));
    const colour = p95 <= 5 ? '#34d399' : p95 <= 10 ? '#fbbf24' : '#f87171';
    svg +=
      '<rect x="' + x + '" y="' + c(H - height) + '" width="' + w + '" height="' + c(height) + '" rx="1" fill="' + colour + '">' +
      '<title>bucket ' + (i + 1) + ': p50 ' + fixed(ms(b, 'p50_us'), 2) + ' · p95 ' + fixed(p95, 2) + ' · p99 ' +
      fixed(ms(b, 'p99_us'), 2) + ' ms · ' + escapeHtml(Number(b.count)) + ' samples</title></rect>';
  });
  svg += '</svg>';
  return (
    svg +
    '<div class="mono" style="font-size:9.5px;color:var(--text4);margin-top:1px">p95 per bucket · ' +
    '<span style="color:#34d399">≤5</span>/<span style="color:#fbbf24">≤10</span>/' +
    '<span style="color:#f87171">&gt;10 ms</span> · dashed = baseline</div>'
  );
}

// ===== Rig views =====

const RIG_ICONS = {
  radio:
    '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M4.9 19.1a10 10 0 0 1 0-14.2M7.8 16.2a6 6 0 0 1 0-8.4M16.2 7.8a6 6 0 0 1 0 8.4M19.1 4.9a10 10 0 0 1 0 14.2"/><circle cx="12" cy="12" r="2"/></svg>',
  people:
    '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M16 21v-2a4 4 0 0 0-4-4H6a4 4 0 0 0-4 4v2"/><circle cx="9" cy="7" r="4"/><path d="M22 21v-2a4 4 0 0 0-3-3.9M16 3.1a4 4 0 0 1 0 7.8"/></svg>',
  alert:
    '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M12 3l10 18H2z"/><path d="M12 10v5M12 18h0"/></svg>',
  chart:
    '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M3 3v18h18"/><path d="M7 15l4-4 3 3 5-6"/></svg>',
};

// A number with `digits` decimals; a value that is not a finite number (a NaN travels as null) shows "–".
function decimals(value, digits) {
  return typeof value === 'number' && Number.isFinite(value) ? value.toFixed(digits) : '–';
}

// The decimal integer at the start of an input's text, or null when it does not start with one.
function wholeNumber(text) {
  const n = parseInt(String(text), 10);
  return Number.isNaN(n) ? null : n;
}

// The number inputs and their rule: the text as typed, trimmed, is empty (the field's `empty` meaning),
// or digits only (a decimal point too where `fraction`) within `min`..`max`; 0 means the same as empty where
// `zero` says so. Anything else (letters, a sign, a fraction, out of range) is refused with a warning that
// names the field and its range. The inputs are text inputs: a number input hands letters over as an empty
// value, which would read as empty.
const NUMBER_FIELDS = {
  'con-port': { name: 'Agent port', min: 1, max: 65535, empty: 7745, hint: 'Leave it empty for 7745' },
  'set-listen-port': { name: 'Listen port', min: 1, max: 65535, empty: 7745, hint: 'Leave it empty for 7745' },
  'tr-port': { name: 'Target port', min: 1, max: 65535, empty: 5201, hint: 'Leave it empty for 5201' },
  // 233 is the highest channel number of any Wi-Fi band (6 GHz).
  'cfg-channel': { name: 'Channel', min: 1, max: 233, empty: null, zero: true, hint: 'Leave it empty for none' },
  // The rig holds at most 100000 stations; empty or 0 is answered "Count required" by the view.
  'sta-count': { name: 'Count', min: 1, max: 100000, empty: 0, zero: true, hint: '' },
  'tr-mbps': {
    name: 'Per-client Mbps',
    min: 0.001,
    max: 100000,
    fraction: true,
    empty: null,
    zero: true,
    hint: 'Leave it empty for none',
  },
  // A day: three times the longest test of the catalogue.
  'tr-dur': { name: 'Duration', min: 1, max: 86400, empty: null, zero: true, hint: 'Leave it empty for none' },
};

// The value typed into the number input `id` by its rule, or undefined once a refusal has been warned.
function typedNumber(id) {
  const field = NUMBER_FIELDS[id];
  const text = inputValue(id).trim();
  if (text === '') return field.empty;
  if ((field.fraction ? /^([0-9]+\.?[0-9]*|\.[0-9]+)$/ : /^[0-9]+$/).test(text)) {
    const n = Number(text);
    if (n === 0 && field.zero) return field.empty;
    if (n >= field.min && n <= field.max) return n;
  }
  const kind = field.fraction ? 'a number' : 'a whole number';
  toast('warn', field.name + ' must be ' + kind + ' from ' + field.min + ' to ' + field.max, field.hint);
  return undefined;
}

// The agent's address as typed into Connection: a host name, an IPv4 address, or an IPv6 address with or
// without brackets. The link's URL takes the address as saved and needs the brackets, so a bare IPv6 address
// gets them. Null for anything else with a colon or a bracket: an address with its port ("10.0.0.1:7745",
// "rig:7745", "[fe80::1]:7745") belongs in two fields.
function typedAgentAddress(text) {
  if (isIpv6Literal(text)) return '[' + text + ']';
  if (text.startsWith('[') && text.endsWith(']') && isIpv6Literal(text.slice(1, -1))) return text;
  return /[:[\]]/.test(text) ? null : text;
}

// An IPv6 literal without brackets, an interface after "%" allowed (a link-local address needs one).
function isIpv6Literal(text) {
  const at = text.indexOf('%');
  const address = at < 0 ? text : text.slice(0, at);
  if (!/^[0-9A-Fa-f:.]+$/.test(address) || !address.includes(':')) return false;
  if (at >= 0 && !/^[A-Za-z0-9_.-]+$/.test(text.slice(at + 1))) return false;
  try {
    return new URL('http://[' + address + ']/').hostname.length > 2;
  } catch (e) {
    return false;
  }
}

function setText(id, text) {
  const el = document.getElementById(id);
  if (el) el.textContent = text;
}

function setHtml(id, html) {
  const el = document.getElementById(id);
  if (el) el.innerHTML = html;
}

function inputValue(id) {
  const el = document.getElementById(id);
  return el ? el.value : '';
}

// When the operator last edited each field, on one counter. A load takes the counter when it asks and fills
// only the fields not edited since: a slow answer never replaces what is being typed. Without a mark a fill
// is unconditional.
let editCount = 0;
const editedAt = new WeakMap();
for (const kind of ['input', 'change']) {
  document.addEventListener(kind, (e) => editedAt.set(e.target, ++editCount), true);
}

function editMark() {
  return editCount;
}

function editedSince(el, mark) {
  return (editedAt.get(el) || 0) > mark;
}

function setInput(id, value, mark) {
  const el = document.getElementById(id);
  if (el && !editedSince(el, mark)) el.value = value;
}

function chipHtml(cls, label) {
  return '<span class="chip ' + cls + '">' + escapeHtml(label) + '</span>';
}

function setChip(id, cls, label) {
  const el = document.getElementById(id);
  if (!el) return;
  el.className = 'chip ' + cls;
  el.textContent = label;
}

function emptyState(icon, title, bodyHtml) {
  return (
    '<div class="empty">' + RIG_ICONS[icon] + '<div class="em-title">' +
    escapeHtml(title) + '</div><div class="em-body">' + bodyHtml + '</div></div>'
  );
}

// A banner of kind 'warn' or 'err' with a bold lead and its text.
function bannerHtml(kind, bold, text) {
  return (
    '<div class="banner ' + (kind === 'err' ? 'err' : 'warn') + '">' + RIG_ICONS.alert + '<div><b>' +
    escapeHtml(bold) + '</b> ' + escapeHtml(text) + '</div></div>'
  );
}

// The operator's answer to a confirmation question; no answer (no bridge, a failed dialog) declines.
async function askConfirm(message) {
  const bridge = window.__BRELQADIN__;
  if (!bridge || !bridge.dialog || typeof bridge.dialog.confirm !== 'function') return false;
  try {
    return (await bridge.dialog.confirm(message)) === true;
  } catch (e) {
    return false;
  }
}

function presentCounts(radios) {
  const present = radios.filter((r) => isTrue(r.present)).length;
  return present + ' present · ' + (radios.length - present) + ' mock';
}

function radiosTable(radios) {
  if (!radios.length) {
    return emptyState('radio', 'No radios detected', escapeHtml('Plug in an MT7925 PCIe card on the Agent and refresh.'));
  }
  const rows = radios.map((r) => {
    const bands = Array.isArray(r.bands) && r.bands.length ? r.bands.join(', ') : '–';
    return (
      '<tr><td class="num">' + cellText(r.iface) + '</td><td>' + cellText(r.chipset || r.driver || '–') +
      '</td><td>' + cellText(bands) + '</td><td>' + cellText(r.mimo || '–') + '</td><td>' +
      (isTrue(r.mlo) ? chipHtml('mlo', 'MLO') : chipHtml('neutral', 'no')) + '</td><td>' +
      (isTrue(r.monitor_capable) ? chipHtml('ok', 'yes') : chipHtml('neutral', 'no')) + '</td><td>' +
      (isTrue(r.present) ? chipHtml('ok', 'present') : chipHtml('warn', 'mock')) + '</td></tr>'
    );
  });
  return (
    '<table><thead><tr><th>Interface</th><th>Chipset</th><th>Bands</th><th>MIMO</th><th>MLO</th>' +
    '<th>Monitor</th><th>Status</th></tr></thead><tbody>' + rows.join('') + '</tbody></table>'
  );
}

// Absent only when null (or missing), so a 0 shows.
const shown = (v) => v !== null && v !== undefined;

function stationsTable(stations) {
  if (!stations.length) {
    return emptyState(
      'people',
      'No virtual stations',
      escapeHtml('Choose a count and click "Create N STAs" above.'),
    );
  }
  const rows = stations.map(
    (s) =>
      '<tr><td class="num">' + cellText(s.mac) + '</td><td class="num">' + cellText(s.iface) + '</td><td>' +
      cellText(shown(s.ssid) ? s.ssid : '–') + '</td><td>' +
      (isTrue(s.associated) ? chipHtml('ok', 'assoc') : chipHtml('neutral', 'idle')) + '</td><td class="num">' +
      (shown(s.rssi_dbm) ? whole(cellText(s.rssi_dbm) + ' dBm') : '–') + '</td><td class="num">' +
      cellText(shown(s.mcs) ? s.mcs : '–') + '</td><td class="num">' +
      (shown(s.link_mbps) ? whole(cellText(s.link_mbps) + ' Mbps') : '–') + '</td><td>' +
      cellText(shown(s.last_error) ? s.last_error : '') + '</td></tr>',
  );
  return (
    '<table><thead><tr><th>MAC</th><th>Interface</th><th>SSID</th><th>Assoc</th><th>RSSI</th><th>MCS</th>' +
    '<th>Link</th><th>Notes</th></tr></thead><tbody>' + rows.join('') + '</tbody></table>'
  );
}

// Appends a throughput sample to a history of at most 60 and redraws its bar row, oldest at the left.
function drawThroughputBars(history, value, rowId) {
  history.push(typeof value === 'number' && Number.isFinite(value) ? value : 0);
  while (history.length > 60) history.shift();
  const row = document.getElementById(rowId);
  if (!row) return;
  const max = Math.max(1, ...history);
  row.replaceChildren(
    ...history.map((v) => {
      const bar = document.createElement('div');
      bar.className = 'bar';
      bar.style.height = ((v / max) * 100).toFixed(1) + '%';
      return bar;
    }),
  );
}

// Reads a rig list for a view that treats a failure as an empty list.
async function rigList(method) {
  try {
    const list = await callRig(method);
    return { list: asList(list), error: null };
  } catch (e) {
    return { list: [], error: String(e) };
  }
}

// In the console role: whether the local link is down ("Not paired.") rather than a remote call failing.
async function linkIsDown() {
  try {
    const status = await invoke('console_status');
    return !isTrue(asRecord(status).connected);
  } catch (e) {
    return true;
  }
}

// ---- Agent Status

async function refreshAgentStatus() {
  let cfg, status, ips, radios;
  try {
    cfg = await invoke('config_get');
    status = await invoke('agent_status');
    ips = await invoke('agent_lan_ips');
    radios = await invoke('radios_list');
    await invoke('stations_list');
    await invoke('tests_active');
  } catch (e) {
    toast('err', 'Agent status failed', String(e));
    return;
  }
  cfg = asRecord(cfg);
  status = asRecord(status);
  radios = asList(radios);
  ips = Array.isArray(ips) ? ips : [];
  setText('ag-listen', isTrue(status.listening) ? 'Yes' : 'No');
  setText('ag-bound', status.bound_addr || status.last_error || '—');
  setText('ag-consoles', String(status.connected_consoles));
  setText('ag-radios', String(radios.length));
  setText('ag-radios-sub', presentCounts(radios));
  setText('ag-up', shown(status.started_at) ? relTime(status.started_at) : '—');
  setText('ag-ips', ips.length ? ips.join('  ·  ') : '(no LAN IPs)');
  setText('ag-port', String(cfg.agent_listen_port));
  setText('ag-token', cfg.agent_pair_token || '(none)');
  agentRigFoot(status);
}

// The side-bar status from the agent server's status record.
function agentRigFoot(status) {
  if (isTrue(status.listening)) {
    const n = status.connected_consoles;
    updateRigFoot('ok', 'Agent · ' + n + ' pin' + (n === 1 ? '' : 's'));
  } else {
    updateRigFoot('err', 'Agent · not listening');
  }
}

async function rotateToken() {
  if (!(await askConfirm('Rotate the pair token? Any connected Console will disconnect.'))) return;
  let token;
  try {
    token = await invoke('pair_token_rotate');
  } catch (e) {
    toast('err', 'Rotate failed', String(e));
    return;
  }
  toast('ok', 'New pair token', String(token));
  if (state.currentView === 'agent-status') await refreshAgentStatus();
  else if (state.currentView === 'settings') await loadSettings();
}

// ---- Radios (local)

async function refreshAgentRadios() {
  try {
    const platform = asRecord(await invoke('platform_info'));
    setHtml(
      'platform-banner-agent',
      platform.linux === false
        ? bannerHtml('warn', 'Non-Linux Agent (' + platform.os + ').', 'Radios shown are mocks — real MT7925 detection needs Linux + kernel 6.7+.')
        : '',
    );
    const radios = await invoke('radios_list');
    setHtml('ag-radios-table', radiosTable(asList(radios)));
  } catch (e) {
    toast('err', 'Radios failed', String(e));
  }
}

// ---- Live (local)

async function refreshAgentLive() {
  try {
    const snap = asRecord(await invoke('measure_snapshot'));
    const stations = await invoke('stations_list');
    const traffic = asRecord(await invoke('traffic_status'));
    const run = await invoke('tests_active');
    setText('agl-agg', decimals(snap.aggregate_mbps, 1));
    setText('agl-sta', String(asList(stations).length));
    setText('agl-mon', isTrue(traffic.running) ? 'on' : 'off');
    setText('agl-test', isRecord(run) ? String(run.status) : 'idle');
    drawThroughputBars(state.agentLiveHistory, snap.aggregate_mbps, 'agl-spark');
  } catch (e) {
    // Polled: the last values stay.
  }
}

// ---- Connection

// Fills the three inputs from the saved settings: when the view is shown and after Connect, never from the
// poll, so what the operator is typing stays.
async function loadConnectionInputs() {
  try {
    const mark = editMark();
    const cfg = asRecord(await invoke('config_get'));
    setInput('con-addr', cfg.console_agent_addr || '', mark);
    setInput('con-port', String(cfg.console_agent_port || 7745), mark);
    setInput('con-token', cfg.console_pair_token || '', mark);
  } catch (e) {
    // Quiet, like the status below.
  }
}

async function showConsoleConnection() {
  await loadConnectionInputs();
  await refreshConsoleStatus();
}

async function refreshConsoleStatus() {
  try {
    const s = asRecord(await invoke('console_status'));
    setText('cs-target', s.target || '—');
    setText('cs-when', shown(s.connected_at) ? 'connected ' + relTime(s.connected_at) + ' ago' : '(not connected)');
    setText('cs-pending', String(s.pending_requests));
    setText('cs-err', s.last_error || '—');
    if (isTrue(s.connected)) setChip('con-chip', 'ok', 'connected');
    else setChip('con-chip', 'neutral', 'disconnected');
    consoleRigFoot(s);
  } catch (e) {
    // Polled: the last values stay.
  }
}

// The side-bar status from the console link's status record.
function consoleRigFoot(s) {
  if (isTrue(s.connected)) updateRigFoot('ok', 'Console · ' + s.target);
  else updateRigFoot('off', 'Console · offline');
}

async function consoleConnect() {
  const typed = inputValue('con-addr').trim();
  const token = inputValue('con-token').trim();
  if (!typed) {
    toast('warn', 'Address required');
    return;
  }
  const addr = typedAgentAddress(typed);
  if (addr === null) {
    toast('warn', 'Address must be an IP address or host name without a port', 'Type the port into the Port field');
    return;
  }
  const port = typedNumber('con-port');
  if (port === undefined) return;
  if (!token) {
    toast('warn', 'Pair token required');
    return;
  }
  let saved = false;
  try {
    const cfg = settingsRecord(await invoke('config_get'));
    cfg.console_agent_addr = addr;
    cfg.console_agent_port = port;
    cfg.console_pair_token = token;
    await invoke('config_set', { cfg });
    saved = true;
    await invoke('console_connect', {});
    toast('ok', 'Connected to ' + addr + ':' + port);
  } catch (e) {
    toast('err', 'Connect failed', String(e));
  }
  if (saved) await loadConnectionInputs();
  await refreshConsoleStatus();
}

async function consoleDisconnect() {
  try {
    await invoke('console_disconnect');
    toast('ok', 'Disconnected');
    await refreshConsoleStatus();
  } catch (e) {
    toast('err', 'Disconnect failed', String(e));
  }
}

// ---- Overview

// Shows a remote failure: "Not paired." when the link is down, else a warning with the error text. Answers
// whether the link is down (the view then shows empty tables; otherwise it keeps what it had). In the agent
// role every call is local and a failure just counts as empty.
async function showRigFailure(bannerId, error) {
  if (state.role !== 'console') return true;
  if (await linkIsDown()) {
    setHtml(bannerId, bannerHtml('err', 'Not paired.', 'Go to Connection to pair to an Agent.'));
    return true;
  }
  setHtml(bannerId, bannerHtml('warn', 'Agent call failed.', error));
  return false;
}

// One remote read of a view: its value, or the error text when the call failed.
async function rigAsk(method) {
  try {
    return { value: await callRig(method), error: null };
  } catch (e) {
    return { value: null, error: String(e) };
  }
}

async function refreshOverview() {
  try {
    const platform =
      state.role === 'console' ? await rigAsk('platform_info') : { value: await invoke('platform_info'), error: null };
    const radios = await rigAsk('radios_list');
    const stations = await rigAsk('stations_list');
    const snap = await rigAsk('measure_snapshot');
    const run = await rigAsk('tests_active');

    // A failed call shows as empty when the link is down; with the link up the view keeps what it showed.
    const failed = [platform, radios, stations, snap, run].find((a) => a.error !== null);
    let keep = false;
    if (failed) {
      keep = !(await showRigFailure('platform-banner', failed.error));
    } else if (isRecord(platform.value) && platform.value.linux === false) {
      setHtml(
        'platform-banner',
        bannerHtml(
          'warn',
          'Paired Agent is not Linux (' + platform.value.os + ').',
          "Radio detection + real STA creation need Linux + nl80211. The Agent is running with mock radios — the wire is real, the Wi-Fi work isn't.",
        ),
      );
    } else {
      setHtml('platform-banner', '');
    }
    const use = (a) => !(keep && a.error !== null);

    if (use(radios)) {
      const list = asList(radios.value);
      setText('ov-radio-count', String(list.length));
      setText('ov-radio-sub', presentCounts(list));
      setHtml('ov-radios', radiosTable(list));
    }
    if (use(stations)) {
      const list = asList(stations.value);
      setText('ov-sta-count', String(list.length));
      setText('ov-sta-assoc', String(list.filter((s) => isTrue(s.associated)).length));
    }
    if (use(snap) && isRecord(snap.value)) setText('ov-mbps', decimals(snap.value.aggregate_mbps, 1));
    if (use(run)) {
      const active = isRecord(run.value) ? run.value : null;
      setText('ov-test', active ? String(active.test_id) : '—');
      setText('ov-test-sub', active ? String(active.status) : 'idle');
    }
  } catch (e) {
    toast('err', 'Overview failed', String(e));
  }
}

// ---- Test Setup

function radioOptionText(r) {
  return r.iface + ' — ' + (r.chipset || r.driver || '?');
}

function fillRadioSelect(id, radios, withNone) {
  const el = document.getElementById(id);
  if (!el) return;
  const options = [];
  if (withNone) options.push(new Option('(none)', ''));
  for (const r of radios) options.push(new Option(radioOptionText(r), String(r.iface)));
  el.replaceChildren(...options);
}

function selectValue(id, value, mark) {
  const el = document.getElementById(id);
  if (!el || editedSince(el, mark)) return;
  for (const o of el.options) if (o.value === value) el.value = value;
}

async function loadConfig() {
  try {
    const mark = editMark();
    const cfg = asRecord(await invoke('config_get'));
    setInput('cfg-ssid', cfg.target_ssid || '', mark);
    selectValue('cfg-band', cfg.target_band || '5', mark);
    setInput('cfg-channel', shown(cfg.target_channel) ? String(cfg.target_channel) : '', mark);
    selectValue('cfg-bw', String(cfg.target_bandwidth_mhz || 160), mark);
    setInput('cfg-psk', cfg.target_psk || '', mark);
    const mode = cfg.setup_mode || 'over_the_air';
    const modes = [...document.querySelectorAll('input[name="mode"]')];
    if (!modes.some((el) => editedSince(el, mark))) for (const el of modes) el.checked = el.value === mode;
    const radios = await rigList('radios_list');
    if (radios.error === null || (await showRigFailure('setup-banner', radios.error))) {
      if (radios.error === null) setHtml('setup-banner', '');
      fillRadioSelect('cfg-primary', radios.list, false);
      fillRadioSelect('cfg-monitor', radios.list, true);
    }
    // The radio lists are made again above, so the saved choice is set whatever was picked before.
    if (cfg.primary_radio) selectValue('cfg-primary', cfg.primary_radio);
    if (cfg.monitor_radio) selectValue('cfg-monitor', cfg.monitor_radio);
  } catch (e) {
    toast('err', 'Load config failed', String(e));
  }
}

// The bandwidth select's whole number, or null when it is 0, empty or not a number.
function positiveOrNull(text) {
  const n = wholeNumber(text);
  return n === null || n === 0 ? null : n;
}

function offersRadio(id) {
  const el = document.getElementById(id);
  return !!el && [...el.options].some((o) => o.value !== '');
}

async function saveConfig() {
  const channel = typedNumber('cfg-channel');
  if (channel === undefined) return;
  try {
    const cfg = settingsRecord(await invoke('config_get'));
    cfg.target_ssid = inputValue('cfg-ssid');
    cfg.target_band = inputValue('cfg-band');
    cfg.target_channel = channel;
    cfg.target_bandwidth_mhz = positiveOrNull(inputValue('cfg-bw'));
    cfg.target_psk = inputValue('cfg-psk');
    const mode = document.querySelector('input[name="mode"]:checked');
    cfg.setup_mode = mode ? mode.value : 'over_the_air';
    // A list that offered no radio (unpaired, or the agent's list failed) was no choice: the saved radio stays.
    if (offersRadio('cfg-primary')) cfg.primary_radio = inputValue('cfg-primary') || null;
    if (offersRadio('cfg-monitor')) cfg.monitor_radio = inputValue('cfg-monitor') || null;
    await invoke('config_set', { cfg });
    toast('ok', 'Saved', 'Test configuration written');
  } catch (e) {
    toast('err', 'Save failed', String(e));
  }
}

// ---- Client Simulator

async function refreshStations() {
  try {
    const stations = await rigList('stations_list');
    if (stations.error === null) {
      setHtml('sta-banner', '');
    } else if (!(await showRigFailure('sta-banner', stations.error))) {
      return;
    }
    setHtml('sta-table', stationsTable(stations.list));
  } catch (e) {
    // A failed list already counts as empty; anything else is the page's own fault, kept off the screen.
    console.warn('refreshStations: ' + String(e));
  }
}

async function createStations() {
  const count = typedNumber('sta-count');
  if (count === undefined) return;
  if (count === 0) {
    toast('warn', 'Count required');
    return;
  }
  try {
    const cfg = asRecord(await invoke('config_get'));
    const req = {
      radio_iface: cfg.primary_radio || 'wlan0',
      count,
      ssid: cfg.target_ssid || 'Brelqadin-Test',
      psk: null,
      mac_prefix: inputValue('sta-macpfx') || '02:00:00',
    };
    const created = await callRig('stations_create_batch', { req });
    toast('ok', (Array.isArray(created) ? created.length : 0) + ' STAs staged', 'Real association wires in Phase 2');
  } catch (e) {
    toast('err', 'Create failed', String(e));
    return;
  }
  await refreshStations();
}

async function destroyStations() {
  if (!(await askConfirm('Destroy all virtual stations?'))) return;
  try {
    const n = await callRig('stations_destroy_all');
    toast('ok', n + ' destroyed');
  } catch (e) {
    toast('err', 'Destroy failed', String(e));
    return;
  }
  await refreshStations();
}

// ---- Traffic

async function trafficStart() {
  const port = typedNumber('tr-port');
  if (port === undefined) return;
  const mbps = typedNumber('tr-mbps');
  if (mbps === undefined) return;
  const duration = typedNumber('tr-dur');
  if (duration === undefined) return;
  const cfg = {
    proto: inputValue('tr-proto'),
    target_host: inputValue('tr-host') || '127.0.0.1',
    target_port: port,
    bitrate_mbps_per_client: mbps,
    packet_size_bytes: null,
    duration_secs: duration,
    pattern: null,
  };
  try {
    await callRig('traffic_start', { cfg });
    setChip('tr-status', 'ok', 'running');
    toast('ok', 'Traffic started', cfg.proto.toUpperCase() + ' → ' + cfg.target_host + ':' + cfg.target_port);
  } catch (e) {
    toast('err', 'Start failed', String(e));
  }
}

async function trafficStop() {
  try {
    await callRig('traffic_stop');
    setChip('tr-status', 'neutral', 'idle');
    toast('ok', 'Traffic stopped');
  } catch (e) {
    toast('err', 'Stop failed', String(e));
  }
}

// ---- Live Dashboard

async function refreshLive() {
  try {
    const snap = asRecord(await callRig('measure_snapshot'));
    setText('lv-agg', decimals(snap.aggregate_mbps, 1));
    setText('lv-loss', decimals(snap.loss_pct, 2));
    setText('lv-p95', snap.latency_p95_ms === 0 ? '–' : decimals(snap.latency_p95_ms, 1));
    setText('lv-jit', snap.jitter_ms === 0 ? '–' : decimals(snap.jitter_ms, 1));
    drawThroughputBars(state.liveHistory, snap.aggregate_mbps, 'lv-spark');
    const rows = asList(snap.per_station);
    if (!rows.length) {
      setHtml('lv-per', emptyState('chart', 'No stations yet', escapeHtml('Spin up virtual STAs to see per-client metrics.')));
      return;
    }
    setHtml(
      'lv-per',
      '<table><thead><tr><th>Station</th><th>Mbps</th><th>RSSI</th><th>MCS</th><th>Loss %</th></tr></thead><tbody>' +
        rows
          .map(
            (r) =>
              '<tr><td class="num">' + cellText(Array.from(String(r.station_id ?? '')).slice(0, 8).join('')) +
              '</td><td class="num">' + cellText(decimals(r.mbps, 1)) + '</td><td class="num">' +
              (shown(r.rssi_dbm) ? whole(cellText(r.rssi_dbm) + ' dBm') : '–') + '</td><td class="num">' +
              cellText(shown(r.mcs) ? r.mcs : '–') + '</td><td class="num">' + cellText(decimals(r.loss_pct, 2)) +
              '</td></tr>',
          )
          .join('') +
        '</tbody></table>',
    );
  } catch (e) {
    // Polled: the last values stay.
  }
}

// ===== Automation views =====

const ICONS = {
  info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v5M12 8h.01"/>',
  check: '<circle cx="12" cy="12" r="9"/><path d="M8 12l3 3 5-6"/>',
  triangle: '<path d="M12 3l10 18H2z"/><path d="M12 10v5M12 18h.01"/>',
  error: '<circle cx="12" cy="12" r="9"/><path d="M9 9l6 6M15 9l-6 6"/>',
  doc: '<path d="M6 2h8l5 5v15H6z"/><path d="M14 2v5h5M9 13h7M9 17h7"/>',
  chart: '<path d="M4 20V10M10 20V4M16 20v-7M22 20H2"/>',
  shield: '<path d="M12 3l7 3v6c0 4.5-3 7.5-7 9-4-1.5-7-4.5-7-9V6z"/>',
};

function icon(name) {
  return (
    '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" ' +
    'stroke-linejoin="round">' + ICONS[name] + '</svg>'
  );
}

function banner(kind, iconName, html) {
  return '<div class="banner ' + kind + '">' + icon(iconName) + '<div>' + html + '</div></div>';
}

function statTile(label, value, sub, colour) {
  return (
    '<div class="stat"><div class="k">' + escapeHtml(label) + '</div>' +
    '<div class="v"' + (colour ? ' style="color:' + colour + '"' : '') + '>' + escapeHtml(value) + '</div>' +
    '<div class="sub">' + escapeHtml(sub) + '</div></div>'
  );
}

// Colours of the tile values, dark enough for the light tiles.
const TILE_GREEN = '#047857';
const TILE_RED = '#dc2626';
const TILE_GREY = '#8478a3';

// test_id -> result; the later of two results with one id wins.
function indexResults(results) {
  const index = new Map();
  for (const r of asList(results)) index.set(String(r.test_id), r);
  return index;
}

function statusOf(entry, index) {
  const r = index.get(String(entry.id));
  return r ? String(r.status) : 'pending';
}

function countStatuses(entries, index) {
  const counts = new Map(['pass', 'fail', 'warn', 'skip', 'not_configured', 'pending'].map((k) => [k, 0]));
  for (const e of entries) {
    const s = statusOf(e, index);
    counts.set(s, (counts.get(s) || 0) + 1);
  }
  return counts;
}

// Groups in catalogue order; an entry without a key goes to "other".
function groupBy(entries, key) {
  const groups = new Map();
  for (const e of entries) {
    const k = e[key] === null || e[key] === undefined ? 'other' : String(e[key]);
    if (!groups.has(k)) groups.set(k, []);
    groups.get(k).push(e);
  }
  return groups;
}

function sectionEntries(catalogue, section) {
  return asList(catalogue).filter((t) => t.section === section);
}

function durationNote(result) {
  if (!result) return '';
  const ms = result.duration_ms;
  return ' <span class="muted mono">' + (isNumber(ms) ? whole(cellText(ms) + ' ms') : '–') + '</span>';
}

function toastKindForStatus(status) {
  if (status === 'fail') return 'err';
  if (status === 'warn') return 'warn';
  return 'ok';
}

// Toasts a run's result; an answer that is not a result fails the run with a text of its own.
function toastResult(result) {
  if (!isRecord(result)) throw new Error('The answer is not a test result');
  toast(toastKindForStatus(result.status), result.test_id + ': ' + result.status, result.message);
}

// Runs in flight, by test id (run-alls by their own key): a second start of one warns instead of calling.
const runsInFlight = new Set();
const RUN_ALL_BUTTONS = { 'baseline:all': 'baseline-run-all', 'criteria:all': 'criteria-run-all' };

function beginRun(key, what) {
  if (runsInFlight.has(key)) {
    toast('warn', 'Already running', what + ' is still running');
    return false;
  }
  runsInFlight.add(key);
  showRunButtons(key);
  return true;
}

function endRun(key) {
  runsInFlight.delete(key);
  showRunButtons(key);
}

// Brings the buttons on screen that start `key` in line with whether it is running.
function showRunButtons(key) {
  const running = runsInFlight.has(key);
  if (hasOwn(RUN_ALL_BUTTONS, key)) {
    const btn = document.getElementById(RUN_ALL_BUTTONS[key]);
    if (btn) {
      btn.disabled = running;
      btn.textContent = running ? 'Running…' : 'Run all';
    }
    return;
  }
  for (const btn of document.querySelectorAll('button[data-test-id]')) {
    if (btn.dataset.testId !== key) continue;
    btn.disabled = running;
    btn.textContent = running ? 'Running…' : btn.dataset.label;
  }
}

// A row's run button: the id travels in a data attribute, never inside the handler's script.
function runButton(id, label, handler, quiet) {
  const running = runsInFlight.has(String(id));
  return (
    '<button class="btn small' + (quiet ? ' ghost' : '') + '" data-test-id="' + escapeHtml(id) + '" data-label="' +
    escapeHtml(label) + '" onclick="' + handler + '(this.dataset.testId)"' + (running ? ' disabled' : '') + '>' +
    (running ? 'Running…' : escapeHtml(label)) + '</button>'
  );
}

function categoryCard(label, chips, head, rows) {
  return (
    '<div class="card"><h3>' + escapeHtml(label) + ' ' + chips + '</h3><table><thead><tr>' +
    head.map((h) => '<th' + (h[1] ? ' style="width:' + h[1] + '"' : '') + '>' + escapeHtml(h[0]) + '</th>').join('') +
    '</tr></thead><tbody>' + rows.join('') + '</tbody></table></div>'
  );
}

function passedChip(entries, index) {
  const passed = entries.filter((e) => statusOf(e, index) === 'pass').length;
  return '<span class="chip info">' + passed + '/' + entries.length + '</span>';
}

// --- Baseline

async function refreshBaseline() {
  try {
    const catalogue = await callRig('tests_list_builtin', {});
    let results = [];
    try {
      results = await callRig('baseline_results', {});
    } catch (e) {
      results = [];
    }
    const view = baselineView(catalogue, results);
    document.getElementById('baseline-summary').innerHTML = view.summary;
    document.getElementById('baseline-table').innerHTML = view.table;
  } catch (e) {
    toast('err', 'Baseline failed', String(e));
  }
}

function baselineView(catalogue, results) {
  const entries = sectionEntries(catalogue, 'baseline');
  // Only results of catalogue checks count as a run.
  const ids = new Set(entries.map((e) => String(e.id)));
  const ran = asList(results).filter((r) => ids.has(String(r.test_id)));
  const index = indexResults(ran);
  const counts = countStatuses(entries, index);
  const groups = groupBy(entries, 'baseline_category');
  const anyRan = ran.length > 0;
  const required = entries.filter((e) => e.baseline_required === true);
  const failReq = required.filter((e) => statusOf(e, index) === 'fail').length;
  const pendingReq = required.filter((e) => !index.has(String(e.id))).length;
  const skipped = counts.get('skip') + counts.get('not_configured');

  let summary =
    '<div class="grid-4">' +
    statTile('Total checks', entries.length, 'across ' + groups.size + ' categories') +
    statTile('Passed', counts.get('pass'), counts.get('warn') + ' warn · ' + skipped + ' skipped', TILE_GREEN) +
    statTile('Failed', counts.get('fail'), failReq + ' required', TILE_RED) +
    statTile('Not yet run', counts.get('pending'), anyRan ? 'partial run' : 'nothing has run', TILE_GREY) +
    '</div>';
  if (!anyRan) {
    summary += banner('info', 'info', '<b>Not run yet.</b> Hit <i>Run all</i> above to certify the rig.');
  } else if (failReq > 0) {
    summary += banner(
      'err',
      'error',
      '<b>Rig NOT ready.</b> ' + failReq +
        ' required check(s) failed. Downstream results will be unreliable — fix the rig first.',
    );
  } else if (pendingReq > 0) {
    summary += banner(
      'warn',
      'triangle',
      '<b>Rig not certified.</b> ' + pendingReq +
        ' required check(s) have not run yet. Hit <i>Run all</i> above to certify the rig.',
    );
  } else {
    summary += banner(
      'ready',
      'check',
      '<b>Rig ready.</b> ' + counts.get('pass') + ' passed, ' + counts.get('warn') + ' warn, ' + skipped +
        ' skipped. Downstream tests can be trusted.',
    );
  }

  let table = '';
  for (const [key, label] of BASELINE_CATEGORIES) {
    const group = groups.get(key);
    if (!group) continue;
    const rows = group.map((e) => {
      const r = index.get(String(e.id));
      const message = r && r.message !== null && r.message !== undefined && String(r.message) !== '' ?
        '<div class="muted">' + cellText(r.message) + '</div>' : '';
      const gate = e.baseline_required === true ?
        '<span class="chip err" style="opacity:0.7">Req</span>' :
        '<span class="chip neutral" style="opacity:0.7">Adv</span>';
      return (
        '<tr><td><b>' + cellText(e.name) + '</b>' + message + '</td><td>' + gate + '</td><td>' +
        statusChip(statusOf(e, index), BASELINE_STATUS_META) + durationNote(r) + '</td><td>' +
        runButton(e.id, 'Re-run', 'runBaselineOne', true) + '</td></tr>'
      );
    });
    table += categoryCard(label, passedChip(group, index), [['Check'], ['Gate'], ['Status'], ['']], rows);
  }
  return { summary, table };
}

// Counts a run-all's results; an answer that is not a list fails the run with a text of its own.
function countByStatus(results) {
  if (!Array.isArray(results)) throw new Error('The answer is not a list of test results');
  const list = asList(results);
  const n = (s) => list.filter((r) => r.status === s).length;
  return { total: list.length, pass: n('pass'), fail: n('fail'), warn: n('warn') };
}

async function runAllBaseline() {
  if (!beginRun('baseline:all', 'Baseline run-all')) return;
  toast('info', 'Running baseline…', 'Some checks may take a few seconds each');
  try {
    const c = countByStatus(await callRig('baseline_run_all', {}));
    toast(
      c.fail > 0 ? 'err' : 'ok',
      'Baseline complete — ' + c.pass + ' pass, ' + c.fail + ' fail, ' + c.warn + ' warn',
      c.total + ' checks ran',
    );
  } catch (e) {
    toast('err', 'Run-all failed', String(e));
  }
  endRun('baseline:all');
  await refreshBaseline();
}

async function runBaselineOne(testId) {
  if (!beginRun(testId, testId)) return;
  try {
    toastResult(await callRig('baseline_run_one', { testId }));
  } catch (e) {
    toast('err', 'Re-run failed', String(e));
  }
  endRun(testId);
  await refreshBaseline();
}

// --- Criteria and Wi-Fi 8

// The criteria results to show. In the console role the probe runs store their results on this machine,
// so for those ids the later of this machine's and the agent's result is shown.
async function criteriaResultsToShow() {
  let results = [];
  try {
    results = asList(await callRig('criteria_results', {}));
  } catch (e) {
    results = [];
  }
  if (state.role !== 'console') return results;
  let own = [];
  try {
    own = asList(await invoke('criteria_results', {}));
  } catch (e) {
    own = [];
  }
  const agentIndex = indexResults(results);
  const ownIndex = indexResults(own);
  const merged = results.filter((r) => !(PROBE_IDS.includes(String(r.test_id)) && ownIndex.has(String(r.test_id))));
  for (const id of PROBE_IDS) {
    const mine = ownIndex.get(id);
    if (!mine) continue;
    const theirs = agentIndex.get(id);
    merged.push(theirs && Number(theirs.ran_at) > Number(mine.ran_at) ? theirs : mine);
  }
  return merged;
}

async function refreshCriteria() {
  await showCatalogueResults('criteria', criteriaView, 'Criteria failed');
}

// The Criteria and Wi-Fi 8 views: the catalogue and the results to show, drawn into {prefix}-summary and
// {prefix}-table.
async function showCatalogueResults(prefix, buildView, failTitle) {
  try {
    const catalogue = await callRig('tests_list_builtin', {});
    const results = await criteriaResultsToShow();
    const view = buildView(catalogue, results);
    document.getElementById(prefix + '-summary').innerHTML = view.summary;
    document.getElementById(prefix + '-table').innerHTML = view.table;
  } catch (e) {
    toast('err', failTitle, String(e));
  }
}

function criteriaView(catalogue, results) {
  const entries = sectionEntries(catalogue, 'criteria');
  const index = indexResults(results);
  const counts = countStatuses(entries, index);
  const groups = groupBy(entries, 'criteria_category');
  const anyRan = asList(results).length > 0;
  let summary =
    '<div class="grid-4">' +
    statTile('Total tests', entries.length, 'across ' + groups.size + ' categories') +
    statTile('Passed', counts.get('pass'), counts.get('warn') + ' warn', TILE_GREEN) +
    statTile('Failed', counts.get('fail'), 'requires attention', TILE_RED) +
    statTile('Skipped', counts.get('skip') + counts.get('not_configured'), 'hardware not present', TILE_GREY) +
    '</div>';
  if (!anyRan) {
    summary += banner(
      'info',
      'info',
      '<b>Not run yet.</b> Hit <i>Run all</i> above. iperf3 tests need <code>iperf3 -s</code> running on the LAN ' +
        'receiver you paired to.',
    );
  }
  let table = '';
  for (const [key, label] of CRITERIA_CATEGORIES) {
    const group = groups.get(key);
    if (!group) continue;
    const rows = group.map((e) => {
      const r = index.get(String(e.id));
      const ref = e.criteria_ref ? '<div class="muted mono">' + cellText(e.criteria_ref) + '</div>' : '';
      const message = r && r.message !== null && r.message !== undefined && String(r.message) !== '' ?
        '<div class="muted">' + cellText(r.message) + '</div>' : '';
      return (
        '<tr><td><b>' + cellText(e.name) + '</b>' + ref + message + '</td><td>' +
        statusChip(statusOf(e, index), CRITERIA_STATUS_META) + durationNote(r) + '</td><td>' +
        criteriaHeadline(r) + '</td><td>' + runButton(e.id, 'Re-run', 'runCriteriaOne', true) + '</td></tr>'
      );
    });
    table += categoryCard(label, passedChip(group, index), [['Test'], ['Status'], ['Metric'], ['']], rows);
  }
  return { summary, table };
}

async function runAllCriteria() {
  if (!beginRun('criteria:all', 'Criteria run-all')) return;
  toast('info', 'Running criteria…', 'Each iperf3 test takes 5-15s. Full run: up to ~10 min.');
  try {
    const c = countByStatus(await callRig('criteria_run_all', {}));
    toast(c.fail > 0 ? 'err' : 'ok', 'Criteria complete — ' + c.pass + ' pass, ' + c.fail + ' fail', c.total + ' checks ran');
  } catch (e) {
    toast('err', 'Run-all failed', String(e));
  }
  endRun('criteria:all');
  await refreshCriteria();
}

async function runCriteriaOne(testId) {
  if (!beginRun(testId, testId)) return;
  try {
    // The probe runs on this machine against the agent's echo port, in both roles.
    const result =
      testId === 'basic_probe_latency' ?
        await invoke('probe_basic_latency', {}) :
        await callRig('criteria_run_one', { testId });
    toastResult(result);
  } catch (e) {
    toast('err', 'Re-run failed', String(e));
  }
  endRun(testId);
  await refreshCriteria();
}

const WIFI8_RUNNERS = {
  wifi8_rel_p95_latency: 'wifi8_rel_p95_latency_run',
  wifi8_rel_p999_latency: 'wifi8_rel_p999_latency_run',
  wifi8_rel_stress_endurance: 'wifi8_rel_stress_endurance_run',
};
// The two runners that take half an hour by default.
const WIFI8_LONG_RUNNERS = ['wifi8_rel_p999_latency', 'wifi8_rel_stress_endurance'];

async function refreshWifi8() {
  await showCatalogueResults('wifi8', wifi8View, 'Wi-Fi 8 catalog failed');
}

function wifi8View(catalogue, results) {
  const entries = sectionEntries(catalogue, 'wifi8');
  const index = indexResults(results);
  const groups = groupBy(entries, 'wifi8_category');
  const hasRunner = (e) => hasOwn(WIFI8_RUNNERS, String(e.id));
  const r = entries.filter(hasRunner).length;
  const N = entries.length;
  const summary =
    '<div class="grid-4">' +
    statTile('Total tests', N, 'across ' + groups.size + ' categories') +
    statTile('Spec basis', 'D2.0', 'IEEE 802.11bn (July 2026)') +
    statTile('Cert launch', '2027', 'WFA CERTIFIED 8 target') +
    statTile('Runners wired', r + '/' + N, r === 0 ? 'catalog inventory only' : 'live UHR runners') +
    '</div>' +
    banner(
      'warn',
      'triangle',
      '<b>Draft-only tracking.</b> Test definitions follow IEEE 802.11bn D2.0 (July 2026); the WFA UHR test plan is ' +
        'not published yet (target mid-2027). ' + r + ' of ' + N + ' rows have a live runner today — the rest are ' +
        'inventory that will get real runners as instrumentation lands. Do not read passing runs as ' +
        'certification-grade.',
    );
  const specLine = (e) => '<div class="muted mono">' + (e.spec_ref ? cellText(e.spec_ref) : '—') + '</div>';
  let table = '';
  for (const [key, label] of WIFI8_CATEGORIES) {
    const group = groups.get(key);
    if (!group) continue;
    const rows = group.map((e) => {
      const res = index.get(String(e.id));
      let result;
      let action;
      if (hasRunner(e) && res) {
        result = statusChip(res.status, CRITERIA_STATUS_META) + durationNote(res) + '<div>' + criteriaHeadline(res) + '</div>';
        action = runButton(e.id, 'Re-run', 'runWifi8One', true);
      } else if (hasRunner(e)) {
        result =
          '<span class="chip" style="color:#38bdf8;background:rgba(56,189,248,0.15);border-color:rgba(56,189,248,0.35)">' +
          'READY</span>' + specLine(e);
        action = runButton(e.id, 'Run', 'runWifi8One', true);
      } else {
        result =
          '<span class="chip" style="color:var(--text3);background:rgba(148,163,184,0.14);' +
          'border-color:rgba(148,163,184,0.3)">runner pending</span>' + specLine(e);
        action = '<span class="muted whole">' + escapeHtml(formatDuration(e.duration_secs)) + '</span>';
      }
      return (
        '<tr><td><b>' + cellText(e.name) + '</b><br><code class="muted">' + cellText(e.id) + '</code></td>' +
        '<td style="color:var(--text2);font-size:12.5px;line-height:1.5">' + cellText(e.description) + '</td>' +
        '<td>' + result + '</td><td>' + action + '</td></tr>'
      );
    });
    const k = group.length;
    const m = group.filter(hasRunner).length;
    const chips =
      '<span class="chip info">' + k + ' test' + (k === 1 ? '' : 's') + '</span>' +
      (m > 0 ? ' <span class="chip ok">' + m + ' runnable</span>' : '');
    table += categoryCard(
      label,
      chips,
      [['Test', '26%'], ['Description'], ['Result / Draft spec', '22%'], ['Action', '12%']],
      rows,
    );
  }
  return { summary, table };
}

async function runWifi8One(testId) {
  if (!hasOwn(WIFI8_RUNNERS, testId)) {
    toast('warn', 'No runner', testId + ' is inventory only');
    return;
  }
  if (!beginRun(testId, testId)) return;
  const limit = WIFI8_LONG_RUNNERS.includes(testId) ? '30 min' : '30s';
  toast('info', 'Running ' + testId + '…', 'HDR probe — may take up to ' + limit + '.');
  try {
    toastResult(await invoke(WIFI8_RUNNERS[testId], {}));
  } catch (e) {
    toast('err', 'Wi-Fi 8 run failed', String(e));
  }
  endRun(testId);
  await refreshWifi8();
}

// --- Test Library

async function refreshTests() {
  try {
    const catalogue = await callRig('tests_list_builtin', {});
    let active = null;
    try {
      active = await callRig('tests_active', {});
    } catch (e) {
      active = null;
    }
    document.getElementById('tests-table').innerHTML = testsView(catalogue, active);
  } catch (e) {
    toast('err', 'Tests failed', String(e));
  }
}

function testsView(catalogue, active) {
  const running = active && typeof active === 'object' && active.status === 'running' ? String(active.test_id) : null;
  const action = (e) =>
    running !== null && String(e.id) === running ?
      '<button class="btn danger small" onclick="cancelTest()">Cancel</button>' :
      runButton(e.id, 'Run', 'runTest', false);
  const nameCell = (e) =>
    '<td><b>' + cellText(e.name) + '</b>' + (e.wfa_ref ? '<div class="muted mono">' + cellText(e.wfa_ref) + '</div>' : '') + '</td>';
  const table = (head, rows) =>
    '<table><thead><tr>' + head.map((h) => '<th>' + h + '</th>').join('') + '</tr></thead><tbody>' + rows.join('') +
    '</tbody></table>';

  const general = sectionEntries(catalogue, 'general');
  let html =
    '<div class="section-head">' + icon('chart') + '<span class="cap">General Performance</span>' +
    '<span class="chip neutral">' + general.length + ' tests</span></div>' +
    '<p class="muted">Opinionated characterization suite. Vendor-agnostic — not tied to any certification.</p>' +
    table(
      ['Test', 'Description', 'Setup', 'Min gen', 'Duration', ''],
      general.map(
        (e) =>
          '<tr>' + nameCell(e) + '<td>' + cellText(e.description) + '</td><td>' + cellText(formatSetup(e.setup)) +
          '</td><td>' + cellText(formatGen(e.min_gen)) + '</td><td class="num">' +
          whole(escapeHtml(formatDuration(e.duration_secs))) + '</td><td>' + action(e) + '</td></tr>',
      ),
    );

  const wfa = sectionEntries(catalogue, 'wfa');
  html +=
    '<div style="height:24px"></div><div class="section-head">' + icon('shield') + '<span class="cap">Wi-Fi Alliance</span>' +
    '<span class="chip neutral">' + wfa.length + ' tests</span></div>' +
    banner(
      'warn',
      'triangle',
      '<b>Aligned, not certified.</b> These tests mirror the behaviors in Wi-Fi Alliance certification test plans, so ' +
        'you can shake out issues in-house before submitting to an accredited lab (DEKRA, Element, Sporton, UL). ' +
        'Brelqadin is not an Authorized Test Lab — a passing run here doesn\'t issue a Wi-Fi CERTIFIED™ mark. ' +
        '<b>Full</b> = same behavioral pass/fail as the WFA test plan. <b>Functional</b> = verifies the feature ' +
        'works end-to-end; formal PHY conformance / chamber measurements still land at the ATL.',
    );
  const programs = groupBy(wfa, 'wfa_program');
  for (const [key, label] of WFA_PROGRAMS) {
    const group = programs.get(key);
    if (!group) continue;
    html +=
      '<div class="card"><h3>' + escapeHtml(label) + ' <span class="chip mlo">' + group.length + '</span></h3>' +
      table(
        ['Test', 'Description', 'Coverage', 'Setup', 'Duration', ''],
        group.map(
          (e) =>
            '<tr>' + nameCell(e) + '<td>' + cellText(e.description) + '</td><td>' +
            (e.coverage === 'full' ? '<span class="chip ok">Full</span>' : '<span class="chip info">Functional</span>') +
            '</td><td>' + cellText(formatSetup(e.setup)) + '</td><td class="num">' +
            whole(escapeHtml(formatDuration(e.duration_secs))) + '</td><td>' + action(e) + '</td></tr>',
        ),
      ) +
      '</div>';
  }
  return html;
}

async function runTest(testId) {
  try {
    await callRig('tests_run', { testId, test_id: testId });
    toast('ok', 'Started ' + testId, 'Phase 1 stub — no real execution yet');
  } catch (e) {
    toast('err', 'Run failed', String(e));
    return;
  }
  await refreshTests();
}

async function cancelTest() {
  try {
    await callRig('tests_cancel', {});
    toast('ok', 'Cancelled');
  } catch (e) {
    toast('err', 'Cancel failed', String(e));
    return;
  }
  await refreshTests();
}

// --- Reports

async function refreshReports() {
  let reports = [];
  try {
    reports = asList(await callRig('reports_list', {}));
  } catch (e) {
    reports = [];
  }
  document.getElementById('reports-table').innerHTML = reportsView(reports);
}

function reportsView(reports) {
  if (reports.length === 0) {
    return (
      '<div class="empty">' + icon('doc') + '<div class="em-title">No reports yet</div>' +
      '<div class="em-body">Run a test from the Test Library to produce one.</div></div>'
    );
  }
  return (
    '<table><thead><tr><th>Test</th><th>Started</th><th>Duration</th><th>Verdict</th></tr></thead><tbody>' +
    reports
      .map(
        (r) =>
          '<tr><td>' + cellText(r.test_name) + '</td><td class="num">' + cellText(formatUtcMinute(r.started_at)) +
          '</td><td class="num">' + (isNumber(r.duration_secs) ? cellText(r.duration_secs) + 's' : '–') + '</td><td>' + cellText(r.verdict) + '</td></tr>',
      )
      .join('') +
    '</tbody></table>'
  );
}

// ===== Settings =====

function switchSettingsTab(tab) {
  for (const el of document.querySelectorAll('#v-settings .pill-tab')) {
    el.classList.toggle('active', el.dataset.tab === tab);
  }
  for (const el of document.querySelectorAll('#v-settings .settings-panel')) {
    el.hidden = el.dataset.tab !== tab;
  }
}

async function loadSettings() {
  try {
    const mark = editMark();
    const cfg = asRecord(await invoke('config_get'));
    const role = cfg.role === 'agent' || cfg.role === 'console' ? cfg.role : state.role;
    selectValue('set-role', role, mark);
    setInput('set-listen-addr', cfg.agent_listen_addr || '0.0.0.0', mark);
    setInput('set-listen-port', String(cfg.agent_listen_port || 7745), mark);
    setText('set-token', cfg.agent_pair_token || '(none)');
  } catch (e) {
    // Ignored: the fields keep what they show.
  }
}

async function saveRole() {
  try {
    await invoke('role_set', { role: inputValue('set-role') });
    toast('ok', 'Role saved', 'Restart the app for the change to take effect');
  } catch (e) {
    toast('err', 'Save failed', String(e));
  }
}

// The agent binds only a numeric address: an IPv4 literal, or an IPv6 literal in square brackets.
function isListenAddress(text) {
  const v4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(text);
  if (v4) return v4.slice(1).every((part) => Number(part) <= 255 && (part === '0' || part[0] !== '0'));
  const v6 = /^\[([0-9A-Fa-f:.]+)\]$/.exec(text);
  return v6 !== null && isIpv6Literal(v6[1]);
}

async function saveListener() {
  const addr = inputValue('set-listen-addr').trim();
  if (!isListenAddress(addr)) {
    toast('warn', 'Listen address must be an IP address', 'An IPv4 address such as 0.0.0.0, or an IPv6 address in brackets such as [::]');
    return;
  }
  const port = typedNumber('set-listen-port');
  if (port === undefined) return;
  try {
    const cfg = settingsRecord(await invoke('config_get'));
    cfg.agent_listen_addr = addr;
    cfg.agent_listen_port = port;
    await invoke('config_set', { cfg });
    toast('ok', 'Saved', 'Restart the Agent for the listener change to bind');
  } catch (e) {
    toast('err', 'Save failed', String(e));
  }
}
