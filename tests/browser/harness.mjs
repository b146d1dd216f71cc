// What every browser test does around its own steps: read the command line,
// run tavik-server on free loopback ports against a throwaway copy of a
// project, open a headless Chromium on its panel, and on the way out close
// both and fail the test when the server did not end cleanly.
import { chromium } from 'playwright-core';

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export function parseArguments(argv) {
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

export async function distinctFreePorts(count) {
  const ports = new Set();
  while (ports.size < count) ports.add(await freePort());
  return [...ports];
}

export async function waitFor(predicate, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await predicate()) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The project is copied without its Saved/ so that logs and caches of
// earlier runs cannot leak into what the test sees.
function copyProject(source, into) {
  const target = path.join(into, path.basename(source));
  fs.cpSync(source, target, { recursive: true, filter: (from) => path.basename(from) !== 'Saved' });
  return target;
}

// Starts tavik-server on a copy of options.project with the given extra
// arguments and collects its output in `log`.
export function startServer(options, tempPrefix, panelPort, serverArguments) {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), tempPrefix));
  const project = copyProject(options.project, temp);
  const session = { temp, project, url: `http://127.0.0.1:${panelPort}/`, log: '', context: undefined };
  session.server = spawn(options.server, ['--project', project, '--panel-port', String(panelPort), ...serverArguments], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  session.server.stdout.on('data', (chunk) => (session.log += chunk));
  session.server.stderr.on('data', (chunk) => (session.log += chunk));
  return session;
}

export async function waitForPanel(session) {
  await waitFor(() => session.log.includes(`Server panel: ${session.url}`), 'the panel URL in the log');
}

export async function openBrowser(session, viewport) {
  session.context = await chromium.launchPersistentContext(path.join(session.temp, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
    viewport,
  });
  return session.context;
}

// Runs the test's steps; any failure prints the server's log. The browser
// and the server are closed either way, and a server that does not exit
// with 0 on SIGTERM fails the test too.
export async function runSession(session, name, steps) {
  try {
    await steps();
    console.log(`${name}: passed`);
  } catch (error) {
    console.error(error);
    console.error('--- tavik-server log ---\n' + session.log);
    process.exitCode = 1;
  } finally {
    if (session.context) await session.context.close().catch(() => {});
    session.server.kill('SIGTERM');
    const exitCode = await new Promise((resolve) =>
      session.server.exitCode !== null ? resolve(session.server.exitCode) : session.server.once('exit', (code) => resolve(code)));
    if (exitCode !== 0) {
      console.error(`tavik-server ended with ${exitCode}\n--- tavik-server log ---\n${session.log}`);
      process.exitCode = 1;
    }
    fs.rmSync(session.temp, { recursive: true, force: true });
  }
}
