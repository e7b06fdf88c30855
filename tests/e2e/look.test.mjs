// How the page looks and sizes its columns: the wide, narrow and touch layouts, with screenshots
// kept as artefacts (they are for a person to look at; the asserts catch the layout rules).

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';
import { Pair, artefact, browserTest, tempDir, write } from './lib/harness.mjs';
import { L, RR, openListed, row, selectedNames, waitToast } from './lib/page.mjs';

const pair = new Pair();
const { peer, me } = pair;
let dirL, dirP;

before(async () => {
  dirL = tempDir('left');
  dirP = tempDir('peer');
  for (const d of ['사진', 'documents', 'music']) write(path.join(dirL, d, 'x.txt'), 'x');
  write(path.join(dirL, '보고서 2024.pdf'), Buffer.alloc(1536 * 1024));
  write(path.join(dirL, 'notes.txt'), 'hello');
  write(path.join(dirL, 'disk.img'));
  fs.truncateSync(path.join(dirL, 'disk.img'), 1610612736);
  write(path.join(dirL, 'a very long file name that does not fit in the column at all.zip'), Buffer.alloc(3000));
  write(path.join(dirP, 'DCIM', 'IMG_0001.jpg'), Buffer.alloc(2 * 1024 * 1024));
  write(path.join(dirP, '다운로드.apk'), Buffer.alloc(4096));
  await pair.start('look', { start: { left: dirL, rightLocal: dirL, rightRemote: dirP } });
});

after(() => pair.stop());

const started = (ctx) => openListed(ctx, me, { left: dirL, remote: dirP });

const box = (page, sel) => page.locator(sel).boundingBox();
const css = (page, sel, prop) => page.locator(sel).first().evaluate((e, p) => getComputedStyle(e)[p], prop);
const panesClass = (page) => page.evaluate(() => ['split-50', 'focus-L', 'focus-R'].filter((c) => document.querySelector('#panes').classList.contains(c)));

browserTest('wide: dark theme, two equal columns side by side, accent colours', async (t, ctx) => {
  const page = await started(ctx);
  await row(page, L, 'notes.txt').locator('.main-hit').click();
  await row(page, L, 'music').locator('.main-hit').click({ modifiers: ['Control'] });
  await page.click('#btnCtrl');
  await page.screenshot({ path: artefact('wide-1280x800.png') });

  assert.equal(await row(page, L, 'disk.img').locator('.s').textContent(), '1.50 GB');
  assert.equal(await row(page, L, '보고서 2024.pdf').locator('.s').textContent(), '1.5 MB');
  assert.equal(await css(page, 'body', 'backgroundColor'), 'rgb(15, 19, 24)');
  assert.equal(await css(page, 'body', 'color'), 'rgb(230, 237, 245)');
  assert.equal(await css(page, '#colL', 'borderTopColor'), 'rgb(77, 163, 255)');
  assert.equal(await css(page, '#colR', 'borderTopColor'), 'rgb(42, 52, 65)');
  assert.equal(await css(page, '#badgeR', 'backgroundColor'), 'rgb(74, 53, 23)');
  assert.equal(await css(page, '#swap', 'backgroundColor'), 'rgb(255, 180, 84)');
  assert.equal(await css(page, '#fCopy', 'backgroundColor'), 'rgb(29, 78, 216)');
  assert.equal(await css(page, '#fDelete', 'backgroundColor'), 'rgb(127, 29, 29)');
  assert.equal(await css(page, '#btnCtrl', 'backgroundColor'), 'rgb(8, 47, 73)');
  assert.equal(await css(page, `${L} .list .row.sel`, 'backgroundColor'), 'rgb(29, 53, 80)');
  assert.equal(await css(page, '#toast', 'position'), 'fixed');
  assert.notEqual(await css(page, `${L} .list .row .m`, 'display'), 'none');

  const a = await box(page, '#colL');
  const b = await box(page, '#colR');
  assert.ok(Math.abs(a.width - b.width) <= 1, 'the columns are equally wide');
  assert.ok(Math.abs(a.y - b.y) <= 1 && b.x > a.x + a.width, 'the columns stand side by side');
  const foot = await box(page, '#foot');
  assert.ok(foot.y >= a.y + a.height, 'the key bar is below the columns');

  // The wide layout without touch keeps both columns equal in every mode, but a click into the
  // column that the mode does not favour only changes the mode.
  await page.click('#btnCtrl');
  await page.click('#ttlL');
  assert.deepEqual(await panesClass(page), ['focus-L']);
  assert.ok(await page.locator('#colR').evaluate((e) => e.classList.contains('is-collapsed')));
  const c = await box(page, '#colR');
  assert.ok(Math.abs(c.width - b.width) <= 1 && Math.abs(c.height - b.height) <= 1);
  await row(page, RR, '다운로드.apk').locator('.main-hit').click();
  assert.deepEqual(await panesClass(page), ['focus-R']);
  assert.deepEqual(await selectedNames(page, RR), []);
  await page.click('#btnSplitR');
  await waitToast(page, '⇕ 5:5 균등 분할 모드');
  assert.deepEqual(await panesClass(page), ['split-50']);
  await row(page, RR, '다운로드.apk').locator('.main-hit').click();
  assert.deepEqual(await selectedNames(page, RR), ['다운로드.apk']);

  await page.click('#cfgBtn');
  await page.click('#tabDevBtn');
  await page.waitForFunction(() => !document.querySelector('#devAdbState').textContent.includes('확인 중'));
  await page.screenshot({ path: artefact('wide-device-tab-1280x800.png') });
  await page.click('#cfgCloseDev');
  await page.keyboard.press('F7');
  await page.screenshot({ path: artefact('wide-new-folder-1280x800.png') });
});

browserTest('narrow: the columns stack, a click into the shrunken one only enlarges it', { context: { viewport: { width: 800, height: 900 } } }, async (t, ctx) => {
  const page = await started(ctx);
  await page.screenshot({ path: artefact('narrow-800x900.png') });
  const a = await box(page, '#colL');
  const b = await box(page, '#colR');
  assert.ok(b.y >= a.y + a.height && Math.abs(a.x - b.x) <= 1, 'the right column sits below the left one');
  assert.ok(Math.abs(a.height - b.height) <= 2, 'in split mode both share the height');
  assert.equal(await css(page, `${L} .list .row .m`, 'display'), 'none');

  await page.click('#ttlL');
  assert.deepEqual(await panesClass(page), ['focus-L']);
  // The columns animate their size; wait for the end of it.
  const settled = (sel) => page.waitForFunction((s) => document.querySelector(s).getBoundingClientRect().height <= 121, sel);
  await settled('#colR');
  await page.waitForTimeout(300);
  await page.screenshot({ path: artefact('narrow-focus-left-800x900.png') });
  const small = await box(page, '#colR');
  assert.ok(small.height <= 121, `the shrunken column is at most 120 px high (${small.height})`);
  assert.ok((await box(page, '#colL')).height > a.height);
  assert.ok(!(await page.locator(`${RR} .tree`).isVisible()));
  assert.ok(!(await page.locator('#colR .tabs').isVisible()));
  assert.equal(Math.round((await box(page, `${RR} .list [data-ri="1"]`)).height), 30);

  await page.locator('#colR').click({ position: { x: 40, y: small.height - 20 } });
  assert.deepEqual(await panesClass(page), ['focus-R']);
  assert.deepEqual(await selectedNames(page, RR), []);
  await settled('#colL');
  // The left column now shows no bar; the right one's 5:5 button evens them out again.
  assert.ok(!(await page.locator('#btnSplitL').isVisible()));
  await page.click('#btnSplitR');
  await waitToast(page, '⇕ 5:5 균등 분할 모드');
  assert.deepEqual(await panesClass(page), ['split-50']);
});

browserTest('touch: a phone-sized page in touch mode; a tap selects, a 9 px drag does not', {
  context: {
    viewport: { width: 412, height: 860 },
    hasTouch: true,
    isMobile: true,
    deviceScaleFactor: 2,
    userAgent: 'Mozilla/5.0 (Linux; Android 14; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0 Mobile Safari/537.36',
  },
}, async (t, ctx) => {
  const page = await started(ctx);
  assert.ok(await page.evaluate(() => document.body.classList.contains('touch')));
  assert.ok(!(await page.locator('#fTab').isVisible()));
  assert.ok(!(await page.locator('#fCopy .kk').isVisible()));
  await page.screenshot({ path: artefact('touch-412x860.png') });

  // A finger that moves and lifts: the touch events, then the click that the browser makes of a
  // tap. (Chromium itself holds back small moves, so they are sent from inside the page.)
  const touch = (name, dx, dy) =>
    row(page, L, name)
      .locator('.main-hit')
      .evaluate((el, [dx, dy]) => {
        const r = el.getBoundingClientRect();
        const at = (x, y) => new Touch({ identifier: 1, target: el, clientX: x, clientY: y });
        const x = r.left + 30;
        const y = r.top + r.height / 2;
        const send = (type, t, list) =>
          el.dispatchEvent(new TouchEvent(type, { bubbles: true, cancelable: true, touches: list, targetTouches: list, changedTouches: [t] }));
        send('touchstart', at(x, y), [at(x, y)]);
        send('touchmove', at(x + dx, y + dy), [at(x + dx, y + dy)]);
        send('touchend', at(x + dx, y + dy), []);
        el.click();
      }, [dx, dy]);
  for (const [dx, dy, selects] of [
    [9, 0, false],
    [0, -9, false],
    [8, 8, true],
  ]) {
    await touch('notes.txt', dx, dy);
    assert.deepEqual(await selectedNames(page, L), selects ? ['notes.txt'] : [], `a move of ${dx},${dy} px`);
  }
  await row(page, L, '보고서 2024.pdf').locator('.main-hit').tap();
  assert.deepEqual(await selectedNames(page, L), ['보고서 2024.pdf']);
});
