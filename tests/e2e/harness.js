'use strict';
// What the end-to-end runs share: the built service in a fresh working directory, headless
// Chromium behind a guard that keeps every request on loopback, named checks, and one run
// with a time limit that always cleans up after itself.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

let chromium;
try {
  ({ chromium } = require('playwright-core'));
} catch (e) {
  console.error('playwright-core is missing: run scripts/setup.sh');
  process.exit(1);
}

const SERVICE = 'http://127.0.0.1:9999';
const CHROMIUM = '/usr/bin/chromium';

function isLoopback(url) {
  let u;
  try {
    u = new URL(url);
  } catch (e) {
    return false;
  }
  if (u.protocol === 'data:' || u.protocol === 'blob:' || u.protocol === 'about:') return true;
  const host = u.hostname;
  return host === 'localhost' || host === '[::1]' || /^127\.\d+\.\d+\.\d+$/.test(host);
}

function httpGet(url, timeoutMs) {
  return new Promise((resolve, reject) => {
    const req = http.get(url, { timeout: timeoutMs }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', reject);
  });
}

function portTaken(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    s.once('connect', () => {
      s.destroy();
      resolve(true);
    });
    s.once('error', () => resolve(false));
  });
}

// Starts the binary in `workDir` with `config` as its config.yml; resolves once it answers.
// Console output goes to stdout.txt and stderr.txt there.
async function startService(binary, workDir, config) {
  if (!fs.existsSync(binary)) throw new Error(`no service binary at ${binary}`);
  if (await portTaken(9999)) throw new Error('port 9999 is already in use: stop the other service first');
  fs.writeFileSync(path.join(workDir, 'config.yml'), config);
  const out = fs.openSync(path.join(workDir, 'stdout.txt'), 'w');
  const err = fs.openSync(path.join(workDir, 'stderr.txt'), 'w');
  const proc = spawn(binary, [], { cwd: workDir, stdio: ['ignore', out, err] });
  fs.closeSync(out);
  fs.closeSync(err);
  const exit = new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })));
  let exited = null;
  exit.then((e) => (exited = e));
  const service = {
    process: proc,
    running: () => proc.exitCode === null && proc.signalCode === null,
    output: (name) => {
      try {
        return fs.readFileSync(path.join(workDir, name), 'utf8');
      } catch (e) {
        return '';
      }
    },
    async stop() {
      if (service.running()) {
        proc.kill('SIGKILL');
        await exit;
      }
    },
  };

  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    if (exited) throw new Error(`the service ended during start-up (${JSON.stringify(exited)})`);
    try {
      if ((await httpGet(`${SERVICE}/swagger/doc.json`, 1000)) === 200) return service;
    } catch (e) {
      // Not listening yet.
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  await service.stop();
  throw new Error('the service did not answer on port 9999 within 20 s');
}

// Chromium sends everything that is not loopback to this proxy (loopback always goes direct),
// which refuses it and notes the target, so nothing leaves the machine: neither the pages'
// requests nor the browser's own background calls (account list, component updates), which no
// flag fully silences. Playwright's request routing cannot do this: while it is on, Playwright
// answers CORS preflights itself, and the service's cross-origin headers would go untested.
async function startGuardProxy() {
  const attempts = [];
  const server = http.createServer((req, res) => {
    attempts.push(req.url);
    res.writeHead(403, { 'Content-Type': 'text/plain' }).end('outside loopback');
  });
  server.on('connect', (req, socket) => {
    attempts.push(`CONNECT ${req.url}`);
    socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return {
    address: `127.0.0.1:${server.address().port}`,
    attempts,
    close() {
      server.closeAllConnections();
      return new Promise((r) => server.close(r));
    },
  };
}

// Headless Chromium with its own profile in `workDir`, every outside request sent to the
// guard; `outsideRequests` collects what any page asked for beyond loopback. `extraArgs` go to
// Chromium as they are (an extension to load, say).
async function launchBrowser(workDir, guard, extraArgs = []) {
  const context = await chromium.launchPersistentContext(path.join(workDir, 'chromium-profile'), {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      `--proxy-server=http://${guard.address}`,
      ...extraArgs,
    ],
    viewport: { width: 1280, height: 900 },
    timeout: 30000,
  });
  context.setDefaultTimeout(15000);
  const outsideRequests = [];
  context.on('request', (req) => {
    if (!isLoopback(req.url())) outsideRequests.push(req.url());
  });
  return { context, outsideRequests };
}

// Proves the guard is in force: a name that is not loopback reaches the guard, not the network.
// The probe runs in a blank page of its own: the service's own pages allow no request to any
// other address (their Content-Security-Policy), which would stop it before the guard.
async function probeGuard(page, guard) {
  const probe = 'http://kesa-e2e-guard.invalid/probe';
  const blank = await page.context().newPage();
  try {
    const failed = await blank.evaluate((u) => fetch(u).then(() => false, () => true), probe);
    return { failed, reachedGuard: guard.attempts.includes(probe), probe };
  } finally {
    await blank.close();
  }
}

// Named checks: a failing check is reported by name and the run goes on to the next.
class Checks {
  constructor() {
    this.failures = [];
    this.passed = 0;
  }

  check(name, fn) {
    try {
      fn();
      this.passed++;
    } catch (e) {
      this.failures.push(`${name}: ${e.message}`);
    }
  }

  async checkAsync(name, fn) {
    try {
      await fn();
      this.passed++;
    } catch (e) {
      this.failures.push(`${name}: ${e.message.split('\n').slice(0, 8).join('\n')}`);
    }
  }
}

// Runs `body(run)` with a fresh working directory, a watchdog and clean-up, then reports and
// ends the process with the outcome. `run.cleanups` are awaited in reverse order on every way out.
function runEndToEnd(name, limitMs, body) {
  const started = Date.now();
  const workDir = fs.mkdtempSync(path.join(os.tmpdir(), `kesa-${name}-`));
  const binary = path.resolve(process.argv[2] || path.join(__dirname, '../../build/kesa'));
  const artefactDir = path.resolve(process.argv[3] || workDir);
  const checks = new Checks();
  const run = { workDir, binary, artefactDir, checks, cleanups: [], service: null };
  const cleanup = async () => {
    for (const fn of run.cleanups.splice(0).reverse()) {
      await Promise.race([Promise.resolve().then(fn).catch(() => {}), new Promise((r) => setTimeout(r, 5000))]);
    }
  };
  for (const sig of ['SIGINT', 'SIGTERM']) {
    process.on(sig, () => {
      if (run.service) run.service.process.kill('SIGKILL');
      process.exit(1);
    });
  }
  // A failure in a callback the run does not await (a route handler, say) fails the run
  // instead of ending node before the clean-up, which would leave the service running.
  process.on('unhandledRejection', (e) => checks.failures.push(`unawaited failure: ${e && e.stack ? e.stack : e}`));
  const watchdog = setTimeout(() => {
    console.error(`${name}: the whole run passed its limit of ${limitMs / 1000} s`);
    cleanup().finally(() => process.exit(1));
  }, limitMs);

  (async () => {
    try {
      await body(run);
    } catch (e) {
      checks.failures.push(`run stopped: ${e.stack || e}`);
    } finally {
      clearTimeout(watchdog);
      await cleanup();
    }
    const seconds = ((Date.now() - started) / 1000).toFixed(1);
    if (checks.failures.length) {
      for (const f of checks.failures) console.error(`FAILED ${f}`);
      if (run.service) {
        const tail = (s) => s.split('\n').slice(-40).join('\n');
        console.error(`--- service stdout (tail) ---\n${tail(run.service.output('stdout.txt'))}`);
        console.error(`--- service stderr (tail) ---\n${tail(run.service.output('stderr.txt'))}`);
      }
      console.error(`${name}: working directory kept at ${workDir}`);
      console.log(`${name}: ${checks.passed} passed, ${checks.failures.length} failed in ${seconds} s`);
      process.exit(1);
    }
    if (artefactDir === workDir) fs.rmSync(path.join(workDir, 'chromium-profile'), { recursive: true, force: true });
    else fs.rmSync(workDir, { recursive: true, force: true });
    console.log(`${name}: ${checks.passed} passed, 0 failed in ${seconds} s`);
    process.exit(0);
  })();
}

module.exports = { SERVICE, isLoopback, startService, startGuardProxy, launchBrowser, probeGuard, runEndToEnd };
