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
  'console-connection': 'refreshConsoleStatus',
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

// ===== Automation views =====

// ===== Settings =====
