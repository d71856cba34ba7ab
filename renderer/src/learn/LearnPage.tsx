import { ChevronLeft, ChevronRight, GraduationCap, LoaderCircle } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import type { AuthSession } from "../backend/apiClient";
import { useI18n } from "../i18n/i18n";
import mascotWave from "../shared/mascot-wave.svg";
import { LearnDetail } from "./LearnDetail";
import { LearnEntry } from "./LearnEntry";
import { failureText, fetchLearnItems, generateLearnInsights, type LearnItem } from "./learnItems";

export interface LearnPageProps {
  auth: AuthSession;
  apiUrl: string;
}

/** Every translated dictation as a lesson, fifteen a page; one opens in the detail view. */
export default function LearnPage({ auth, apiUrl }: LearnPageProps) {
  const { t } = useI18n();
  const [items, setItems] = useState<LearnItem[]>([]);
  const [selected, setSelected] = useState<LearnItem | null>(null);
  const [loading, setLoading] = useState(true);
  const [generatingId, setGeneratingId] = useState<string | null>(null);
  const [error, setError] = useState("");
  const [page, setPage] = useState(1);
  const [pages, setPages] = useState(1);
  // A refreshed token must not reload the list; each call takes the latest one.
  const tokenRef = useRef(auth.token);
  tokenRef.current = auth.token;
  const generatingIds = useRef(new Set<string>());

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
          setError("");
        },
        (failure: unknown) => {
          if (current) setError(failureText(failure, "Failed to fetch"));
        },
      )
      .finally(() => {
        if (current) setLoading(false);
      });
    return () => {
      current = false;
    };
  }, [apiUrl, page]);

  const generate = useCallback(
    async (item: LearnItem) => {
      if (generatingIds.current.has(item.id)) return;
      generatingIds.current.add(item.id);
      setGeneratingId(item.id);
      try {
        const insights = await generateLearnInsights(apiUrl, tokenRef.current, item.id);
        const updated: LearnItem = { ...item, learning_insights: insights };
        // The detail takes the answer only while it still shows this item; the list entry always does.
        setSelected((shown) => (shown?.id === item.id ? updated : shown));
        setItems((list) => list.map((entry) => (entry.id === item.id ? updated : entry)));
        setError("");
      } catch (failure) {
        setError(failureText(failure, "Generation failed"));
      } finally {
        generatingIds.current.delete(item.id);
        setGeneratingId((busy) => (busy === item.id ? null : busy));
      }
    },
    [apiUrl],
  );

  const open = (item: LearnItem) => {
    setSelected(item);
    if (!item.learning_insights) void generate(item);
  };

  if (selected) {
    return (
      <LearnDetail
        item={selected}
        generating={generatingId === selected.id}
        onBack={() => setSelected(null)}
        onGenerate={() => void generate(selected)}
      />
    );
  }

  const now = Date.now();
  let listArea;
  if (loading) {
    listArea = (
      <div data-testid="learn-loading" className="flex justify-center py-16">
        <LoaderCircle aria-hidden="true" size={28} className="animate-spin text-emerald-500" />
      </div>
    );
  } else if (error !== "") {
    listArea = (
      <p data-testid="learn-error" role="alert" className="py-16 text-center text-red-600 dark:text-red-400">
        {error}
      </p>
    );
  } else if (items.length === 0) {
    listArea = (
      <div data-testid="learn-empty" className="flex flex-col items-center gap-2 py-16 text-center">
        <img src={mascotWave} alt="" draggable={false} className="pointer-events-none h-24 select-none" />
        <p className="font-semibold">{t("learn.no_translations")}</p>
        <p className="text-sm text-slate-500">{t("learn.no_translations_desc")}</p>
      </div>
    );
  } else {
    listArea = (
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
      <div className="min-h-0 flex-1 overflow-y-auto px-6 pb-4">{listArea}</div>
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
