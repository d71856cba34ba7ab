// JSON answers and request bodies, the same for every route and the control server.

/** Sends `value` as a JSON answer with its length; `headers` adds to or replaces the two headers. */
export function sendJson(res, status, value, headers = {}) {
  const body = JSON.stringify(value);
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(body),
    ...headers,
  });
  res.end(body);
}

/** The JSON value of a request body, or undefined when the bytes are not JSON. */
export function parseJson(buffer) {
  try {
    return JSON.parse(buffer.toString('utf8'));
  } catch {
    return undefined;
  }
}
