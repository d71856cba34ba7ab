import * as v from "valibot";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { readJson } from "./answers";
import {
  apiFetch,
  apiRequest,
  AUTH_STORAGE_KEY,
  DEFAULT_API_URL,
  endTokenRefreshes,
  errorTextOf,
  extractToken,
  getApiBaseUrl,
  getCurrentToken,
  getFreshToken,
  getStoredToken,
  logoutRequest,
  parseLoginPayload,
  parseStoredAuth,
  refreshAuthToken,
  REQUEST_TIME_LIMIT_MS,
  startTokenRefreshTimer,
  stopTokenRefreshTimer,
  stripBearerPrefix,
} from "./apiClient";
import { isAbort, RequestFailure } from "./requestFailure";

type Handler = (url: string, init: RequestInit) => Promise<Response> | Response;
let handler: Handler;
const requests: { url: string; init: RequestInit }[] = [];

beforeEach(() => {
  localStorage.clear();
  requests.length = 0;
  handler = () => json(404, { error: "unexpected request" });
  vi.stubGlobal("fetch", (url: string, init: RequestInit = {}) => {
    requests.push({ url, init });
    return Promise.resolve(handler(url, init));
  });
});

afterEach(() => {
  stopTokenRefreshTimer();
  endTokenRefreshes();
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

function deferredResponse() {
  let resolve!: (response: Response) => void;
  const promise = new Promise<Response>((yes) => (resolve = yes));
  return { promise, resolve };
}

const base64url = (value: unknown) => btoa(JSON.stringify(value)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
const jwt = (claims: unknown) => `${base64url({ alg: "HS256" })}.${base64url(claims)}.sig`;
const store = (value: unknown) => localStorage.setItem(AUTH_STORAGE_KEY, JSON.stringify(value));
const stored = () => JSON.parse(localStorage.getItem(AUTH_STORAGE_KEY) ?? "null");
const user = { id: "u1", email: "ana@example.com", created_at: "2026-01-01" };

describe("base URL", () => {
  test.each([
    ["nothing stored, nothing built", null, "", DEFAULT_API_URL],
    ["stored value, trimmed, trailing slash kept", "  http://localhost:9000/  ", "", "http://localhost:9000/"],
    ["stored spaces only", "   ", "", DEFAULT_API_URL],
    ["stored empty", "", "", DEFAULT_API_URL],
    ["build-time setting", null, " https://staging.example ", "https://staging.example"],
    ["build-time spaces only", null, "  ", DEFAULT_API_URL],
    ["stored wins over build-time", "http://127.0.0.1:1", "https://staging.example", "http://127.0.0.1:1"],
  ])("%s", async (_case, storedUrl, built, expected) => {
    vi.stubEnv("VITE_TAMBERLO_API_URL", built);
    vi.resetModules();
    const fresh = await import("./apiClient");
    if (storedUrl !== null) localStorage.setItem("tamberlo_backend_url", storedUrl);
    expect(fresh.getApiBaseUrl()).toBe(expected);
  });

  test("is worked out afresh at each call", () => {
    expect(getApiBaseUrl()).toBe(DEFAULT_API_URL);
    localStorage.setItem("tamberlo_backend_url", "http://localhost:5");
    expect(getApiBaseUrl()).toBe("http://localhost:5");
  });
});

describe("a failed answer", () => {
  test.each([
    ["error field", () => json(400, { error: "Email already registered" }), "refused", "Email already registered", true],
    ["no error field", () => json(500, {}), "refused", "Server error: 500", false],
    ["empty error field", () => json(422, { error: "" }), "refused", "Server error: 422", false],
    ["an object as error field", () => json(500, { error: { code: 7 } }), "refused", "Server error: 500", false],
    ["a number as error field", () => json(429, { error: 429 }), "refused", "429", true],
    ["JSON that is not an object", () => json(502, null), "refused", "Server error: 502", false],
    [
      "HTML body",
      () => new Response("<html><body>Bad gateway</body></html>", { status: 502, headers: { "Content-Type": "text/html" } }),
      "unreadable",
      "Unknown error",
      false,
    ],
  ])("%s", async (_case, response, kind, uploadText, showsMessage) => {
    expect(await errorTextOf(response())).toBe(uploadText);
    handler = response;
    const failure = await apiRequest("/api/thing", { schema: v.unknown(), what: "thing" }).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(RequestFailure);
    expect(failure).toMatchObject({ kind, showsMessage });
    if (kind === "refused") expect((failure as Error).message).toBe(uploadText);
  });

  test("requests follow the conventions: JSON body, bearer token, base URL + path", async () => {
    localStorage.setItem("tamberlo_backend_url", "http://localhost:7");
    handler = () => json(200, { ok: true });
    const answer = apiRequest("/api/user/settings", {
      schema: v.object({ ok: v.boolean() }),
      what: "settings",
      method: "PUT",
      token: "abc",
      body: { source_lang: "fr" },
    });
    await expect(answer).resolves.toEqual({ ok: true });
    expect(requests[0].url).toBe("http://localhost:7/api/user/settings");
    expect(requests[0].init).toMatchObject({
      method: "PUT",
      headers: { "Content-Type": "application/json", Authorization: "Bearer abc" },
      body: '{"source_lang":"fr"}',
    });
  });

  test.each([
    ["a body that is not JSON", () => new Response("<html>ok</html>", { status: 200 })],
    ["JSON of another shape", () => json(200, { ok: "yes" })],
    ["a list where an object belongs", () => json(200, [{ ok: true }])],
  ])("a 200 with %s fails as unreadable", async (_case, response) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    handler = response;
    const failure = apiRequest("/api/thing", { schema: v.object({ ok: v.boolean() }), what: "thing" });
    await expect(failure).rejects.toMatchObject({ kind: "unreadable" });
  });
});

describe("transport failures and the time limit", () => {
  test("a refused connection fails as unreachable, the transport's text kept for the log", async () => {
    vi.unstubAllGlobals();
    const failure = await apiFetch("http://127.0.0.1:9/api/auth/me").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(RequestFailure);
    expect(failure).toMatchObject({ kind: "unreachable" });
    const own = await fetch("http://127.0.0.1:9/api/auth/me").catch((error: Error) => error.message);
    expect((failure as Error).message).toBe(own);
  });

  test.each([
    ["Failed to connect to localhost port 39327 after 0 ms: Couldn't connect to server", "unreachable"],
    ["Could not resolve host: api.example", "unreachable"],
    ["Failed to fetch", "unreachable"],
    ["Empty reply from server", "dropped"],
    ["Recv failure: Connection reset by peer", "dropped"],
    ["transfer closed with 120 bytes remaining to read", "dropped"],
  ])("the shell's %j is %s", async (text, kind) => {
    handler = () => Promise.reject(new TypeError(text));
    await expect(apiFetch("http://localhost:1/x")).rejects.toMatchObject({ kind, message: text });
  });

  test("a request with no answer fails as a timeout once its limit has passed, and its transfer is cancelled", async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    handler = (_url, init) => {
      signal = init.signal ?? undefined;
      return new Promise<Response>((_resolve, reject) => signal?.addEventListener("abort", () => reject(signal?.reason)));
    };
    const failure = apiFetch("http://localhost:1/x", { timeoutMs: 5_000 }).catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(signal?.aborted).toBe(true);
    expect(await failure).toMatchObject({ kind: "timeout" });
  });

  test(`the limit is ${REQUEST_TIME_LIMIT_MS} ms unless named, and it also bounds reading the body`, async () => {
    vi.useFakeTimers();
    handler = (_url, init) =>
      new Response(
        new ReadableStream({
          start(controller) {
            controller.enqueue(new TextEncoder().encode('{"ok":'));
            init.signal?.addEventListener("abort", () => controller.error(init.signal?.reason));
          },
        }),
      );
    const response = await apiFetch("http://localhost:1/x");
    const body = readJson(response).catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(REQUEST_TIME_LIMIT_MS);
    expect(await body).toMatchObject({ kind: "timeout" });
  });

  test("the caller's own abort is passed on as it is, never shown as a failure", async () => {
    let sent = false;
    handler = (_url, init) => {
      sent = true;
      return new Promise<Response>((_resolve, reject) =>
        init.signal?.addEventListener("abort", () => reject(init.signal?.reason)),
      );
    };
    const controller = new AbortController();
    const request = apiFetch("http://localhost:1/x", { signal: controller.signal }).catch((error: unknown) => error);
    await vi.waitFor(() => expect(sent).toBe(true));
    controller.abort();
    const failure = await request;
    expect(isAbort(failure)).toBe(true);
    expect(failure).not.toBeInstanceOf(RequestFailure);
  });
});

describe("token extraction", () => {
  test.each([
    ["bearer in any case with spaces around", "  BeArEr   abc  ", "abc"],
    ["bearer and one space only", "bearer ", null],
    ["spaces only", "   ", null],
    ["bearer glued to the token", "bearerabc", "bearerabc"],
    ["plain token", " xyz ", "xyz"],
  ])("stripBearerPrefix: %s", (_case, text, expected) => {
    expect(stripBearerPrefix(text)).toBe(expected);
  });

  test.each([
    ["only accessToken", { accessToken: "a" }, "a"],
    ["token null, jwt set", { token: null, jwt: "j" }, "j"],
    ["token a number, value set", { token: 5, value: "v" }, "v"],
    ["token and accessToken", { token: "t", accessToken: "a" }, "t"],
    ["auth object with a bearer token", { auth: { token: "Bearer inner" } }, "inner"],
    ["five fields deep", { auth: { auth: { auth: { auth: { token: "deep" } } } } }, "deep"],
    ["six fields deep", { auth: { auth: { auth: { auth: { auth: { token: "deep" } } } } } }, null],
    ["an array", ["nope"], null],
    ["a number", 42, null],
    ["nothing", undefined, null],
  ])("extractToken: %s", (_case, value, expected) => {
    expect(extractToken(value)).toBe(expected);
  });

  test("getStoredToken reads the stored sign-in", () => {
    expect(getStoredToken()).toBeNull();
    localStorage.setItem(AUTH_STORAGE_KEY, "{not json");
    expect(getStoredToken()).toBeNull();
    store({ user, token: "Bearer stored" });
    expect(getStoredToken()).toBe("stored");
  });
});

describe("stored sign-in and sign-in answers", () => {
  test.each([
    ["absent", null, null],
    ["empty", "", null],
    ["not JSON", "{", null],
    ["a JSON array", "[]", null],
    ["user id a number", JSON.stringify({ user: { id: 1, email: "a@b.c" }, token: "t" }), null],
    ["no token", JSON.stringify({ user }), null],
    [
      "no created_at, extra fields dropped, email_verified dropped",
      JSON.stringify({
        user: { id: "u", email: "a@b.c", email_verified: false, plan: "pro" },
        token: "Bearer t",
        refresh_token: "r",
      }),
      { user: { id: "u", email: "a@b.c", created_at: "" }, token: "t", refresh_token: "r" },
    ],
    ["refresh_token not text is left out", JSON.stringify({ user, accessToken: "t", refresh_token: 7 }), { user, token: "t" }],
  ])("parseStoredAuth: %s", (_case, text, expected) => {
    expect(parseStoredAuth(text)).toEqual(expected);
  });

  test.each([
    [
      "bearer-prefixed accessToken",
      { user: { id: "u", email: "a@b.c", plan: "pro" }, accessToken: "Bearer abc", refresh_token: "r" },
      { user: { id: "u", email: "a@b.c", plan: "pro" }, token: "abc", refresh_token: "r" },
    ],
    [
      "an id sent as a number reads as text",
      { user: { id: 42, email: "a@b.c" }, token: "t" },
      { user: { id: "42", email: "a@b.c" }, token: "t" },
    ],
    ["an e-mail that is null", { user: { id: "u", email: null }, token: "t" }, null],
    ["a user that is a list", { user: [{ id: "u", email: "a@b.c" }], token: "t" }, null],
    [
      "a refresh token that is no text is left out",
      { user: { id: "u", email: "a@b.c" }, token: "t", refresh_token: 7 },
      { user: { id: "u", email: "a@b.c" }, token: "t" },
    ],
    ["no user id", { user: { email: "a@b.c" }, token: "t" }, null],
    ["empty email", { user: { id: "u", email: "" }, token: "t" }, null],
    ["no token", { user: { id: "u", email: "a@b.c" } }, null],
  ])("parseLoginPayload: %s", (_case, answer, expected) => {
    expect(parseLoginPayload(answer)).toEqual(expected);
  });
});

describe("refresh", () => {
  test("without a stored refresh token nothing is sent", async () => {
    store({ user, token: "t" });
    await expect(refreshAuthToken()).resolves.toBeNull();
    localStorage.setItem(AUTH_STORAGE_KEY, "garbage");
    await expect(refreshAuthToken()).resolves.toBeNull();
    expect(requests).toHaveLength(0);
  });

  test("three callers during one request share it; a later call sends a new one", async () => {
    localStorage.setItem("tamberlo_backend_url", "http://localhost:7");
    store({ user, token: "old", refresh_token: "r1", extra: "kept" });
    const answer = deferredResponse();
    handler = () => answer.promise;
    const calls = [refreshAuthToken(), refreshAuthToken(), refreshAuthToken()];
    await Promise.resolve();
    answer.resolve(json(200, { token: "new", refresh_token: "r2" }));
    const results = await Promise.all(calls);
    expect(results).toEqual([
      { token: "new", refresh_token: "r2" },
      { token: "new", refresh_token: "r2" },
      { token: "new", refresh_token: "r2" },
    ]);
    expect(requests).toHaveLength(1);
    expect(requests[0].url).toBe("http://localhost:7/api/auth/refresh");
    expect(requests[0].init).toEqual({
      signal: expect.any(AbortSignal),
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: '{"refresh_token":"r1"}',
    });
    expect(stored()).toEqual({ user, token: "new", refresh_token: "r2", extra: "kept" });
    handler = () => json(200, { token: "newer", refresh_token: "r3" });
    await expect(refreshAuthToken()).resolves.toEqual({ token: "newer", refresh_token: "r3" });
    expect(requests).toHaveLength(2);
  });

  test("a refreshed token sent with a Bearer prefix is stored and returned without it", async () => {
    store({ user, token: "old", refresh_token: "r1" });
    handler = () => json(200, { token: "Bearer fresh", refresh_token: "r2" });
    await expect(refreshAuthToken()).resolves.toEqual({ token: "fresh", refresh_token: "r2" });
    expect(stored().token).toBe("fresh");
  });

  test("a 401 warns with the status and leaves the stored sign-in alone", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    store({ user, token: "old", refresh_token: "r1" });
    handler = () => json(401, { error: "expired" });
    await expect(refreshAuthToken()).resolves.toBeNull();
    expect(warn).toHaveBeenCalledWith("[TokenRefresh] Refresh failed:", 401);
    expect(stored()).toEqual({ user, token: "old", refresh_token: "r1" });
  });

  test.each([
    ["no refresh_token", { token: "t" }],
    ["empty token", { token: "", refresh_token: "r" }],
    ["bearer prefix only", { token: "Bearer ", refresh_token: "r" }],
  ])("an answer with %s changes nothing", async (_case, body) => {
    store({ user, token: "old", refresh_token: "r1" });
    handler = () => json(200, body);
    await expect(refreshAuthToken()).resolves.toBeNull();
    expect(stored()).toEqual({ user, token: "old", refresh_token: "r1" });
  });

  test("a transport failure logs the error and gives null", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    store({ user, token: "old", refresh_token: "r1" });
    handler = () => Promise.reject(new TypeError("Failed to fetch"));
    await expect(refreshAuthToken()).resolves.toBeNull();
    expect(error).toHaveBeenCalledWith("[TokenRefresh] Refresh error:", expect.objectContaining({ kind: "unreachable" }));
  });

  describe("an answer arriving after the sign-in it started from has ended", () => {
    test.each([
      ["signed out", () => localStorage.removeItem(AUTH_STORAGE_KEY)],
      [
        "signed out, another user signed in",
        () => store({ user: { ...user, id: "u2" }, token: "b-token", refresh_token: "b-refresh" }),
      ],
      ["signed out and in again as the same user", () => store({ user, token: "again", refresh_token: "r-again" })],
    ])("%s: dropped, the new sign-in untouched", async (_case, between) => {
      store({ user, token: "a-token", refresh_token: "a-refresh" });
      const answer = deferredResponse();
      handler = () => answer.promise;
      const pending = refreshAuthToken();
      await Promise.resolve();
      endTokenRefreshes();
      between();
      const before = localStorage.getItem(AUTH_STORAGE_KEY);
      answer.resolve(json(200, { token: "a-new", refresh_token: "a-refresh-2" }));
      await expect(pending).resolves.toBeNull();
      expect(localStorage.getItem(AUTH_STORAGE_KEY)).toBe(before);
    });

    test("the next refresh after a sign-out starts its own request", async () => {
      store({ user, token: "a-token", refresh_token: "a-refresh" });
      const first = deferredResponse();
      handler = () => first.promise;
      const stale = refreshAuthToken();
      endTokenRefreshes();
      store({ user: { ...user, id: "u2" }, token: "b-token", refresh_token: "b-refresh" });
      handler = () => json(200, { token: "b-new", refresh_token: "b-refresh-2" });
      await expect(refreshAuthToken()).resolves.toEqual({ token: "b-new", refresh_token: "b-refresh-2" });
      first.resolve(json(200, { token: "a-new", refresh_token: "a-refresh-2" }));
      await expect(stale).resolves.toBeNull();
      expect(stored()).toMatchObject({ token: "b-new", refresh_token: "b-refresh-2" });
    });
  });

  test("the timer refreshes each interval and a tick still running at sign-out delivers nothing", async () => {
    vi.useFakeTimers();
    store({ user, token: "old", refresh_token: "r1" });
    let next = 1;
    handler = () => json(200, { token: `t${next}`, refresh_token: `r${++next}` });
    const onTokens = vi.fn();
    startTokenRefreshTimer(720_000, onTokens);
    await vi.advanceTimersByTimeAsync(719_999);
    expect(requests).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(onTokens).toHaveBeenCalledWith("t1", "r2");

    const answer = deferredResponse();
    handler = () => answer.promise;
    await vi.advanceTimersByTimeAsync(720_000);
    expect(requests).toHaveLength(2);
    endTokenRefreshes();
    answer.resolve(json(200, { token: "late", refresh_token: "late-r" }));
    await vi.advanceTimersByTimeAsync(720_000 * 2);
    expect(onTokens).toHaveBeenCalledTimes(1);
    expect(requests).toHaveLength(2);
    expect(stored().token).toBe("t1");
  });
});

describe("the token of a recording", () => {
  const now = 1_800_000_000_000;
  beforeEach(() => {
    vi.useFakeTimers({ now, toFake: ["Date"] });
  });

  test.each([
    ["no exp claim", jwt({ sub: "u" }), true],
    ["expired", jwt({ exp: now / 1000 - 10 }), true],
    ["expiring in 30 seconds", jwt({ exp: now / 1000 + 30 }), true],
    ["expiring in exactly 60 seconds", jwt({ exp: now / 1000 + 60 }), true],
    ["expiring in two minutes", jwt({ exp: now / 1000 + 120 }), false],
    ["no dots", "opaque-token", false],
    ["payload not base64url JSON", "head.@@@.sig", false],
    ["payload JSON but not an object", `h.${base64url(12)}.s`, false],
  ])("%s: refreshed first = %s", async (_case, token, refreshes) => {
    store({ user, token, refresh_token: "r1" });
    handler = () => json(200, { token: "refreshed", refresh_token: "r2" });
    await expect(getFreshToken(token)).resolves.toBe(refreshes ? "refreshed" : token);
    expect(requests).toHaveLength(refreshes ? 1 : 0);
  });

  test("an expiring token whose refresh fails is used as it is", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const token = jwt({ exp: now / 1000 + 5 });
    store({ user, token, refresh_token: "r1" });
    handler = () => json(401, {});
    await expect(getFreshToken(token)).resolves.toBe(token);
  });

  test('no token anywhere: a refresh, else "Authentication required"', async () => {
    await expect(getFreshToken("  ")).rejects.toMatchObject({ kind: "signed_out", message: "Authentication required" });
    localStorage.setItem(AUTH_STORAGE_KEY, JSON.stringify({ user, refresh_token: "r1" }));
    handler = () => json(200, { token: "from-refresh", refresh_token: "r2" });
    await expect(getFreshToken("")).resolves.toBe("from-refresh");
  });

  test("getCurrentToken: the App's token trimmed, else the stored one, else empty", () => {
    expect(getCurrentToken(" app ")).toBe("app");
    expect(getCurrentToken("")).toBe("");
    store({ user, token: "stored" });
    expect(getCurrentToken("   ")).toBe("stored");
    expect(getCurrentToken(null)).toBe("stored");
  });
});

test("logoutRequest sends the bearer token and swallows every failure", async () => {
  handler = () => Promise.reject(new TypeError("Failed to fetch"));
  await expect(logoutRequest("http://localhost:7", "tok")).resolves.toBeUndefined();
  expect(requests[0]).toEqual({
    url: "http://localhost:7/api/auth/logout",
    init: { method: "POST", headers: { Authorization: "Bearer tok" }, signal: expect.any(AbortSignal) },
  });
});
