// What the tests read from and do to the page, in the page's own terms: panes, rows, toasts.

import assert from 'node:assert/strict';

export const L = '#sL';
export const RL = '#sRl';
export const RR = '#sRr';

const reEscape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Opens the page as the desktop window does: with the token in the query.
// `prepare` runs on the new page before it loads.
export async function openPage(ctx, server, { token = server.token, suffix = '', prepare } = {}) {
  const page = await ctx.newPage();
  if (prepare) await prepare(page);
  const q = token === null ? '' : `?token=${encodeURIComponent(token)}`;
  await page.goto(`${server.url}/${q}${suffix}`);
  return page;
}

// Start-up has run through: the left pane knows its device.
export async function waitStarted(page) {
  await page.waitForFunction(() => {
    const me = document.querySelector('#me');
    return me && me.textContent.trim() !== '';
  });
}

// The page opened on `server` once start-up has run through and the left pane shows `left`, the
// remote one `remote`.
export async function openListed(ctx, server, { left, remote, prepare } = {}) {
  const page = await openPage(ctx, server, { prepare });
  await waitStarted(page);
  await waitListing(page, L, left);
  await waitListing(page, RR, remote);
  return page;
}

// The pane shows `dir` (the path field and the rows agree).
export async function waitListing(page, pane, dir) {
  await page.waitForFunction(
    ([pane, dir]) => {
      const el = document.querySelector(pane);
      const pin = el && el.querySelector('.pin');
      if (!pin || pin.value !== dir) return false;
      const list = el.querySelector('.list');
      return dir === '' ? list.querySelector('[data-ri]') !== null : list.querySelector('[data-ri="0"]') !== null;
    },
    [pane, dir],
  );
}

// Runs `action` and waits until each of `panes` has drawn its rows anew (the old rows are marked
// first): for a refresh of the folder already shown.
export async function relisted(page, panes, action) {
  await page.evaluate((ps) => {
    for (const p of ps) for (const r of document.querySelectorAll(`${p} .list [data-ri]`)) r.setAttribute('data-e2e-old', '');
  }, panes);
  await action();
  await page.waitForFunction(
    (ps) => ps.every((p) => !document.querySelector(`${p} .list [data-e2e-old]`) && document.querySelector(`${p} .list [data-ri]`)),
    panes,
  );
}

// Types `text` into the pane's path field and presses Enter; waits for the new listing of `dir`
// (the old rows are marked first, since the field shows the typed text at once).
export async function typePath(page, pane, text, dir = text.trim()) {
  await page.evaluate((p) => {
    for (const r of document.querySelectorAll(`${p} .list [data-ri]`)) r.setAttribute('data-e2e-old', '');
  }, pane);
  const pin = page.locator(`${pane} .pin`);
  await pin.fill(text);
  await pin.press('Enter');
  await page.waitForFunction((p) => !document.querySelector(`${p} .list [data-e2e-old]`), pane);
  await waitListing(page, pane, dir);
}

export async function rows(page, pane) {
  return page.evaluate((pane) => {
    return [...document.querySelectorAll(`${pane} .list [data-ri]`)].map((r) => ({
      ri: Number(r.dataset.ri),
      name: (r.querySelector('.n') || {}).textContent,
      sel: r.classList.contains('sel'),
      cur: r.classList.contains('cur'),
      dir: r.classList.contains('is-dir'),
      chk: (r.querySelector('.chk') || {}).textContent || '',
    }));
  }, pane);
}

export async function names(page, pane) {
  return (await rows(page, pane)).map((r) => r.name);
}

export async function selectedNames(page, pane) {
  return (await rows(page, pane)).filter((r) => r.sel).map((r) => r.name);
}

export async function cursorName(page, pane) {
  const r = (await rows(page, pane)).find((x) => x.cur);
  return r && r.name;
}

export function row(page, pane, name) {
  return page
    .locator(`${pane} .list [data-ri]`)
    .filter({ has: page.locator('.n', { hasText: new RegExp(`^${reEscape(name)}$`) }) });
}

export async function paneFooter(page, pane) {
  return (await page.locator(`${pane} .foot`).textContent()).trim();
}

export async function listText(page, pane) {
  return (await page.locator(`${pane} .list`).innerText()).trim();
}

export async function toast(page) {
  return page.evaluate(() => {
    const t = document.querySelector('#toast');
    return { text: t.textContent, cls: [...t.classList].sort().join(' ') };
  });
}

// Waits until the toast shows `text` (and, when given, carries class `cls` besides `show`).
export async function waitToast(page, text, cls, timeout = 10000) {
  try {
    await page.waitForFunction(
      ([text, cls]) => {
        const t = document.querySelector('#toast');
        if (!t.classList.contains('show') || t.textContent !== text) return false;
        return !cls || t.classList.contains(cls);
      },
      [text, cls],
      { timeout },
    );
  } catch (e) {
    const seen = await toast(page);
    assert.fail(`toast: expected ${JSON.stringify(text)} ${cls || ''}, saw ${JSON.stringify(seen)}`);
  }
}

export async function activeColumn(page) {
  return page.evaluate(() =>
    ['#colL', '#colR'].filter((c) => document.querySelector(c).classList.contains('act')).join(','),
  );
}

// True when the element, or something inside it, carries `cls` (a styled span or the element).
export async function styled(page, selector, cls) {
  return page.evaluate(
    ([selector, cls]) => {
      const el = document.querySelector(selector);
      return el.classList.contains(cls) || el.querySelector('.' + cls) !== null;
    },
    [selector, cls],
  );
}

// Records the requests the page makes whose URL matches `re`; `done` turns true when the request
// has finished or failed.
export function recordRequests(page, re) {
  const seen = [];
  const byRequest = new Map();
  page.on('request', (r) => {
    if (!re.test(r.url())) return;
    const rec = { method: r.method(), url: r.url(), body: r.postData(), headers: r.headers(), done: false };
    byRequest.set(r, rec);
    seen.push(rec);
  });
  const finish = (r) => {
    const rec = byRequest.get(r);
    if (rec) rec.done = true;
  };
  page.on('requestfinished', finish);
  page.on('requestfailed', finish);
  return seen;
}

// Starts keeping every text given to the toast, in order (each write is caught, also two in one
// task); `toastsSeen` reads and clears them.
export async function recordToasts(page) {
  await page.evaluate(() => {
    const t = document.querySelector('#toast');
    window.e2eToasts = [];
    for (const [proto, prop] of [
      [Node.prototype, 'textContent'],
      [HTMLElement.prototype, 'innerText'],
    ]) {
      const native = Object.getOwnPropertyDescriptor(proto, prop);
      Object.defineProperty(t, prop, {
        configurable: true,
        get() {
          return native.get.call(this);
        },
        set(v) {
          window.e2eToasts.push(String(v));
          native.set.call(this, v);
        },
      });
    }
  });
}

export async function toastsSeen(page) {
  return page.evaluate(() => window.e2eToasts.splice(0));
}
