'use strict';
// The page script: plain top-level functions, called from the markup's inline handlers.

const state = {
  role: 'unset',
  currentView: null,
  liveHistory: [],
  agentLiveHistory: [],
};

// Calls a native command; rejects with the command's error text.
async function invoke(command, args) {
  const bridge = window.__BRELQADIN__;
  if (!bridge || typeof bridge.invoke !== 'function') {
    throw new Error('The host bridge is not available');
  }
  return bridge.invoke(command, args || {});
}

function currentWindow() {
  const bridge = window.__BRELQADIN__;
  if (!bridge || !bridge.window) throw new Error('The host bridge is not available');
  return bridge.window;
}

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

function applyRole(role) {
  state.role = role;
  const badge = document.getElementById('role-badge');
  badge.textContent = role === 'agent' ? 'Agent' : 'Console';
  badge.classList.toggle('agent', role === 'agent');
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
  if (role !== 'unset') applyRole(role);
}

document.addEventListener('DOMContentLoaded', bootstrap);
