import { Languages, LoaderCircle } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import type { AuthSession } from "../backend/apiClient";
import { useI18n } from "../i18n/i18n";
import { requestFailureText } from "../shared/requestFailureText";
import { useLatest } from "../shared/useLatest";
import { useTextToSpeech } from "../speech/useTextToSpeech";
import {
  fetchSessions,
  fetchTranscriptions,
  type HistorySession,
  type HistoryTranscription,
  playbackLanguages,
} from "./historyData";
import { SessionList } from "./SessionList";
import { TranscriptionTimeline } from "./TranscriptionTimeline";

export interface HistoryPageProps {
  auth: AuthSession;
  apiUrl: string;
}

/** Transcriptions together with the session they were asked for, so one session's texts never show under another. */
interface LoadedTranscriptions {
  sessionId: string;
  list: HistoryTranscription[];
}

/** A failed load, kept as it came so that its text follows a change of the interface language. */
interface Failure {
  error: unknown;
  /** The page's own text for a refusal. */
  refusalKey: string;
}

/** The recording sessions, ten a page, and the selected one's transcriptions as a timeline. */
export default function HistoryPage({ auth, apiUrl }: HistoryPageProps) {
  const { t } = useI18n();
  const speech = useTextToSpeech();
  const [sessions, setSessions] = useState<HistorySession[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [loaded, setLoaded] = useState<LoadedTranscriptions | null>(null);
  const [loading, setLoading] = useState(true);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [page, setPage] = useState(1);
  const [pages, setPages] = useState(1);
  // A refreshed token must not reload anything; each call takes the latest one.
  const tokenRef = useLatest(auth.token);
  const selectedRef = useRef<string | null>(null);
  const loadedRef = useRef<LoadedTranscriptions | null>(null);
  const listRequest = useRef(0);

  const select = useCallback(
    async (sessionId: string) => {
      selectedRef.current = sessionId;
      setSelectedId(sessionId);
      try {
        const list = await fetchTranscriptions(apiUrl, tokenRef.current, sessionId);
        // Answers may come back in any order: only the selected session's is kept.
        if (selectedRef.current !== sessionId) return;
        loadedRef.current = { sessionId, list };
        setLoaded(loadedRef.current);
      } catch (error) {
        if (selectedRef.current === sessionId) setFailure({ error, refusalKey: "history.transcriptions_failed" });
      }
    },
    [apiUrl, tokenRef],
  );

  const loadSessions = useCallback(
    async (pageNumber: number) => {
      const request = ++listRequest.current;
      setFailure(null);
      setLoading(true);
      try {
        const answer = await fetchSessions(apiUrl, tokenRef.current, pageNumber);
        if (request !== listRequest.current) return;
        setSessions(answer.sessions);
        setPages(answer.pages);
        if (selectedRef.current === null && answer.sessions.length > 0) void select(answer.sessions[0].id);
      } catch (error) {
        if (request === listRequest.current) setFailure({ error, refusalKey: "history.fetch_failed" });
      } finally {
        if (request === listRequest.current) setLoading(false);
      }
    },
    [apiUrl, select, tokenRef],
  );

  useEffect(() => {
    void loadSessions(page);
  }, [loadSessions, page]);

  // A page that goes away drops every answer still on its way.
  useEffect(
    () => () => {
      listRequest.current += 1;
      selectedRef.current = null;
    },
    [],
  );

  const retry = () => {
    void loadSessions(page);
    // When it was the selected session's transcriptions that failed, they are asked for again too.
    const selected = selectedRef.current;
    if (selected !== null && loadedRef.current?.sessionId !== selected) void select(selected);
  };

  if (loading && sessions.length === 0 && failure === null) {
    return (
      <div data-testid="history-loading" className="flex h-full flex-col items-center justify-center gap-4 text-slate-500">
        <span aria-hidden="true" className="h-10 w-10 animate-spin rounded-full border-4 border-blue-200 border-t-blue-600" />
        <p className="animate-pulse">{t("history.loading")}</p>
      </div>
    );
  }
  if (failure !== null) {
    return (
      <div className="flex h-full items-center justify-center p-8">
        <div
          data-testid="history-error"
          role="alert"
          className="flex max-w-md flex-col items-center gap-4 rounded-2xl border border-red-200 bg-red-50 p-6 text-center text-red-700 dark:border-red-900/60 dark:bg-red-950/40 dark:text-red-300"
        >
          <p className="max-w-full wrap-anywhere">{requestFailureText(failure.error, t, failure.refusalKey)}</p>
          <button
            type="button"
            onClick={retry}
            className="rounded-xl bg-red-600 px-4 py-2 text-sm font-semibold text-white hover:bg-red-700"
          >
            {t("history.retry")}
          </button>
        </div>
      </div>
    );
  }

  const shown = selectedId !== null && loaded?.sessionId === selectedId ? loaded.list : null;
  return (
    <div data-testid="history-page" className="flex h-full gap-6 p-6">
      <SessionList
        sessions={sessions}
        selectedId={selectedId}
        page={page}
        pages={pages}
        onSelect={(id) => void select(id)}
        onPageChange={setPage}
      />
      <section
        data-testid="history-detail"
        className="min-w-0 flex-1 overflow-y-auto rounded-3xl border border-slate-200 bg-slate-50/60 p-6 dark:border-slate-800 dark:bg-slate-900/30"
      >
        {selectedId === null ? (
          <div data-testid="select-session" className="flex h-full flex-col items-center justify-center gap-3 text-slate-400">
            <Languages aria-hidden="true" size={40} className="opacity-40" />
            <p>{t("history.select_session")}</p>
          </div>
        ) : shown === null ? (
          <div data-testid="transcriptions-loading" className="flex h-full items-center justify-center gap-3 text-slate-500">
            <LoaderCircle aria-hidden="true" size={20} className="animate-spin text-blue-500" />
            <p className="animate-pulse">{t("history.loading_transcriptions")}</p>
          </div>
        ) : shown.length === 0 ? (
          <p data-testid="no-transcriptions" className="py-12 text-center text-slate-500">
            {t("history.no_transcriptions")}
          </p>
        ) : (
          <TranscriptionTimeline transcriptions={shown} languages={playbackLanguages(sessions, selectedId)} speech={speech} />
        )}
      </section>
    </div>
  );
}
