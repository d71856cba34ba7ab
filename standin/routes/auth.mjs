// Accounts and sign-in for the stand-in backend: users, JWT-shaped access tokens with a chosen lifetime,
// rotating refresh tokens, e-mail verification and the user's language settings. Everything lives in memory.
//
// Seeded accounts (password "password123"): demo@tamberlo.test (verified), pending@tamberlo.test (not verified).
// The stand-in sends no mail: with `autoVerifyMs` set (the command line does, for development) a new
// registration is verified by itself that long after it was made, as if its link had been followed.
//
// Test controls (not logged, under /__standin/auth/):
//   GET  state                 -> {users:[{id,email,email_verified,settings}], refreshTokens, config}
//   POST config {accessTtlSeconds?, refreshDelayMs?, autoVerifyMs?}   access-token lifetime; delay before a
//                              refresh answers; delay before a new registration is verified (null: never)
//   POST verify {email}        marks the address verified, as if the link in the e-mail had been followed
//   POST script {route, status, body?, contentType?, times?}   the next `times` (default 1) requests to
//                              `route` ("POST /api/auth/login") get this answer instead; body text is sent raw
//                              when contentType is given, else as JSON
//   POST reset                 back to the seeded accounts, default config, no scripts
import { createHash, createHmac, randomBytes, randomUUID } from 'node:crypto';
import { sendJson, parseJson } from '../lib/http.mjs';

const SEEDED_PASSWORD = 'password123';
export const DEMO_ACCOUNT = { email: 'demo@tamberlo.test', password: SEEDED_PASSWORD };
const DEFAULT_CONFIG = { accessTtlSeconds: 900, refreshDelayMs: 0, autoVerifyMs: null };

const base64url = (value) => Buffer.from(value).toString('base64url');

// `tokenSecret`: the key access tokens are signed with; a stand-in started again with the same one still
// accepts the tokens of the one before (the seeded accounts keep their ids), as a real backend would.
export function registerAuthRoutes(routes, { autoVerifyMs = null, tokenSecret = null } = {}) {
  const secret = tokenSecret ? Buffer.from(tokenSecret, 'utf8') : randomBytes(32);
  let users; // lower-cased e-mail -> user record
  let refreshTokens; // refresh token -> user id
  let revoked; // access tokens ended by a logout
  let config;
  let scripts; // route -> [{status, body, contentType}]
  const verifyTimers = new Set();

  function reset() {
    for (const timer of verifyTimers) clearTimeout(timer);
    verifyTimers.clear();
    users = new Map();
    refreshTokens = new Map();
    revoked = new Set();
    config = { ...DEFAULT_CONFIG, autoVerifyMs };
    scripts = new Map();
    addUser(DEMO_ACCOUNT.email, SEEDED_PASSWORD, true, seededId(DEMO_ACCOUNT.email));
    addUser('pending@tamberlo.test', SEEDED_PASSWORD, false, seededId('pending@tamberlo.test'));
  }

  // Seeded accounts have ids of their own address, the same in every run; new ones get random ids.
  function seededId(email) {
    const hex = createHash('sha256').update(email).digest('hex');
    return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-4${hex.slice(13, 16)}-a${hex.slice(17, 20)}-${hex.slice(20, 32)}`;
  }

  /** @param {string} [id] */
  function addUser(email, password, verified, id = randomUUID()) {
    const user = {
      id,
      email,
      password,
      created_at: new Date().toISOString(),
      email_verified: verified,
      settings: null,
    };
    users.set(email.trim().toLowerCase(), user);
    return user;
  }

  const publicUser = (user) => ({
    id: user.id,
    email: user.email,
    created_at: user.created_at,
    email_verified: user.email_verified,
  });

  function signAccessToken(user) {
    const now = Math.floor(Date.now() / 1000);
    const header = base64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));
    const claims = base64url(
      JSON.stringify({ sub: user.id, email: user.email, iat: now, exp: now + config.accessTtlSeconds, jti: randomUUID() }),
    );
    const signature = createHmac('sha256', secret).update(`${header}.${claims}`).digest('base64url');
    return `${header}.${claims}.${signature}`;
  }

  function issueTokens(user) {
    const refresh = `rt_${randomBytes(24).toString('base64url')}`;
    refreshTokens.set(refresh, user.id);
    return { token: signAccessToken(user), refresh_token: refresh };
  }

  function userById(id) {
    for (const user of users.values()) if (user.id === id) return user;
    return undefined;
  }

  // The user of a valid, unexpired, not revoked bearer token.
  function authenticated(req) {
    const header = req.headers.authorization ?? '';
    const match = /^Bearer (.+)$/.exec(header);
    if (!match) return undefined;
    const token = match[1];
    const [head, claims, signature] = token.split('.');
    if (!signature || revoked.has(token)) return undefined;
    const expected = createHmac('sha256', secret).update(`${head}.${claims}`).digest('base64url');
    if (expected !== signature) return undefined;
    const payload = parseJson(Buffer.from(claims, 'base64url'));
    if (!payload || payload.exp * 1000 <= Date.now()) return undefined;
    return userById(payload.sub);
  }

  // A scripted answer replaces the route's own once (or `times` times).
  function route(key, handler) {
    routes.set(key, async (req, res, ctx) => {
      const queue = scripts.get(key);
      if (queue?.length) {
        const next = queue[0];
        if (--next.times <= 0) queue.shift();
        if (next.contentType !== undefined) {
          res.writeHead(next.status, { 'Content-Type': next.contentType });
          res.end(next.body ?? '');
        } else {
          sendJson(res, next.status, next.body ?? {});
        }
        return;
      }
      await handler(req, res, ctx);
    });
  }

  const unauthorized = (res) => sendJson(res, 401, { error: 'Unauthorized' });

  route('POST /api/auth/login', (req, res, { body }) => {
    const { email, password } = parseJson(body) ?? {};
    const user = typeof email === 'string' ? users.get(email.trim().toLowerCase()) : undefined;
    if (!user || user.password !== password) return sendJson(res, 401, { error: 'Invalid email or password' });
    sendJson(res, 200, { user: publicUser(user), ...issueTokens(user) });
  });

  route('POST /api/auth/register', (req, res, { body }) => {
    const { email, password } = parseJson(body) ?? {};
    if (typeof email !== 'string' || !/^[^@\s]+@[^@\s]+$/.test(email.trim())) {
      return sendJson(res, 400, { error: 'A valid email is required' });
    }
    if (typeof password !== 'string' || password.length < 8) {
      return sendJson(res, 400, { error: 'Password must be at least 8 characters' });
    }
    if (users.has(email.trim().toLowerCase())) return sendJson(res, 409, { error: 'Email already registered' });
    const user = addUser(email.trim(), password, false);
    if (config.autoVerifyMs !== null) {
      const timer = setTimeout(() => {
        verifyTimers.delete(timer);
        user.email_verified = true;
      }, config.autoVerifyMs);
      timer.unref();
      verifyTimers.add(timer);
    }
    sendJson(res, 201, { user: publicUser(user), ...issueTokens(user) });
  });

  route('POST /api/auth/forgot-password', (req, res, { body }) => {
    const { email } = parseJson(body) ?? {};
    const user = typeof email === 'string' ? users.get(email.trim().toLowerCase()) : undefined;
    if (user && !user.email_verified) {
      return sendJson(res, 403, { error: 'account_not_verified', message: 'Please verify your email first' });
    }
    // The same answer whether or not the account exists.
    sendJson(res, 200, { message: 'If an account exists, a reset email has been sent.' });
  });

  route('POST /api/auth/resend-verification-public', (req, res, { body }) => {
    const { email } = parseJson(body) ?? {};
    if (typeof email !== 'string' || email.trim() === '') return sendJson(res, 400, { error: 'Email is required' });
    sendJson(res, 200, { message: 'Verification email sent' });
  });

  route('POST /api/auth/resend-verification', (req, res) => {
    const user = authenticated(req);
    if (!user) return unauthorized(res);
    if (user.email_verified) return sendJson(res, 400, { error: 'Email already verified' });
    sendJson(res, 200, { message: 'Verification email sent' });
  });

  route('GET /api/auth/me', (req, res) => {
    const user = authenticated(req);
    if (!user) return unauthorized(res);
    sendJson(res, 200, { user: publicUser(user) });
  });

  route('POST /api/auth/refresh', async (req, res, { body }) => {
    const { refresh_token: refresh } = parseJson(body) ?? {};
    if (config.refreshDelayMs > 0) await new Promise((resolve) => setTimeout(resolve, config.refreshDelayMs));
    const user = typeof refresh === 'string' && refreshTokens.has(refresh) ? userById(refreshTokens.get(refresh)) : undefined;
    if (!user) return sendJson(res, 401, { error: 'Invalid refresh token' });
    refreshTokens.delete(refresh); // each refresh token is good for one refresh
    sendJson(res, 200, issueTokens(user));
  });

  route('POST /api/auth/logout', (req, res) => {
    const user = authenticated(req);
    if (!user) return unauthorized(res);
    revoked.add(req.headers.authorization.slice('Bearer '.length));
    for (const [refresh, id] of refreshTokens) if (id === user.id) refreshTokens.delete(refresh);
    sendJson(res, 200, { ok: true });
  });

  route('PUT /api/user/settings', (req, res, { body }) => {
    const user = authenticated(req);
    if (!user) return unauthorized(res);
    const { source_lang, target_lang, mode } = parseJson(body) ?? {};
    if (typeof source_lang !== 'string' || typeof target_lang !== 'string' || !['transcription', 'translation'].includes(mode)) {
      return sendJson(res, 400, { error: 'source_lang, target_lang and mode are required' });
    }
    user.settings = { source_lang, target_lang, mode };
    sendJson(res, 200, { settings: user.settings });
  });

  routes.set('GET /__standin/auth/state', (req, res) =>
    sendJson(res, 200, {
      users: [...users.values()].map((user) => ({ ...publicUser(user), settings: user.settings })),
      refreshTokens: refreshTokens.size,
      config,
    }),
  );
  routes.set('POST /__standin/auth/config', (req, res, { body }) => {
    const given = parseJson(body) ?? {};
    for (const key of Object.keys(DEFAULT_CONFIG)) if (Number.isFinite(given[key])) config[key] = given[key];
    if (given.autoVerifyMs === null) config.autoVerifyMs = null;
    sendJson(res, 200, { config });
  });
  routes.set('POST /__standin/auth/verify', (req, res, { body }) => {
    const { email } = parseJson(body) ?? {};
    const user = typeof email === 'string' ? users.get(email.trim().toLowerCase()) : undefined;
    if (!user) return sendJson(res, 404, { error: 'no such user' });
    user.email_verified = true;
    sendJson(res, 200, { user: publicUser(user) });
  });
  routes.set('POST /__standin/auth/script', (req, res, { body }) => {
    const { route: key, status, body: answer, contentType, times = 1 } = parseJson(body) ?? {};
    if (!routes.has(key) || !Number.isInteger(status)) return sendJson(res, 400, { error: 'route and status are required' });
    if (!scripts.has(key)) scripts.set(key, []);
    scripts.get(key).push({ status, body: answer, contentType, times });
    sendJson(res, 200, { ok: true });
  });
  routes.set('POST /__standin/auth/reset', (req, res) => {
    reset();
    sendJson(res, 200, { ok: true });
  });

  reset();
  return {
    reset,
    /** The user of a request's valid bearer token, or undefined. */
    authenticated,
    /** Removes the account: its sign-in, its tokens and its refresh tokens stop working. */
    removeUser(user) {
      users.delete(user.email.trim().toLowerCase());
      for (const [refresh, id] of refreshTokens) if (id === user.id) refreshTokens.delete(refresh);
    },
  };
}
