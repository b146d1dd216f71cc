// The Play viewport of the editor page in a real browser: a map request over
// a socket opens a play session, and the page shows its game viewport with
// the player camera; after a render over a socket, the rendered frame. A
// press inside the viewport is the game's: the session stays. A press
// elsewhere in the page is the editor's: once a render has left the session
// open for more, it ends the session.
//
// node play-viewport.test.mjs --server BIN --client BIN --project DIR
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import net from 'node:net';

import { distinctFreePorts, openBrowser, parseArguments, runSession, startServer, waitFor, waitForPanel } from './harness.mjs';

// The protocol's frame: a 12-digit length, then a RequestWrapper. Only the
// few fields a small render needs are encoded here.
function varint(value) {
  const bytes = [];
  while (value > 127) {
    bytes.push((value & 127) | 128);
    value = Math.floor(value / 128);
  }
  bytes.push(value);
  return Buffer.from(bytes);
}
const lengthField = (number, bytes) => Buffer.concat([varint(number * 8 + 2), varint(bytes.length), bytes]);
const intField = (number, value) => Buffer.concat([varint(number * 8), varint(value)]);
const text = (value) => Buffer.from(value, 'utf8');

function renderRequest(map, sequence, width, height) {
  const info = Buffer.concat([
    intField(1, 0), intField(2, width), intField(3, height), intField(4, 0),
    lengthField(5, text(map)), lengthField(6, text(sequence)), intField(7, 0),
  ]);
  const channel = Buffer.concat([lengthField(1, text('rgba')), intField(2, 0)]);
  const render = Buffer.concat([lengthField(1, channel), lengthField(2, info), lengthField(3, Buffer.alloc(0))]);
  const body = lengthField(6, render);
  return Buffer.concat([Buffer.from(String(body.length).padStart(12, '0')), body]);
}

// Sends one request and answers the field number of the answer's first part
// (6: a render, 11: an error) with the body, for messages.
function exchange(port, frame) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    const socket = net.connect({ host: '127.0.0.1', port }, () => socket.write(frame));
    socket.setTimeout(60000, () => socket.destroy(new Error('no answer within 60 s')));
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.once('error', reject);
    socket.once('close', () => {
      const answer = Buffer.concat(chunks);
      if (answer.length <= 12) return reject(new Error(`short answer of ${answer.length} bytes`));
      const body = answer.subarray(12);
      resolve({ part: body[0] >> 3, body: body.toString('latin1') });
    });
  });
}

function count(text, needle) {
  return text.split(needle).length - 1;
}

const options = parseArguments(process.argv.slice(2));
const [port, panelPort] = await distinctFreePorts(2);
const session = startServer(options, 'tavik-play-', panelPort, ['--port', String(port), '--start']);

const client = (...args) => spawnSync(options.client, ['--port', String(port), ...args], { encoding: 'utf8', timeout: 60000 });

await runSession(session, 'browser.PlayViewport', async () => {
  await waitForPanel(session);
  const context = await openBrowser(session, { width: 900, height: 500 });
  const page = context.pages()[0] || (await context.newPage());
  await page.goto(session.url);

  const play = page.getByRole('region', { name: 'Play' });
  const screen = play.getByRole('img', { name: 'Play viewport' });
  assert.ok(await play.isHidden(), 'no Play viewport without a play session');

  // A map request over a socket opens the session; the page shows it with
  // the player camera, as nothing has been rendered.
  const map = client('map', '/Game/Maps/LivingRoom');
  assert.equal(map.status, 0, map.stderr);
  await play.waitFor();
  await play.getByText('DefaultPawn_0', { exact: true }).waitFor();
  await play.getByText(/^FOV 90\.0/).waitFor();
  await play.getByText(/nothing rendered yet/).waitFor();
  assert.equal(count(session.log, 'Play in editor started'), 1);

  // Inside the game: the viewport takes the focus and the session stays.
  await screen.click();
  await waitFor(() => play.evaluate((el) => el.classList.contains('focused')), 'the game viewport to take the focus');
  // A later request for the same map is answered from the same session.
  const again = client('map', '/Game/Maps/LivingRoom');
  assert.equal(again.status, 0, again.stderr);
  assert.ok(await play.isVisible());
  assert.equal(count(session.log, 'Play in editor started'), 1, 'the session must stay open after a press in the game');
  assert.equal(count(session.log, 'Play in editor ended'), 0, 'the session must stay open after a press in the game');

  // A render in the session: its frame is what the viewport shows.
  const render = await exchange(port, renderRequest('/Game/Maps/LivingRoom', '/Game/Sequences/Shot_0010.Shot_0010', 64, 36));
  assert.equal(render.part, 6, `expected a render answer, got ${JSON.stringify(render.body)}`);
  const image = play.getByRole('img', { name: /, frame 0$/ });
  await image.waitFor();
  await waitFor(() => image.evaluate((el) => el.complete && el.naturalWidth === 64 && el.naturalHeight === 36),
    'the rendered frame to load as a 64x36 image');

  // Inside the game again: the session stays for the next render.
  await screen.click();
  const afterRender = client('map', '/Game/Maps/LivingRoom');
  assert.equal(afterRender.status, 0, afterRender.stderr);
  assert.equal(count(session.log, 'Play in editor ended'), 0, 'a press in the game must not end the session');

  // Elsewhere in the editor page: the editor's press ends the session.
  await page.getByText('Open a tab from the Window menu.').click();
  await play.waitFor({ state: 'hidden' });
  await waitFor(() => session.log.includes('Play in editor ended'), 'the play session to end');
});
