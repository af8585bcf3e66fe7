// The page's frame in Chromium, against the real dispatcher behind the test page host.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openPage, pauseClock, startPageHost, waitForLog } from '../lib/harness.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

// Runs `body(page, host)` against a fresh page host and browser context.
async function withPage(options, body) {
  const host = await startPageHost(options);
  const { page, context, errors } = await openPage(browser, host, options);
  try {
    await body(page, host);
    assert.deepEqual(errors, [], 'no script errors on the page');
  } finally {
    await context.close();
    await host.stop();
  }
}

const settle = (page) => page.waitForFunction(() => document.readyState === 'complete');

describe('page frame', { timeout: 60000 }, () => {
  test('the page loads with its title bar', async () => {
    await withPage({}, async (page) => {
      await settle(page);
      assert.equal(await page.title(), 'Brelqadin');
      assert.equal(await page.getAttribute('#titlebar', 'data-drag-region'), '');
      const emblemWidth = await page.$eval('.tb-logo img', (img) => img.complete && img.naturalWidth);
      assert.ok(emblemWidth > 0, 'the emblem loads');
      const buttons = await page.$$eval('.tb-buttons button', (bs) => bs.map((b) => b.title));
      assert.deepEqual(buttons, ['Minimize', 'Maximize', 'Close']);
      // The page is UTF-8 without a charset in the content type.
      assert.equal(await page.textContent('#rig-label'), '…');
    });
  });

  test('app_version reaches the title bar', async () => {
    const rewritePage = (html) => html.replace('>v0.1.0<', '>v?<');
    await withPage({ rewritePage }, async (page, host) => {
      await page.waitForFunction(() => document.getElementById('app-ver').textContent !== 'v?');
      assert.equal(await page.textContent('#app-ver'), 'v0.1.0');
      const log = await host.log();
      assert.deepEqual(log[0], { cmd: 'app_version', args: {}, raw: false });
    });
  });

  test('the stored role reaches the role badge', async () => {
    await withPage({ settings: { role: 'agent' } }, async (page, host) => {
      await page.waitForSelector('#role-badge.agent');
      assert.equal(await page.textContent('#role-badge'), 'Agent');
      await waitForLog(host, (log) => log.some((c) => c.cmd === 'role_get'));
    });
  });

  test('an unknown command rejects with the shell\'s refusal text', async () => {
    await withPage({}, async (page) => {
      const outcome = await page.evaluate(() =>
        invoke('no_such_command', { x: 1 }).then(
          () => 'resolved',
          (e) => [typeof e, e],
        ),
      );
      assert.deepEqual(outcome, ['string', 'Command no_such_command not found']);
    });
  });

  test('a command refusal reaches the page as plain text', async () => {
    await withPage({}, async (page) => {
      const outcome = await page.evaluate(() => invoke('role_set', { role: 'boss' }).catch((e) => e));
      assert.equal(
        outcome,
        'invalid args `role` for command `role_set`: unknown variant `boss`, expected one of `agent`, `console`, `unset`',
      );
    });
  });

  test('window operations inside the grant succeed, one outside it rejects', async () => {
    await withPage({}, async (page, host) => {
      const results = await page.evaluate(async () => {
        const w = window.__BRELQADIN__.window;
        const out = [];
        out.push(await w.minimize());
        out.push(await w.maximize());
        out.push(await w.isMaximized());
        out.push(await w.unmaximize());
        out.push(await w.isMaximized());
        out.push(await w.startDragging());
        out.push(await window.__BRELQADIN__.invoke('window:set_size', { width: 640, height: 480 }).catch((e) => ['rejected', e]));
        out.push(await window.__BRELQADIN__.invoke('window:set_title', { title: 'x' }).catch((e) => ['rejected', e]));
        return out;
      });
      assert.deepEqual(results.slice(0, 6), [null, null, true, null, false, null]);
      assert.deepEqual(results[6], [
        'rejected',
        'window:set_size not allowed on window main: the page grant lacks core:window:allow-set-size',
      ]);
      assert.equal(results[7][0], 'rejected');
      const log = await host.log();
      assert.ok(log.some((c) => c.cmd === 'window:set_size' && c.args.width === 640));
    });
  });

  // With a stored role: on first start the role picker covers the whole window, title bar included.
  test('the title-bar buttons ask before toggling maximized', async () => {
    await withPage({ settings: { role: 'agent' } }, async (page, host) => {
      await settle(page);
      const windowCalls = (log) => log.filter((c) => c.cmd.startsWith('window:')).map((c) => c.cmd);
      await page.click('#tb-max');
      await waitForLog(host, (log) => windowCalls(log).length === 2);
      await page.click('#tb-max');
      // Each press answers on its own: minimise once the restore has been asked, so the order is the test's.
      await waitForLog(host, (log) => windowCalls(log).length === 4);
      await page.click('#tb-min');
      const log = await waitForLog(host, (l) => windowCalls(l).length === 5);
      assert.deepEqual(windowCalls(log), [
        'window:is_maximized',
        'window:maximize',
        'window:is_maximized',
        'window:unmaximize',
        'window:minimize',
      ]);
    });
  });

  // A pile of toasts in a small window, over the views and over the first start's role picker: the
  // title-bar buttons stay the topmost thing at their centres and a click on Close reaches the window.
  test('the title-bar buttons stay in reach under a stack of toasts', async () => {
    for (const settings of [{ role: 'agent' }, undefined]) {
      await withPage({ settings, clock: true }, async (page, host) => {
        await page.setViewportSize({ width: 1024, height: 600 });
        await page.waitForFunction(() => state.role === 'agent' || document.querySelector('#role-picker.on'));
        // The toasts stay until the clock moves, however slowly the checks below run.
        await pauseClock(page);
        await page.evaluate(() => {
          for (let i = 0; i < 12; i++) toast('err', 'Failure ' + i, 'connect 10.213.9.1:7745: ' + 'no route '.repeat(20));
        });
        const seen = await page.evaluate(() =>
          ['tb-min', 'tb-max', 'tb-close'].map((id) => {
            const r = document.getElementById(id).getBoundingClientRect();
            const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            return [id, !!top && top.closest('button')?.id === id];
          }),
        );
        assert.deepEqual(seen, [['tb-min', true], ['tb-max', true], ['tb-close', true]], String(settings?.role));
        // The newest toast is the one in full sight, at the bottom.
        const newest = await page.$eval('#toasts .toast:last-child', (t) => {
          const r = t.getBoundingClientRect();
          return [t.querySelector('.t-title').textContent, r.top >= 38 && r.bottom <= innerHeight];
        });
        assert.deepEqual(newest, ['Failure 11', true]);
        const box = await page.locator('#tb-close').boundingBox();
        await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
        await waitForLog(host, (log) => log.some((c) => c.cmd === 'window:close'));
      });
    }
  });

  test('the drag region moves the window only from elements that carry it', async () => {
    await withPage({ settings: { role: 'agent' } }, async (page, host) => {
      await settle(page);
      const windowCalls = async () => (await host.log()).filter((c) => c.cmd.startsWith('window:')).map((c) => c.cmd);
      const box = async (sel) => page.locator(sel).boundingBox();
      const pressAndMove = async (x, y) => {
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.move(x + 30, y + 5);
        await page.mouse.up();
      };

      // A press on the version text does not drag, nor does a click without motion on the bar.
      const ver = await box('#app-ver');
      await pressAndMove(ver.x + 2, ver.y + ver.height / 2);
      const spacer = await box('.tb-spacer');
      await page.mouse.click(spacer.x + spacer.width - 40, spacer.y + spacer.height / 2);
      // The emblem ignores the pointer, so a press on it lands on the logo group and drags.
      const emblem = await box('.tb-logo img');
      await pressAndMove(emblem.x + emblem.width / 2, emblem.y + emblem.height / 2);
      await waitForLog(host, (log) => log.some((c) => c.cmd === 'window:start_dragging'));
      assert.deepEqual(await windowCalls(), ['window:start_dragging']);

      // A double press on an empty part of the bar toggles maximized.
      await page.mouse.dblclick(spacer.x + spacer.width - 40, spacer.y + spacer.height / 2);
      await waitForLog(host, (log) => log.some((c) => c.cmd === 'window:maximize'));
      assert.deepEqual((await windowCalls()).slice(1), ['window:is_maximized', 'window:maximize']);
    });
  });

  test('native events reach the page\'s listeners', async () => {
    await withPage({}, async (page, host) => {
      await page.evaluate(() => {
        window.__events = [];
        window.__BRELQADIN__.event.listen('agent-status', (e) => window.__events.push(e));
      });
      // The stream may open after the listener; keep emitting until one arrives. The predicate stays
      // synchronous so the wait ends on an event, not on the first settled request; the bound only ends a
      // hang on a loaded machine.
      await page.waitForFunction(
        () => {
          if (window.__events.length > 0) return true;
          fetch('/__emit', {
            method: 'POST',
            body: JSON.stringify({ event: 'agent-status', payload: { listening: true } }),
          }).catch(() => null);
          return false;
        },
        null,
        { polling: 250, timeout: 60000 },
      );
      const events = await page.evaluate(() => window.__events);
      assert.deepEqual(events[0], { event: 'agent-status', payload: { listening: true } });
    });
  });

  test('without the bridge every call fails and the markup stays', async () => {
    await withPage({ bridge: false }, async (page, host) => {
      await settle(page);
      const outcome = await page.evaluate(() => invoke('app_version').catch((e) => String(e)));
      assert.match(outcome, /host bridge is not available/);
      assert.equal(await page.textContent('#app-ver'), 'v0.1.0');
      assert.equal(await page.textContent('#role-badge'), 'Console');
      assert.deepEqual(await host.log(), []);
    });
  });
});
