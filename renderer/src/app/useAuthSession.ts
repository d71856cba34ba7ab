// The signed-in session of the main page: restored at start, stored at every token change, refreshed on a
// timer, checked for a verified address, and everything that happens at sign-in and sign-out.
import { useCallback, useEffect, useEffectEvent, useState } from "react";
import { fetchEmailVerified } from "../auth/authRequests";
import {
  AUTH_STORAGE_KEY,
  type AuthSession,
  endTokenRefreshes,
  logoutRequest,
  parseStoredAuth,
  refreshAuthToken,
  setRenewalListener,
  startTokenRefreshTimer,
  stopTokenRefreshTimer,
  TOKEN_REFRESH_INTERVAL_MS,
  tokenExpiresSoon,
} from "../backend/apiClient";
import { useLatest } from "../shared/useLatest";

export interface AuthSessionState {
  session: AuthSession | null;
  /** A refreshed token pair replaces the current one (the user stays the same). */
  takeTokens: (token: string, refreshToken: string) => void;
  /** A session read from a sign-in or registration answer becomes the signed-in session. */
  onLogin: (session: AuthSession) => void;
  onLogout: () => void;
  onVerified: () => void;
}

export function useAuthSession(apiUrl: string): AuthSessionState {
  const [session, setSession] = useState<AuthSession | null>(null);
  const sessionRef = useLatest(session);
  const token = session?.token ?? null;

  const takeTokens = useCallback((nextToken: string, nextRefresh: string) => {
    setSession((current) =>
      current && (current.token !== nextToken || current.refresh_token !== nextRefresh)
        ? { ...current, token: nextToken, refresh_token: nextRefresh }
        : current,
    );
  }, []);

  // Tokens renewed because a page's request was refused become the session's, so the next requests carry them.
  useEffect(() => {
    setRenewalListener(takeTokens);
    return () => setRenewalListener(null);
  }, [takeTokens]);

  // Restore the stored sign-in, once. A token that runs out within the margin (a start long after the last
  // use) is renewed at once: the pages' requests sent meanwhile wait for the renewal rather than go out with
  // a token about to be refused. A failed renewal leaves the session as it was.
  useEffect(() => {
    const text = localStorage.getItem(AUTH_STORAGE_KEY);
    const restored = parseStoredAuth(text);
    if (restored) {
      setSession(restored);
      if (tokenExpiresSoon(restored.token)) {
        void refreshAuthToken().then((tokens) => {
          if (tokens) takeTokens(tokens.token, tokens.refresh_token);
        });
      }
    } else if (text !== null) localStorage.removeItem(AUTH_STORAGE_KEY);
  }, [takeTokens]);

  const storeAndRefresh = useEffectEvent((): (() => void) | undefined => {
    if (!session) {
      stopTokenRefreshTimer();
      return;
    }
    localStorage.setItem(AUTH_STORAGE_KEY, JSON.stringify(session));
    startTokenRefreshTimer(TOKEN_REFRESH_INTERVAL_MS, takeTokens);
    return () => stopTokenRefreshTimer();
  });
  // Every access-token change: store the whole session and restart the refresh timer. Only the token: the
  // session object also changes with the verification check, which must not restart it.
  useEffect(() => storeAndRefresh(), [token]);

  // Verification check: does the backend consider the address verified?
  useEffect(() => {
    if (!token) return;
    let current = true;
    fetchEmailVerified(apiUrl, token).then(
      (verified) => {
        if (!current || verified === null) return;
        setSession((s) =>
          s && s.token === token && s.user.email_verified !== verified
            ? { ...s, user: { ...s.user, email_verified: verified } }
            : s,
        );
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [token, apiUrl]);

  const onLogin = useCallback((next: AuthSession) => setSession(next), []);

  const onLogout = useCallback(() => {
    const current = sessionRef.current;
    if (current?.token) void logoutRequest(apiUrl, current.token);
    endTokenRefreshes();
    setSession(null);
    localStorage.removeItem(AUTH_STORAGE_KEY);
  }, [apiUrl, sessionRef]);

  const onVerified = useCallback(() => {
    setSession((s) => (s ? { ...s, user: { ...s.user, email_verified: true } } : s));
  }, []);

  return { session, takeTokens, onLogin, onLogout, onVerified };
}
