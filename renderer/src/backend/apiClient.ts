// The main page's one way to the backend's REST API, and the stored sign-in with its access-token refresh.
import { isInShell } from "@shell/core";
import * as v from "valibot";
import { API_URL } from "./config";
import { identifier, number, readAnswer, readJson, refusalOf, requiredListOf } from "./answers";
import { isRequestFailure, RequestFailure, transportFailure } from "./requestFailure";

export type FetchFn = (input: string, init?: RequestInit) => Promise<Response>;

export interface AuthUser {
  id: string;
  email: string;
  created_at: string;
  email_verified?: boolean;
  [field: string]: unknown;
}

/** The sign-in kept under "tamberlo_auth"; token never carries a "Bearer " prefix. */
export interface AuthSession {
  user: AuthUser;
  token: string;
  refresh_token?: string;
}

export interface TokenPair {
  token: string;
  refresh_token: string;
}

export const AUTH_STORAGE_KEY = "tamberlo_auth";
export const BACKEND_URL_STORAGE_KEY = "tamberlo_backend_url";
/** Reachable under the shell's URL scope for https. */
export const DEFAULT_API_URL = "https://api.tamberlo.app";
export const TOKEN_REFRESH_INTERVAL_MS = 720_000;
export const EXPIRY_MARGIN_MS = 60_000;
const TOKEN_DEPTH_LIMIT = 5;
const BEARER = "bearer ";
const TOKEN_FIELDS = ["token", "accessToken", "jwt", "auth", "value"] as const;

// ---------------------------------------------------------------------------------------------------------
// Base URL and sending

export function getApiBaseUrl(): string {
  const stored = localStorage.getItem(BACKEND_URL_STORAGE_KEY)?.trim();
  if (stored) return stored;
  const built = API_URL.trim();
  if (built) return built;
  return DEFAULT_API_URL;
}

let shellFetchLoad: Promise<FetchFn | null> | null = null;

// Inside the shell every request goes through the shell's own fetch, which keeps it within the URL scope the
// application was granted. The module is imported once; a failed import leaves the web view's fetch in use.
function loadShellFetch(): Promise<FetchFn | null> {
  shellFetchLoad ??= isInShell()
    ? import("@shell/plugins/http").then(
        (module) => module.fetch as FetchFn,
        () => null,
      )
    : Promise.resolve(null);
  return shellFetchLoad;
}

/** Every request of the pages ends within this time unless its caller names another limit. */
export const REQUEST_TIME_LIMIT_MS = 30_000;

export interface ApiFetchOptions extends RequestInit {
  /**
   * How long the whole exchange may take, head and body: after it the request is cancelled and fails as a
   * "timeout". null for none, which only a caller that watches the request itself may choose.
   */
  timeoutMs?: number | null;
}

/**
 * The browser's fetch (the shell's inside the shell) with a time limit, failing with a `RequestFailure`:
 * "timeout", or "unreachable" / "dropped" for the transport's own errors. The caller's own abort is passed
 * on as it is. The time limit covers the whole exchange: a renewal of the sign-in and the second sending
 * below, and the reading of the body through the same signal.
 *
 * A request that carries a bearer token is sent with the newest one there is: when its token is about to
 * run out while a refresh is under way, it waits for that refresh. Answered 401, its token is renewed once
 * (the one refresh shared by every request refused meanwhile) and it is sent once more; when no new token
 * can be had, it fails as "expired" rather than with the backend's own refusal.
 */
export async function apiFetch(url: string, options: ApiFetchOptions = {}): Promise<Response> {
  const { timeoutMs = REQUEST_TIME_LIMIT_MS, signal: callerSignal, ...init } = options;
  if (callerSignal?.aborted) throw callerSignal.reason;
  // Taken before anything is awaited: a sign-out from here on (the logout request's own) ends the sign-in
  // this request was made for, and no other user's token may be put on it.
  const epoch = signInEpoch;
  let signal = callerSignal;
  if (timeoutMs !== null) {
    const controller = new AbortController();
    const passAbort = () => controller.abort(callerSignal?.reason);
    callerSignal?.addEventListener("abort", passAbort, { once: true });
    // The timer is left to run out even after the answer has been read: an abort of a finished request does
    // nothing, and until then it also bounds the reading of the body through the same signal.
    setTimeout(() => {
      callerSignal?.removeEventListener("abort", passAbort);
      controller.abort(new RequestFailure("timeout", `No answer within ${timeoutMs} ms`));
    }, timeoutMs);
    signal = controller.signal;
  }
  try {
    const send = (await loadShellFetch()) ?? fetch;
    const token = bearerTokenOf(init.headers);
    if (token === null) return await send(url, { ...init, signal });
    const sendWith = (bearer: string) => send(url, { ...init, headers: withBearer(init.headers, bearer), signal });
    if (inFlight !== null && tokenExpiresSoon(token)) {
      // Renewed already: a refusal of the renewed token is the backend's answer, not a reason for another.
      const tokens = await untilAborted(refreshAuthToken(), signal);
      const response = await sendWith(tokens?.token ?? token);
      if (response.status === 401 && tokens === null) throw expiredFailure(response, url);
      return response;
    }
    const response = await sendWith(token);
    if (response.status !== 401) return response;
    discardBody(response);
    const renewed = await untilAborted(renewedToken(token, epoch), signal);
    if (renewed === null) throw expiredFailure(response, url);
    return await sendWith(renewed);
  } catch (error) {
    if (callerSignal?.aborted || isRequestFailure(error)) throw error;
    throw transportFailure(error);
  }
}

/** A refusal that is not handed on is not read: its body goes with the connection. */
function discardBody(response: Response): void {
  void response.body?.cancel().catch(() => {});
}

function expiredFailure(response: Response, url: string): RequestFailure {
  discardBody(response);
  return new RequestFailure("expired", `Status 401 for ${url}, and the sign-in could not be renewed`, 401);
}

/** The bearer token of a request's headers, or null when it carries none. */
function bearerTokenOf(headers: HeadersInit | undefined): string | null {
  if (headers === undefined) return null;
  const value = new Headers(headers).get("Authorization");
  if (value === null || !value.toLowerCase().startsWith(BEARER)) return null;
  return stripBearerPrefix(value);
}

/** The headers with `token` as the bearer; plain objects stay plain objects, as the caller wrote them. */
function withBearer(headers: HeadersInit | undefined, token: string): HeadersInit {
  const bearer = `Bearer ${token}`;
  if (headers instanceof Headers || Array.isArray(headers)) {
    const replaced = new Headers(headers);
    replaced.set("Authorization", bearer);
    return replaced;
  }
  const others = Object.entries(headers ?? {}).filter(([name]) => name.toLowerCase() !== "authorization");
  return { ...Object.fromEntries(others), Authorization: bearer };
}

/** Whether `token` runs out within the on-demand margin; a token that is no decodable JWT does not. */
export function tokenExpiresSoon(token: string): boolean {
  const expiry = tokenExpiryMs(token);
  return expiry !== null && Date.now() + EXPIRY_MARGIN_MS >= expiry;
}

/** `promise`, or the abort of `signal` (the request's time limit or its caller's abort), whichever is first. */
function untilAborted<T>(promise: Promise<T>, signal: AbortSignal | null | undefined): Promise<T> {
  if (!signal) return promise;
  return new Promise<T>((resolve, reject) => {
    if (signal.aborted) return reject(signal.reason);
    const abort = () => reject(signal.reason);
    signal.addEventListener("abort", abort, { once: true });
    promise.then(resolve, reject).finally(() => signal.removeEventListener("abort", abort));
  });
}

/**
 * A token to use in place of `refused`: the stored one when another request has renewed it meanwhile, else
 * the result of a refresh, which the signed-in session takes too. Null when the sign-in cannot be renewed,
 * or when the sign-in of `epoch` has ended.
 */
async function renewedToken(refused: string, epoch: number): Promise<string | null> {
  if (epoch !== signInEpoch) return null;
  const stored = readStoredJson();
  const storedToken = stored === undefined ? null : extractToken(stored);
  if (storedToken !== null && storedToken !== refused) {
    const refreshToken = isObject(stored) && typeof stored.refresh_token === "string" ? stored.refresh_token : "";
    renewalListener?.(storedToken, refreshToken);
    return storedToken;
  }
  // A backend that refuses a token it has only just issued (a clock far ahead of ours, say) would be asked
  // for a new one by every request, each answer leading to the next: the sign-in counts as expired instead.
  if (lastRefresh !== null && lastRefresh.token === refused && Date.now() - lastRefresh.at < EXPIRY_MARGIN_MS) return null;
  const tokens = await refreshAuthToken();
  if (tokens === null) return null;
  renewalListener?.(tokens.token, tokens.refresh_token);
  return tokens.token;
}

/** The Authorization header of a request made with `token`. */
export const bearerHeader = (token: string) => ({ Authorization: `Bearer ${token}` });

/**
 * One REST call by the shared conventions: a JSON body is sent as JSON text, a token as a bearer header.
 * Resolves with the answer as `schema` reads it; fails with a `RequestFailure`: the refusal of a failed
 * answer, an answer `schema` cannot read, or the transport's failure.
 */
export async function apiRequest<S extends v.GenericSchema>(
  path: string,
  options: {
    schema: S;
    /** What the answer is, for the log of an unreadable one. */
    what: string;
    method?: string;
    token?: string | null;
    body?: unknown;
    baseUrl?: string;
    signal?: AbortSignal;
    timeoutMs?: number | null;
  },
): Promise<v.InferOutput<S>> {
  const headers: Record<string, string> = {};
  if (options.body !== undefined) headers["Content-Type"] = "application/json";
  if (options.token) headers.Authorization = `Bearer ${options.token}`;
  const response = await apiFetch(`${options.baseUrl ?? getApiBaseUrl()}${path}`, {
    method: options.method ?? "GET",
    headers,
    body: options.body === undefined ? undefined : JSON.stringify(options.body),
    signal: options.signal,
    timeoutMs: options.timeoutMs,
  });
  if (!response.ok) throw await refusalOf(response);
  return readAnswer(options.schema, await readJson(response), options.what);
}

/**
 * The text of a failed answer as the upload shows it: the backend's `error`, else "Server error: <status>",
 * else `notJsonText` for a body that is not JSON.
 */
export async function errorTextOf(response: Response, notJsonText = "Unknown error"): Promise<string> {
  const failure = await refusalOf(response);
  return failure.kind === "unreadable" ? notJsonText : failure.message;
}

const pagination = v.object({ pages: number(1) });

/**
 * One page of a paged list route, which answers `{<listKey>: [...], pagination: {pages}}`: the entries that
 * `entrySchema` can read and the page count (1 unless a whole number from 1). An answer without the list is
 * not the one asked for and fails as unreadable; a refusal fails with `failure` as its text.
 */
export async function fetchListPage<S extends v.GenericSchema>(
  url: string,
  token: string,
  listKey: string,
  entrySchema: S,
  failure: string,
  signal?: AbortSignal,
): Promise<{ entries: v.InferOutput<S>[]; pages: number }> {
  const response = await apiFetch(url, { headers: bearerHeader(token), signal });
  if (!response.ok) {
    const refusal = await refusalOf(response);
    throw new RequestFailure("refused", failure, refusal.status, true);
  }
  const answerSchema = v.object({
    [listKey]: requiredListOf(entrySchema, listKey),
    pagination: v.fallback(pagination, { pages: 1 }),
  });
  const answer = readAnswer(answerSchema, await readJson(response), listKey) as Record<string, unknown> & {
    pagination: { pages: number };
  };
  const pages = answer.pagination.pages;
  return {
    entries: answer[listKey] as v.InferOutput<S>[],
    pages: Number.isInteger(pages) && pages >= 1 ? pages : 1,
  };
}

// ---------------------------------------------------------------------------------------------------------
// Tokens and the stored sign-in

export function stripBearerPrefix(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const lower = trimmed.toLowerCase();
  // "bearer " with nothing after it is trimmed to the bare word, which is no token either.
  if (lower === BEARER.trim()) return null;
  if (lower.startsWith(BEARER)) {
    const rest = trimmed.slice(BEARER.length).trim();
    return rest === "" ? null : rest;
  }
  return trimmed;
}

export function extractTokenDeep(value: unknown, depth: number): string | null {
  if (depth > TOKEN_DEPTH_LIMIT || value === null || value === undefined) return null;
  if (typeof value === "string") return stripBearerPrefix(value);
  if (typeof value !== "object") return null;
  for (const field of TOKEN_FIELDS) {
    const token = extractTokenDeep((value as Record<string, unknown>)[field], depth + 1);
    if (token !== null) return token;
  }
  return null;
}

export function extractToken(value: unknown): string | null {
  return extractTokenDeep(value, 0);
}

function readStoredJson(): unknown {
  const text = localStorage.getItem(AUTH_STORAGE_KEY);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function getStoredToken(): string | null {
  const stored = readStoredJson();
  return stored === undefined ? null : extractToken(stored);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export function parseStoredAuth(text: string | null): AuthSession | null {
  if (text === null || text === "") return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(parsed)) return null;
  const user = parsed.user;
  const token = extractToken(parsed);
  if (!isObject(user) || typeof user.id !== "string" || typeof user.email !== "string" || token === null) return null;
  const session: AuthSession = {
    user: { id: user.id, email: user.email, created_at: typeof user.created_at === "string" ? user.created_at : "" },
    token,
  };
  if (typeof parsed.refresh_token === "string") session.refresh_token = parsed.refresh_token;
  return session;
}

// The user of a sign-in answer: its id and address as text (an id sent as a number too, so the stored sign-in
// reads back at the next start); every other field is kept as the backend sent it.
const loginUser = v.looseObject({ id: identifier(), email: identifier() });

export function parseLoginPayload(answer: unknown): AuthSession | null {
  const token = extractToken(answer);
  if (token === null || !isObject(answer)) return null;
  const user = v.safeParse(loginUser, answer.user);
  if (!user.success) return null;
  const session: AuthSession = { user: user.output as AuthUser, token };
  if (typeof answer.refresh_token === "string" && answer.refresh_token !== "") session.refresh_token = answer.refresh_token;
  return session;
}

// ---------------------------------------------------------------------------------------------------------
// Refresh

let inFlight: Promise<TokenPair | null> | null = null;
// The token of the last successful refresh and when it came: one refused that soon is not renewed again.
let lastRefresh: { token: string; at: number } | null = null;
let renewalListener: ((token: string, refreshToken: string) => void) | null = null;

/**
 * Who takes the tokens of a renewal that a refused request started (the signed-in session); null for nobody.
 * The timer and the other callers of `refreshAuthToken` hand their results on themselves.
 */
export function setRenewalListener(listener: ((token: string, refreshToken: string) => void) | null): void {
  renewalListener = listener;
}
// Bumped by every sign-out: a refresh that started before it must not bring the old user's tokens back.
let signInEpoch = 0;

/** One refresh request at a time: every caller during a refresh shares its result. */
export function refreshAuthToken(): Promise<TokenPair | null> {
  if (inFlight) return inFlight;
  const current = performTokenRefresh().finally(() => {
    if (inFlight === current) inFlight = null;
  });
  inFlight = current;
  return current;
}

export async function performTokenRefresh(): Promise<TokenPair | null> {
  const epoch = signInEpoch;
  const stored = readStoredJson();
  if (!isObject(stored)) return null;
  const refreshToken = stored.refresh_token;
  if (typeof refreshToken !== "string" || refreshToken === "") return null;
  try {
    const response = await apiFetch(`${getApiBaseUrl()}/api/auth/refresh`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ refresh_token: refreshToken }),
    });
    if (!response.ok) {
      console.warn("[TokenRefresh] Refresh failed:", response.status);
      return null;
    }
    const answer = (await response.json()) as Record<string, unknown> | null;
    const token = typeof answer?.token === "string" ? stripBearerPrefix(answer.token) : null;
    const nextRefresh = answer?.refresh_token;
    if (token === null || typeof nextRefresh !== "string" || nextRefresh === "") return null;
    // The answer belongs to the sign-in the request started from; when that sign-in has ended, or its refresh
    // token is no longer the one sent, the answer is dropped rather than written over someone else's tokens.
    const now = readStoredJson();
    if (epoch !== signInEpoch || !isObject(now) || now.refresh_token !== refreshToken) return null;
    localStorage.setItem(AUTH_STORAGE_KEY, JSON.stringify({ ...now, token, refresh_token: nextRefresh }));
    lastRefresh = { token, at: Date.now() };
    return { token, refresh_token: nextRefresh };
  } catch (error) {
    console.error("[TokenRefresh] Refresh error:", error);
    return null;
  }
}

let refreshTimer: ReturnType<typeof setInterval> | null = null;

export function startTokenRefreshTimer(
  intervalMs: number = TOKEN_REFRESH_INTERVAL_MS,
  onTokens?: (token: string, refreshToken: string) => void,
): void {
  stopTokenRefreshTimer();
  const timer = setInterval(async () => {
    const tokens = await refreshAuthToken();
    // A tick whose timer was stopped or replaced meanwhile delivers nothing.
    if (tokens && refreshTimer === timer) onTokens?.(tokens.token, tokens.refresh_token);
  }, intervalMs);
  refreshTimer = timer;
}

export function stopTokenRefreshTimer(): void {
  if (refreshTimer !== null) clearInterval(refreshTimer);
  refreshTimer = null;
}

/** Sign-out: no running refresh, tick or timer may hand tokens to whoever signs in next. */
export function endTokenRefreshes(): void {
  stopTokenRefreshTimer();
  inFlight = null;
  signInEpoch += 1;
}

// ---------------------------------------------------------------------------------------------------------
// The token of a recording

export function getCurrentToken(authToken?: string | null): string {
  const given = authToken?.trim();
  if (given) return given;
  return getStoredToken() ?? "";
}

/** The expiry in ms since the epoch, or null when the token is not a decodable JWT. */
export function tokenExpiryMs(token: string): number | null {
  const part = token.split(".")[1];
  if (part === undefined) return null;
  try {
    const base64 = part.replace(/-/g, "+").replace(/_/g, "/");
    const binary = atob(base64 + "=".repeat((4 - (base64.length % 4)) % 4));
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    const claims: unknown = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
    if (!isObject(claims)) return null;
    const exp = typeof claims.exp === "number" && Number.isFinite(claims.exp) ? claims.exp : 0;
    return exp * 1000;
  } catch {
    return null;
  }
}

export async function getFreshToken(authToken?: string | null): Promise<string> {
  const token = getCurrentToken(authToken);
  if (token === "") {
    const refreshed = await refreshAuthToken();
    if (refreshed) return refreshed.token;
    throw new RequestFailure("signed_out", "Authentication required");
  }
  const expiry = tokenExpiryMs(token);
  if (expiry === null) return token;
  if (Date.now() + EXPIRY_MARGIN_MS >= expiry) {
    const refreshed = await refreshAuthToken();
    if (refreshed) return refreshed.token;
  }
  return token;
}

export async function logoutRequest(apiUrl: string, token: string): Promise<void> {
  try {
    await apiFetch(`${apiUrl}/api/auth/logout`, { method: "POST", headers: { Authorization: `Bearer ${token}` } });
  } catch {
    // The local sign-out happens whatever the backend says.
  }
}
