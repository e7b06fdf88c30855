// The remote pane without a peer, with a peer that stops and comes back, and the keep-alive.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';
import { Pair, Server, browserTest, eventually, tempDir, write } from './lib/harness.mjs';
import { L, RL, RR, listText, names, openPage, recordRequests, waitListing, waitStarted, waitToast } from './lib/page.mjs';

const solo = new Server({ name: 'qor-solo' });
const pair = new Pair({ others: [solo] });
const { peer, me } = pair;
let dirL, dirP;

before(async () => {
  dirL = tempDir('left');
  dirP = tempDir('peer');
  write(path.join(dirL, 'l.txt'), 'l');
  write(path.join(dirP, 'p.txt'), 'p');
  solo.writeSettings({ start: { left: dirL, rightLocal: dirL } });
  await pair.start('remote', { start: { left: dirL, rightLocal: dirL, rightRemote: dirP } });
});

after(() => pair.stop());

const NOT_CONFIGURED = '⚙ 상대 기기를 먼저 연결하세요\n(우상단 환경설정에서 등록)';

async function failureView(page) {
  await page.waitForFunction((pane) => document.querySelector(`${pane} .list`)?.textContent.includes('상대 기기 연결 실패'), RR);
  const text = await listText(page, RR);
  assert.match(text, /^❌ 상대 기기 연결 실패: \S/);
  assert.match(text, /통로 자동 복원 점검 중 \(7초 주기 재시도\)/);
  assert.equal((await page.textContent('#btnRetry_rightRemote')).trim(), '🔄 지금 재연결');
}

for (const [label, record] of [
  ['no peer record', null],
  ['a peer record that is not JSON', 'not json {'],
  ['a peer record with empty fields', '{"token":"","url":""}'],
]) {
  browserTest(`${label}: the right column starts local, the remote pane asks for a peer`, async (t, ctx) => {
    const file = path.join(solo.dataDir, 'peer.json');
    if (record === null) fs.rmSync(file, { force: true });
    else fs.writeFileSync(file, record);
    const page = await openPage(ctx, solo);
    await waitStarted(page);
    await waitListing(page, RL, dirL);
    assert.equal(await page.textContent('#badgeR'), '내쪽');
    assert.equal(await page.textContent('#ttlR'), 'qor-solo (linux)');
    assert.ok(await page.locator('#sRl').evaluate((e) => e.classList.contains('show')));

    await page.click('#swap');
    await waitToast(page, '하단 패널: 상대 기기(PC)');
    await page.waitForFunction((pane) => document.querySelector(pane).classList.contains('show'), RR);
    await page.waitForFunction((pane) => document.querySelector(`${pane} .list`)?.textContent.includes('상대 기기를 먼저'), RR);
    assert.equal(await listText(page, RR), NOT_CONFIGURED);
    assert.equal(await page.textContent('#ttlR'), '상대 기기');
    assert.equal(await page.textContent('#badgeR'), '상대쪽');
    // Copying towards a pane that is not connected is refused.
    await page.click(`${L} .list [data-ri="1"] .main-hit`);
    await page.keyboard.press('F5');
    await waitToast(page, '연결된 패널이 아닙니다', 'err');
  });
}

browserTest('a peer that stops drops to the failure view at the keep-alive and is back on the 7 s retry', { clock: true }, async (t, ctx) => {
  t.after(() => peer.child || peer.start());
  const page = await openPage(ctx, me);
  await waitStarted(page);
  await waitListing(page, RR, dirP);
  const infos = recordRequests(page, new RegExp(`^${peer.url}/api/info`));

  // The clock stands still between the steps, so the keep-alive runs at exactly 20 s, 40 s, ...
  // after start-up. While the right column is local it leaves the peer alone.
  await page.click('#swap');
  await page.clock.runFor(45000);
  assert.equal(infos.length, 0);
  await page.click('#swap');
  await page.clock.runFor(15000);
  await eventually(() => infos.length >= 1 && infos.every((r) => r.done), { what: 'the keep-alive at 60 s' });
  assert.equal(infos.length, 1);
  assert.deepEqual(await names(page, RR), ['..', 'p.txt']);

  // At 80 s the keep-alive fails; the failure view starts the retry 7 s from the moment it shows.
  await page.evaluate((pane) => {
    const list = document.querySelector(`${pane} .list`);
    new MutationObserver(() => {
      if (!window.e2eFailedAt && list.textContent.includes('상대 기기 연결 실패')) window.e2eFailedAt = Date.now();
    }).observe(list, { childList: true, subtree: true, characterData: true });
  }, RR);
  await peer.stop();
  await page.clock.runFor(20000);
  await failureView(page);
  const due = await page.evaluate(() => window.e2eFailedAt + 7000 - Date.now());
  assert.ok(due > 1000 && due <= 7000, `the retry is due in ${due} ms`);

  await peer.start();
  // Not before the 7 seconds are up ...
  await page.clock.runFor(due - 1000);
  await page.waitForTimeout(300);
  assert.match(await listText(page, RR), /상대 기기 연결 실패/);
  // ... and then at once.
  await page.clock.runFor(1000);
  await waitListing(page, RR, dirP);
  assert.deepEqual(await names(page, RR), ['..', 'p.txt']);
  assert.equal(await page.textContent('#ttlR'), 'qor-peer (linux)');

  // Connected again, the retry has stopped: nothing more until the next keep-alive at 100 s.
  const before = infos.length;
  await page.clock.runFor(12000 - (due - 7000));
  assert.equal(infos.length, before);
});

browserTest('a peer down at start: the retry button, and the page coming back into view, reconnect', { clock: true }, async (t, ctx) => {
  t.after(() => peer.child || peer.start());
  await peer.stop();
  const page = await openPage(ctx, me);
  await waitStarted(page);
  await failureView(page);
  assert.equal(await page.textContent('#ttlR'), '상대 기기');
  // The rest of the page stays usable.
  await waitListing(page, L, dirL);

  await peer.start();
  await page.click('#btnRetry_rightRemote');
  await waitListing(page, RR, dirP);
  assert.equal(await page.textContent('#ttlR'), 'qor-peer (linux)');

  // Becoming visible while connected asks nothing; while failed it reconnects at once.
  const infos = recordRequests(page, new RegExp(`^${peer.url}/api/info`));
  const visible = () => page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await visible();
  await page.waitForTimeout(300);
  assert.equal(infos.length, 0);
  await peer.stop();
  await page.clock.runFor(20000);
  await failureView(page);
  await peer.start();
  await visible();
  await waitListing(page, RR, dirP);
});
