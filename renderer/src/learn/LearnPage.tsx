import { ChevronLeft, ChevronRight, GraduationCap, LoaderCircle, RotateCcw } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { AuthSession } from "../backend/apiClient";
import { useI18n } from "../i18n/i18n";
import mascotWave from "../shared/mascot-wave.svg";
import { requestFailureText } from "../shared/requestFailureText";
import { useLatest } from "../shared/useLatest";
import { LearnDetail } from "./LearnDetail";
import { LearnEntry } from "./LearnEntry";
import { fetchLearnItems, type LearnItem } from "../shared/learnItemList";
import { generateOnce } from "./learnItems";

export interface LearnPageProps {
  auth: AuthSession;
  apiUrl: string;
}

/** A failure kept as it came, so that its text follows a change of the interface language. */
interface Failure {
  error: unknown;
}

/** Every translated dictation as a lesson, fifteen a page; one opens in the detail view. */
export default function LearnPage({ auth, apiUrl }: LearnPageProps) {
  const { t } = useI18n();
  const [items, setItems] = useState<LearnItem[]>([]);
  const [selected, setSelected] = useState<LearnItem | null>(null);
  const [loading, setLoading] = useState(true);
  const [generating, setGenerating] = useState<ReadonlySet<string>>(new Set());
  const [listFailure, setListFailure] = useState<Failure | null>(null);
  const [generationFailure, setGenerationFailure] = useState<(Failure & { id: string }) | null>(null);
  const [page, setPage] = useState(1);
  const [pages, setPages] = useState(1);
  const [attempt, setAttempt] = useState(0);
  // A refreshed token must not reload the list; each call takes the latest one.
  const tokenRef = useLatest(auth.token);
  const shown = useRef(true);
  // Where the list was scrolled to when an item was opened: Back returns there.
  const listArea = useRef<HTMLDivElement>(null);
  const listScroll = useRef(0);

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  useEffect(() => {
    // Only the answer for the page now asked for is taken; an earlier page's late answer is dropped.
    let current = true;
    setLoading(true);
    fetchLearnItems(apiUrl, tokenRef.current, page)
      .then(
        (answer) => {
          if (!current) return;
          setItems(answer.items);
          setPages(answer.pages);
          setListFailure(null);
        },
        (error: unknown) => {
          if (current) setListFailure({ error });
        },
      )
      .finally(() => {
        if (current) setLoading(false);
      });
    return () => {
      current = false;
    };
  }, [apiUrl, page, attempt, tokenRef]);

  const generate = useCallback(
    async (item: LearnItem) => {
      setGenerating((ids) => new Set(ids).add(item.id));
      setGenerationFailure((failure) => (failure?.id === item.id ? null : failure));
      try {
        // Joins a generation of this item that an earlier visit started and that is still under way.
        const insights = await generateOnce(apiUrl, tokenRef.current, item.id);
        if (!shown.current) return;
        const updated: LearnItem = { ...item, learning_insights: insights };
        // The detail takes the answer only while it still shows this item; the list entry always does.
        setSelected((open) => (open?.id === item.id ? updated : open));
        setItems((list) => list.map((entry) => (entry.id === item.id ? updated : entry)));
      } catch (error) {
        if (shown.current) setGenerationFailure({ id: item.id, error });
      } finally {
        if (shown.current) {
          setGenerating((ids) => {
            const rest = new Set(ids);
            rest.delete(item.id);
            return rest;
          });
        }
      }
    },
    [apiUrl, tokenRef],
  );

  const open = (item: LearnItem) => {
    listScroll.current = listArea.current?.scrollTop ?? 0;
    setSelected(item);
    if (!item.learning_insights) void generate(item);
  };

  useLayoutEffect(() => {
    if (selected === null && listArea.current) listArea.current.scrollTop = listScroll.current;
  }, [selected]);

  if (selected) {
    return (
      <LearnDetail
        item={selected}
        generating={generating.has(selected.id)}
        generationFailure={
          generationFailure?.id === selected.id ? requestFailureText(generationFailure.error, t, "learn.generation_failed") : null
        }
        onBack={() => setSelected(null)}
        onGenerate={() => void generate(selected)}
      />
    );
  }

  const now = Date.now();
  let list;
  if (loading) {
    list = (
      <div data-testid="learn-loading" className="flex justify-center py-16">
        <LoaderCircle aria-hidden="true" size={28} className="animate-spin text-emerald-500" />
      </div>
    );
  } else if (listFailure) {
    list = (
      <div role="alert" className="flex flex-col items-center gap-3 py-16 text-center">
        <p data-testid="learn-error" className="max-w-full text-red-600 wrap-anywhere dark:text-red-400">
          {requestFailureText(listFailure.error, t, "learn.fetch_failed")}
        </p>
        <button
          type="button"
          onClick={() => setAttempt((n) => n + 1)}
          className="flex items-center gap-2 rounded-xl bg-slate-100 px-4 py-2 text-sm font-medium hover:bg-slate-200 dark:bg-slate-800 dark:hover:bg-slate-700"
        >
          <RotateCcw aria-hidden="true" size={16} />
          {t("error.try_again")}
        </button>
      </div>
    );
  } else if (items.length === 0) {
    list = (
      <div data-testid="learn-empty" className="flex flex-col items-center gap-2 py-16 text-center">
        <img src={mascotWave} alt="" draggable={false} className="pointer-events-none h-24 select-none" />
        <p className="font-semibold">{t("learn.no_translations")}</p>
        <p className="text-sm text-slate-500">{t("learn.no_translations_desc")}</p>
      </div>
    );
  } else {
    list = (
      <div data-testid="learn-list" className="flex flex-col gap-3">
        {items.map((item) => (
          <LearnEntry key={item.id} item={item} now={now} onOpen={open} />
        ))}
      </div>
    );
  }

  return (
    <div data-testid="learn-page" className="flex h-full flex-col">
      <header className="flex items-center gap-3 px-6 pt-6 pb-4">
        <span className="flex h-11 w-11 items-center justify-center rounded-2xl bg-emerald-100 text-emerald-600 dark:bg-emerald-900/40 dark:text-emerald-400">
          <GraduationCap aria-hidden="true" size={22} />
        </span>
        <div>
          <h2 className="text-xl font-bold">{t("learn.title")}</h2>
          <p className="text-sm text-slate-500">{t("learn.subtitle")}</p>
        </div>
      </header>
      <div ref={listArea} data-testid="learn-list-area" className="min-h-0 flex-1 overflow-y-auto px-6 pb-4">
        {list}
      </div>
      {pages > 1 && (
        <footer
          data-testid="learn-paging"
          className="flex items-center justify-center gap-4 border-t border-slate-200 px-6 py-3 text-sm dark:border-slate-800"
        >
          <button
            type="button"
            disabled={page <= 1}
            onClick={() => setPage((current) => Math.max(1, current - 1))}
            className="inline-flex items-center gap-1 rounded-xl px-3 py-1.5 font-medium hover:bg-slate-100 disabled:cursor-not-allowed disabled:opacity-40 disabled:hover:bg-transparent dark:hover:bg-slate-800"
          >
            <ChevronLeft aria-hidden="true" size={16} />
            {t("learn.previous")}
          </button>
          <span data-testid="learn-page-number" className="text-slate-500 tabular-nums">
            {page} / {pages}
          </span>
          <button
            type="button"
            disabled={page >= pages}
            onClick={() => setPage((current) => Math.min(pages, current + 1))}
            className="inline-flex items-center gap-1 rounded-xl px-3 py-1.5 font-medium hover:bg-slate-100 disabled:cursor-not-allowed disabled:opacity-40 disabled:hover:bg-transparent dark:hover:bg-slate-800"
          >
            {t("learn.next")}
            <ChevronRight aria-hidden="true" size={16} />
          </button>
        </footer>
      )}
    </div>
  );
}
