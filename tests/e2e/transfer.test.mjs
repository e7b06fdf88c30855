// Copy (local copy, push, pull), delete, upload and new folder, checked on both disks.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';
import { Pair, browserTest, eventually, exists, read, tempDir, write } from './lib/harness.mjs';
import {
  L,
  RL,
  RR,
  cursorName,
  names,
  openListed,
  recordRequests,
  recordToasts,
  relisted,
  row,
  rows,
  selectedNames,
  toast,
  toastsSeen,
  waitListing,
  waitToast,
} from './lib/page.mjs';

const pair = new Pair();
const { peer, me } = pair;
let dirL, dirRl, dirP;
// Stored with a trailing "/": the page must pass it on as stored.
let peerUrl;

before(async () => {
  dirL = tempDir('left');
  dirRl = tempDir('right-local');
  dirP = tempDir('peer');
  await pair.start('transfer', {
    start: { left: dirL, rightLocal: dirRl, rightRemote: dirP },
    storedUrl: (url) => `${url}/`,
  });
  peerUrl = pair.record.url;
});

after(() => pair.stop());

function reset(dir, files) {
  for (const e of fs.readdirSync(dir)) fs.rmSync(path.join(dir, e), { recursive: true, force: true });
  for (const [name, content] of Object.entries(files)) {
    if (content === null) fs.mkdirSync(path.join(dir, name), { recursive: true });
    else write(path.join(dir, name), content);
  }
}

const started = (ctx, prepare) => openListed(ctx, me, { left: dirL, remote: dirP, prepare });

const click = (page, pane, name, modifiers = []) => row(page, pane, name).locator('.main-hit').click({ modifiers });

browserTest('F5 between the two local panes copies on the page\'s own server', async (t, ctx) => {
  reset(dirL, { 'alpha/in.txt': 'inside', 'alpha/sub/deep.txt': 'deep', 'a.txt': 'aaa', 'b.txt': 'b' });
  reset(dirRl, {});
  const page = await started(ctx);
  const copies = recordRequests(page, /\/api\/(copy|push|pull)/);
  await page.click('#swap');
  await waitListing(page, RL, dirRl);

  await click(page, L, 'alpha', ['Control']);
  await click(page, L, 'a.txt', ['Control']);
  await recordToasts(page);
  await page.keyboard.press('F5');
  await waitToast(page, '복사 완료: a.txt (1개, 3 B)', 'ok');
  assert.deepEqual(await toastsSeen(page), [
    '복사 중: alpha …',
    '복사 완료: alpha (2개, 10 B)',
    '복사 중: a.txt …',
    '복사 완료: a.txt (1개, 3 B)',
  ]);
  await waitListing(page, RL, dirRl);
  await row(page, RL, 'a.txt').waitFor();

  assert.equal(read(path.join(dirRl, 'a.txt')), 'aaa');
  assert.equal(read(path.join(dirRl, 'alpha', 'in.txt')), 'inside');
  assert.equal(read(path.join(dirRl, 'alpha', 'sub', 'deep.txt')), 'deep');
  assert.deepEqual(await names(page, RL), ['..', 'alpha', 'a.txt']);
  assert.deepEqual(await selectedNames(page, L), []);
  assert.deepEqual(
    copies.map((r) => [r.method, r.url, r.headers['content-type'], JSON.parse(r.body)]),
    [
      ['POST', `${me.url}/api/copy`, 'application/json', { src: path.join(dirL, 'alpha'), dst_dir: dirRl }],
      ['POST', `${me.url}/api/copy`, 'application/json', { src: path.join(dirL, 'a.txt'), dst_dir: dirRl }],
    ],
  );

  // With nothing selected F5 copies the entry under the cursor; on the ".." row there is none.
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await cursorName(page, L), 'b.txt');
  await page.keyboard.press('F5');
  await waitToast(page, '복사 완료: b.txt (1개, 1 B)', 'ok');
  assert.equal(read(path.join(dirRl, 'b.txt')), 'b');
  copies.length = 0;
  await relisted(page, [L, RL], () => page.keyboard.press('F2'));
  await waitToast(page, '새로고침 완료', 'ok');
  assert.equal(await cursorName(page, L), '..');
  await page.keyboard.press('F5');
  await waitToast(page, '복사할 항목을 먼저 선택하세요', 'err');

  // A destination at its roots view is refused.
  await page.locator(`${RL} .bar [data-a="roots"]`).click();
  await waitListing(page, RL, '');
  await page.click(`${L} .list [data-ri="1"] .main-hit`, { modifiers: ['Control'] });
  await page.keyboard.press('F5');
  await waitToast(page, '반대 패널에서 저장할 대상 폴더 안으로 먼저 들어가세요', 'err');
  assert.equal(copies.length, 0);
});

browserTest('a copy whose destination fails to reload leaves no check marks in the source', async (t, ctx) => {
  reset(dirL, { 'a.txt': 'aaa', 'b.txt': 'b' });
  reset(dirRl, {});
  const page = await started(ctx);
  await page.click('#swap');
  await waitListing(page, RL, dirRl);
  await click(page, L, 'a.txt', ['Control']);
  await click(page, L, 'b.txt', ['Control']);
  // The copies go through; the destination's listing afterwards fails.
  const reload = (url) => url.pathname === '/api/list' && url.searchParams.get('path') === dirRl;
  await page.route(reload, (route) => route.fulfill({ status: 500, body: '목록 실패' }));
  await page.keyboard.press('F5');
  await waitToast(page, '오류: 500 목록 실패', 'err');
  assert.equal(read(path.join(dirRl, 'b.txt')), 'b');
  const left = await rows(page, L);
  assert.deepEqual(left.filter((r) => r.sel || r.chk).map((r) => r.name), []);
  await page.unroute(reload);
});

browserTest('F5 pushes to and pulls from the peer, files on both disks', async (t, ctx) => {
  reset(dirL, { 'tree/one.txt': '1', 'tree/nested/two.txt': '22', 'push.txt': 'pushed bytes' });
  reset(dirP, { 'remote/three.txt': '333', 'pull.txt': 'pulled bytes', 'stay.txt': 's' });
  const page = await started(ctx);
  const copies = recordRequests(page, /\/api\/(copy|push|pull)/);

  await click(page, L, 'tree', ['Control']);
  await click(page, L, 'push.txt', ['Control']);
  await page.keyboard.press('F5');
  await waitToast(page, '복사 완료: push.txt (1개, 12 B)', 'ok');
  await row(page, RR, 'push.txt').waitFor();
  assert.equal(read(path.join(dirP, 'push.txt')), 'pushed bytes');
  assert.equal(read(path.join(dirP, 'tree', 'one.txt')), '1');
  assert.equal(read(path.join(dirP, 'tree', 'nested', 'two.txt')), '22');
  assert.deepEqual(await names(page, RR), ['..', 'remote', 'tree', 'pull.txt', 'push.txt', 'stay.txt']);
  assert.deepEqual(await selectedNames(page, L), []);

  const pushes = copies.map((r) => ({ url: r.url, ...JSON.parse(r.body) }));
  assert.ok(pushes.every((b) => b.token === peer.token), 'each push carries the peer token');
  assert.deepEqual(
    pushes.map(({ token, ...rest }) => rest),
    [
      { url: `${me.url}/api/push`, peer: peerUrl, local_path: path.join(dirL, 'tree'), remote_dir: dirP },
      { url: `${me.url}/api/push`, peer: peerUrl, local_path: path.join(dirL, 'push.txt'), remote_dir: dirP },
    ],
  );

  // From the right column back to the left: a pull, run by the page's own server.
  copies.length = 0;
  await page.keyboard.press('Tab');
  await click(page, RR, 'remote', ['Control']);
  await click(page, RR, 'pull.txt', ['Control']);
  await page.keyboard.press('F5');
  await waitToast(page, '복사 완료: pull.txt (1개, 12 B)', 'ok');
  await row(page, L, 'pull.txt').waitFor();
  assert.equal(read(path.join(dirL, 'pull.txt')), 'pulled bytes');
  assert.equal(read(path.join(dirL, 'remote', 'three.txt')), '333');
  assert.ok(!exists(path.join(dirL, 'stay.txt')));
  assert.deepEqual(await selectedNames(page, RR), []);
  const pulls = copies.map((r) => ({ url: r.url, ...JSON.parse(r.body) }));
  assert.ok(pulls.every((b) => b.token === peer.token), 'each pull carries the peer token');
  assert.deepEqual(
    pulls.map(({ token, ...rest }) => rest),
    [
      { url: `${me.url}/api/pull`, peer: peerUrl, remote_path: path.join(dirP, 'remote'), is_dir: true, local_dir: dirL },
      { url: `${me.url}/api/pull`, peer: peerUrl, remote_path: path.join(dirP, 'pull.txt'), is_dir: false, local_dir: dirL },
    ],
  );

  // A failing item stops the copy with the server's status and text; the selection stays.
  copies.length = 0;
  await click(page, RR, 'stay.txt', ['Control']);
  fs.rmSync(path.join(dirP, 'stay.txt'));
  await page.keyboard.press('F5');
  await page.waitForFunction(() => document.querySelector('#toast').textContent.startsWith('오류: 502 '));
  assert.ok((await toast(page)).cls.includes('err'));
  assert.deepEqual(await selectedNames(page, RR), ['stay.txt']);
});

browserTest('F8 and Delete ask with the exact text and delete on the pane\'s own server', async (t, ctx) => {
  reset(dirL, { 'f1.txt': '1', 'f2.txt': '2', 'f3.txt': '3', 'f4.txt': '4', 'f5.txt': '5', 'sub/x.txt': 'x' });
  reset(dirP, { 'gone.txt': 'g', 'kept.txt': 'k' });
  const page = await started(ctx);
  const asked = [];
  let answer = false;
  page.on('dialog', async (d) => {
    asked.push([d.type(), d.message()]);
    if (answer) await d.accept();
    else await d.dismiss();
  });

  await click(page, L, 'f1.txt');
  await click(page, L, 'f5.txt', ['Shift']);
  await page.keyboard.press('F8');
  await eventually(() => asked.length === 1, { what: 'the confirmation' });
  assert.deepEqual(asked[0], ['confirm', '선택한 5개 항목을 정말 삭제하시겠습니까?\n(f1.txt, f2.txt, f3.txt 외 2개)']);
  await page.waitForTimeout(300);
  assert.ok(['f1.txt', 'f2.txt', 'f3.txt', 'f4.txt', 'f5.txt'].every((n) => exists(path.join(dirL, n))));
  assert.equal((await selectedNames(page, L)).length, 5);

  answer = true;
  await click(page, L, 'sub');
  await waitListing(page, L, path.join(dirL, 'sub'));
  await page.keyboard.press('Backspace');
  await waitListing(page, L, dirL);
  await click(page, L, 'sub', ['Control']);
  await click(page, L, 'f2.txt', ['Control']);
  await recordToasts(page);
  await page.keyboard.press('Delete');
  await waitToast(page, '삭제 완료 (2개 항목)', 'ok');
  assert.deepEqual(await toastsSeen(page), ['삭제 중: sub …', '삭제 중: f2.txt …', '삭제 완료 (2개 항목)']);
  assert.deepEqual(asked[1], ['confirm', '선택한 2개 항목을 정말 삭제하시겠습니까?\n(sub, f2.txt)']);
  await eventually(async () => !(await names(page, L)).includes('f2.txt'), { what: 'the refreshed listing' });
  assert.ok(!exists(path.join(dirL, 'sub')) && !exists(path.join(dirL, 'f2.txt')));
  assert.deepEqual(await names(page, L), ['..', 'f1.txt', 'f3.txt', 'f4.txt', 'f5.txt']);

  // Nothing selected: the entry under the cursor; on the ".." row nothing at all.
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('F8');
  await waitToast(page, '삭제 완료 (1개 항목)', 'ok');
  assert.equal(asked[2][1], '선택한 1개 항목을 정말 삭제하시겠습니까?\n(f3.txt)');
  assert.ok(!exists(path.join(dirL, 'f3.txt')));
  await eventually(async () => (await cursorName(page, L)) === '..', { what: 'the cursor back on ".."' });
  await page.keyboard.press('F8');
  await waitToast(page, '삭제할 항목을 먼저 선택하세요', 'err');
  assert.equal(asked.length, 3);

  // The remote pane deletes on the peer's server, and keeps doing so for the rest of the command
  // when the active pane changes meanwhile (each DELETE is held back a little to make room).
  const deletes = recordRequests(page, /\/api\/file\?/);
  await page.route('**/api/file?**', async (route) => {
    if (route.request().method() === 'DELETE') await new Promise((r) => setTimeout(r, 300));
    await route.continue();
  });
  await page.keyboard.press('Tab');
  await click(page, RR, 'gone.txt', ['Control']);
  await click(page, RR, 'kept.txt', ['Control']);
  await page.keyboard.press('F8');
  await eventually(() => deletes.length > 0, { what: 'the first DELETE' });
  await page.keyboard.press('Tab');
  await waitToast(page, '삭제 완료 (2개 항목)', 'ok');
  assert.ok(!exists(path.join(dirP, 'gone.txt')));
  assert.ok(!exists(path.join(dirP, 'kept.txt')));
  assert.ok(exists(path.join(dirL, 'f1.txt')));
  assert.deepEqual(
    deletes.map((r) => [r.method, r.url]),
    [
      ['DELETE', `${peer.url}/api/file?path=${encodeURIComponent(path.join(dirP, 'gone.txt'))}`],
      ['DELETE', `${peer.url}/api/file?path=${encodeURIComponent(path.join(dirP, 'kept.txt'))}`],
    ],
  );
  assert.ok(deletes.every((r) => r.headers.authorization === `Bearer ${peer.token}`), 'the DELETEs carry the peer token');
});

browserTest('F9 uploads the chosen files; a cancelled picker does nothing', async (t, ctx) => {
  reset(dirL, {});
  reset(dirP, {});
  // File choosers are caught from the start: the first one would otherwise come before the
  // browser is told to hand them to the test.
  const page = await started(ctx, (p) => p.on('filechooser', () => {}));
  const puts = recordRequests(page, /\/api\/file/);

  await recordToasts(page);
  let [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.keyboard.press('F9')]);
  assert.ok(chooser.isMultiple());
  await chooser.setFiles([
    { name: 'up one.txt', mimeType: 'text/plain', buffer: Buffer.from('first upload') },
    { name: '둘.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(2048, 7) },
  ]);
  await waitToast(page, '업로드 완료 (2개 파일)', 'ok');
  assert.deepEqual(await toastsSeen(page), [
    '업로드 준비 중 (2개)...',
    '업로드 중: up one.txt (12 B) …',
    '업로드 중: 둘.bin (2.0 KB) …',
    '업로드 완료 (2개 파일)',
  ]);
  await row(page, L, '둘.bin').waitFor();
  assert.equal(read(path.join(dirL, 'up one.txt')), 'first upload');
  assert.equal(fs.statSync(path.join(dirL, '둘.bin')).size, 2048);
  assert.equal(await row(page, L, '둘.bin').locator('.s').textContent(), '2.0 KB');
  assert.deepEqual(
    puts.filter((r) => r.method === 'PUT').map((r) => [r.url, r.headers['content-type']]),
    [
      [`${me.url}/api/file?path=${encodeURIComponent(path.join(dirL, 'up one.txt'))}`, 'application/octet-stream'],
      [`${me.url}/api/file?path=${encodeURIComponent(path.join(dirL, '둘.bin'))}`, 'application/octet-stream'],
    ],
  );

  // The remote pane uploads straight to the peer.
  await page.keyboard.press('Tab');
  [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.keyboard.press('F9')]);
  await chooser.setFiles([{ name: 'to-peer.txt', mimeType: 'text/plain', buffer: Buffer.from('over there') }]);
  await waitToast(page, '업로드 완료 (1개 파일)', 'ok');
  assert.equal(read(path.join(dirP, 'to-peer.txt')), 'over there');
  await row(page, RR, 'to-peer.txt').waitFor();

  // A picker closed without files: no request, no message.
  await page.keyboard.press('Tab');
  await page.evaluate(() => {
    document.querySelector('#toast').className = '';
    document.querySelector('#toast').textContent = '';
  });
  puts.length = 0;
  [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#fUpload')]);
  await chooser.setFiles([]);
  await page.waitForTimeout(500);
  assert.deepEqual(puts, []);
  assert.deepEqual(await toast(page), { text: '', cls: '' });

  // At the roots view there is nothing to upload into.
  await page.locator(`${L} .bar [data-a="roots"]`).click();
  await waitListing(page, L, '');
  const picker = page.waitForEvent('filechooser', { timeout: 1000 }).then(() => 'opened', () => 'none');
  await page.keyboard.press('F9');
  await waitToast(page, '먼저 대상 폴더 안으로 들어가세요', 'err');
  assert.equal(await picker, 'none');
});

browserTest('the download links hand over the file from the pane\'s own server and select nothing', { context: { acceptDownloads: true } }, async (t, ctx) => {
  reset(dirL, { 'here.txt': 'left bytes' });
  reset(dirP, { 'there.bin': 'peer bytes' });
  const page = await started(ctx);
  // The peer's link is cross-origin, where the browser does not take the link's name for the file:
  // only the bytes are checked there.
  for (const [pane, name, content, named] of [
    [L, 'here.txt', 'left bytes', true],
    [RR, 'there.bin', 'peer bytes', false],
  ]) {
    const [download] = await Promise.all([page.waitForEvent('download'), row(page, pane, name).locator('a').click()]);
    if (named) assert.equal(download.suggestedFilename(), name);
    assert.equal(fs.readFileSync(await download.path(), 'utf8'), content);
    assert.deepEqual(await selectedNames(page, pane), []);
  }
});

browserTest('F7 makes a folder with "1. 생성" or Enter, and "2. 이동" enters it', async (t, ctx) => {
  reset(dirL, { 'keep.txt': 'k' });
  const page = await started(ctx);
  const dialogOpen = () => page.evaluate(() => document.querySelector('#mkdirDlg').open);

  await page.keyboard.press('F7');
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'mkdirInput');
  assert.ok(await dialogOpen());
  assert.equal(await page.textContent('#mkdirCurPath'), dirL);
  assert.equal((await page.textContent('#btnMkdirCreate')).trim(), '1. 생성');
  assert.equal((await page.textContent('#btnMkdirMove')).trim(), '2. 이동');
  // Keys meant for the panes do nothing while a dialog is open.
  await page.keyboard.press('ArrowDown');
  assert.equal(await cursorName(page, L), '..');
  await page.fill('#mkdirInput', '   ');
  await page.click('#btnMkdirCreate');
  await waitToast(page, '폴더 이름을 입력하세요', 'err');
  assert.ok(await dialogOpen());

  await page.fill('#mkdirInput', '  new one ');
  await page.click('#btnMkdirCreate');
  await waitToast(page, '📁 새 폴더 생성 완료: new one', 'ok');
  assert.ok(!(await dialogOpen()));
  assert.ok(fs.statSync(path.join(dirL, 'new one')).isDirectory());
  await row(page, L, 'new one').waitFor();
  assert.equal(await page.inputValue(`${L} .pin`), dirL);

  await page.keyboard.press('F7');
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'mkdirInput');
  assert.equal(await page.inputValue('#mkdirInput'), '');
  await page.keyboard.type('by-enter');
  await page.keyboard.press('Enter');
  await waitToast(page, '📁 새 폴더 생성 완료: by-enter', 'ok');
  assert.ok(fs.statSync(path.join(dirL, 'by-enter')).isDirectory());
  // That Enter belonged to the dialog: the pane did not also act on it (going up from "..").
  await row(page, L, 'by-enter').waitFor();
  await page.waitForTimeout(500);
  assert.equal(await page.inputValue(`${L} .pin`), dirL);
  assert.ok((await names(page, L)).includes('by-enter'));

  await page.keyboard.press('F7');
  await page.fill('#mkdirInput', 'moved');
  await page.click('#btnMkdirMove');
  await waitToast(page, '📁 새 폴더 생성 및 이동: moved', 'ok');
  await waitListing(page, L, path.join(dirL, 'moved'));
  assert.ok(fs.statSync(path.join(dirL, 'moved')).isDirectory());

  // A name that a file already has: the server's refusal is the toast, the folder stays as it was.
  await page.keyboard.press('Backspace');
  await waitListing(page, L, dirL);
  await page.keyboard.press('F7');
  await page.fill('#mkdirInput', 'keep.txt');
  await page.click('#btnMkdirCreate');
  await page.waitForFunction(() => document.querySelector('#toast').textContent.startsWith('오류: 500 '));
  assert.ok((await toast(page)).cls.includes('err'));
  assert.ok(fs.statSync(path.join(dirL, 'keep.txt')).isFile());

  // The close button leaves everything as it was.
  await page.keyboard.press('F7');
  await page.fill('#mkdirInput', 'never');
  await page.click('#mkdirCloseBtn');
  assert.ok(!(await dialogOpen()));
  assert.ok(!exists(path.join(dirL, 'never')));

  // So does a click on the backdrop.
  await page.keyboard.press('F7');
  const dlg = await page.locator('#mkdirDlg').boundingBox();
  await page.mouse.click(dlg.x + dlg.width / 2, dlg.y + dlg.height + 30);
  assert.ok(!(await dialogOpen()));

  // At the roots view there is no folder to make it in.
  await page.locator(`${L} .bar [data-a="roots"]`).click();
  await waitListing(page, L, '');
  await page.keyboard.press('F7');
  await waitToast(page, '먼저 폴더 안으로 들어가세요', 'err');
  assert.ok(!(await dialogOpen()));
});
