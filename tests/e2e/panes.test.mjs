// Both panes connecting, the folder tree, row selection, the keyboard table and the toast.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';
import { Pair, browserTest, tempDir, write } from './lib/harness.mjs';
import {
  L,
  RL,
  RR,
  activeColumn,
  cursorName,
  names,
  openListed,
  paneFooter,
  row,
  rows,
  selectedNames,
  toast,
  typePath,
  waitListing,
  waitToast,
} from './lib/page.mjs';

const pair = new Pair();
const { peer, me } = pair;
let dirL, dirP, dirX;

const ENTRIES = ['alpha', 'beta', 'a.txt', 'b.txt', 'c.txt', 'd.txt', 'e.txt'];

before(async () => {
  dirL = tempDir('left');
  dirP = tempDir('peer');
  dirX = tempDir('names');
  write(path.join(dirL, 'alpha', 'inner', 'deep.txt'), 'deep');
  write(path.join(dirL, 'alpha', 'in.txt'), 'inside');
  fs.mkdirSync(path.join(dirL, 'beta'));
  // Upper case sorts by its lower-cased name: B.txt between a.txt and c.txt.
  write(path.join(dirL, 'a.txt'), 'aaa');
  write(path.join(dirL, 'b.txt'), 'bbbbb');
  for (const n of ['c.txt', 'd.txt', 'e.txt']) write(path.join(dirL, n), n);
  // A known time for the date column, and one before 1970, which shows no date.
  fs.utimesSync(path.join(dirL, 'a.txt'), 1709615220, 1709615220);
  execFileSync('touch', ['-d', '@-3600', path.join(dirL, 'e.txt')]);
  write(path.join(dirP, 'peer-file.txt'), 'from the peer');
  fs.mkdirSync(path.join(dirP, 'peer-dir'));
  await pair.start('panes', { start: { left: dirL, rightLocal: dirL, rightRemote: dirP } });
});

after(() => pair.stop());

const started = (ctx) => openListed(ctx, me, { left: dirL, remote: dirP });

browserTest('both panes connect: titles, badges, rows and links', async (t, ctx) => {
  const page = await started(ctx);
  assert.equal(await page.textContent('#ttlL'), 'qor-left (linux)');
  assert.equal(await page.textContent('#me'), 'qor-left (linux)');
  assert.equal(await page.textContent('#ttlR'), 'qor-peer (linux)');
  assert.equal(await page.textContent('#badgeR'), '상대쪽');
  assert.deepEqual(await page.evaluate(() => [...document.querySelector('#badgeR').classList].sort()), ['badge', 'peer']);
  assert.ok(await page.locator('#sRr').evaluate((e) => e.classList.contains('show')));
  assert.ok(!(await page.locator('#sRl').evaluate((e) => e.classList.contains('show'))));
  assert.ok(await page.locator('#panes').evaluate((e) => e.classList.contains('split-50')));
  assert.equal(await activeColumn(page), '#colL');
  assert.equal(await page.getAttribute('#fCopy', 'title'), '선택 항목 복사 (내쪽 → 상대쪽)');

  assert.deepEqual(await names(page, L), ['..', ...ENTRIES]);
  assert.deepEqual(await names(page, RR), ['..', 'peer-dir', 'peer-file.txt']);
  assert.equal(await paneFooter(page, L), '7개 항목 · 선택 0개');
  const size = (name) => row(page, L, name).locator('.s').textContent();
  assert.equal(await page.locator(`${L} .list [data-ri="0"] .s`).textContent(), '<상위>');
  assert.equal(await size('alpha'), '<폴더>');
  assert.equal(await size('a.txt'), '3 B');
  assert.equal(await cursorName(page, L), '..');
  const date = (name) => row(page, L, name).locator('.m').textContent();
  assert.equal(
    await date('a.txt'),
    await page.evaluate(() => new Date(1709615220 * 1000).toLocaleString('ko-KR', { dateStyle: 'short', timeStyle: 'short' })),
  );
  assert.equal(await date('e.txt'), '');

  // The remote pane's download link goes to the peer's server with the peer's token.
  const link = row(page, RR, 'peer-file.txt').locator('a');
  const href = await link.getAttribute('href');
  const want = `${peer.url}/api/file?path=${encodeURIComponent(path.join(dirP, 'peer-file.txt'))}&token=${encodeURIComponent(peer.token)}`;
  assert.ok(href === want, 'the remote download link names the peer, the file and the peer token');
  assert.equal(await link.getAttribute('download'), 'peer-file.txt');
  assert.equal(await row(page, RR, 'peer-dir').locator('a').count(), 0);

  // Tab makes the right column active; the copy button's title follows.
  await page.keyboard.press('Tab');
  assert.equal(await activeColumn(page), '#colR');
  assert.equal(await page.getAttribute('#fCopy', 'title'), '선택 항목 복사 (상대쪽 → 내쪽)');

  // The switch button flips the right column between the peer and this device; the right column
  // stays active, now with its local pane.
  await page.click('#swap');
  await waitToast(page, '하단 패널: 내쪽 폴더');
  assert.equal(await activeColumn(page), '#colR');
  await page.keyboard.press('ArrowDown');
  assert.equal(await cursorName(page, RL), 'alpha');
  assert.equal(await cursorName(page, RR), '..');
  assert.ok(await page.locator('#sRl').evaluate((e) => e.classList.contains('show')));
  assert.ok(!(await page.locator('#sRr').evaluate((e) => e.classList.contains('show'))));
  assert.equal(await page.textContent('#badgeR'), '내쪽');
  assert.deepEqual(await page.evaluate(() => [...document.querySelector('#badgeR').classList]), ['badge']);
  assert.equal(await page.textContent('#ttlR'), 'qor-left (linux)');
  assert.equal(await page.getAttribute('#fCopy', 'title'), '선택 항목 복사 (내쪽 → 내쪽)');
  await page.click('#swap');
  await waitToast(page, '하단 패널: 상대 기기(PC)');
  assert.equal(await page.textContent('#ttlR'), 'qor-peer (linux)');
});

browserTest('folder tree: highlight follows the listing, arrows open, close and vanish', async (t, ctx) => {
  const page = await started(ctx);
  const node = (name) => page.locator(`${L} .tree .th`).filter({ has: page.locator('.lb', { hasText: new RegExp(`^${name}$`) }) });
  const highlighted = () => page.locator(`${L} .tree .th.on .lb`).allTextContents();

  await page.waitForFunction((pane) => document.querySelector(`${pane} .tree .th.on`), L);
  assert.deepEqual(await highlighted(), [path.basename(dirL)]);
  // The start folder was revealed from the root down, and its subfolders are listed.
  assert.equal(await page.locator(`${L} .tree .th .lb`).first().textContent(), '/');
  await node('alpha').waitFor();
  await node('beta').waitFor();

  // An arrow click opens a folder without listing it; one without subfolders loses its arrow.
  await node('beta').locator('.ar').click();
  await page.waitForFunction((pane) => {
    const h = [...document.querySelectorAll(`${pane} .tree .th`)].find((e) => e.querySelector('.lb').textContent === 'beta');
    return h.querySelector('.ar').textContent === '';
  }, L);
  assert.equal(await page.inputValue(`${L} .pin`), dirL);

  // A click on a folder row lists it; the highlight moves and the node opens.
  await row(page, L, 'alpha').locator('.main-hit').click();
  await waitListing(page, L, path.join(dirL, 'alpha'));
  await page.waitForFunction((pane) => document.querySelector(`${pane} .tree .th.on .lb`)?.textContent === 'alpha', L);
  assert.deepEqual(await highlighted(), ['alpha']);
  await node('inner').waitFor();
  assert.equal(await node('alpha').locator('.ar').textContent(), '▾');

  // The arrow closes an open node and shows it closed.
  await node('alpha').locator('.ar').click();
  await page.waitForFunction((pane) => {
    const h = [...document.querySelectorAll(`${pane} .tree .th`)].find((e) => e.querySelector('.lb').textContent === 'alpha');
    return h.querySelector('.ar').textContent === '▸';
  }, L);
  assert.ok(!(await node('inner').isVisible()));

  // A click on a node's label lists that folder.
  await node('beta').locator('.lb').click();
  await waitListing(page, L, path.join(dirL, 'beta'));
  assert.deepEqual(await highlighted(), ['beta']);
  assert.match(await page.locator(`${L} .list`).innerText(), /\(비어 있음\)/);
  assert.equal(await paneFooter(page, L), '0개 항목 · 선택 0개');

  // A folder that went away: its arrow and its row report the server's answer and change nothing.
  const gone = path.join(dirL, 'gone');
  fs.mkdirSync(gone);
  t.after(() => fs.rmSync(gone, { recursive: true, force: true }));
  await page.keyboard.press('Backspace');
  await waitListing(page, L, dirL);
  await row(page, L, 'gone').waitFor();
  fs.rmdirSync(gone);
  await row(page, L, 'gone').locator('.main-hit').click();
  await page.waitForFunction(() => document.querySelector('#toast').textContent.startsWith('오류: 404 '));
  assert.ok((await toast(page)).cls.includes('err'));
  assert.equal(await page.inputValue(`${L} .pin`), dirL);
  assert.ok(await row(page, L, 'gone').isVisible());
});

browserTest('selection by click, Ctrl-click, Shift-click, checkbox and the latch buttons', async (t, ctx) => {
  const page = await started(ctx);
  const click = (name, modifiers = []) => row(page, L, name).locator('.main-hit').click({ modifiers });

  // A Shift click before any anchor selects that row alone and anchors there.
  await click('c.txt', ['Shift']);
  assert.deepEqual(await selectedNames(page, L), ['c.txt']);
  await click('e.txt', ['Shift']);
  assert.deepEqual(await selectedNames(page, L), ['c.txt', 'd.txt', 'e.txt']);

  await click('a.txt');
  assert.deepEqual(await selectedNames(page, L), ['a.txt']);
  assert.equal(await paneFooter(page, L), '7개 항목 · 선택 1개 (3 B)');
  assert.equal(await cursorName(page, L), 'a.txt');
  await click('b.txt', ['Control']);
  assert.equal(await paneFooter(page, L), '7개 항목 · 선택 2개 (8 B)');
  await click('a.txt', ['Control']);
  assert.deepEqual(await selectedNames(page, L), ['b.txt']);

  // A folder clicked with Ctrl, or by its checkbox, is toggled and not opened.
  await click('alpha', ['Control']);
  await row(page, L, 'beta').locator('.chk').click();
  assert.deepEqual(await selectedNames(page, L), ['alpha', 'beta', 'b.txt']);
  assert.equal(await page.inputValue(`${L} .pin`), dirL);
  assert.equal((await rows(page, L)).find((r) => r.name === 'beta').chk, '✓');
  assert.equal(await paneFooter(page, L), '7개 항목 · 선택 3개 (5 B)');

  // The Ctrl latch makes plain clicks toggle.
  await page.click('#btnCtrl');
  await waitToast(page, '● Ctrl 활성화: 개별 다중 선택', 'ok');
  assert.ok(await page.locator('#btnCtrl').evaluate((e) => e.classList.contains('ctrl-active')));
  await click('e.txt');
  await click('alpha');
  assert.deepEqual(await selectedNames(page, L), ['beta', 'b.txt', 'e.txt']);
  assert.equal(await page.inputValue(`${L} .pin`), dirL);

  // The Shift latch turns the Ctrl latch off and extends from the anchor (alpha), keeping the rest.
  await page.click('#btnShift');
  await waitToast(page, '● Shift 활성화: 연속 범위 선택', 'ok');
  assert.deepEqual(
    await page.evaluate(() => [
      document.querySelector('#btnCtrl').classList.contains('ctrl-active'),
      document.querySelector('#btnShift').classList.contains('shift-active'),
    ]),
    [false, true],
  );
  await click('a.txt');
  assert.deepEqual(await selectedNames(page, L), ['alpha', 'beta', 'a.txt', 'b.txt', 'e.txt']);

  await page.click('#btnShift');
  await waitToast(page, '○ Shift 해제');
  assert.equal((await toast(page)).cls, 'show');
  assert.ok(!(await page.locator('#btnShift').evaluate((e) => e.classList.contains('shift-active'))));
  await page.click('#btnCtrl');
  await page.click('#btnCtrl');
  await waitToast(page, '○ Ctrl 해제');
  assert.ok(!(await page.locator('#btnCtrl').evaluate((e) => e.classList.contains('ctrl-active'))));
  await click('d.txt');
  assert.deepEqual(await selectedNames(page, L), ['d.txt']);

  // A plain click on a folder opens it, and the new listing has no selection.
  await click('alpha');
  await waitListing(page, L, path.join(dirL, 'alpha'));
  assert.deepEqual(await selectedNames(page, L), []);
  // The ".." row goes up.
  await page.locator(`${L} .list [data-ri="0"]`).click();
  await waitListing(page, L, dirL);
});

browserTest('keyboard: arrows, Enter, Backspace, Space/Insert, Tab, Ctrl+a, F2 and the path field', async (t, ctx) => {
  const page = await started(ctx);
  const key = (k) => page.keyboard.press(k);

  await key('ArrowDown');
  await key('ArrowDown');
  assert.equal(await cursorName(page, L), 'beta');
  await key('ArrowUp');
  assert.equal(await cursorName(page, L), 'alpha');
  await key('Enter');
  await waitListing(page, L, path.join(dirL, 'alpha'));
  assert.equal(await cursorName(page, L), '..');
  await key('Backspace');
  await waitListing(page, L, dirL);

  // Up from the start folder to /, then the roots view, where Backspace stays.
  const chain = [];
  for (let d = dirL; d !== '/'; ) chain.push((d = path.dirname(d)));
  for (const dir of [...chain, '']) {
    await page.keyboard.press('Backspace');
    await waitListing(page, L, dir);
  }
  assert.deepEqual(await names(page, L), ['/']);
  await page.keyboard.press('Backspace');
  await page.waitForTimeout(200);
  assert.equal(await page.inputValue(`${L} .pin`), '');
  // At the roots view row 0 is the first root: Enter opens it.
  await key('Enter');
  await waitListing(page, L, '/');
  await typePath(page, L, dirL);
  await page.locator(`${L} .pin`).blur();

  // Enter on a file does nothing; Space and Insert toggle and step down.
  for (let i = 0; i < 3; i++) await key('ArrowDown');
  await key('Enter');
  assert.equal(await page.inputValue(`${L} .pin`), dirL);
  await key(' ');
  await key('Insert');
  assert.deepEqual(await selectedNames(page, L), ['a.txt', 'b.txt']);
  assert.equal(await cursorName(page, L), 'c.txt');
  await key('ArrowUp');
  await key('Insert');
  assert.deepEqual(await selectedNames(page, L), ['a.txt']);
  // The cursor stops at both ends.
  for (let i = 0; i < 12; i++) await key('ArrowDown');
  assert.equal(await cursorName(page, L), 'e.txt');
  for (let i = 0; i < 12; i++) await key('ArrowUp');
  assert.equal(await cursorName(page, L), '..');
  await key(' ');
  assert.deepEqual(await selectedNames(page, L), ['a.txt']);

  await key('Control+a');
  assert.deepEqual(await selectedNames(page, L), ENTRIES);
  assert.match(await paneFooter(page, L), /^7개 항목 · 선택 7개 \(/);

  // F2 lists both columns again (the selection goes) and says so.
  write(path.join(dirL, 'fresh.txt'), 'x');
  write(path.join(dirP, 'fresh-peer.txt'), 'y');
  t.after(() => {
    fs.rmSync(path.join(dirL, 'fresh.txt'), { force: true });
    fs.rmSync(path.join(dirP, 'fresh-peer.txt'), { force: true });
  });
  await key('F2');
  await waitToast(page, '새로고침 완료', 'ok');
  await row(page, L, 'fresh.txt').waitFor();
  await row(page, RR, 'fresh-peer.txt').waitFor();
  assert.deepEqual(await selectedNames(page, L), []);

  // Ctrl with the key value "A" (Shift held) selects nothing.
  await key('Control+Shift+A');
  assert.deepEqual(await selectedNames(page, L), []);

  // Tab moves the keys to the right column and back.
  await key('Tab');
  assert.equal(await activeColumn(page), '#colR');
  await key('ArrowDown');
  assert.equal(await cursorName(page, RR), 'peer-dir');
  assert.equal(await cursorName(page, L), '..');
  await key('Control+a');
  assert.deepEqual(await selectedNames(page, RR), ['peer-dir', 'fresh-peer.txt', 'peer-file.txt']);
  assert.deepEqual(await selectedNames(page, L), []);
  await key('Tab');
  assert.equal(await activeColumn(page), '#colL');

  // Keys typed into the path field stay there; Enter lists the trimmed text.
  const pin = page.locator(`${L} .pin`);
  await typePath(page, L, `  ${path.join(dirL, 'alpha')}  `);
  await pin.press('Backspace');
  await pin.press('ArrowDown');
  await page.waitForTimeout(200);
  assert.deepEqual(await names(page, L), ['..', 'inner', 'in.txt']);
  assert.equal(await cursorName(page, L), '..');
});

browserTest('the bottom bar buttons do what their keys do; handled keys lose their default', async (t, ctx) => {
  const page = await started(ctx);
  let loads = 0;
  page.on('load', () => loads++);
  for (const [button, key] of [
    ['#fCopy', 'F5'],
    ['#fDelete', 'F8'],
  ]) {
    const want = button === '#fCopy' ? '복사할 항목을 먼저 선택하세요' : '삭제할 항목을 먼저 선택하세요';
    await page.click(button);
    await waitToast(page, want, 'err');
    await page.evaluate(() => (document.querySelector('#toast').textContent = ''));
    await page.keyboard.press(key);
    await waitToast(page, want, 'err');
  }
  await page.click('#fRefresh');
  await waitToast(page, '새로고침 완료', 'ok');
  await page.click('#fTab');
  assert.equal(await activeColumn(page), '#colR');
  await page.click('#fTab');
  assert.equal(await activeColumn(page), '#colL');
  await page.click('#fMkdir');
  assert.ok(await page.evaluate(() => document.querySelector('#mkdirDlg').open));
  assert.equal(await page.textContent('#mkdirCurPath'), dirL);
  await page.click('#mkdirCloseBtn');

  // F5 did not reload the page, Tab did not move the focus, Space did not scroll.
  await page.evaluate(() => (window.e2eFocused = document.activeElement));
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement === window.e2eFocused), true);
  await page.keyboard.press('Tab');
  await page.keyboard.press(' ');
  assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0);
  assert.equal(loads, 0);
});

browserTest('a toast shows for 2,300 ms after the latest message', { clock: true }, async (t, ctx) => {
  const page = await started(ctx);
  await page.click('#btnCtrl');
  assert.deepEqual(await toast(page), { text: '● Ctrl 활성화: 개별 다중 선택', cls: 'ok show' });
  await page.clock.runFor(2000);
  await page.click('#btnCtrl');
  assert.deepEqual(await toast(page), { text: '○ Ctrl 해제', cls: 'show' });
  // The first message's hide is cancelled ...
  await page.clock.runFor(400);
  assert.equal((await toast(page)).cls, 'show');
  // ... and the second one's runs its own 2,300 ms.
  await page.clock.runFor(1800);
  assert.equal((await toast(page)).cls, 'show');
  await page.clock.runFor(200);
  assert.equal((await toast(page)).cls, '');
});

browserTest('names that need escaping show as text and run nothing', async (t, ctx) => {
  const file = '<img src=x onerror=alert(1)>';
  const folder = '"&<i>q<i>';
  write(path.join(dirX, file), 'boom');
  fs.mkdirSync(path.join(dirX, folder));
  write(path.join(dirX, folder, `'<svg onload=alert(2)>`), '');
  const page = await started(ctx);
  const dialogs = [];
  page.on('dialog', (d) => {
    dialogs.push(d.message());
    d.dismiss();
  });
  await typePath(page, L, dirX);
  assert.deepEqual(await names(page, L), ['..', folder, file]);
  assert.equal(await row(page, L, file).locator('a').getAttribute('download'), file);
  await row(page, L, folder).locator('.main-hit').click();
  await waitListing(page, L, path.join(dirX, folder));
  assert.deepEqual(await names(page, L), ['..', `'<svg onload=alert(2)>`]);
  await page.waitForFunction((pane) => document.querySelector(`${pane} .tree .th.on .lb`)?.textContent, L);
  assert.equal(await page.locator(`${L} .tree .th.on .lb`).textContent(), folder);
  await page.waitForTimeout(300);
  assert.equal(await page.locator('#sL img, #sL svg, #sL .n *, #sL .lb *').count(), 0);
  assert.deepEqual(dialogs, []);
});
