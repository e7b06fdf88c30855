// A folder of 100,000 entries opens, scrolls to its end and is walked by the cursor keys.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';
import { Server, browserTest, setupBrowser, teardownBrowser, tempDir } from './lib/harness.mjs';
import { L, cursorName, openPage, paneFooter, row, waitListing, waitStarted } from './lib/page.mjs';

const COUNT = 100000;
const me = new Server({ name: 'qor-left' });
let big;

before(async () => {
  big = tempDir('big');
  for (let i = 0; i < COUNT; i++) fs.closeSync(fs.openSync(path.join(big, `f${String(i).padStart(6, '0')}`), 'w'));
  me.writeSettings({ start: { left: big } });
  await me.start();
  await setupBrowser('large');
});

after(async () => {
  await teardownBrowser();
  await me.stop();
});

// The cursor row is drawn and lies inside the list's visible box.
async function cursorInView(page) {
  return page.evaluate((pane) => {
    const list = document.querySelector(`${pane} .list`);
    const cur = list.querySelector('.cur');
    if (!cur) return false;
    const a = list.getBoundingClientRect();
    const b = cur.getBoundingClientRect();
    return b.top >= a.top - 1 && b.bottom <= a.bottom + 1;
  }, L);
}

browserTest('a folder of 100,000 entries lists, scrolls to the last entry and keeps the cursor in view', { timeout: 300000 }, async (t, ctx) => {
  const page = await openPage(ctx, me);
  await waitStarted(page);
  await waitListing(page, L, big);
  assert.equal(await paneFooter(page, L), `${COUNT}개 항목 · 선택 0개`);

  for (let i = 0; i < 40; i++) await page.keyboard.press('ArrowDown');
  assert.equal(await cursorName(page, L), 'f000039');
  assert.ok(await cursorInView(page));

  // Scrolled to the end, the last entry is drawn and can be clicked.
  await page.locator(`${L} .list`).evaluate((e) => {
    e.scrollTop = e.scrollHeight;
  });
  const last = row(page, L, `f${String(COUNT - 1).padStart(6, '0')}`);
  await last.waitFor();
  await last.locator('.main-hit').click();
  assert.equal(await cursorName(page, L), 'f099999');
  assert.equal(await last.getAttribute('data-ri'), String(COUNT));
  await page.keyboard.press('ArrowDown');
  assert.equal(await cursorName(page, L), 'f099999');
  for (let i = 0; i < 30; i++) await page.keyboard.press('ArrowUp');
  assert.equal(await cursorName(page, L), 'f099969');
  assert.ok(await cursorInView(page));

  await page.keyboard.press('Control+a');
  assert.equal(await paneFooter(page, L), `${COUNT}개 항목 · 선택 ${COUNT}개 (0 B)`);
});
