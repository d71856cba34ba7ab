// The account's allowance and its deletion, for the settings page.
//
//   GET    /api/user/usage     needs "x-platform: desktop" (400 without) and a valid bearer token (401);
//                              answers the usage record below
//   DELETE /api/user/account   {password}: 401 without a valid token, 400 without a password, 403
//                              {error: "Incorrect password"} for a wrong one; else the account is removed
//                              (its tokens stop working, its e-mail can sign in no more) and 200 {ok: true}
//
// Test controls (not logged, under /__standin/account/):
//   POST usage {usage}   the record GET /api/user/usage answers from now on (any JSON value)
//   POST reset           back to the default record
// Delays, other statuses, hangs and drops come from the control port's fault switches, like every route's.

import { sendJson, parseJson } from '../lib/http.mjs';

const DEFAULT_USAGE = {
  used_seconds: 1800,
  limit_seconds: 7200,
  remaining_seconds: 5400,
  window: 'monthly',
  tier: 'free',
  first_month: true,
};

/** auth: what registerAuthRoutes returns (the token check and the account removal). */
export function registerAccountRoutes(routes, auth) {
  let usage = structuredClone(DEFAULT_USAGE);

  routes.set('GET /api/user/usage', (req, res) => {
    if (req.headers['x-platform'] !== 'desktop') return sendJson(res, 400, { error: 'x-platform must be desktop' });
    if (!auth.authenticated(req)) return sendJson(res, 401, { error: 'Unauthorized' });
    sendJson(res, 200, usage);
  });

  routes.set('DELETE /api/user/account', (req, res, { body }) => {
    const user = auth.authenticated(req);
    if (!user) return sendJson(res, 401, { error: 'Unauthorized' });
    const { password } = parseJson(body) ?? {};
    if (typeof password !== 'string' || password === '') return sendJson(res, 400, { error: 'Password is required' });
    if (password !== user.password) return sendJson(res, 403, { error: 'Incorrect password' });
    auth.removeUser(user);
    sendJson(res, 200, { ok: true });
  });

  routes.set('POST /__standin/account/usage', (req, res, { body }) => {
    const given = parseJson(body);
    if (!given || !('usage' in given)) return sendJson(res, 400, { error: 'usage is required' });
    usage = given.usage;
    sendJson(res, 200, { usage });
  });
  routes.set('POST /__standin/account/reset', (req, res) => {
    usage = structuredClone(DEFAULT_USAGE);
    sendJson(res, 200, { ok: true });
  });
}
