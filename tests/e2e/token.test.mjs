// The token flow of the page and the host check of the page route.

import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before } from 'node:test';
import { Pair, Server, browserTest, launch, tempDir, write } from './lib/harness.mjs';
import { L, RL, RR, listText, openPage, waitListing, waitStarted } from './lib/page.mjs';

// A token that must be escaped to sit inside the page's script.
const odd = new Server({ name: 'qor-odd', token: 'q"uo\\te</script><b>&amp;end' });
const pair = new Pair({ others: [odd] });
const { peer, me } = pair;
let dirL, dirP;

before(async () => {
  dirL = tempDir('left');
  dirP = tempDir('peer');
  write(path.join(dirL, 'l.txt'), 'l');
  write(path.join(dirP, 'p.txt'), 'p');
  odd.writeSettings({ start: { left: dirL } });
  await pair.start('token', { start: { left: dirL, rightLocal: dirL, rightRemote: dirP } });
});

after(() => pair.stop());

const stored = (page, token) => page.evaluate((t) => sessionStorage.getItem('qorTok') === t, token);

for (const [label, suffix] of [
  ['the token in the query', (s) => `?token=${s.token}`],
  ['another token in the query and a fragment', () => '?token=not-the-token-at-all#frag'],
  ['no query at all', () => ''],
]) {
  browserTest(`opened with ${label}: the injected token is kept and the address is bare`, async (t, ctx) => {
    const page = await openPage(ctx, me, { token: null, suffix: suffix(me) });
    await waitStarted(page);
    await waitListing(page, L, dirL);
    await waitListing(page, RR, dirP);
    assert.equal(page.url(), `${me.url}/`);
    assert.ok(await stored(page, me.token), 'qorTok holds the injected token');
    assert.deepEqual(
      await page.evaluate(() => [sessionStorage.length, localStorage.length, document.cookie]),
      [1, 0, ''],
    );
    await page.reload();
    await waitStarted(page);
    await waitListing(page, L, dirL);
    assert.ok(await stored(page, me.token), 'qorTok survives a reload');
  });
}

browserTest('the page route answers without CORS headers; a token with quotes and </script> still runs', async (t, ctx) => {
  const res = await fetch(`${me.url}/`, { headers: { Origin: 'http://127.0.0.9:1' } });
  assert.equal(res.status, 200);
  assert.equal(res.headers.get('content-type'), 'text/html; charset=utf-8');
  assert.equal(res.headers.get('access-control-allow-origin'), null);

  const page = await openPage(ctx, odd, { token: null });
  await waitStarted(page);
  await waitListing(page, L, dirL);
  assert.equal(await page.textContent('#ttlL'), 'qor-odd (linux)');
  assert.ok(await stored(page, odd.token), 'qorTok holds the odd token unchanged');
});

// The page as a copy that was never served with a token put in (or with an empty one).
for (const [label, value] of [
  ['a placeholder never replaced', '__QOR_TOKEN__'],
  ['an empty injected token', ''],
]) {
  browserTest(`${label}: the query token, then the stored one, else every call gets 401`, async (t, ctx) => {
    const served = await (await fetch(`${me.url}/`)).text();
    assert.ok(served.includes(`"${me.token}"`));
    const copy = served.split(`"${me.token}"`).join(JSON.stringify(value));
    await ctx.route(`${me.url}/`, (route) => route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: copy }));

    const page = await openPage(ctx, me);
    await waitStarted(page);
    await waitListing(page, RR, dirP);
    assert.equal(page.url(), `${me.url}/`);
    assert.ok(await stored(page, me.token), 'the query token is kept');
    await page.reload();
    await waitStarted(page);
    await waitListing(page, L, dirL);

    // A new tab without a token anywhere.
    const bare = await (await ctx.browser().newContext()).newPage();
    t.after(() => bare.context().close());
    await bare.context().route(`${me.url}/`, (route) => route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: copy }));
    await bare.goto(`${me.url}/`);
    for (const pane of [L, RL]) {
      await bare.waitForFunction((p) => document.querySelector(`${p} .list`)?.textContent.includes('401'), pane);
      assert.equal((await listText(bare, pane)).split('\n')[0], '❌ 상대 기기 연결 실패: 401 토큰이 올바르지 않습니다');
    }
    assert.equal(await bare.textContent('#ttlL'), '이 기기');
    assert.equal(await bare.textContent('#me'), '');
    // The peer record cannot be read: the right column is local and the remote pane unconfigured.
    assert.equal(await bare.textContent('#badgeR'), '내쪽');
    await bare.click('#swap');
    await bare.waitForFunction((p) => document.querySelector(`${p} .list`)?.textContent.includes('상대 기기를 먼저'), RR);
    assert.equal(await bare.evaluate(() => sessionStorage.getItem('qorTok')), null);
  });
}

browserTest('a page asked for under a foreign host name is refused; localhost works', async () => {
  const browser = await launch(['--host-resolver-rules=MAP rebind.example 127.0.0.1']);
  try {
    const ctx = await browser.newContext();
    const page = await ctx.newPage();
    const refused = await page.goto(`http://rebind.example:${me.port}/?token=x`);
    assert.equal(refused.status(), 403);
    const body = await refused.text();
    assert.ok(!body.includes(me.token), 'the refusal carries no token');
    assert.ok(!(await page.content()).includes(me.token), 'the refused page carries no token');

    const ok = await page.goto(`http://localhost:${me.port}/`);
    assert.equal(ok.status(), 200);
    await waitStarted(page);
    await waitListing(page, L, dirL);
    assert.equal(page.url(), `http://localhost:${me.port}/`);
    assert.ok(await stored(page, me.token));
  } finally {
    await browser.close();
  }
});
