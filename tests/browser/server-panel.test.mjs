// The server panel in a real browser: starts tavik-server against a copy of
// a project, opens Window > Veltrin > Tavik Server in Chromium, starts the
// server, changes the port, restarts on it, connects to the new port, stops,
// and closes the page.
//
// node server-panel.test.mjs --server BIN --client BIN --project DIR [--screenshot PNG]
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

import { distinctFreePorts, openBrowser, parseArguments, runSession, startServer, waitFor, waitForPanel } from './harness.mjs';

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

function rgb(cssColor) {
  const match = /rgba?\((\d+), (\d+), (\d+)/.exec(cssColor);
  assert.ok(match, `not a colour: ${cssColor}`);
  return match.slice(1, 4).map(Number);
}

const options = parseArguments(process.argv.slice(2));
const [firstPort, secondPort, panelPort] = await distinctFreePorts(3);
const session = startServer(options, 'tavik-browser-', panelPort, ['--port', String(firstPort)]);
const { project, url } = session;

await runSession(session, 'browser.ServerPanel', async () => {
  await waitForPanel(session);
  assert.equal(await accepts(firstPort), false, 'the server must be Offline until Start is pressed');

  const context = await openBrowser(session, { width: 760, height: 300 });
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
  await waitFor(() => session.log.includes('Tab TavikServer closed (0 open)'), 'the editor to close the tab');
});
