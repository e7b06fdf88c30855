// Drives headless Chromium: for each folder size, alternating Qor and nginx in every round,
// times (1) asking for the folder until its rows are painted and (2) scrolling to the end and back
// (ten jumps) until the target rows are painted. Run through bench/page.sh, which starts both servers.
import { createRequire } from 'node:module';

const require = createRequire(new URL('../tests/e2e/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const rounds = Number(process.env.BENCH_ROUNDS || 5);
const sizes = [1000, 10000, 100000];
const { QOR_URL, NGINX_URL, FOLDERS } = process.env;

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run'],
});
const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));

async function qorOpen(page, folder, n) {
  await page.bringToFront(); // a tab in the background gets no animation frames
  // The left pane: type the folder into its path field and press Enter.
  return page.evaluate(async ({ folder, n, last, first }) => {
    const pane = document.querySelector('#sL');
    const pin = pane.querySelector('.pin');
    const foot = pane.querySelector('.foot');
    // Start from the roots view so that the footer tells when the new listing is shown.
    pane.querySelector('[data-a="roots"]').click();
    await new Promise((resolve) => {
      const check = () => (!foot.textContent.startsWith(`${n}개 항목`) ? resolve() : setTimeout(check, 5));
      check();
    });
    pin.value = folder;
    const t0 = performance.now();
    pin.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await new Promise((resolve) => {
      const check = () => (foot.textContent.startsWith(`${n}개 항목`) ? resolve() : setTimeout(check, 0));
      check();
    });
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const t1 = performance.now();
    const list = pane.querySelector('.list');
    const t2 = performance.now();
    // Both sides: ten jumps, to the end and back, each tested for its target row at every frame
    // and given one more frame for the paint; one jump alone is a matter of frame boundaries.
    for (let j = 0; j < 10; j++) {
      const toEnd = j % 2 === 0;
      const want = toEnd ? last : first;
      list.scrollTop = toEnd ? list.scrollHeight : 0;
      await new Promise((resolve) => {
        const check = () => ([...list.querySelectorAll('.row .n')].some((e) => e.textContent === want)
          ? resolve() : requestAnimationFrame(check));
        requestAnimationFrame(check);
      });
      await new Promise((r) => requestAnimationFrame(r));
    }
    return { open: t1 - t0, scroll: performance.now() - t2 };
  }, { folder, n, last: lastName(n), first: lastName(1) });
}

async function nginxOpen(page, n) {
  await page.bringToFront();
  const t0 = Date.now();
  await page.goto(`${NGINX_URL}/d${n}/`, { waitUntil: 'load' });
  await page.evaluate(painted);
  const open = Date.now() - t0;
  const scroll = await page.evaluate(async (last) => {
    const links = document.getElementsByTagName('a');
    const lastLink = links[links.length - 1];
    const firstLink = links[1]; // links[0] is "../"
    const t = performance.now();
    for (let j = 0; j < 10; j++) {
      const toEnd = j % 2 === 0;
      const want = toEnd ? lastLink : firstLink;
      window.scrollTo(0, toEnd ? document.documentElement.scrollHeight : 0);
      await new Promise((resolve) => {
        const check = () => {
          const r = want.getBoundingClientRect();
          return r.top < innerHeight && r.bottom > 0 ? resolve() : requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      });
      await new Promise((r) => requestAnimationFrame(r));
    }
    if (lastLink.textContent !== last) throw new Error(`last link is ${lastLink.textContent}`);
    return performance.now() - t;
  }, lastName(n));
  return { open, scroll };
}

function lastName(n) { return `photo_${String(n).padStart(6, '0')}_2026-12-16.jpg`; }

const qorPage = await context.newPage();
await qorPage.goto(QOR_URL);
await qorPage.waitForFunction(() => document.querySelector('#sL .foot')?.textContent.includes('개 항목'));
const ngxPage = await context.newPage();

const range = (xs) => `${Math.min(...xs).toFixed(2)}-${Math.max(...xs).toFixed(2)}`;
for (const n of sizes) {
  const folder = `${FOLDERS}/d${n}`;
  const ratios = { open: [], scroll: [] };
  const qorMs = { open: [], scroll: [] };
  const ngxMs = { open: [], scroll: [] };
  await qorOpen(qorPage, folder, n); // warm-up: caches, JIT
  await nginxOpen(ngxPage, n);
  for (let i = 0; i < rounds; i++) {
    const q = await qorOpen(qorPage, folder, n);
    const g = await nginxOpen(ngxPage, n);
    for (const k of ['open', 'scroll']) {
      qorMs[k].push(q[k]);
      ngxMs[k].push(g[k]);
      ratios[k].push(q[k] / Math.max(g[k], 0.1));
    }
  }
  const med = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1].toFixed(1);
  for (const k of ['open', 'scroll']) {
    console.log(`${String(n).padStart(6)} entries, ${k.padEnd(6)}: qor ${med(qorMs[k])} ms, ` +
      `nginx ${med(ngxMs[k])} ms (medians); ratio qor/nginx ${range(ratios[k])}`);
  }
}
await browser.close();
