// The answer and body helpers every route of the stand-in shares.

/** Sends `value` as a JSON answer with `status` (and any further headers). */
export function sendJson(res, status, value, headers = {}) {
  const body = JSON.stringify(value);
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(body),
    ...headers,
  });
  res.end(body);
}

/** The JSON value of a request body, or undefined when it is not JSON. */
export function parseJson(buffer) {
  try {
    return JSON.parse(buffer.toString('utf8'));
  } catch {
    return undefined;
  }
}

/**
 * Whether the request carries an Authorization "Bearer <token>" header. The routes that only want a token (not
 * a valid one: the auth routes check that) take any; the scheme's case is as the route has always read it.
 */
export function hasBearer(req, { anyCase = false } = {}) {
  return (anyCase ? /^bearer \S+/i : /^Bearer \S+/).test(req.headers.authorization ?? '');
}
