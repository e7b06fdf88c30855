// The device tab: wireless adb status and reconnect, APK install, app start/restart/stop and
// logcat, against a server whose adb is a fake that answers what each test gives it. The phone is
// the peer record's host, 127.0.0.2; nothing listens on its port 8765, so the server always takes
// the adb road.

import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before } from 'node:test';
import { Pair, browserTest, eventually, tempDir, write } from './lib/harness.mjs';
import { openPage, recordRequests, styled, waitStarted } from './lib/page.mjs';

const pair = new Pair();
const { me } = pair;
const TARGET = '127.0.0.2:5555';
let apk;

before(async () => {
  const dir = tempDir('apk');
  apk = path.join(dir, 'app release.apk');
  write(apk, 'PK not really an apk');
  await pair.start('device');
});

after(() => pair.stop());

const adbRan = (args) => me.tools.calls().some((c) => JSON.stringify(c) === JSON.stringify(args));

async function devTab(ctx, prepare) {
  const page = await openPage(ctx, me, { prepare });
  await waitStarted(page);
  await page.click('#cfgBtn');
  await page.click('#tabDevBtn');
  return page;
}

async function stateSettled(page) {
  await page.waitForFunction(() => !/확인 중|연결 시도 중/.test(document.querySelector('#devAdbState').textContent));
}

browserTest('wireless status: connected, not connected, and refreshed on demand', async (t, ctx) => {
  me.tools.adb({
    devices: { out: `List of devices attached\n${TARGET} device product:p model:Pixel_7\nemulator-5554 offline\n` },
    getprop: { out: '<i>Pixel</i> 7\n' },
  });
  const page = await devTab(ctx);
  await stateSettled(page);
  assert.equal(await page.textContent('#devAdbState'), `✅ 무선 연결됨 (<i>Pixel</i> 7 · ${TARGET})`);
  assert.ok(await styled(page, '#devAdbState', 'ok'));
  assert.equal(await page.locator('#devAdbState i').count(), 0);
  assert.equal(
    await page.locator('#devDevList').innerText(),
    `• ${TARGET} device product:p model:Pixel_7\n• emulator-5554 offline`,
  );
  assert.ok(await page.locator('#devAdbConnBtn').isVisible());
  assert.ok(adbRan(['-s', TARGET, 'shell', 'getprop', 'ro.product.model']));

  me.tools.adb({ devices: { out: 'List of devices attached\n\n' }, getprop: { out: 'no device', rc: 1 } });
  await page.click('#devRefreshBtn');
  await page.waitForFunction(() => document.querySelector('#devAdbState').textContent.startsWith('❌'));
  assert.equal(await page.textContent('#devAdbState'), `❌ 무선 미연결 (${TARGET})`);
  assert.ok(await styled(page, '#devAdbState', 'err'));
  assert.equal(await page.locator('#devDevList').innerText(), '연결된 장치 없음');
  assert.ok(adbRan(['shell', 'getprop', 'ro.product.model']));
});

browserTest('reconnect alerts adb\'s answer and then shows the status again', async (t, ctx) => {
  me.tools.adb({ devices: { out: 'List of devices attached\n' } });
  const page = await devTab(ctx);
  await stateSettled(page);
  const alerts = [];
  page.on('dialog', (d) => {
    alerts.push([d.type(), d.message()]);
    d.accept();
  });
  const connects = recordRequests(page, /\/api\/dev\/adb\/connect$/);
  const statuses = recordRequests(page, /\/api\/dev\/status$/);

  for (const [rc, out, title] of [
    [0, `connected to ${TARGET}`, '무선 ADB 연결 성공!'],
    [1, `failed to connect to '${TARGET}': Connection refused`, '연결 시도 결과:'],
  ]) {
    me.tools.adb({ connect: { out, rc } });
    const before = statuses.length;
    await page.click('#devAdbConnBtn');
    await eventually(() => alerts.length > 0, { what: 'the alert' });
    assert.deepEqual(alerts.shift(), ['alert', `${title}\n${out}`]);
    await eventually(() => statuses.length === before + 1, { what: 'the status asked again' });
    await stateSettled(page);
  }
  assert.deepEqual(
    connects.map((r) => [r.method, r.body, r.headers['content-type']]),
    [
      ['POST', '{}', 'application/json'],
      ['POST', '{}', 'application/json'],
    ],
  );
  assert.ok(adbRan(['connect', TARGET]));

  // An error answer is plain text: the alert tells the failure and the state line stays.
  await page.route('**/api/dev/adb/connect', (r) =>
    r.fulfill({ status: 500, contentType: 'text/plain; charset=utf-8', body: 'ADB 실행 실패: program not found' }),
  );
  await page.click('#devAdbConnBtn');
  await eventually(() => alerts.length > 0, { what: 'the failure alert' });
  const [type, message] = alerts.shift();
  assert.equal(type, 'alert');
  assert.match(message, /^연결 실패: \S/);
  assert.equal(await page.textContent('#devAdbState'), '연결 시도 중...');
});

browserTest('install: success through adb, a failure, and an empty path refused', async (t, ctx) => {
  const page = await devTab(ctx);
  const alerts = [];
  page.on('dialog', (d) => {
    alerts.push(d.message());
    d.accept();
  });
  const installs = recordRequests(page, /\/api\/dev\/install$/);
  const msg = () => page.evaluate(() => [document.querySelector('#devInstallMsg').textContent, document.querySelector('#devInstallMsg').className]);

  me.tools.adb({ install: { out: 'Performing Streamed Install\nSuccess\n' } });
  await page.fill('#devApkPath', `  ${apk} `);
  await page.click('#devInstallBtn');
  await page.waitForFunction(() => document.querySelector('#devInstallMsg').textContent.startsWith('🎉'));
  assert.deepEqual(await msg(), [`🎉 설치 성공! (${TARGET})`, 'ok']);
  assert.deepEqual(JSON.parse(installs[0].body), { path: apk });
  assert.equal(installs[0].headers['content-type'], 'application/json');
  assert.ok(adbRan(['-s', TARGET, 'install', '-r', apk]));

  // adb refuses and the file is not there: the server answers an error, in plain text.
  me.tools.adb({ install: { out: 'Failure [INSTALL_FAILED_INVALID_APK]', rc: 1, delay: 1 } });
  await page.fill('#devApkPath', path.join(path.dirname(apk), 'missing.apk'));
  await page.click('#devInstallBtn');
  assert.deepEqual(await msg(), ['무선 설치 중입니다... 잠시만 기다리세요 (최대 1분 소요)', '']);
  await page.waitForFunction(() => document.querySelector('#devInstallMsg').textContent.startsWith('오류'));
  const [text, cls] = await msg();
  assert.match(text, /^오류 발생: \S/);
  assert.equal(cls, 'err');

  const sent = installs.length;
  await page.fill('#devApkPath', '   ');
  await page.click('#devInstallBtn');
  await eventually(() => alerts.length === 1, { what: 'the alert' });
  assert.deepEqual(alerts, ['APK 파일 경로를 입력하세요']);
  assert.equal(installs.length, sent);
});

browserTest('app start, restart and stop: the action, the package, and adb\'s answer', async (t, ctx) => {
  const page = await devTab(ctx);
  const alerts = [];
  page.on('dialog', (d) => {
    alerts.push(d.message());
    d.accept();
  });
  const runs = recordRequests(page, /\/api\/dev\/run$/);
  const msg = () => page.evaluate(() => [document.querySelector('#devRunMsg').textContent, document.querySelector('#devRunMsg').className]);
  const settle = () => page.waitForFunction(() => !document.querySelector('#devRunMsg').textContent.includes('명령 실행 중'));
  assert.equal(await page.inputValue('#devPkg'), 'com.qor.tessel');

  me.tools.adb({ monkey: { out: 'Events injected: 1', delay: 1 } });
  await page.click('#devStartBtn');
  assert.deepEqual(await msg(), ['명령 실행 중...', '']);
  await settle();
  assert.deepEqual(await msg(), ['start 완료: Events injected: 1', 'ok']);
  assert.ok(adbRan(['-s', TARGET, 'shell', 'monkey', '-p', 'com.qor.tessel', '-c', 'android.intent.category.LAUNCHER', '1']));

  me.tools.adb({ monkey: { out: 'Events injected: 1' } });
  await page.fill('#devPkg', ' my.app_2 ');
  await page.click('#devRestartBtn');
  await settle();
  assert.deepEqual(await msg(), ['restart 완료: Events injected: 1', 'ok']);

  // adb fails without a word: the failure style, and "정상" for the missing output.
  me.tools.adb({ monkey: { out: '', rc: 1 } });
  await page.click('#devStopBtn');
  await settle();
  assert.deepEqual(await msg(), ['stop 완료: 정상', 'err']);
  assert.deepEqual(
    runs.map((r) => JSON.parse(r.body)),
    [
      { package: 'com.qor.tessel', action: 'start' },
      { package: 'my.app_2', action: 'restart' },
      { package: 'my.app_2', action: 'stop' },
    ],
  );

  // A package the server refuses comes back as plain text.
  await page.fill('#devPkg', 'bad pkg;');
  await page.click('#devStartBtn');
  await settle();
  const [text, cls] = await msg();
  assert.match(text, /^실패: \S/);
  assert.equal(cls, 'err');

  await page.fill('#devPkg', '  ');
  await page.click('#devStopBtn');
  await eventually(() => alerts.length === 1, { what: 'the alert' });
  assert.deepEqual(alerts, ['패키지명을 입력하세요']);
  assert.equal(runs.length, 4);
});

browserTest('logcat: filters, 3 s auto refresh, and closing the dialog stops it', { clock: true }, async (t, ctx) => {
  const lines = Array.from({ length: 60 }, (_, i) => `01-01 00:00:${String(i).padStart(2, '0')}.000 I/qor( 1): line ${i}`);
  lines[30] = '01-01 00:00:30.000 E/AndroidRuntime( 1): FATAL EXCEPTION: main';
  me.tools.adb({ logcat: { out: lines.join('\n') + '\n' } });
  const page = await devTab(ctx);
  const logs = recordRequests(page, /\/api\/dev\/logcat/);
  const box = () => page.textContent('#devLogBox');
  assert.equal(await box(), '(로그를 조회하세요)');

  await page.click('#devLogFetchBtn');
  await page.waitForFunction(() => document.querySelector('#devLogBox').textContent.includes('line 59'));
  assert.equal(await box(), lines.join('\n'));
  // Scrolled to the newest line.
  assert.ok(await page.locator('#devLogBox').evaluate((e) => e.scrollHeight > e.clientHeight && e.scrollTop + e.clientHeight >= e.scrollHeight - 2));
  assert.ok(adbRan(['-s', TARGET, 'logcat', '-d', '-v', 'time', '-t', '200']));

  await page.fill('#devLogFilter', ' fatal ');
  await page.click('#devLogFetchBtn');
  await page.waitForFunction(() => !document.querySelector('#devLogBox').textContent.includes('line 59'));
  assert.equal(await box(), lines[30]);
  await page.fill('#devLogFilter', 'a b&c');
  await page.click('#devLogFetchBtn');
  await page.waitForFunction(() => document.querySelector('#devLogBox').textContent === '(로그 없음)');
  await page.fill('#devLogFilter', '   ');
  await page.click('#devLogFetchBtn');
  await page.waitForFunction(() => document.querySelector('#devLogBox').textContent.includes('line 59'));
  assert.deepEqual(
    logs.map((r) => r.url),
    [
      `${me.url}/api/dev/logcat?lines=100`,
      `${me.url}/api/dev/logcat?lines=100&filter=fatal`,
      `${me.url}/api/dev/logcat?lines=100&filter=a%20b%26c`,
      `${me.url}/api/dev/logcat?lines=100`,
    ],
  );

  logs.length = 0;
  me.tools.adb({ logcat: { out: 'fresh line\n' } });
  await page.check('#devAutoLog');
  await eventually(() => logs.length === 1, { what: 'the first automatic fetch' });
  await page.waitForFunction(() => document.querySelector('#devLogBox').textContent === 'fresh line');
  await page.clock.runFor(2900);
  await page.waitForTimeout(200);
  assert.equal(logs.length, 1);
  await page.clock.runFor(100);
  await eventually(() => logs.length === 2, { what: 'the fetch at 3 s' });
  await page.clock.runFor(3000);
  await eventually(() => logs.length === 3, { what: 'the fetch at 6 s' });

  await page.click('#cfgCloseTopBtn');
  assert.equal(await page.isChecked('#devAutoLog'), false);
  await page.clock.runFor(9000);
  await page.waitForTimeout(200);
  assert.equal(logs.length, 3);
  await page.click('#cfgBtn');
  assert.equal(await page.isChecked('#devAutoLog'), false);
  await page.clock.runFor(6000);
  await page.waitForTimeout(200);
  assert.equal(logs.length, 3);

  // An error answer (plain text) shows as a failed fetch.
  await page.route('**/api/dev/logcat**', (r) => r.fulfill({ status: 500, contentType: 'text/plain', body: '실패' }));
  await page.click('#devLogFetchBtn');
  await page.waitForFunction(() => document.querySelector('#devLogBox').textContent.startsWith('로그 가져오기 실패: '));
});

browserTest('against a phone\'s server the status shows the phone notice; a broken answer shows the error', async (t, ctx) => {
  let answer = { status: 200, contentType: 'application/json', body: '{"devices":[],"wireless_connected":false,"model":"","target_ip":"","is_pc":false}' };
  const page = await devTab(ctx, (p) => p.route('**/api/dev/status', (r) => r.fulfill(answer)));
  await page.waitForFunction(() => document.querySelector('#devAdbState').textContent.startsWith('📱'));
  assert.equal(await page.textContent('#devAdbState'), '📱 스마트폰 (수신 대상 기기)');
  assert.ok(await styled(page, '#devAdbState', 'ok'));
  assert.equal(
    await page.locator('#devDevList').innerText(),
    '💡 안내: 무선 ADB, 원클릭 APK 설치 및 실시간 Logcat은 PC 화면의 쿼르에서 이 폰을 원격 제어하는 기능입니다.\n• 파일 주고받기는 현재 정상 연결되어 있습니다!',
  );
  assert.deepEqual(await page.locator('#devDevList b').allTextContents(), ['안내', 'PC 화면의 쿼르']);
  assert.ok(!(await page.locator('#devAdbConnBtn').isVisible()));
  // The other tools stay.
  assert.ok(await page.locator('#devInstallBtn').isVisible());

  answer = { status: 401, contentType: 'text/plain; charset=utf-8', body: '토큰이 올바르지 않습니다' };
  await page.click('#devRefreshBtn');
  await page.waitForFunction(() => document.querySelector('#devAdbState').textContent.startsWith('오류: '));
  assert.ok(await styled(page, '#devAdbState', 'err'));
});
