// Per-route fault switches: a route ("METHOD /path", or "/path" for every method) can be made to wait,
// answer a given status/body/content type instead of its own answer, hang without answering, or drop
// the connection, or hold it until that fault is removed or replaced, after which it meets whatever is in
// force then (a test that must see the state a request in flight leaves, whatever the machine's pace). Set
// through the control port (lib/control.mjs).

const FIELDS = new Set(['route', 'status', 'body', 'contentType', 'delayMs', 'hang', 'drop', 'hold']);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Checks a fault as the control port receives it; returns {fault} or {error}. */
export function parseFault(value) {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return { error: 'a fault is a JSON object' };
  for (const key of Object.keys(value)) if (!FIELDS.has(key)) return { error: `unknown fault field: ${key}` };
  const { route, status, body, contentType, delayMs, hang, drop, hold } = value;
  if (typeof route !== 'string' || !/^([A-Z]+ )?\/\S*$/.test(route)) {
    return { error: 'route must be "METHOD /path" or "/path"' };
  }
  if (status !== undefined && !(Number.isInteger(status) && status >= 100 && status <= 599)) {
    return { error: 'status must be an HTTP status code' };
  }
  if (contentType !== undefined && typeof contentType !== 'string') return { error: 'contentType must be a string' };
  if (delayMs !== undefined && !(Number.isFinite(delayMs) && delayMs >= 0)) return { error: 'delayMs must be >= 0' };
  for (const [key, flag] of [
    ['hang', hang],
    ['drop', drop],
    ['hold', hold],
  ]) {
    if (flag !== undefined && typeof flag !== 'boolean') return { error: `${key} must be a boolean` };
  }
  return {
    fault: { route, status, body, contentType, delayMs, hang: hang === true, drop: drop === true, hold: hold === true },
  };
}

export function createFaults() {
  const byRoute = new Map();
  // The requests a "hold" fault keeps, by the fault: they go on once it is removed or replaced.
  const held = new Map();
  const release = (fault) => {
    for (const resume of held.get(fault) ?? []) resume();
    held.delete(fault);
  };
  return {
    set(fault) {
      const before = byRoute.get(fault.route);
      byRoute.set(fault.route, fault);
      if (before) release(before);
    },
    delete(route) {
      const fault = byRoute.get(route);
      if (fault) release(fault);
      return byRoute.delete(route);
    },
    clear() {
      for (const fault of byRoute.values()) release(fault);
      byRoute.clear();
    },
    /** Resolves once `fault` is no longer in force. */
    released(fault) {
      if (byRoute.get(fault.route) !== fault) return Promise.resolve();
      return new Promise((resume) => held.set(fault, [...(held.get(fault) ?? []), resume]));
    },
    list() {
      return [...byRoute.values()];
    },
    /** The fault for this request: its exact "METHOD /path" first, then its path alone. */
    match(method, path) {
      return byRoute.get(`${method} ${path}`) ?? byRoute.get(path) ?? null;
    },
  };
}

/**
 * Carries a fault out on a request. Resolves true when the fault answered (or refused to answer) in
 * the route's place, false when the route should run (a delay alone).
 */
export async function applyFault(fault, req, res, entry) {
  entry.fault = fault.route;
  if (fault.delayMs) await sleep(fault.delayMs);
  if (fault.drop) {
    req.socket.destroy();
    return true;
  }
  if (fault.hang) {
    // Never answers; the connection stays open until the client gives up.
    await new Promise((resolve) => res.once('close', resolve));
    return true;
  }
  if (fault.status === undefined && fault.body === undefined && fault.contentType === undefined) return false;
  const text = fault.body === undefined ? '' : typeof fault.body === 'string' ? fault.body : JSON.stringify(fault.body);
  const contentType =
    fault.contentType ??
    (typeof fault.body === 'string' || fault.body === undefined ? 'text/plain; charset=utf-8' : 'application/json');
  res.writeHead(fault.status ?? 500, { 'Content-Type': contentType, 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
  return true;
}
