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

// Age of a Unix time in seconds as a short text: 59s, 1m, 59m, 1h, 1d.
function relTime(ts) {
  const s = Math.max(0, Math.floor(Date.now() / 1000 - Number(ts)));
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
  let html = '<div class="t-title">' + escapeHtml(title) + '</div>';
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
  document.getElementById('rig-label').textContent = label;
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
  document.getElementById('role-picker').classList.remove('on');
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
    document.getElementById('role-picker').classList.add('on');
    return;
  }
  applyRole(role);
}

// The poll: only the views that show live state, every 2.5 s, never waiting for the previous tick.
function pollTick() {
  const view = state.currentView;
  if (state.role === 'agent') {
    if (view === 'agent-live') runRefresh('refreshAgentLive');
    else if (view === 'agent-status') runRefresh('refreshAgentStatus');
  } else if (state.role === 'console') {
    if (view === 'live') runRefresh('refreshLive');
    else if (view === 'console-connection') runRefresh('refreshConsoleStatus');
    else if (view === 'overview') pollOverviewThroughput();
  }
}

async function pollOverviewThroughput() {
  try {
    const snap = await callRig('measure_snapshot', {});
    const el = document.getElementById('ov-mbps');
    if (snap && el) el.textContent = Number(snap.aggregate_mbps).toFixed(1);
  } catch (e) {
    // Polled: quiet.
  }
}

const POLL_MS = 2500;
setInterval(pollTick, POLL_MS);

document.addEventListener('DOMContentLoaded', bootstrap);

// ===== Rendering helpers =====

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
function fixed(value, digits) {
  return typeof value === 'number' && Number.isFinite(value) ? value.toFixed(digits) : '–';
}

// The decimal integer at the start of an input's text, or null when it does not start with one.
function wholeNumber(text) {
  const n = parseInt(String(text), 10);
  return Number.isNaN(n) ? null : n;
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

function setInput(id, value) {
  const el = document.getElementById(id);
  if (el) el.value = value;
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
  const present = radios.filter((r) => r && r.present === true).length;
  return present + ' present · ' + (radios.length - present) + ' mock';
}

function radiosTable(radios) {
  if (!radios.length) {
    return emptyState('radio', 'No radios detected', escapeHtml('Plug in an MT7925 PCIe card on the Agent and refresh.'));
  }
  const rows = radios.map((r) => {
    const bands = Array.isArray(r.bands) && r.bands.length ? r.bands.join(', ') : '–';
    return (
      '<tr><td class="num">' + escapeHtml(r.iface) + '</td><td>' + escapeHtml(r.chipset || r.driver || '–') +
      '</td><td>' + escapeHtml(bands) + '</td><td>' + escapeHtml(r.mimo || '–') + '</td><td>' +
      (r.mlo ? chipHtml('mlo', 'MLO') : chipHtml('neutral', 'no')) + '</td><td>' +
      (r.monitor_capable ? chipHtml('ok', 'yes') : chipHtml('neutral', 'no')) + '</td><td>' +
      (r.present ? chipHtml('ok', 'present') : chipHtml('warn', 'mock')) + '</td></tr>'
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
      '<tr><td class="num">' + escapeHtml(s.mac) + '</td><td class="num">' + escapeHtml(s.iface) + '</td><td>' +
      escapeHtml(shown(s.ssid) ? s.ssid : '–') + '</td><td>' +
      (s.associated ? chipHtml('ok', 'assoc') : chipHtml('neutral', 'idle')) + '</td><td class="num">' +
      escapeHtml(shown(s.rssi_dbm) ? s.rssi_dbm + ' dBm' : '–') + '</td><td class="num">' +
      escapeHtml(shown(s.mcs) ? s.mcs : '–') + '</td><td class="num">' +
      escapeHtml(shown(s.link_mbps) ? s.link_mbps + ' Mbps' : '–') + '</td><td>' +
      escapeHtml(shown(s.last_error) ? s.last_error : '') + '</td></tr>',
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
    return { list: Array.isArray(list) ? list : [], error: null };
  } catch (e) {
    return { list: [], error: String(e) };
  }
}

// In the console role: whether the local link is down ("Not paired.") rather than a remote call failing.
async function linkIsDown() {
  try {
    const status = await invoke('console_status');
    return !(status && status.connected);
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
  radios = Array.isArray(radios) ? radios : [];
  ips = Array.isArray(ips) ? ips : [];
  setText('ag-listen', status.listening ? 'Yes' : 'No');
  setText('ag-bound', status.bound_addr || status.last_error || '—');
  setText('ag-consoles', String(status.connected_consoles));
  setText('ag-radios', String(radios.length));
  setText('ag-radios-sub', presentCounts(radios));
  setText('ag-up', shown(status.started_at) ? relTime(status.started_at) : '—');
  setText('ag-ips', ips.length ? ips.join('  ·  ') : '(no LAN IPs)');
  setText('ag-port', String(cfg.agent_listen_port));
  setText('ag-token', cfg.agent_pair_token || '(none)');
  if (status.listening) {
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
  if (state.currentView === 'agent-status') refreshAgentStatus();
  else if (state.currentView === 'settings') loadSettings();
}

// ---- Radios (local)

async function refreshAgentRadios() {
  try {
    const platform = await invoke('platform_info');
    setHtml(
      'platform-banner-agent',
      platform && platform.linux === false
        ? bannerHtml('warn', 'Non-Linux Agent (' + platform.os + ').', 'Radios shown are mocks — real MT7925 detection needs Linux + kernel 6.7+.')
        : '',
    );
    const radios = await invoke('radios_list');
    setHtml('ag-radios-table', radiosTable(Array.isArray(radios) ? radios : []));
  } catch (e) {
    toast('err', 'Radios failed', String(e));
  }
}

// ---- Live (local)

async function refreshAgentLive() {
  try {
    const snap = await invoke('measure_snapshot');
    const stations = await invoke('stations_list');
    const traffic = await invoke('traffic_status');
    const run = await invoke('tests_active');
    setText('agl-agg', fixed(snap.aggregate_mbps, 1));
    setText('agl-sta', String(Array.isArray(stations) ? stations.length : 0));
    setText('agl-mon', traffic && traffic.running ? 'on' : 'off');
    setText('agl-test', run ? String(run.status) : 'idle');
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
    const cfg = await invoke('config_get');
    setInput('con-addr', cfg.console_agent_addr || '');
    setInput('con-port', String(cfg.console_agent_port || 7745));
    setInput('con-token', cfg.console_pair_token || '');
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
    const s = await invoke('console_status');
    setText('cs-target', s.target || '—');
    setText('cs-when', s.connected && shown(s.connected_at) ? 'connected ' + relTime(s.connected_at) + ' ago' : '(not connected)');
    setText('cs-pending', String(s.pending_requests));
    setText('cs-err', s.last_error || '—');
    if (s.connected) {
      setChip('con-chip', 'ok', 'connected');
      updateRigFoot('ok', 'Console · ' + s.target);
    } else {
      setChip('con-chip', 'neutral', 'disconnected');
      updateRigFoot('off', 'Console · offline');
    }
  } catch (e) {
    // Polled: the last values stay.
  }
}

async function consoleConnect() {
  const addr = inputValue('con-addr').trim();
  const portText = inputValue('con-port').trim();
  const port = portText === '' ? 7745 : wholeNumber(portText);
  const token = inputValue('con-token').trim();
  if (!addr) {
    toast('warn', 'Address required');
    return;
  }
  if (!token) {
    toast('warn', 'Pair token required');
    return;
  }
  let saved = false;
  try {
    const cfg = await invoke('config_get');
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
    refreshConsoleStatus();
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
    } else if (platform.value && platform.value.linux === false) {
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
      const list = Array.isArray(radios.value) ? radios.value : [];
      setText('ov-radio-count', String(list.length));
      setText('ov-radio-sub', presentCounts(list));
      setHtml('ov-radios', radiosTable(list));
    }
    if (use(stations)) {
      const list = Array.isArray(stations.value) ? stations.value : [];
      setText('ov-sta-count', String(list.length));
      setText('ov-sta-assoc', String(list.filter((s) => s && s.associated === true).length));
    }
    if (use(snap) && snap.value) setText('ov-mbps', fixed(snap.value.aggregate_mbps, 1));
    if (use(run)) {
      setText('ov-test', run.value ? String(run.value.test_id) : '—');
      setText('ov-test-sub', run.value ? String(run.value.status) : 'idle');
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

function selectValue(id, value) {
  const el = document.getElementById(id);
  if (!el) return;
  for (const o of el.options) if (o.value === value) el.value = value;
}

async function loadConfig() {
  try {
    const cfg = await invoke('config_get');
    setInput('cfg-ssid', cfg.target_ssid || '');
    selectValue('cfg-band', cfg.target_band || '5');
    setInput('cfg-channel', shown(cfg.target_channel) ? String(cfg.target_channel) : '');
    selectValue('cfg-bw', String(cfg.target_bandwidth_mhz || 160));
    setInput('cfg-psk', cfg.target_psk || '');
    const mode = cfg.setup_mode || 'over_the_air';
    for (const el of document.querySelectorAll('input[name="mode"]')) el.checked = el.value === mode;
    const radios = await rigList('radios_list');
    if (radios.error === null || (await showRigFailure('setup-banner', radios.error))) {
      if (radios.error === null) setHtml('setup-banner', '');
      fillRadioSelect('cfg-primary', radios.list, false);
      fillRadioSelect('cfg-monitor', radios.list, true);
    }
    if (cfg.primary_radio) selectValue('cfg-primary', cfg.primary_radio);
    if (cfg.monitor_radio) selectValue('cfg-monitor', cfg.monitor_radio);
  } catch (e) {
    toast('err', 'Load config failed', String(e));
  }
}

// A whole number from an input, or null when it is 0, empty or not a number.
function positiveOrNull(text) {
  const n = wholeNumber(text);
  return n === null || n === 0 ? null : n;
}

async function saveConfig() {
  try {
    const cfg = await invoke('config_get');
    cfg.target_ssid = inputValue('cfg-ssid');
    cfg.target_band = inputValue('cfg-band');
    cfg.target_channel = positiveOrNull(inputValue('cfg-channel'));
    cfg.target_bandwidth_mhz = positiveOrNull(inputValue('cfg-bw'));
    cfg.target_psk = inputValue('cfg-psk');
    const mode = document.querySelector('input[name="mode"]:checked');
    cfg.setup_mode = mode ? mode.value : 'over_the_air';
    cfg.primary_radio = inputValue('cfg-primary') || null;
    cfg.monitor_radio = inputValue('cfg-monitor') || null;
    await invoke('config_set', { cfg });
    toast('ok', 'Saved', 'Test configuration written');
  } catch (e) {
    toast('err', 'Save failed', String(e));
  }
}

// ---- Client Simulator

async function refreshStations() {
  const stations = await rigList('stations_list');
  if (stations.error === null) {
    setHtml('sta-banner', '');
  } else if (!(await showRigFailure('sta-banner', stations.error))) {
    return;
  }
  setHtml('sta-table', stationsTable(stations.list));
}

async function createStations() {
  try {
    const cfg = await invoke('config_get');
    const countText = inputValue('sta-count').trim();
    const count = countText === '' ? 0 : wholeNumber(countText);
    if (count === 0 || count === null) {
      toast('warn', 'Count required');
      return;
    }
    const req = {
      radio_iface: cfg.primary_radio || 'wlan0',
      count,
      ssid: cfg.target_ssid || 'Brelqadin-Test',
      psk: null,
      mac_prefix: inputValue('sta-macpfx') || '02:00:00',
    };
    const created = await callRig('stations_create_batch', { req });
    toast('ok', (Array.isArray(created) ? created.length : 0) + ' STAs staged', 'Real association wires in Phase 2');
    refreshStations();
  } catch (e) {
    toast('err', 'Create failed', String(e));
  }
}

async function destroyStations() {
  if (!(await askConfirm('Destroy all virtual stations?'))) return;
  try {
    const n = await callRig('stations_destroy_all');
    toast('ok', n + ' destroyed');
    refreshStations();
  } catch (e) {
    toast('err', 'Destroy failed', String(e));
  }
}

// ---- Traffic

async function trafficStart() {
  const port = inputValue('tr-port').trim();
  const mbps = parseFloat(inputValue('tr-mbps'));
  const cfg = {
    proto: inputValue('tr-proto'),
    target_host: inputValue('tr-host') || '127.0.0.1',
    target_port: port === '' ? 5201 : wholeNumber(port),
    bitrate_mbps_per_client: Number.isNaN(mbps) || mbps === 0 ? null : mbps,
    packet_size_bytes: null,
    duration_secs: positiveOrNull(inputValue('tr-dur')),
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
    const snap = await callRig('measure_snapshot');
    setText('lv-agg', fixed(snap.aggregate_mbps, 1));
    setText('lv-loss', fixed(snap.loss_pct, 2));
    setText('lv-p95', snap.latency_p95_ms === 0 ? '–' : fixed(snap.latency_p95_ms, 1));
    setText('lv-jit', snap.jitter_ms === 0 ? '–' : fixed(snap.jitter_ms, 1));
    drawThroughputBars(state.liveHistory, snap.aggregate_mbps, 'lv-spark');
    const rows = Array.isArray(snap.per_station) ? snap.per_station : [];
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
              '<tr><td class="num">' + escapeHtml(Array.from(String(r.station_id ?? '')).slice(0, 8).join('')) +
              '</td><td class="num">' + escapeHtml(fixed(r.mbps, 1)) + '</td><td class="num">' +
              escapeHtml(shown(r.rssi_dbm) ? r.rssi_dbm + ' dBm' : '–') + '</td><td class="num">' +
              escapeHtml(shown(r.mcs) ? r.mcs : '–') + '</td><td class="num">' + escapeHtml(fixed(r.loss_pct, 2)) +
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
    const cfg = await invoke('config_get');
    const role = cfg.role === 'agent' || cfg.role === 'console' ? cfg.role : state.role;
    selectValue('set-role', role);
    setInput('set-listen-addr', cfg.agent_listen_addr || '0.0.0.0');
    setInput('set-listen-port', String(cfg.agent_listen_port || 7745));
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
  if (!v6) return false;
  try {
    return new URL('http://[' + v6[1] + ']/').hostname.length > 2;
  } catch (e) {
    return false;
  }
}

async function saveListener() {
  const addr = inputValue('set-listen-addr').trim();
  if (!isListenAddress(addr)) {
    toast('warn', 'Listen address must be an IP address', 'An IPv4 address such as 0.0.0.0, or an IPv6 address in brackets such as [::]');
    return;
  }
  try {
    const cfg = await invoke('config_get');
    const portText = inputValue('set-listen-port').trim();
    cfg.agent_listen_addr = addr;
    cfg.agent_listen_port = portText === '' ? 7745 : wholeNumber(portText);
    await invoke('config_set', { cfg });
    toast('ok', 'Saved', 'Restart the Agent for the listener change to bind');
  } catch (e) {
    toast('err', 'Save failed', String(e));
  }
}
