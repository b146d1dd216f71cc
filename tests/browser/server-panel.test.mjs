// The server panel in a real browser: starts tavik-server against a copy of
// a project, opens Window > Veltrin > Tavik Server in Chromium, starts the
// server, changes the port, restarts on it, connects to the new port, stops,
// and closes the page.
//
// node server-panel.test.mjs --server BIN --client BIN --project DIR [--screenshot PNG]
import { chromium } from 'playwright-core';

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

function parseArguments(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i += 2) {
    options[argv[i].replace(/^--/, '')] = argv[i + 1];
  }
  for (const required of ['server', 'client', 'project']) {
    if (!options[required]) throw new Error(`missing --${required}`);
  }
  return options;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function distinctFreePorts(count) {
  const ports = new Set();
  while (ports.size < count) ports.add(await freePort());
  return [...ports];
}

function copyProject(source, into) {
  const target = path.join(into, path.basename(source));
  fs.cpSync(source, target, { recursive: true, filter: (from) => path.basename(from) !== 'Saved' });
  return target;
}

// True when something accepts a connection on 127.0.0.1:port.
function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

async function waitFor(predicate, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await predicate()) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

function rgb(cssColor) {
  const match = /rgba?\((\d+), (\d+), (\d+)/.exec(cssColor);
  assert.ok(match, `not a colour: ${cssColor}`);
  return match.slice(1, 4).map(Number);
}

const options = parseArguments(process.argv.slice(2));
const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'tavik-browser-'));
const project = copyProject(options.project, temp);
const [firstPort, secondPort, panelPort] = await distinctFreePorts(3);

let log = '';
const server = spawn(options.server, ['--project', project, '--port', String(firstPort), '--panel-port', String(panelPort)], {
  stdio: ['ignore', 'pipe', 'pipe'],
});
server.stdout.on('data', (chunk) => (log += chunk));
server.stderr.on('data', (chunk) => (log += chunk));

let context;
try {
  const url = `http://127.0.0.1:${panelPort}/`;
  await waitFor(() => log.includes(`Server panel: ${url}`), 'the panel URL in the log');
  assert.equal(await accepts(firstPort), false, 'the server must be Offline until Start is pressed');

  context = await chromium.launchPersistentContext(path.join(temp, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
    viewport: { width: 760, height: 300 },
  });
  // Everything the page loads comes from the panel server.
  const foreign = [];
  context.on('request', (request) => {
    if (!request.url().startsWith(url)) foreign.push(request.url());
  });
  const page = context.pages()[0] || (await context.newPage());
  await page.goto(url);

  await page.getByRole('button', { name: 'Window' }).click();
  await page.getByRole('menuitem', { name: 'Veltrin' }).click();
  await page.getByRole('menuitem', { name: 'Tavik Server' }).click();

  const panel = page.getByRole('tabpanel', { name: 'Tavik Server' });
  const start = panel.getByRole('button', { name: 'Start Server', exact: true });
  const restart = panel.getByRole('button', { name: 'Restart Server', exact: true });
  const stop = panel.getByRole('button', { name: 'Stop Server', exact: true });
  const port = panel.getByRole('spinbutton', { name: 'Port Number' });
  const warning = panel.getByText('The settings have been changed since the server started.', { exact: false });
  const status = (text) => panel.getByText(text, { exact: true });

  // First opening.
  await status('Offline').waitFor();
  assert.equal(await port.inputValue(), String(firstPort));
  assert.ok(await start.isEnabled());
  assert.ok(await stop.isDisabled());
  assert.ok(await restart.isHidden());
  assert.ok(await warning.isHidden());

  // Start: Running, in green.
  await start.click();
  await status('Running').waitFor();
  const [r, g, b] = rgb(await status('Running').evaluate((el) => getComputedStyle(el).color));
  assert.ok(g > 200 && r < 150 && b < 150, `"Running" should be green, is rgb(${r}, ${g}, ${b})`);
  await waitFor(async () => await start.isDisabled(), 'Start to be disabled');
  assert.ok(await stop.isEnabled());
  assert.ok(await accepts(firstPort));

  // A new port while running: the yellow warning and Restart in place of Start.
  await port.fill(String(secondPort));
  await port.press('Enter');
  await warning.waitFor();
  await restart.waitFor();
  assert.ok(await start.isHidden());
  const icon = panel.getByText('\u26a0');
  assert.deepEqual(rgb(await icon.evaluate((el) => getComputedStyle(el).color)), [255, 255, 0]);
  if (options.screenshot) {
    fs.mkdirSync(path.dirname(options.screenshot), { recursive: true });
    await page.screenshot({ path: options.screenshot });
  }

  // Restart: the server runs on the new port; warning and Restart are gone.
  await restart.click();
  await warning.waitFor({ state: 'hidden' });
  await restart.waitFor({ state: 'hidden' });
  await start.waitFor();
  await status('Running').waitFor();
  const version = spawnSync(options.client, ['--port', String(secondPort), 'version'], { encoding: 'utf8', timeout: 30000 });
  assert.equal(version.status, 0, version.stderr);
  assert.match(version.stdout, /Unreal Engine 4\.27\.1/);
  assert.equal(await accepts(firstPort), false, 'the old port must be closed after the restart');
  assert.match(fs.readFileSync(path.join(project, 'Config', 'DefaultEditor.ini'), 'utf8'), new RegExp(`PortNumber=${secondPort}`));

  // Stop.
  await stop.click();
  await status('Offline').waitFor();
  assert.equal(await accepts(secondPort), false);

  assert.deepEqual(foreign, [], 'the page fetched something from elsewhere');

  // Closing the page closes its tab in the editor.
  await page.close({ runBeforeUnload: true });
  await waitFor(() => log.includes('Tab TavikServer closed (0 open)'), 'the editor to close the tab');
  console.log('browser.ServerPanel: passed');
} catch (error) {
  console.error(error);
  console.error('--- tavik-server log ---\n' + log);
  process.exitCode = 1;
} finally {
  if (context) await context.close().catch(() => {});
  server.kill('SIGTERM');
  const exitCode = await new Promise((resolve) =>
    server.exitCode !== null ? resolve(server.exitCode) : server.once('exit', (code) => resolve(code)));
  if (exitCode !== 0) {
    console.error(`tavik-server ended with ${exitCode}\n--- tavik-server log ---\n${log}`);
    process.exitCode = 1;
  }
  fs.rmSync(temp, { recursive: true, force: true });
}
