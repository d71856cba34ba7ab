import { type ComponentType, lazy, type LazyExoticComponent, type ReactNode, Suspense, useCallback, useState } from "react";
import { getApiBaseUrl } from "../backend/apiClient";
import { LoginScreen } from "../auth/LoginScreen";
import { VerificationPendingScreen } from "../auth/VerificationPendingScreen";
import { useDueReminder } from "../flashcards/useDueReminder";
import { useI18n } from "../i18n/i18n";
import { ErrorBoundary, RenderFailure } from "../shared/ErrorBoundary";
import { DictationView } from "./DictationView";
import { NavigationRail, type PageId } from "./NavigationRail";
import { useAuthSession } from "./useAuthSession";
import { usePanelRequestHandlers } from "./usePanelRequestHandlers";
import { usePipelineSync } from "./usePipelineSync";
import { usePreferenceState } from "./usePreferenceState";

/** A page module, and how to start its load again after a failure. */
type LazyPage<P> = ComponentType<P> & { reload: () => void };

/**
 * A page module loaded the first time its page is shown and kept once loaded. React keeps the failure of a
 * lazy component for good, so after a failed load (a network blip) `reload` puts a new one in its place,
 * whose first render loads the chunk again. Only on purpose (the page's "Try again", a new visit): React
 * renders a failed part again by itself at once, and a new load there would go round without end.
 */
function lazyPage<P extends object>(load: () => Promise<{ default: ComponentType<P> }>): LazyPage<P> {
  let failed = false;
  const attempt = (): LazyExoticComponent<ComponentType<P>> =>
    lazy(() =>
      load().catch((error: unknown) => {
        failed = true;
        throw error;
      }),
    );
  let current = attempt();
  const Page = (props: P) => {
    const Loaded = current;
    return <Loaded {...props} />;
  };
  Page.reload = () => {
    if (!failed) return;
    failed = false;
    current = attempt();
  };
  return Page;
}

// Each page module is its own chunk.
const SettingsPage = lazyPage(() => import("../settings/SettingsPage"));
const HistoryPage = lazyPage(() => import("../history/HistoryPage"));
const LearnPage = lazyPage(() => import("../learn/LearnPage"));
const FlashcardsPage = lazyPage(() => import("../flashcards/FlashcardsPage"));

export function App() {
  const [page, setPage] = useState<PageId>("recorder");
  const [apiUrl] = useState(getApiBaseUrl);
  const [dueCount, setDueCount] = useState(0);
  const { session, takeTokens, onLogin, onLogout: endSession, onVerified } = useAuthSession(apiUrl);
  // Nothing of this user stays for the next one: the badge starts again from no count.
  const onLogout = useCallback(() => {
    setDueCount(0);
    endSession();
  }, [endSession]);
  const preferences = usePreferenceState();
  usePipelineSync(apiUrl, session, takeTokens, preferences);
  const { settings, onSettingsChange } = preferences;
  const signedInToken = session?.token ?? null;
  useDueReminder({ apiUrl, token: signedInToken, onDueCount: setDueCount });
  usePanelRequestHandlers(apiUrl, signedInToken, setDueCount);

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
        <PageFrame key={page} loading="loading.settings" padded reload={SettingsPage.reload}>
          <SettingsPage
            settings={settings}
            onSettingsChange={onSettingsChange}
            theme={preferences.theme}
            onThemeToggle={preferences.onThemeToggle}
            autoReformulate={preferences.autoReformulate}
            onAutoReformulateChange={preferences.setAutoReformulate}
            dictationMode={preferences.dictationMode}
            onDictationModeChange={preferences.setDictationMode}
            writingTone={preferences.writingTone}
            onWritingToneChange={preferences.setWritingTone}
            writingFormat={preferences.writingFormat}
            onWritingFormatChange={preferences.setWritingFormat}
            authToken={session.token}
            apiUrl={apiUrl}
            onLogout={onLogout}
          />
        </PageFrame>
      );
      break;
    case "history":
      other = (
        <PageFrame key={page} loading="loading.history" reload={HistoryPage.reload}>
          <HistoryPage auth={session} apiUrl={apiUrl} />
        </PageFrame>
      );
      break;
    case "learn":
      other = (
        <PageFrame key={page} loading="loading.learning" reload={LearnPage.reload}>
          <LearnPage auth={session} apiUrl={apiUrl} />
        </PageFrame>
      );
      break;
    case "flashcards":
      other = (
        <PageFrame key={page} loading="loading.flashcards" reload={FlashcardsPage.reload}>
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
          <div className="flex min-w-0 items-center gap-3 pl-4">
            <span
              data-testid="avatar"
              className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-[#2563EB] text-sm font-semibold text-white"
            >
              {email.charAt(0).toUpperCase()}
            </span>
            <span data-testid="user-email" title={email} className="truncate text-sm">
              {email}
            </span>
          </div>
        </header>
        <div className="min-h-0 flex-1 px-4 pb-4">
          <div className="relative h-full overflow-hidden rounded-3xl border border-slate-200 bg-white dark:border-slate-800 dark:bg-[#020617]">
            <div
              data-testid="recorder-layer"
              inert={page !== "recorder"}
              className={`absolute inset-0 overflow-y-auto transition-opacity duration-300 ease-out ${
                page === "recorder" ? "z-10 opacity-100" : "pointer-events-none z-0 opacity-0"
              }`}
            >
              <ErrorBoundary area="Recorder">
                <DictationView
                  authToken={session.token}
                  settings={settings}
                  onSettingsChange={onSettingsChange}
                  autoReformulate={preferences.autoReformulate}
                  dictationMode={preferences.dictationMode}
                  writingTone={preferences.writingTone}
                  writingFormat={preferences.writingFormat}
                />
              </ErrorBoundary>
            </div>
            {other}
          </div>
        </div>
      </div>
    </div>
  );
}

function PageFrame({
  loading,
  padded = false,
  reload,
  children,
}: {
  loading: string;
  padded?: boolean;
  /** Starts the page module's load again, when it failed before. */
  reload: () => void;
  children: ReactNode;
}) {
  const { t } = useI18n();
  // A new visit gives a module that failed to load another chance.
  useState(reload);
  return (
    <div className={`absolute inset-0 z-20 overflow-y-auto ${padded ? "p-8" : ""}`}>
      <ErrorBoundary
        area="App"
        fallback={(retry) => (
          <RenderFailure
            onRetry={() => {
              reload();
              retry();
            }}
          />
        )}
      >
        <Suspense
          fallback={<div className="flex h-full animate-pulse items-center justify-center text-slate-400">{t(loading)}</div>}
        >
          {children}
        </Suspense>
      </ErrorBoundary>
    </div>
  );
}
