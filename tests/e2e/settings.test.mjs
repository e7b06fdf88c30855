// The settings dialog's peer tab and the panes' start folders.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';
import { Pair, browserTest, eventually, tempDir, write } from './lib/harness.mjs';
import { L, RL, RR, listText, openPage, recordRequests, toast, waitListing, waitStarted, waitToast } from './lib/page.mjs';

const pair = new Pair();
const { peer, me } = pair;
let dirL, dirP;

before(async () => {
  dirL = tempDir('left');
  dirP = tempDir('peer');
  write(path.join(dirL, 'sub', 'x.txt'), 'x');
  write(path.join(dirP, 'psub', 'y.txt'), 'y');
  await pair.start('settings');
});

after(() => pair.stop());

const isOpen = (page) => page.evaluate(() => document.querySelector('#cfgDlg').open);
const visible = (page, sel) => page.locator(sel).isVisible();

async function started(ctx, settings = { start: { left: dirL, rightLocal: dirL, rightRemote: dirP } }) {
  me.writePeer(pair.record);
  me.writeSettings(settings);
  const page = await openPage(ctx, me);
  await waitStarted(page);
  return page;
}

browserTest('the peer tab shows this device and saves the peer trimmed, then reloads', async (t, ctx) => {
  t.after(() => me.writePeer(pair.record));
  const page = await started(ctx);
  await waitListing(page, RR, dirP);
  const puts = recordRequests(page, /\/api\/peer$/);

  await page.click('#cfgBtn');
  assert.ok(await isOpen(page));
  assert.ok(await visible(page, '#secPeer'));
  assert.ok(!(await visible(page, '#secDev')));
  assert.equal(await page.inputValue('#peerUrl'), peer.url);
  assert.ok((await page.inputValue('#peerTok')) === peer.token, 'the peer token field holds the stored token');
  assert.equal(await page.getAttribute('#peerUrl', 'placeholder'), 'http://100.x.y.z:8765');
  assert.equal(await page.isChecked('#cfgRightLocalChk'), false);
  // No address on the private network here: the page's own origin stands for it.
  const mine = await page.locator('#mine code').allTextContents();
  assert.equal(mine.length, 2);
  assert.equal(mine[0], me.url);
  assert.ok(mine[1] === me.token, 'the second code element shows this server\'s token');
  assert.match(await page.locator('#mine').innerText(), /^주소: .*\n토큰: /);
  // The gear opens the dialog and nothing else: the columns keep their mode.
  assert.ok(await page.locator('#panes').evaluate((e) => e.classList.contains('split-50')));

  // A save that cannot reach the server leaves the dialog open and the page where it is.
  await page.route('**/api/peer', (r) => (r.request().method() === 'PUT' ? r.abort() : r.continue()));
  let reloads = 0;
  page.on('load', () => reloads++);
  await page.click('#cfgSavePeer');
  await page.waitForTimeout(500);
  assert.equal(reloads, 0);
  assert.ok(await isOpen(page));
  // One that the server refuses still reloads: the status is not looked at.
  await page.unroute('**/api/peer');
  await page.route('**/api/peer', (r) =>
    r.request().method() === 'PUT' ? r.fulfill({ status: 500, contentType: 'text/plain', body: 'no' }) : r.continue(),
  );
  await Promise.all([page.waitForEvent('load'), page.click('#cfgSavePeer')]);
  await page.unroute('**/api/peer');
  await waitStarted(page);
  puts.length = 0;
  await page.click('#cfgBtn');

  const url = `${peer.url}/`;
  await page.fill('#peerUrl', `   ${url}  `);
  await page.fill('#peerTok', `\t ${peer.token}  `);
  await Promise.all([page.waitForEvent('load'), page.click('#cfgSavePeer')]);
  const sent = puts.find((r) => r.method === 'PUT');
  assert.equal(sent.headers['content-type'], 'application/json');
  assert.ok(sent.body === JSON.stringify({ url, token: peer.token }), 'the PUT body is {url, token}, both trimmed');
  const saved = JSON.parse(me.readFile('peer.json'));
  assert.equal(saved.url, url);
  assert.ok(saved.token === peer.token, 'the stored token is trimmed');
  await waitStarted(page);
  await waitListing(page, RR, dirP);

  // Both fields empty: stored as empty strings; the right column then starts with this device.
  await page.click('#cfgBtn');
  await page.fill('#peerUrl', '');
  await page.fill('#peerTok', '  ');
  await Promise.all([page.waitForEvent('load'), page.click('#cfgSavePeer')]);
  assert.equal(me.readFile('peer.json'), '{"token":"","url":""}');
  await waitStarted(page);
  await waitListing(page, RL, dirL);
  assert.equal(await page.textContent('#badgeR'), '내쪽');
  await page.click('#swap');
  await page.waitForFunction((p) => document.querySelector(`${p} .list`)?.textContent.includes('상대 기기를 먼저'), RR);
});

browserTest('this device\'s line lists its private-network addresses with the page\'s port', async (t, ctx) => {
  const tailscale = ['100.101.102.103', '100.64.0.9'];
  const page = await openPage(ctx, me, {
    prepare: (p) =>
      p.route(`${me.url}/api/info`, async (route) => {
        const res = await route.fetch();
        route.fulfill({ response: res, json: { ...(await res.json()), tailscale } });
      }),
  });
  await waitStarted(page);
  await page.click('#cfgBtn');
  const mine = await page.locator('#mine code').allTextContents();
  assert.equal(mine[0], tailscale.map((a) => `http://${a}:${me.port}`).join(' , '));
});

browserTest('the right-column checkbox switches at once and is forgotten at the next load', async (t, ctx) => {
  const page = await started(ctx);
  await waitListing(page, RR, dirP);
  await page.click('#cfgBtn');
  await page.check('#cfgRightLocalChk');
  await waitToast(page, '오른쪽 패널: 내쪽 폴더');
  assert.ok(await page.locator('#sRl').evaluate((e) => e.classList.contains('show')));
  assert.equal(await page.textContent('#badgeR'), '내쪽');
  await page.uncheck('#cfgRightLocalChk');
  await waitToast(page, '오른쪽 패널: 상대 기기 브리지');
  assert.ok(await page.locator('#sRr').evaluate((e) => e.classList.contains('show')));
  await page.check('#cfgRightLocalChk');
  await page.click('#cfgCancel');
  assert.ok(!(await isOpen(page)));
  // Filled afresh at each opening from the current choice.
  await page.click('#cfgBtn');
  assert.equal(await page.isChecked('#cfgRightLocalChk'), true);
  await page.click('#cfgCancel');

  await page.reload();
  await waitStarted(page);
  await waitListing(page, RR, dirP);
  assert.equal(await page.textContent('#badgeR'), '상대쪽');
});

browserTest('the dialog opens on the tab shown last, asks for the device status each time, and closes four ways', async (t, ctx) => {
  const page = await started(ctx);
  const statuses = recordRequests(page, /\/api\/dev\/status$/);
  const count = async (n) => {
    await eventually(() => statuses.length >= n, { what: `${n} status requests` });
    await page.waitForFunction(() => !document.querySelector('#devAdbState').textContent.includes('확인 중'));
    assert.equal(statuses.length, n);
  };
  const tabs = () =>
    page.evaluate(() => ['#tabPeerBtn', '#tabDevBtn'].map((s) => document.querySelector(s).classList.contains('on')));

  await page.click('#cfgBtn');
  await count(1);
  assert.deepEqual(await tabs(), [true, false]);
  await page.click('#tabDevBtn');
  await count(2);
  assert.deepEqual(await tabs(), [false, true]);
  assert.ok(await visible(page, '#secDev'));
  assert.ok(!(await visible(page, '#secPeer')));
  await page.click('#cfgCloseDev');
  assert.ok(!(await isOpen(page)));

  await page.click('#cfgBtn');
  await count(3);
  assert.deepEqual(await tabs(), [false, true]);
  assert.ok(await visible(page, '#secDev'));
  await page.click('#cfgCloseTopBtn');
  assert.ok(!(await isOpen(page)));

  await page.click('#cfgBtn');
  await count(4);
  await page.click('#tabPeerBtn');
  assert.ok(await visible(page, '#secPeer'));
  // A click on the backdrop lands on the dialog element itself.
  const box = await page.locator('#cfgDlg').boundingBox();
  await page.mouse.click(box.x + box.width + 20, box.y + 10);
  assert.ok(!(await isOpen(page)));

  await page.click('#cfgBtn');
  await count(5);
  assert.deepEqual(await tabs(), [true, false]);
  // Keys meant for the panes do nothing while the dialog is open.
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.locator(`${L} .list .cur`).getAttribute('data-ri'), '0');
  await page.click('#cfgCancel');
});

browserTest('start folders: the pin stores the folder, at the roots view it clears it, a lost one falls back', async (t, ctx) => {
  const settings = { start: { left: dirL, rightRemote: dirP }, zother: { keep: [1, 2] } };
  const page = await started(ctx, settings);
  await waitListing(page, L, dirL);
  await waitListing(page, RR, dirP);
  const puts = recordRequests(page, /\/api\/settings$/);
  const stored = () => JSON.parse(me.readFile('settings.json'));
  const sub = path.join(dirL, 'sub');

  await page.locator(`${L} .list [data-ri="1"] .main-hit`).click();
  await waitListing(page, L, sub);
  await page.locator(`${L} .bar [data-a="pinStart"]`).click();
  await waitToast(page, `시작 폴더 지정: ${sub}`, 'ok');
  assert.deepEqual(stored(), { start: { left: sub, rightRemote: dirP }, zother: { keep: [1, 2] } });
  const put = puts.find((r) => r.method === 'PUT');
  assert.equal(put.headers['content-type'], 'application/json');
  assert.deepEqual(JSON.parse(put.body), { start: { left: sub, rightRemote: dirP }, zother: { keep: [1, 2] } });

  // The remote pane's start folder is kept by the page's own server, not by the peer.
  const psub = path.join(dirP, 'psub');
  await page.locator(`${RR} .list [data-ri="1"] .main-hit`).click();
  await waitListing(page, RR, psub);
  await page.locator(`${RR} .bar [data-a="pinStart"]`).click();
  await waitToast(page, `시작 폴더 지정: ${psub}`, 'ok');
  assert.equal(stored().start.rightRemote, psub);
  assert.ok(!fs.existsSync(path.join(peer.dataDir, 'settings.json')));

  await page.reload();
  await waitStarted(page);
  await waitListing(page, L, sub);
  await waitListing(page, RR, psub);

  // The answer's status is not looked at; a request that cannot be made says so.
  await page.route('**/api/settings', (r) => r.fulfill({ status: 500, contentType: 'text/plain', body: 'no' }));
  await page.locator(`${L} .bar [data-a="pinStart"]`).click();
  await waitToast(page, `시작 폴더 지정: ${sub}`, 'ok');
  await page.unroute('**/api/settings');
  await page.route('**/api/settings', (r) => r.abort());
  await page.locator(`${L} .bar [data-a="pinStart"]`).click();
  await page.waitForFunction(() => document.querySelector('#toast').textContent.startsWith('저장 실패: '));
  assert.ok((await toast(page)).cls.includes('err'));
  await page.unroute('**/api/settings');

  // At the roots view the pin clears the pane's start folder.
  await page.locator(`${L} .bar [data-a="roots"]`).click();
  await waitListing(page, L, '');
  assert.deepEqual(
    (await page.locator(`${L} .list [data-ri] .n`).allTextContents()),
    ['/'],
  );
  await page.locator(`${L} .bar [data-a="pinStart"]`).click();
  await waitToast(page, '시작 폴더 해제 (기본 위치)', 'ok');
  assert.deepEqual(stored(), { start: { rightRemote: psub }, zother: { keep: [1, 2] } });

  // A start folder that is gone opens the roots view and says which one it was.
  const gone = path.join(dirL, 'gone');
  me.writeSettings({ start: { left: gone } });
  await page.reload();
  await waitToast(page, `시작 폴더를 열 수 없어 기본 위치로 열었습니다: ${gone}`, 'err');
  await waitListing(page, L, '');
});
