import { ArrowRight, Calendar, ChevronLeft, ChevronRight, FileText } from "lucide-react";
import { useI18n } from "../i18n/i18n";
import mascotWave from "../shared/mascot-wave.svg";
import { parseRecordDate, shortDateAndTime } from "../shared/dateText";
import { interfaceLocale } from "../shared/locale";
import { type HistorySession, presentText } from "./historyData";

export interface SessionListProps {
  sessions: HistorySession[];
  selectedId: string | null;
  page: number;
  pages: number;
  onSelect: (id: string) => void;
  onPageChange: (page: number) => void;
}

/** The left column: the sessions of the current page, the selected one in blue, and the page buttons. */
export function SessionList({ sessions, selectedId, page, pages, onSelect, onPageChange }: SessionListProps) {
  const { t, lang } = useI18n();
  const locale = interfaceLocale(lang);
  return (
    <aside data-testid="session-column" className="flex w-[320px] shrink-0 flex-col gap-3">
      <div className="flex items-center justify-between">
        <h2 className="text-lg font-bold">{t("history.sessions")}</h2>
        <span
          data-testid="history-page-box"
          className="rounded-lg bg-slate-100 px-2 py-0.5 text-xs text-slate-500 tabular-nums dark:bg-slate-800 dark:text-slate-400"
        >
          {t("history.page")} {page}/{pages}
        </span>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto pr-1">
        {sessions.length === 0 ? (
          <div data-testid="no-sessions" className="flex flex-col items-center gap-3 py-12 text-center text-sm text-slate-500">
            <img src={mascotWave} alt="" draggable={false} className="pointer-events-none h-20 select-none" />
            <p>{t("history.no_sessions")}</p>
          </div>
        ) : (
          <div className="flex flex-col gap-2">
            {sessions.map((session) => {
              const selected = session.id === selectedId;
              const target = presentText(session.target_lang);
              return (
                <button
                  key={session.id}
                  type="button"
                  data-testid="session-entry"
                  data-session-id={session.id}
                  aria-pressed={selected}
                  onClick={() => onSelect(session.id)}
                  className={`flex w-full flex-col gap-1.5 rounded-2xl border p-3 text-left transition-colors ${
                    selected
                      ? "border-blue-500 bg-blue-50 dark:border-blue-500 dark:bg-blue-950/40"
                      : "border-slate-200 bg-white hover:border-blue-300 dark:border-slate-800 dark:bg-slate-900/40 dark:hover:border-blue-800"
                  }`}
                >
                  <div className="flex items-center justify-between">
                    <span
                      data-testid="mode-chip"
                      className={`shrink-0 rounded-md px-2 py-0.5 text-[11px] font-semibold ${
                        session.mode === "translation"
                          ? "bg-blue-100 text-blue-700 dark:bg-blue-900/40 dark:text-blue-300"
                          : "bg-slate-100 text-slate-600 dark:bg-slate-800 dark:text-slate-300"
                      }`}
                    >
                      {t(session.mode === "translation" ? "history.translate" : "history.transcribe")}
                    </span>
                    <span data-testid="session-count" className="flex items-center gap-1 text-xs text-slate-500">
                      <FileText aria-hidden="true" size={13} />
                      {session.transcription_count}
                    </span>
                  </div>
                  <div data-testid="session-langs" className="flex min-w-0 items-center gap-1 text-xs font-semibold">
                    <span className="min-w-0 wrap-anywhere">{String(session.source_lang ?? "").toUpperCase()}</span>
                    {target && (
                      <>
                        <ArrowRight aria-hidden="true" size={12} className="text-slate-400" />
                        <span className="min-w-0 wrap-anywhere text-blue-600 dark:text-blue-400">{target.toUpperCase()}</span>
                      </>
                    )}
                  </div>
                  <div className="flex items-center gap-1 text-xs text-slate-400">
                    <Calendar aria-hidden="true" size={12} />
                    <span data-testid="session-date">{shortDateAndTime(parseRecordDate(session.created_at), locale)}</span>
                  </div>
                </button>
              );
            })}
          </div>
        )}
      </div>
      {pages > 1 && (
        <div data-testid="history-paging" className="flex items-center justify-center gap-3">
          <button
            type="button"
            data-testid="history-previous"
            aria-label={t("learn.previous")}
            disabled={page <= 1}
            onClick={() => onPageChange(page - 1)}
            className="flex h-9 w-9 items-center justify-center rounded-xl border border-slate-200 hover:bg-slate-100 disabled:cursor-not-allowed disabled:opacity-40 dark:border-slate-800 dark:hover:bg-slate-800"
          >
            <ChevronLeft aria-hidden="true" size={16} />
          </button>
          <button
            type="button"
            data-testid="history-next"
            aria-label={t("learn.next")}
            disabled={page >= pages}
            onClick={() => onPageChange(page + 1)}
            className="flex h-9 w-9 items-center justify-center rounded-xl border border-slate-200 hover:bg-slate-100 disabled:cursor-not-allowed disabled:opacity-40 dark:border-slate-800 dark:hover:bg-slate-800"
          >
            <ChevronRight aria-hidden="true" size={16} />
          </button>
        </div>
      )}
    </aside>
  );
}
