// The web console in a real browser: Debian's chromium driven by playwright-core, over
// the real Core.exe --script (the plug-in with its console) and the reference game
// service on loopback. Logs in, watches a live log row, edits a menu, a setting and a
// grant, and finds each in the GBK files and in the plug-in's answers; a wrong password
// and a change without the CSRF token are refused. A screenshot of every page at
// 1280x800 goes to HS_SHOTS_DIR (and /tmp/console-shots/).
// Environment: HS_RUN_DIR (the built run directory), HS_PLAYWRIGHT (its package folder),
// HS_CHROMIUM (the browser), HS_SHOTS_DIR.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const require = createRequire(import.meta.url);
const { chromium } = require(process.env.HS_PLAYWRIGHT);
const runDir = process.env.HS_RUN_DIR;
const shots = process.env.HS_SHOTS_DIR;
const BOUND_MS = 15000;
const PASSWORD = 'Zq8-console-pass';

const gbk = (text) => execFileSync('iconv', ['-f', 'UTF-8', '-t', 'GBK'], { input: text });
const readGbk = (file) => new TextDecoder('gbk').decode(fs.readFileSync(file));

// Resolves when `check` gives a value, polled as lines come in; fails after the bound.
function waiter() {
  const pending = new Set();
  return {
    poke() { for (const p of pending) p(); },
    until(what, check) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => { pending.delete(probe); reject(new Error('timed out waiting for ' + what)); }, BOUND_MS);
        const probe = () => {
          const v = check();
          if (v) { clearTimeout(timer); pending.delete(probe); resolve(v); }
        };
        pending.add(probe);
        probe();
      });
    },
  };
}

function lines(stream, into, w) {
  readline.createInterface({ input: stream }).on('line', (line) => {
    try { into.push(JSON.parse(line)); } catch { into.push({ text: line }); }
    w.poke();
  });
}

test('the web console in a real browser', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hs-console-'));
  fs.cpSync(runDir, dir, { recursive: true, filter: (src) => !src.includes('node_modules') });
  const w = waiter();
  const children = [];
  t.after(() => {
    for (const c of children) c.kill('SIGKILL');
    fs.rmSync(dir, { recursive: true, force: true });
  });

  // The game service, on a free port.
  const service = spawn(path.join(dir, 'game-service'), ['--port', '0', '--db', path.join(dir, 'game.db'), '--no-console'], { stdio: ['ignore', 'pipe', 'ignore'] });
  children.push(service);
  const serviceOut = [];
  lines(service.stdout, serviceOut, w);
  const listening = await w.until('the game service', () => serviceOut.find((l) => /^listening /.test(l.text || '')));
  const servicePort = listening.text.split(':').pop();

  const data = path.join(dir, '幻枢');
  fs.writeFileSync(path.join(data, 'config.ini'), gbk(
    '[基本配置]\r\n机器人QQ=10000\r\n主人QQ=10001\r\n回复方式=卡片回复\r\n' +
    '[服务]\r\n服务器=127.0.0.1\r\n端口=' + servicePort + '\r\n控制台端口=0\r\n控制台口令=' + PASSWORD + '\r\n'));

  const host = spawn(path.join(dir, 'Core.exe'), ['--script'], { cwd: dir, env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' }, stdio: ['pipe', 'pipe', 'pipe'] });
  children.push(host);
  const out = [];
  const err = [];
  lines(host.stdout, out, w);
  lines(host.stderr, err, w);
  const send = (obj) => host.stdin.write(JSON.stringify(obj) + '\n');
  // Script mode runs the event loop only inside waits: keep it turning.
  const pump = setInterval(() => send({ wait: 40 }), 50);
  t.after(() => clearInterval(pump));
  send({ call: 'info' });
  send({ call: 'set' });

  const logged = (re) => err.find((l) => Array.isArray(l.log) && re.test(l.log.join(' ')));
  const address = await w.until('the console address', () => logged(/控制台地址 http/));
  const url = address.log[3].match(/http:\/\/[^/]+\//)[0];
  await w.until('the link', () => logged(/连接服务器成功/));
  assert.match(readGbk(path.join(data, 'config.ini')), /控制台口令=scrypt\$/, 'only the hash is kept');
  assert.ok(!readGbk(path.join(data, 'config.ini')).includes(PASSWORD));

  const browser = await chromium.launch({ executablePath: process.env.HS_CHROMIUM, args: ['--no-sandbox', '--disable-gpu'] });
  t.after(() => browser.close());
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: url.replace(/\/$/, '') });
  const page = await context.newPage();
  const outside = [];
  page.on('request', (r) => { if (!r.url().startsWith(url)) outside.push(r.url()); });
  fs.mkdirSync(shots, { recursive: true });
  const shot = async (name) => {
    await page.screenshot({ path: path.join(shots, 'console-' + name + '.png') });
  };
  const apiSends = (content) => out.find((l) => l.api === 'Api_SendMsg' && l.args[5] === content);
  const apiCards = () => out.filter((l) => l.api === 'Api_SendObjectMsg').length;

  await page.goto(url);
  await page.fill('input[name=password]', 'wrong-password');
  await page.click('button[type=submit]');
  await page.getByRole('alert').filter({ hasText: '口令错误' }).waitFor({ timeout: BOUND_MS });
  await shot('login');
  await page.fill('input[name=password]', PASSWORD);
  await page.click('button[type=submit]');
  await page.getByText('已连接').first().waitFor({ timeout: BOUND_MS });
  await shot('status');

  // A chat event, and its row live on the log page.
  await page.click('nav button[data-page=log]');
  send({ event: { robot: '10000', type: 2, source: '20002', actor: '10001', target: '', message: '签到' } });
  await page.locator('td', { hasText: '签到' }).first().waitFor({ timeout: BOUND_MS });
  await shot('log');
  // Filtered by kind, a row copied as its four cells joined by ",", then the list emptied.
  await page.selectOption('select[name=kind]', '输出');
  const outputRows = page.locator('.log tbody tr');
  await outputRows.first().waitFor();
  assert.deepEqual([...new Set(await page.locator('.log tbody tr td:nth-child(2)').allTextContents())], ['输出']);
  await outputRows.first().click();
  const cells = await outputRows.first().locator('td').allTextContents();
  await page.getByRole('button', { name: '复制本条' }).click();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), cells.join(','));
  assert.deepEqual(cells.slice(1), ['输出', '20002', '签到']);
  await page.getByRole('button', { name: '清空' }).click();
  await page.locator('.log tbody tr').first().waitFor({ state: 'detached' });

  await page.click('nav button[data-page=announcement]');
  await page.getByRole('heading', { name: '公告' }).waitFor();
  await shot('announcement');

  // A menu added in the console answers in chat, as a card while cards are the mode.
  await page.click('nav button[data-page=menus]');
  await page.getByRole('button', { name: '添加', exact: true }).click();
  await page.fill('input[name=command]', '帮助');
  await page.fill('textarea[name=reply]', '第一行\n第二行');
  await page.getByRole('button', { name: '确定' }).click();
  await page.locator('td', { hasText: '帮助' }).first().waitFor({ timeout: BOUND_MS });
  assert.match(readGbk(path.join(data, '菜单.ini')), /\[帮助\]\r\n返回=第一行\\n第二行\r\n/);
  await shot('menus');
  const cards = apiCards();
  send({ event: { robot: '10000', type: 2, source: '20002', actor: '10001', message: '帮助' } });
  await w.until('a card answer', () => apiCards() > cards);

  // A setting changed in the console: in config.ini (GBK), and the next answer is text.
  await page.click('nav button[data-page=settings]');
  const field = page.locator('[data-key="基本配置/回复方式"]');
  await field.locator('select').selectOption('文本回复');
  await field.getByRole('button', { name: '保存' }).click();
  await page.getByText('保存成功：基本配置/回复方式').waitFor({ timeout: BOUND_MS });
  assert.match(readGbk(path.join(data, 'config.ini')), /回复方式=文本回复\r\n/);
  send({ event: { robot: '10000', type: 2, source: '20002', actor: '10001', message: '帮助' } });
  await w.until('a text answer', () => apiSends('第一行\\n第二行'));
  await shot('settings');
  assert.ok(logged(/设置已修改：基本配置\/回复方式=文本回复/), 'the change is a log row');

  // A grant of 30 days, in 群授权.ini.
  await page.click('nav button[data-page=grants]');
  await page.fill('input[name=group]', '20003');
  await page.fill('input[name=days]', '30');
  await page.getByRole('button', { name: '授权', exact: true }).click();
  await page.locator('td', { hasText: '20003' }).first().waitFor({ timeout: BOUND_MS });
  assert.match(readGbk(path.join(data, '群授权.ini')), /\[20003\]\r\n(开关=开\r\n授权到期=\d+年[^\r]+|授权到期=\d+年[^\r]+\r\n开关=开)\r\n/);
  await shot('grants');

  // A change without the CSRF token is refused and changes nothing.
  const before = fs.readFileSync(path.join(data, 'config.ini'));
  const refused = await page.evaluate(async () => {
    const r = await fetch('/api/settings', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ changes: [{ section: '基本配置', key: '回复方式', value: '卡片回复' }] }) });
    return { status: r.status, body: await r.json() };
  });
  assert.equal(refused.status, 403);
  assert.match(refused.body.error, /CSRF/);
  assert.deepEqual(fs.readFileSync(path.join(data, 'config.ini')), before);

  // The status page counts the chat events and the answers of the last minute.
  await page.click('nav button[data-page=status]');
  await page.locator('[data-rate=events]', { hasText: /^3$/ }).waitFor({ timeout: BOUND_MS });
  assert.ok(Number(await page.locator('[data-rate=answers]').textContent()) >= 3);
  await shot('status');

  assert.deepEqual(outside, [], 'no request leaves the console');
  fs.mkdirSync('/tmp/console-shots', { recursive: true });
  for (const f of fs.readdirSync(shots)) fs.copyFileSync(path.join(shots, f), path.join('/tmp/console-shots', f));
  // The host ends cleanly with its input (under the sanitizers: no leak, no fault).
  clearInterval(pump);
  const exited = new Promise((resolve) => host.on('exit', (code, signal) => resolve({ code, signal })));
  host.stdin.end();
  const timer = setTimeout(() => host.kill('SIGKILL'), BOUND_MS);
  assert.deepEqual(await exited, { code: 0, signal: null });
  clearTimeout(timer);
});
