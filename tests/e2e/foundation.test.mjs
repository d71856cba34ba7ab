// The real app under Xvfb: the main window, the served pages and their policy, the command
// bridge as a page sees it, the main-window exit rule and the logger.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { APP_BINARY, APP_ORIGIN, ROOT, parseLogRecords, sleep, startApp, startStandin, waitFor, x11 } from './lib/harness.mjs';

const DIST = path.join(ROOT, 'dist/renderer');
// The hashes of the build that made the binary under test (its build folder holds both).
const CSP_HASHES = path.join(path.dirname(APP_BINARY), '../generated/csp-hashes.json');
const PAGES = ['/index.html', '/panel.html', '/overlay.html'];

const MIME_BY_EXTENSION = {
  html: 'text/html',
  js: 'text/javascript',
  mjs: 'text/javascript',
  css: 'text/css',
  json: 'application/json',
  svg: 'image/svg+xml',
  png: 'image/png',
  webp: 'image/webp',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  ico: 'image/x-icon',
  woff2: 'font/woff2',
  woff: 'font/woff',
  ttf: 'font/ttf',
  wav: 'audio/wav',
  txt: 'text/plain',
  map: 'application/json',
  wasm: 'application/wasm',
};

function distFiles(dir = DIST, prefix = '') {
  const files = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const relative = `${prefix}/${entry.name}`;
    if (entry.isDirectory()) files.push(...distFiles(path.join(dir, entry.name), relative));
    else {
      const bytes = fs.readFileSync(path.join(dir, entry.name));
      const extension = entry.name.includes('.') ? entry.name.split('.').pop().toLowerCase() : '';
      files.push({
        path: relative,
        mime: MIME_BY_EXTENSION[extension] ?? 'application/octet-stream',
        sha256: createHash('sha256').update(bytes).digest('hex'),
        length: bytes.length,
      });
    }
  }
  return files;
}

// The policy a page must be served with, given the nonce the response put into the page (if any).
function expectedPolicy(page, nonce) {
  const hashes = JSON.parse(fs.readFileSync(CSP_HASHES, 'utf8'));
  const defaultSources = [
    "'self'",
    'ipc:',
    'tamberlo:',
    "'unsafe-inline'",
    "'unsafe-eval'",
    'data:',
    'blob:',
    ...hashes.scripts,
    ...(hashes.pages[page] ?? []),
  ];
  const styleSources = ["'self'", "'unsafe-inline'", ...(nonce ? [`'nonce-${nonce}'`] : [])];
  return [
    `default-src ${defaultSources.join(' ')}`,
    "connect-src 'self' ipc: tamberlo: https://api.tamberlo.app wss://api.tamberlo.app http://localhost:* ws://localhost:*",
    "img-src 'self' data: blob:",
    "font-src 'self' data:",
    `style-src ${styleSources.join(' ')}`,
    "media-src 'self' blob: mediastream:",
  ].join('; ');
}

// Fetches paths from the current page; bodies are summarised by length and SHA-256 (and kept
// as text for HTML so that the test can read the nonce the shell put in).
function pageFetchAll(paths, done) {
  const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
  Promise.all(
    paths.map(async (requested) => {
      const resolved = new URL(requested, location.href).href;
      try {
        const response = await fetch(requested);
        const body = await response.arrayBuffer();
        const type = response.headers.get('content-type');
        return {
          requested,
          resolved,
          status: response.status,
          type,
          csp: response.headers.get('content-security-policy'),
          length: body.byteLength,
          sha256: hex(await crypto.subtle.digest('SHA-256', body)),
          text: type && type.startsWith('text/html') ? new TextDecoder().decode(body) : null,
        };
      } catch (error) {
        return { requested, resolved, error: String(error) };
      }
    }),
  ).then(done, (error) => done({ error: String(error) }));
}

// Loads a page into a same-origin frame of the current page and collects policy violations.
// A listener is added as soon as the frame's new document exists; violation events are
// dispatched from tasks, so it usually sees those of parsing, but not always (the whole
// document can be parsed in the one task that creates it). So, once loaded, every script,
// style and stylesheet link of the page is inserted again as a fresh element: the engine
// checks each against the page's own policy with the listener in place. Last, an inline
// script the page does not know must be refused and reported (the policy is enforced and the
// listener works). `page` is a path, or "control": a document with one inline script the
// policy does not allow.
function loadFrameCountingViolations(page, done) {
  const frame = document.createElement('iframe');
  frame.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:300px;visibility:hidden';
  document.body.append(frame);
  const initial = frame.contentDocument;
  const violations = [];
  const channel = new MessageChannel();
  const watch = (doc) =>
    doc.addEventListener(
      'securitypolicyviolation',
      (event) => violations.push(`${event.effectiveDirective} ${event.blockedURI}`),
      true,
    );
  let watched = null;
  channel.port1.onmessage = () => {
    const doc = frame.contentDocument;
    if (doc && doc !== initial && doc.URL !== 'about:blank') {
      watch(doc);
      watched = doc;
      return;
    }
    channel.port2.postMessage(null);
  };
  channel.port2.postMessage(null);
  const later = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  frame.addEventListener('load', async () => {
    await later(700); // lazily loaded modules and styles
    const doc = frame.contentDocument;
    if (watched !== doc) watch(doc);
    for (const old of doc.querySelectorAll('script, style, link[rel=stylesheet], link[rel=modulepreload]')) {
      const copy = doc.createElement(old.localName);
      for (const { name, value } of old.attributes) if (name !== 'nonce') copy.setAttribute(name, value);
      if (old.nonce) copy.nonce = old.nonce;
      copy.textContent = old.textContent;
      old.after(copy);
    }
    await later(300);
    const found = [...new Set(violations)];
    const before = violations.length;
    const control = doc.createElement('script');
    control.textContent = 'window.__controlRan = true;';
    doc.body.append(control);
    await later(300);
    const result = {
      page,
      url: frame.contentWindow.location.href,
      violations: found,
      insertedViolations: violations.length - before,
      insertedRan: frame.contentWindow.__controlRan === true,
    };
    frame.remove();
    done(result);
  });
  if (page === 'control') {
    frame.srcdoc = '<!doctype html><title>control</title><script>window.__inlineRan = true;</scr' + 'ipt><body>x</body>';
  } else {
    frame.src = page;
  }
}

describe('the main window and its page', () => {
  let app;
  let standin;
  let windowId;

  before(async () => {
    standin = await startStandin();
    app = await startApp();
    await app.switchToLabel('main');
    await app.waitForLoad();
    // From here on, violations in the main document (lazy modules, styles) are counted too.
    await app.driver.executeScript(`
      window.__violations = [];
      document.addEventListener('securitypolicyviolation',
        (event) => window.__violations.push(event.effectiveDirective + ' ' + event.blockedURI), true);`);
    windowId = await x11.waitForWindow('^Tamberlo$', { pid: app.pid });
  });

  after(async () => {
    await app?.stop();
    await standin?.stop();
  });

  test('opens at 1200 x 900, titled Tamberlo, centred on the screen', async () => {
    assert.equal(await x11.windowName(windowId), 'Tamberlo');
    const geometry = await x11.geometry(windowId);
    assert.deepEqual({ width: geometry.width, height: geometry.height }, { width: 1200, height: 900 });
    const screen = await x11.screenSize();
    const frame = await x11.frameExtents(windowId);
    // The window manager's frame shifts the client area by at most its borders.
    const slack = Math.max(frame.left, frame.right, frame.top, frame.bottom) + 2;
    const centreX = geometry.x + geometry.width / 2;
    const centreY = geometry.y + geometry.height / 2;
    assert.ok(Math.abs(centreX - screen.width / 2) <= slack, `centre x ${centreX}, screen ${screen.width}`);
    assert.ok(Math.abs(centreY - screen.height / 2) <= slack, `centre y ${centreY}, screen ${screen.height}`);
    assert.equal(await app.driver.getTitle(), 'Tamberlo');
  });

  test('cannot be made smaller than 900 x 700', async () => {
    const hints = await x11.normalHints(windowId);
    assert.equal(hints.minWidth, 900, hints.raw);
    assert.equal(hints.minHeight, 700, hints.raw);
    assert.equal(hints.maxWidth, undefined, `no maximum size expected: ${hints.raw}`);
    // The window manager honours the hints: asking for less gives the minimum.
    await x11.requestResize(windowId, 500, 400);
    const shrunk = await waitFor(
      async () => {
        const geometry = await x11.geometry(windowId);
        return geometry.width !== 1200 ? geometry : null;
      },
      { timeoutMs: 5000, what: 'the resize to take effect' },
    );
    assert.deepEqual({ width: shrunk.width, height: shrunk.height }, { width: 900, height: 700 });
    await x11.requestResize(windowId, 1200, 900);
    await waitFor(async () => (await x11.geometry(windowId)).width === 1200, { what: 'the window to grow back' });
  });

  test('the three pages load with no policy violation', async () => {
    const control = await app.driver.executeAsyncScript(loadFrameCountingViolations, 'control');
    assert.deepEqual(control.violations, ['script-src-elem inline'], 'the watch missed a violation during loading');
    for (const page of PAGES) {
      const result = await app.driver.executeAsyncScript(loadFrameCountingViolations, page);
      assert.equal(result.url, `${APP_ORIGIN}${page}`);
      assert.deepEqual(result.violations, [], `${page}: policy violations`);
      assert.equal(result.insertedViolations, 1, `${page}: an inserted inline script must be refused and reported`);
      assert.equal(result.insertedRan, false, `${page}: an inserted inline script ran`);
    }
    const mainPage = await app.driver.executeScript(`return {
      violations: window.__violations,
      rendered: document.getElementById('root') ? document.getElementById('root').childElementCount : -1,
      url: location.href,
    };`);
    assert.deepEqual(mainPage.violations, []);
    assert.equal(mainPage.url, `${APP_ORIGIN}/index.html`);
    assert.ok(mainPage.rendered > 0, 'the main bundle rendered nothing into #root');
  });

  test('every built asset is served with its bytes and MIME type', async () => {
    const files = distFiles();
    assert.ok(
      files.some((file) => file.path === '/index.html'),
      'dist/renderer/index.html is missing',
    );
    const served = await app.driver.executeAsyncScript(
      pageFetchAll,
      files.map((file) => file.path),
    );
    for (const [index, file] of files.entries()) {
      const response = served[index];
      assert.equal(response.error, undefined, `${file.path}: ${response.error}`);
      assert.equal(response.status, 200, file.path);
      assert.equal(response.type?.split(';')[0], file.mime, `${file.path}: content type`);
      if (file.mime === 'text/html') {
        // The shell rewrites a marked style block's attribute into a fresh nonce.
        const built = fs.readFileSync(path.join(DIST, file.path), 'utf8').replace(/\sdata-shell-nonce(="")?/g, ' NONCE');
        assert.equal(response.text.replace(/\snonce="[^"]+"/g, ' NONCE'), built, `${file.path}: bytes`);
      } else {
        assert.equal(response.length, file.length, `${file.path}: length`);
        assert.equal(response.sha256, file.sha256, `${file.path}: bytes`);
      }
    }
  });

  test('paths outside the table answer 404; the URL parser removes dot segments first', async () => {
    const script = await app.driver.executeScript(
      "const s = document.querySelector('script[type=module][src]'); return s ? new URL(s.src).pathname : null;",
    );
    assert.ok(script, 'the main page has no module script');
    const cases = [
      { requested: './index.html', resolved: '/index.html', status: 200 },
      { requested: script, resolved: script, status: 200 },
      { requested: '/Index.html', resolved: '/Index.html', status: 404 },
      { requested: '/index.html/', resolved: '/index.html/', status: 404 },
      { requested: '/nope', resolved: '/nope', status: 404 },
      { requested: '/assets/', resolved: '/assets/', status: 404 },
      // The page's URL parser resolves percent-encoded dot segments before anything is
      // requested, so these reach the shell as /index.html.
      { requested: '/%2e%2e/index.html', resolved: '/index.html', status: 200 },
      { requested: '/assets/%2e%2e/index.html', resolved: '/index.html', status: 200 },
      // What survives the parser must not be decoded into a traversal by the shell.
      { requested: '/assets/..%2findex.html', resolved: '/assets/..%2findex.html', status: 404 },
      { requested: '/assets/%2e%2e%2findex.html', resolved: '/assets/%2e%2e%2findex.html', status: 404 },
      { requested: '/%252e%252e/index.html', resolved: '/%252e%252e/index.html', status: 404 },
      { requested: '/index.html%00', resolved: '/index.html%00', status: 404 },
    ];
    const served = await app.driver.executeAsyncScript(
      pageFetchAll,
      cases.map((c) => c.requested),
    );
    const seen = served.map((response, index) => ({
      requested: cases[index].requested,
      resolved: response.resolved ? new URL(response.resolved).pathname : null,
      status: response.status ?? response.error,
    }));
    assert.deepEqual(seen, cases);
  });

  test('HTML responses carry the exact policy with a fresh style nonce', async (t) => {
    const first = await app.driver.executeAsyncScript(pageFetchAll, PAGES);
    if (first.every((response) => response.csp === null)) {
      t.skip('WebKit does not expose the custom-scheme response headers to fetch');
      return;
    }
    const second = await app.driver.executeAsyncScript(pageFetchAll, PAGES);
    for (const [index, page] of PAGES.entries()) {
      for (const response of [first[index], second[index]]) {
        assert.equal(response.status, 200, page);
        assert.ok(!response.text.includes('data-shell-nonce'), `${page}: the nonce marker was left in`);
        const nonces = [...response.text.matchAll(/<style[^>]*\snonce="([^"]+)"/g)].map((match) => match[1]);
        assert.ok(new Set(nonces).size <= 1, `${page}: one nonce per response`);
        assert.equal(response.csp, expectedPolicy(page, nonces[0]), `${page}: policy`);
      }
      const nonceOf = (response) => /'nonce-([^']+)'/.exec(response.csp)?.[1];
      if (nonceOf(first[index])) {
        assert.notEqual(nonceOf(first[index]), nonceOf(second[index]), `${page}: the nonce must change per response`);
      }
    }
    assert.ok(
      PAGES.some((page, index) => /'nonce-/.test(first[index].csp)),
      'no page carried a marked style block (the panel and pill pages have one each)',
    );
  });

  test('a command round trip from the page', async () => {
    assert.deepEqual(await app.invoke('ensure_min_input_volume', { minPercent: 50 }), { ok: true, value: 100 });
    assert.deepEqual(await app.invoke('plugin:app|version'), { ok: true, value: '2.6.0' });
  });

  test('names and arguments are checked before a body runs; failures are plain strings', async () => {
    const invalid = (key, command, description) => `invalid args \`${key}\` for command \`${command}\`: ${description}`;
    const cases = [
      ['Type_text', { text: 'x' }, 'Command Type_text not found'],
      ['type_text ', { text: 'x' }, 'Command type_text  not found'],
      ['typetext', { text: 'x' }, 'Command typetext not found'],
      ['ensure_min_input_volume', {}, 'command ensure_min_input_volume missing required key minPercent'],
      [
        'ensure_min_input_volume',
        { minPercent: 50.5 },
        invalid('minPercent', 'ensure_min_input_volume', 'invalid type: floating point `50.5`, expected u32'),
      ],
      [
        'ensure_min_input_volume',
        { minPercent: -1 },
        invalid('minPercent', 'ensure_min_input_volume', 'invalid value: integer `-1`, expected u32'),
      ],
      [
        'ensure_min_input_volume',
        { minPercent: 4294967296 },
        invalid('minPercent', 'ensure_min_input_volume', 'invalid value: integer `4294967296`, expected u32'),
      ],
      [
        'ensure_min_input_volume',
        { minPercent: null },
        invalid('minPercent', 'ensure_min_input_volume', 'invalid type: null, expected u32'),
      ],
      [
        'ensure_min_input_volume',
        { minPercent: '50' },
        invalid('minPercent', 'ensure_min_input_volume', 'invalid type: string "50", expected u32'),
      ],
      ['show_translation_panel', { x: '10' }, invalid('x', 'show_translation_panel', 'invalid type: string "10", expected f64')],
    ];
    for (const [command, args, error] of cases) {
      const answer = await app.invoke(command, args);
      assert.deepEqual(answer, { ok: false, error, errorType: 'string' }, `${JSON.stringify(command)} ${JSON.stringify(args)}`);
    }
    // The accepted range of minPercent, and keys a command does not read are ignored.
    for (const args of [{ minPercent: 0 }, { minPercent: 4294967295 }, { minPercent: 50, other: 'ignored' }]) {
      assert.deepEqual(await app.invoke('ensure_min_input_volume', args), { ok: true, value: 100 }, JSON.stringify(args));
    }
    const bytes = await app.driver.executeAsyncScript(function (done) {
      window.__TAMBERLO_INTERNALS__.invoke('ensure_min_input_volume', new Uint8Array([1, 2, 3])).then(
        (value) => done({ ok: true, value }),
        (error) => done({ ok: false, error, errorType: typeof error }),
      );
    });
    assert.deepEqual(bytes, {
      ok: false,
      error: 'command ensure_min_input_volume expected a value for key minPercent but the IPC call used a bytes payload',
      errorType: 'string',
    });
  });

  test('a frame of another origin, or a child frame, cannot call anything', async () => {
    // The frame scripts come from data: URLs (allowed by the page's policy, unlike inline
    // scripts); they post messages straight to the bridge and report what happened.
    const outcome = await app.driver.executeAsyncScript(function (done) {
      const probe = `
        const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tamberlo;
        const report = (result) => parent.postMessage(Object.assign({ probe: probeName, origin: String(self.origin),
          internals: typeof window.__TAMBERLO_INTERNALS__ }, result), '*');
        if (!handler) report({ handler: false });
        else {
          const messages = [
            { cmd: 'plugin:event|emit', args: { event: 'frame-probe', payload: probeName } },
            { key: 'guessed', cmd: 'plugin:event|emit', args: { event: 'frame-probe', payload: probeName } },
            { key: '', cmd: 'ensure_min_input_volume', args: { minPercent: 50 } },
          ];
          Promise.allSettled(messages.map((message) => {
            try { return Promise.resolve(handler.postMessage(JSON.stringify(message))); }
            catch (error) { return Promise.reject(error); }
          })).then((settled) => report({ handler: true, answers: settled.map((s) =>
            s.status === 'fulfilled' ? { accepted: String(s.value) } : { refused: String(s.reason && s.reason.message || s.reason) }) }));
        }`;
      const frames = [
        [
          'sandboxed',
          (frame, src) => {
            frame.sandbox = 'allow-scripts';
            frame.srcdoc = src;
          },
        ],
        [
          'same-origin child',
          (frame, src) => {
            frame.srcdoc = src;
          },
        ],
      ];
      const reports = {};
      window.addEventListener('message', (event) => {
        if (event.data && event.data.probe) reports[event.data.probe] = event.data;
        if (Object.keys(reports).length === frames.length) done(reports);
      });
      for (const [name, setUp] of frames) {
        const code = `const probeName = ${JSON.stringify(name)};${probe}`;
        const src = `<script src="data:text/javascript,${encodeURIComponent(code)}"></scr` + 'ipt>';
        const frame = document.createElement('iframe');
        setUp(frame, src);
        document.body.append(frame);
      }
      setTimeout(() => done(reports), 5000);
    });
    assert.equal(Object.keys(outcome).length, 2, `the frame probes did not report: ${JSON.stringify(outcome)}`);
    assert.equal(outcome.sandboxed.origin, 'null');
    assert.equal(outcome['same-origin child'].origin, APP_ORIGIN);
    for (const report of Object.values(outcome)) {
      assert.equal(report.internals, 'undefined', `${report.probe}: the page global reached a frame`);
      for (const answer of report.answers ?? []) {
        // Each message is refused: a rejection, or a failure envelope.
        if ('accepted' in answer) assert.equal(JSON.parse(answer.accepted).ok, false, `${report.probe}: ${answer.accepted}`);
      }
    }
    // Control: the same emit from the top-level page goes through and reaches the tap.
    assert.deepEqual(await app.invoke('plugin:event|emit', { event: 'frame-probe', payload: 'top' }), { ok: true, value: null });
    const probes = await waitFor(
      () => {
        const seen = app.events().filter((event) => event.event === 'frame-probe');
        return seen.length > 0 ? seen : null;
      },
      { what: 'the control event in the tap' },
    );
    // The frames were answered before the control was sent: any event of theirs is in the tap before it.
    assert.deepEqual(
      app
        .events()
        .filter((event) => event.event === 'frame-probe')
        .map((event) => event.payload),
      ['top'],
    );
    assert.equal(probes[0].target, null);
  });

  test('navigation away from the app scheme is refused', async () => {
    await standin.clearLog();
    const target = `http://127.0.0.1:${standin.port}/`;
    const ways = [
      ['location', `location.href = ${JSON.stringify(target)};`],
      ['link', `const a = document.createElement('a'); a.href = ${JSON.stringify(target)}; document.body.append(a); a.click();`],
    ];
    for (const [way, script] of ways) {
      await app.driver.executeScript(script);
      // The page must stay: a negative check, so a wait of time for a navigation to have happened.
      await sleep(1000);
      assert.equal(await app.driver.getCurrentUrl(), `${APP_ORIGIN}/index.html`, way);
      const still = await app.invoke('plugin:app|name');
      assert.deepEqual(still, { ok: true, value: 'Tamberlo' }, `${way}: the page lost its bridge`);
    }
    assert.deepEqual(await standin.log(), []);
  });
});

describe('the main-window rule', () => {
  test('a close request to "main" through the window manager ends the process with 0', async () => {
    const app = await startApp();
    try {
      await app.switchToLabel('main');
      await app.waitForLoad();
      const windowId = await x11.waitForWindow('^Tamberlo$', { pid: app.pid });
      await x11.requestClose(windowId);
      assert.deepEqual(await app.waitForExit(10000), { code: 0, signal: null });
    } finally {
      await app.stop();
    }
  });
});

describe('logging', () => {
  // Starts the app without automation, waits for its window, closes it and returns stderr.
  async function runAndClose(env) {
    const app = await startApp({ automation: false, eventTap: false, env });
    try {
      const windowId = await x11.waitForWindow('^Tamberlo$', { pid: app.pid });
      // A moment of running, whose records are checked (no automation here to see the page load): a wait of time.
      await sleep(1000);
      await x11.requestClose(windowId);
      assert.deepEqual(await app.waitForExit(10000), { code: 0, signal: null });
      return app.stderr();
    } finally {
      await app.stop();
    }
  }

  test('with the filter unset only error records are written', async () => {
    const stderr = await runAndClose({ TAMBERLO_LOG: undefined, TAMBERLO_LOG_STYLE: undefined });
    const notErrors = parseLogRecords(stderr).filter((record) => record.level !== 'ERROR');
    assert.deepEqual(
      notErrors.map((record) => record.line),
      [],
    );
  });

  test('with an info filter "Tamberlo starting..." is the first record', async () => {
    const stderr = await runAndClose({ TAMBERLO_LOG: 'info', TAMBERLO_LOG_STYLE: 'never' });
    const records = parseLogRecords(stderr);
    assert.ok(records.length > 0, `no log record on stderr:\n${stderr}`);
    assert.deepEqual(
      { level: records[0].level, target: records[0].target, message: records[0].message },
      { level: 'INFO', target: 'tamberlo_lib', message: 'Tamberlo starting...' },
    );
    assert.ok(!Number.isNaN(Date.parse(records[0].time)), `time stamp ${records[0].time}`);
  });
});
