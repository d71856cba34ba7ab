import { lazy, type ReactNode, Suspense, useCallback, useEffect, useRef, useState } from "react";
import {
  apiFetch,
  AUTH_STORAGE_KEY,
  type AuthSession,
  endTokenRefreshes,
  getApiBaseUrl,
  logoutRequest,
  parseLoginPayload,
  parseStoredAuth,
  refreshAuthToken,
  startTokenRefreshTimer,
  stopTokenRefreshTimer,
  TOKEN_REFRESH_INTERVAL_MS,
} from "./apiClient";
import { LoginScreen } from "./LoginScreen";
import { getDesktopBridge } from "./bridgeAccess";
import { useI18n } from "./i18n/i18n";
import { NavigationRail, type PageId } from "./NavigationRail";
import { DEFAULT_PIPELINE_META, restorePreferences, STORAGE_KEYS, themeClass, toggledTheme } from "./preferences";
import { RecorderView } from "./RecorderView";
import { VerificationPendingScreen } from "./VerificationPendingScreen";
import { buildPipelineConfig, fixSameLanguagePair, syncUserSettings, type UserSettings } from "./settingsSync";

// Each page module is its own chunk, loaded the first time its page is shown.
const SettingsPage = lazy(() => import("./pages/Settings"));
const HistoryPage = lazy(() => import("./pages/History"));
const LearnPage = lazy(() => import("./pages/Learn"));
const FlashcardsPage = lazy(() => import("./pages/Flashcards"));

export function App() {
  const [page, setPage] = useState<PageId>("recorder");
  const [session, setSession] = useState<AuthSession | null>(null);
  const [apiUrl] = useState(getApiBaseUrl);
  const [dueCount, setDueCount] = useState(0);
  const [stored] = useState(() => restorePreferences(localStorage));
  const [settings, setSettings] = useState<UserSettings>(stored.settings);
  const [theme, setTheme] = useState(stored.theme);
  const [autoReformulate, setAutoReformulate] = useState(stored.autoReformulate);
  const [writingTone, setWritingTone] = useState(stored.writingTone);
  const [writingFormat, setWritingFormat] = useState(stored.writingFormat);
  const [dictationMode, setDictationMode] = useState(stored.dictationMode);
  const [pipelineMeta, setPipelineMeta] = useState(DEFAULT_PIPELINE_META);
  const [pipelineMetaLoaded, setPipelineMetaLoaded] = useState(false);

  const sessionRef = useRef(session);
  sessionRef.current = session;
  const token = session?.token ?? null;
  const { engine, fallbackToLegacy, transcribeTimeoutMs } = pipelineMeta;

  const takeTokens = useCallback((nextToken: string, nextRefresh: string) => {
    setSession((current) => (current ? { ...current, token: nextToken, refresh_token: nextRefresh } : current));
  }, []);

  // (The due-card check and the panel's request handlers take the first two places here once they exist.)

  // Restore the stored sign-in, once.
  useEffect(() => {
    const text = localStorage.getItem(AUTH_STORAGE_KEY);
    const restored = parseStoredAuth(text);
    if (restored) setSession(restored);
    else if (text !== null) localStorage.removeItem(AUTH_STORAGE_KEY);
  }, []);

  // Every access-token change: store the whole session and restart the refresh timer.
  useEffect(() => {
    if (!session) {
      stopTokenRefreshTimer();
      return;
    }
    localStorage.setItem(AUTH_STORAGE_KEY, JSON.stringify(session));
    startTokenRefreshTimer(TOKEN_REFRESH_INTERVAL_MS, takeTokens);
    return () => stopTokenRefreshTimer();
    // Only the token: the session object also changes with the verification check, which must not restart it.
  }, [token]);

  // Verification check: does the backend consider the address verified?
  useEffect(() => {
    if (!token) return;
    let current = true;
    apiFetch(`${apiUrl}/api/auth/me`, { headers: { Authorization: `Bearer ${token}` } })
      .then(async (response) => {
        if (!response.ok) return;
        const answer = (await response.json()) as { user?: { email_verified?: unknown } } | null;
        const verified = answer?.user?.email_verified;
        if (!current || typeof verified !== "boolean") return;
        setSession((s) =>
          s && s.token === token && s.user.email_verified !== verified ? { ...s, user: { ...s.user, email_verified: verified } } : s,
        );
      })
      .catch(() => {});
    return () => {
      current = false;
    };
  }, [token, apiUrl]);

  // The pipeline values the page does not own, read once from the native side.
  useEffect(() => {
    const bridge = getDesktopBridge();
    if (!bridge?.pipelineGetConfig) return;
    bridge.pipelineGetConfig().then(
      (config) => {
        setPipelineMeta({
          engine: config.engine,
          fallbackToLegacy: config.fallbackToLegacy,
          transcribeTimeoutMs: config.transcribeTimeoutMs,
        });
        setPipelineMetaLoaded(true);
      },
      (error: unknown) => {
        console.warn("[App] Failed to load pipeline config metadata:", error);
        setPipelineMetaLoaded(true);
      },
    );
  }, []);

  // Mirror an engine switch made on the native side; the same values change nothing, so no push follows.
  useEffect(() => {
    const bridge = getDesktopBridge();
    if (!bridge?.onPipelineState) return;
    return bridge.onPipelineState((snapshot) => {
      setPipelineMeta((meta) =>
        snapshot.engine !== meta.engine || snapshot.fallbackToLegacy !== meta.fallbackToLegacy
          ? { ...meta, engine: snapshot.engine, fallbackToLegacy: snapshot.fallbackToLegacy }
          : meta,
      );
    });
  }, []);

  // The native side holds the page's current token.
  useEffect(() => {
    const bridge = getDesktopBridge();
    if (!bridge?.pipelineSetAuth || !bridge.pipelineClearAuth) return;
    if (token) bridge.pipelineSetAuth(token).catch((error: unknown) => console.warn("[App] Failed to sync pipeline auth token:", error));
    else bridge.pipelineClearAuth().catch((error: unknown) => console.warn("[App] Failed to clear pipeline auth token:", error));
  }, [token]);

  // The native pipeline found no token: refresh and hand it the new one.
  useEffect(() => {
    const bridge = getDesktopBridge();
    if (!bridge?.onPipelinePermissionRequired || !bridge.pipelineSetAuth) return;
    return bridge.onPipelinePermissionRequired((request) => {
      if (request?.permission !== "auth") return;
      console.warn("[App] Pipeline requested auth — attempting token refresh");
      void refreshAuthToken().then((tokens) => {
        if (tokens) takeTokens(tokens.token, tokens.refresh_token);
      });
    });
  }, [takeTokens]);

  useEffect(() => {
    const root = document.documentElement;
    root.classList.remove("light", "dark");
    root.classList.add(themeClass(theme));
    localStorage.setItem(STORAGE_KEYS.theme, theme);
  }, [theme]);

  useEffect(() => localStorage.setItem(STORAGE_KEYS.autoReformulate, String(autoReformulate)), [autoReformulate]);
  useEffect(() => localStorage.setItem(STORAGE_KEYS.writingTone, writingTone), [writingTone]);
  useEffect(() => localStorage.setItem(STORAGE_KEYS.writingFormat, writingFormat), [writingFormat]);
  useEffect(() => localStorage.setItem(STORAGE_KEYS.dictationMode, String(dictationMode)), [dictationMode]);

  // Settings sync: local storage, the native pipeline (once its own values are known) and the backend.
  useEffect(() => {
    localStorage.setItem(STORAGE_KEYS.settings, JSON.stringify(settings));
    const bridge = getDesktopBridge();
    if (pipelineMetaLoaded && bridge?.pipelineSetConfig) {
      const config = buildPipelineConfig(
        apiUrl,
        settings,
        { dictationMode, autoReformulate, writingTone, writingFormat },
        { engine, fallbackToLegacy, transcribeTimeoutMs },
      );
      bridge.pipelineSetConfig(config).catch((error: unknown) => console.warn("[App] Failed to sync pipeline config:", error));
    }
    if (session) syncUserSettings(apiUrl, session.token, settings);
  }, [
    settings,
    session,
    dictationMode,
    autoReformulate,
    writingTone,
    writingFormat,
    pipelineMetaLoaded,
    apiUrl,
    engine,
    fallbackToLegacy,
    transcribeTimeoutMs,
  ]);

  const onSettingsChange = useCallback((next: UserSettings) => {
    const fixed = fixSameLanguagePair(next);
    if (fixed !== next) console.warn("[App] Blocked same source/target:", next.sourceLang, "— auto-fixing");
    setSettings(fixed);
  }, []);

  const onThemeToggle = useCallback(() => setTheme(toggledTheme), []);

  const onLogin = useCallback((answer: unknown) => {
    const next = parseLoginPayload(answer);
    if (!next) {
      console.warn("[App] Invalid auth payload from login endpoint");
      setSession(null);
      localStorage.removeItem(AUTH_STORAGE_KEY);
      return;
    }
    setSession(next);
  }, []);

  const onLogout = useCallback(() => {
    const current = sessionRef.current;
    if (current?.token) void logoutRequest(apiUrl, current.token);
    endTokenRefreshes();
    setSession(null);
    localStorage.removeItem(AUTH_STORAGE_KEY);
  }, [apiUrl]);

  const onVerified = useCallback(() => {
    setSession((s) => (s ? { ...s, user: { ...s.user, email_verified: true } } : s));
  }, []);

  if (!session) return <LoginScreen onLogin={onLogin} apiUrl={apiUrl} />;
  if (session.user.email_verified === false) {
    return (
      <VerificationPendingScreen
        email={session.user.email}
        apiUrl={apiUrl}
        token={session.token}
        onVerified={onVerified}
        onLogout={onLogout}
      />
    );
  }

  let other: ReactNode = null;
  switch (page) {
    case "settings":
      other = (
        <PageFrame loading="loading.settings" padded>
          <SettingsPage
            settings={settings}
            onSettingsChange={onSettingsChange}
            theme={theme}
            onThemeToggle={onThemeToggle}
            autoReformulate={autoReformulate}
            onAutoReformulateChange={setAutoReformulate}
            dictationMode={dictationMode}
            onDictationModeChange={setDictationMode}
            writingTone={writingTone}
            onWritingToneChange={setWritingTone}
            writingFormat={writingFormat}
            onWritingFormatChange={setWritingFormat}
            authToken={session.token}
            apiUrl={apiUrl}
            onLogout={onLogout}
          />
        </PageFrame>
      );
      break;
    case "history":
      other = (
        <PageFrame loading="loading.history">
          <HistoryPage auth={session} apiUrl={apiUrl} />
        </PageFrame>
      );
      break;
    case "learn":
      other = (
        <PageFrame loading="loading.learning">
          <LearnPage auth={session} apiUrl={apiUrl} />
        </PageFrame>
      );
      break;
    case "flashcards":
      other = (
        <PageFrame loading="loading.flashcards">
          <FlashcardsPage auth={session} apiUrl={apiUrl} onDueCountChange={setDueCount} />
        </PageFrame>
      );
      break;
  }

  const email = session.user.email;
  return (
    <div className="flex h-screen w-screen overflow-hidden bg-[#F8FAFC] text-[#0F172A] selection:bg-blue-500/30 dark:bg-[#020617] dark:text-[#F8FAFC]">
      <NavigationRail page={page} onPageChange={setPage} dueCount={dueCount} onLogout={onLogout} />
      <div className="flex min-w-0 flex-1 flex-col bg-[#F8FAFC]/50 dark:bg-[#0F172A]">
        <header data-shell-drag-region className="flex h-16 shrink-0 items-center justify-between px-8 select-none">
          <span className="font-bold">Tamberlo</span>
          <div className="flex items-center gap-3">
            <span
              data-testid="avatar"
              className="flex h-8 w-8 items-center justify-center rounded-full bg-[#2563EB] text-sm font-semibold text-white"
            >
              {email.charAt(0).toUpperCase()}
            </span>
            <span data-testid="user-email" className="text-sm">
              {email}
            </span>
          </div>
        </header>
        <div className="min-h-0 flex-1 px-4 pb-4">
          <div className="relative h-full overflow-hidden rounded-3xl border border-slate-200 bg-white dark:border-slate-800 dark:bg-[#020617]">
            <div
              data-testid="recorder-layer"
              className={`absolute inset-0 overflow-y-auto transition-opacity duration-300 ease-out ${
                page === "recorder" ? "z-10 opacity-100" : "pointer-events-none z-0 opacity-0"
              }`}
            >
              <RecorderView
                authToken={session.token}
                settings={settings}
                onSettingsChange={onSettingsChange}
                autoReformulate={autoReformulate}
                dictationMode={dictationMode}
                writingTone={writingTone}
                writingFormat={writingFormat}
              />
            </div>
            {other}
          </div>
        </div>
      </div>
    </div>
  );
}

function PageFrame({ loading, padded = false, children }: { loading: string; padded?: boolean; children: ReactNode }) {
  const { t } = useI18n();
  return (
    <div className={`absolute inset-0 z-20 overflow-y-auto ${padded ? "p-8" : ""}`}>
      <Suspense
        fallback={<div className="flex h-full animate-pulse items-center justify-center text-slate-400">{t(loading)}</div>}
      >
        {children}
      </Suspense>
    </div>
  );
}
