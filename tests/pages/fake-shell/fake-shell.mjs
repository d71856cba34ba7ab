// A fake desktop shell for Playwright: the page gets the real shell/js/internals.js, talking to a fake native
// bridge that records every command and answers it from a script. Tests drive it from Node:
//
//   const shell = await installFakeShell(page, { answers: { pipeline_get_config: { value: {...} } } });
//   await page.goto(url);
//   await shell.waitForCall("pipeline_set_config");
//   await shell.emit("pipeline:state", snapshot);
//
// An answer is {value} (resolve), {error: "text"} (reject with that text), {heldBytes: "base64"} (the fake
// holds those bytes for the page, as the native side holds a recording, and answers {held, size}; the HTTP
// plug-in sends them where a request names them), {hold: true} (wait for shell.release(cmd, answer)), each
// optionally with delayMs. Commands without a scripted answer fall to the
// built-ins below (events, windows, app, an in-memory store, the clipboard, and the HTTP plug-in carried out
// with the page's own fetch); anything else rejects with "unknown command: <cmd>", as the shell does.
// State lives in the page: a reload starts afresh (except the answers given to installFakeShell). With
// `relay`, an event sent to another window reaches that window's page when it runs in the same browser
// context with a fake shell of its own label and `relay` (the two pages then talk as inside the app).
import { randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { substituteInternals } from "../../../shell/js/internals-tokens.mjs";

const INTERNALS = readFileSync(fileURLToPath(new URL("../../../shell/js/internals.js", import.meta.url)), "utf8");
const PAGE_NAMES = JSON.parse(readFileSync(fileURLToPath(new URL("../../../app/page-names.json", import.meta.url)), "utf8"));

/** shell/js/internals.js with its tokens substituted as the native side does, with the app's page names. */
export function internalsScript(key, label) {
  return substituteInternals(INTERNALS, { key, label, ...PAGE_NAMES });
}
const GLOBAL_JS = fileURLToPath(new URL("../../../build/shell-js/global.js", import.meta.url));

// Runs in the page before any of its scripts.
function pageSide({ key, label, answers, windows, relay }) {
  const realFetch = window.fetch.bind(window);
  const calls = [];
  const scripted = new Map(Object.entries(answers));
  const held = [];
  const listeners = new Map(); // id -> event
  const stores = new Map(); // path -> Map
  let clipboard = null;
  const requests = new Map(); // rid -> {promise of Response, response, reader}
  let nextRid = 1;
  const heldBytes = new Map(); // number -> bytes held for the page
  let nextHeld = 1;

  const envelope = (result) => JSON.stringify(result);
  const fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  const toBase64 = (bytes) => {
    let binary = "";
    for (let at = 0; at < bytes.length; at += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
    return btoa(binary);
  };
  // A request body with the held bytes it names put in at their offsets.
  const bodyOf = (args) => {
    const sent = fromBase64(args.body);
    if (!args.held) return sent;
    const parts = [];
    let at = 0;
    for (const [offset, number] of args.held) {
      const bytes = heldBytes.get(number);
      if (!bytes) throw `no held bytes under ${number}`;
      parts.push(sent.subarray(at, offset), bytes);
      at = offset;
    }
    parts.push(sent.subarray(at));
    const whole = new Uint8Array(parts.reduce((length, part) => length + part.length, 0));
    let offset = 0;
    for (const part of parts) {
      whole.set(part, offset);
      offset += part.length;
    }
    return whole;
  };
  const dispatch = (event, payload, target) =>
    setTimeout(() => window.__TAMBERLO_INTERNALS__.dispatchEvent({ event, payload, target }), 0);
  const bus = relay ? new BroadcastChannel("fake-shell-events") : null;
  if (bus)
    bus.onmessage = ({ data }) => {
      if (data.target === label) dispatch(data.event, data.payload, data.target);
    };

  function store(args) {
    const found = stores.get(args.path);
    if (!found) throw `store not loaded: ${args.path}`;
    return found;
  }

  const builtins = {
    "plugin:event|listen": (args) => (listeners.set(args.id, args.event), args.id),
    "plugin:event|unlisten": (args) => (listeners.delete(args.id), null),
    "plugin:event|emit": (args) => (dispatch(args.event, args.payload, null), null),
    "plugin:event|emit_to": (args) => {
      if (!windows.includes(args.target)) throw `window not found: ${args.target}`;
      if (args.target === label) dispatch(args.event, args.payload, args.target);
      else bus?.postMessage({ event: args.event, payload: args.payload, target: args.target });
      return null;
    },
    "plugin:app|version": () => "2.6.0",
    "plugin:app|name": () => "Tamberlo",
    "plugin:app|identifier": () => "com.tamberlo.app",
    "plugin:clipboard|write_text": (args) => ((clipboard = args.text), null),
    "plugin:clipboard|read_text": () => clipboard,
    "plugin:store|load": (args) => {
      if (!stores.has(args.path)) stores.set(args.path, new Map(Object.entries(args.options?.defaults ?? {})));
      return null;
    },
    "plugin:store|get": (args) => {
      const values = store(args);
      return values.has(args.key) ? { exists: true, value: values.get(args.key) } : { exists: false };
    },
    "plugin:store|set": (args) => (store(args).set(args.key, args.value), null),
    "plugin:store|save": (args) => (store(args), null),
    "plugin:http|fetch": (args) => {
      const rid = nextRid++;
      const init = { method: args.method, headers: args.headers ?? [] };
      if (args.body !== undefined && args.body !== null) init.body = bodyOf(args);
      // A cancelled transfer ends as the shell's does: the browser's own request is aborted, so it neither
      // runs on nor holds a later request of the same URL behind it.
      const controller = new AbortController();
      init.signal = controller.signal;
      const pending = realFetch(args.url, init);
      pending.catch(() => {});
      requests.set(rid, { pending, controller });
      return { rid };
    },
    "plugin:http|fetch_send": async (args) => {
      const request = requests.get(args.rid);
      if (!request) throw "unknown request";
      let response;
      try {
        response = await request.pending;
      } catch (error) {
        throw String((error && error.message) || error);
      }
      const head = {
        status: response.status,
        statusText: response.statusText,
        url: response.url,
        headers: [...response.headers.entries()],
      };
      // A stream of events is passed on piece by piece, as the native side does; other bodies whole.
      if ((response.headers.get("content-type") ?? "").startsWith("text/event-stream") && response.body) {
        request.reader = response.body.getReader();
        request.reading = Promise.resolve();
        return { ...head, data: "", done: false };
      }
      const data = new Uint8Array(await response.arrayBuffer());
      return { ...head, data: toBase64(data), done: true };
    },
    "plugin:http|fetch_read_body": (args) => {
      const request = requests.get(args.rid);
      if (!request?.reader) return { data: "", done: true };
      // Reads are answered in the order asked, one piece each.
      const next = request.reading.then(async () => {
        const { done, value } = await request.reader.read();
        return { data: done ? "" : toBase64(value), done };
      });
      request.reading = next.catch(() => {});
      return next;
    },
    "plugin:http|fetch_cancel": (args) => (requests.get(args.rid)?.controller.abort(), requests.delete(args.rid), null),
    "plugin:http|fetch_cancel_body": (args) => {
      const request = requests.get(args.rid);
      request?.reader?.cancel().catch(() => {});
      request?.controller.abort();
      requests.delete(args.rid);
      return null;
    },
    "plugin:http|release_held": (args) => heldBytes.delete(args.held),
  };
  for (const op of ["show", "hide", "set_focus", "center", "start_dragging"]) builtins[`plugin:window|${op}`] = () => null;
  builtins["plugin:window|title"] = () => "Tamberlo";
  builtins["plugin:window|is_visible"] = () => true;
  builtins["plugin:window|scale_factor"] = () => 1;

  const settle = (spec, call) =>
    new Promise((resolve) => setTimeout(resolve, spec.delayMs ?? 0))
      .then(() => {
        if ("error" in spec) return envelope({ ok: false, error: spec.error });
        if ("heldBytes" in spec) {
          const bytes = fromBase64(spec.heldBytes);
          const held = nextHeld++;
          heldBytes.set(held, bytes);
          return envelope({ ok: true, value: { held, size: bytes.length } });
        }
        return envelope({ ok: true, value: spec.value ?? null });
      })
      .then((text) => ((call.settled = true), text));

  // A fetch with a body comes as raw bytes: a 32-bit little-endian length, the JSON description, the body.
  // It is recorded and served as the description with the body in base64, as a fetch without raw bytes.
  function unframeFetch(bytes) {
    const frame = fromBase64(bytes);
    const length = new DataView(frame.buffer, frame.byteOffset).getUint32(0, true);
    const description = JSON.parse(new TextDecoder().decode(frame.subarray(4, 4 + length)));
    return { ...description, body: toBase64(frame.subarray(4 + length)) };
  }

  function postMessage(text) {
    const message = JSON.parse(text);
    if (message.key !== key) return Promise.resolve(envelope({ ok: false, error: "bad key" }));
    const framed = message.cmd === "plugin:http|fetch" && message.bytes !== undefined;
    const call = {
      cmd: message.cmd,
      args: framed ? unframeFetch(message.bytes) : message.args,
      bytes: framed ? undefined : message.bytes,
      at: performance.now(),
      settled: false,
    };
    calls.push(call);
    // A scripted answer with `urlIncludes` is only for the requests whose URL holds that text.
    const scriptedSpec = scripted.get(message.cmd);
    const spec =
      scriptedSpec?.urlIncludes === undefined || String(call.args?.url ?? "").includes(scriptedSpec.urlIncludes)
        ? scriptedSpec
        : undefined;
    if (spec && spec.hold) {
      return new Promise((resolve) => held.push({ cmd: message.cmd, resolve, call }));
    }
    if (spec) return settle(spec, call);
    const builtin = builtins[message.cmd];
    if (!builtin) return Promise.resolve(envelope({ ok: false, error: `unknown command: ${message.cmd}` }));
    return Promise.resolve()
      .then(() => builtin(call.args ?? {}))
      .then(
        (value) => envelope({ ok: true, value: value ?? null }),
        (error) => envelope({ ok: false, error: String(error) }),
      )
      .then((reply) => ((call.settled = true), reply));
  }

  window.webkit = { messageHandlers: { tamberlo: { postMessage } } };
  window.__fakeShell = {
    calls,
    listeners,
    stores,
    heldBytes,
    get clipboard() {
      return clipboard;
    },
    answer(cmd, spec) {
      if (spec === null) scripted.delete(cmd);
      else scripted.set(cmd, spec);
    },
    heldCount(cmd) {
      return held.filter((h) => h.cmd === cmd).length;
    },
    release(cmd, spec) {
      const index = held.findIndex((h) => h.cmd === cmd);
      if (index < 0) throw new Error(`no held call of ${cmd}`);
      const [entry] = held.splice(index, 1);
      settle(spec, entry.call).then(entry.resolve);
    },
    emit(event, payload, target = null) {
      window.__TAMBERLO_INTERNALS__.dispatchEvent({ event, payload, target });
    },
    listening(event) {
      return [...listeners.values()].filter((e) => e === event).length;
    },
  };
}

/**
 * Installs the fake shell on a Playwright page (or browser context) for every document it loads.
 * Options: label ("main"), answers ({cmd: answer}; an answer with urlIncludes is only for the requests whose
 * URL holds it), windows (labels that emit_to accepts), globalApi (also inject build/shell-js/global.js, the
 * `window.__TAMBERLO__` object that the panel and pill pages use, as the native side does; needs
 * `npm run build`), relay (events to other windows reach their pages in the same browser context).
 */
export async function installFakeShell(
  target,
  { label = "main", answers = {}, windows = ["main", "overlay", "panel"], globalApi = false, relay = false } = {},
) {
  const key = randomBytes(16).toString("hex");
  const internals = internalsScript(key, label);
  const config = JSON.stringify({ key, label, answers, windows, relay });
  const global = globalApi ? `\n${readFileSync(GLOBAL_JS, "utf8")}` : "";
  await target.addInitScript({ content: `(${pageSide.toString()})(${config});\n${internals}${global}` });
  return new FakeShell(target);
}

const pageOf = (target) => (typeof target.pages === "function" ? target.pages().at(-1) : target);

export class FakeShell {
  constructor(target) {
    this.target = target;
  }

  get page() {
    return pageOf(this.target);
  }

  /** Every command the page sent, in order: [{cmd, args, at, settled}]. */
  calls() {
    return this.page.evaluate(() => window.__fakeShell.calls.map(({ cmd, args, at, settled }) => ({ cmd, args, at, settled })));
  }

  /** The application's own commands and plug-in calls, without the event and HTTP plumbing. */
  async commands() {
    return (await this.calls()).filter((c) => !c.cmd.startsWith("plugin:event|") && !c.cmd.startsWith("plugin:http|"));
  }

  /** Names of the commands sent, in order, optionally only those in `only`. */
  async commandNames(only) {
    const names = (await this.commands()).map((c) => c.cmd);
    return only ? names.filter((name) => only.includes(name)) : names;
  }

  /** Replaces the answer of a command from now on; null returns it to the built-in behaviour. */
  answer(cmd, spec) {
    return this.page.evaluate(([c, s]) => window.__fakeShell.answer(c, s), [cmd, spec]);
  }

  /** Settles the oldest held call of `cmd`. */
  release(cmd, spec = { value: null }) {
    return this.page.evaluate(([c, s]) => window.__fakeShell.release(c, s), [cmd, spec]);
  }

  /** Delivers a native event to the page's listeners. */
  emit(event, payload, target = null) {
    return this.page.evaluate(([e, p, t]) => window.__fakeShell.emit(e, p, t), [event, payload, target]);
  }

  /** How many native listeners the page holds for `event`. */
  listening(event) {
    return this.page.evaluate((e) => window.__fakeShell.listening(e), event);
  }

  /** Waits until `count` calls of `cmd` (matching `predicate` on {cmd, args}) have been sent; returns them. */
  async waitForCall(cmd, { count = 1, timeout = 5000, where = () => true } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const found = (await this.calls()).filter((c) => c.cmd === cmd && where(c));
      if (found.length >= count) return found;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${count} × ${cmd}; saw ${found.length}`);
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
  }

  /** Waits until the page holds a native listener for `event`. */
  async waitForListener(event, timeout = 5000) {
    const deadline = Date.now() + timeout;
    while ((await this.listening(event)) === 0) {
      if (Date.now() > deadline) throw new Error(`timed out waiting for a listener of ${event}`);
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
  }
}
