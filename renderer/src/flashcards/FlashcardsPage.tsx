import { CheckCircle2, Layers, RotateCcw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { apiFetch, type AuthSession } from "../backend/apiClient";
import { useI18n } from "../i18n/i18n";
import {
  cardsFromInsights,
  countDue,
  type Flashcard,
  type Grade,
  GRADES,
  type LearnItemLike,
  overlayNewer,
  previewInterval,
  pullFlashcards,
  reviewCard,
  sessionCards,
  syncFlashcards,
} from "./flashcardScheduler";
import { createReviewSyncQueue } from "./reviewSync";

export interface FlashcardsPageProps {
  auth: AuthSession;
  apiUrl: string;
  onDueCountChange?: (count: number) => void;
}

const IMPORT_PAGE_SIZE = 15;
const MAX_TOPICS = 3;
// setTimeout holds at most about 24.8 days; a later due time is picked up on a later visit anyway.
const MAX_REDRAW_DELAY_MS = 2_147_000_000;

const GRADE_STYLE: Record<Grade, string> = {
  again:
    "border-rose-200 bg-rose-50 text-rose-600 hover:bg-rose-500 hover:text-white dark:border-rose-900 dark:bg-rose-950/40 dark:text-rose-400",
  hard: "border-amber-200 bg-amber-50 text-amber-600 hover:bg-amber-500 hover:text-white dark:border-amber-900 dark:bg-amber-950/40 dark:text-amber-400",
  good: "border-blue-200 bg-blue-50 text-blue-600 hover:bg-blue-600 hover:text-white dark:border-blue-900 dark:bg-blue-950/40 dark:text-blue-400",
  easy: "border-emerald-200 bg-emerald-50 text-emerald-600 hover:bg-emerald-500 hover:text-white dark:border-emerald-900 dark:bg-emerald-950/40 dark:text-emerald-400",
};

/** The newest learn items, or none when they cannot be had: the import is best effort. */
async function fetchLearnItems(apiUrl: string, token: string): Promise<LearnItemLike[]> {
  try {
    const response = await apiFetch(`${apiUrl}/api/learn?page=1&limit=${IMPORT_PAGE_SIZE}`, {
      headers: { Authorization: `Bearer ${token}` },
    });
    if (!response.ok) return [];
    const answer = (await response.json()) as { items?: unknown } | null;
    return Array.isArray(answer?.items) ? (answer.items as LearnItemLike[]) : [];
  } catch {
    return [];
  }
}

/** New cards for the learn items' vocabulary, stored on the backend before they join the deck. */
async function importFromLearn(
  apiUrl: string,
  token: string,
  items: LearnItemLike[],
  known: Set<string>,
  now: number,
): Promise<Flashcard[]> {
  const made = cardsFromInsights(items, known, now);
  if (made.length === 0) return [];
  try {
    await syncFlashcards(apiUrl, token, made);
    return made;
  } catch {
    return [];
  }
}

export default function FlashcardsPage({ auth, apiUrl, onDueCountChange }: FlashcardsPageProps) {
  const { t } = useI18n();
  const [cards, setCards] = useState<Flashcard[]>([]);
  const [session, setSession] = useState<Flashcard[]>([]);
  const [index, setIndex] = useState(0);
  const [revealed, setRevealed] = useState(false);
  const [reviewed, setReviewed] = useState(0);
  const [loading, setLoading] = useState(true);
  const [syncError, setSyncError] = useState(false);
  const [, redraw] = useState(0);

  // A token refresh must not reload the deck (which would undo unsynced grades and move the session), so
  // calls read the token of the moment from here.
  const token = useRef(auth.token);
  token.current = auth.token;
  const report = useRef(onDueCountChange);
  report.current = onDueCountChange;
  const deck = useRef(cards);
  deck.current = cards;
  const queue = useRef(createReviewSyncQueue());

  useEffect(() => {
    let shown = true;
    (async () => {
      const t0 = Date.now();
      try {
        // The Learn list is asked for alongside the deck: a large deck takes a while to arrive.
        const learnItems = fetchLearnItems(apiUrl, token.current);
        const pulled = (await pullFlashcards(apiUrl, token.current)).cards;
        const known = new Set(pulled.map((card) => card.termKey));
        const imported = await importFromLearn(apiUrl, token.current, await learnItems, known, t0);
        if (!shown) return;
        // Grades not yet stored stay as they were graded locally.
        const loaded = overlayNewer([...pulled, ...imported], queue.current.pending());
        setCards(loaded);
        setSession(sessionCards(loaded, t0));
        setIndex(0);
        setRevealed(false);
        setReviewed(0);
        report.current?.(countDue(loaded, Date.now()));
      } catch (error) {
        console.error("Flashcards load error:", error);
        if (shown) setSyncError(true);
      } finally {
        if (shown) setLoading(false);
      }
    })();
    return () => {
      shown = false;
    };
  }, [apiUrl]);

  const current: Flashcard | undefined = session[index];

  const grade = useCallback(
    (choice: Grade) => {
      if (!current) return;
      const updated = reviewCard(current, choice, Date.now());
      const next = deck.current.map((card) => (card.termKey === updated.termKey ? updated : card));
      deck.current = next;
      setCards(next);
      setReviewed((count) => count + 1);
      setRevealed(false);
      setIndex((at) => at + 1);
      report.current?.(countDue(next, Date.now()));
      const toSend = queue.current.take(updated);
      syncFlashcards(apiUrl, token.current, toSend).then(
        () => {
          queue.current.succeeded(toSend);
          setSyncError(queue.current.pending().length > 0);
        },
        () => {
          queue.current.failed(toSend);
          setSyncError(true);
        },
      );
    },
    [current, apiUrl],
  );

  const restart = useCallback(() => {
    setSession(sessionCards(deck.current, Date.now()));
    setIndex(0);
    setReviewed(0);
    setRevealed(false);
  }, []);

  const now = Date.now();
  const active = cards.filter((card) => !card.deleted);
  const due = countDue(cards, now);
  const finished = current === undefined && session.length > 0;

  // Due is worked out at each drawing; draw again when the next card falls due, so the count and the
  // New session button follow the clock.
  useEffect(() => {
    let next = Infinity;
    for (const card of cards) if (!card.deleted && card.nextReviewAt > now && card.nextReviewAt < next) next = card.nextReviewAt;
    if (next === Infinity || next - now > MAX_REDRAW_DELAY_MS) return;
    const timer = setTimeout(() => redraw((n) => n + 1), next - now);
    return () => clearTimeout(timer);
  });

  if (loading) {
    return (
      <div data-testid="flashcards-loading" className="flex h-full animate-pulse items-center justify-center text-slate-400">
        {t("loading.flashcards")}
      </div>
    );
  }

  let body;
  if (active.length === 0) {
    body = (
      <div data-testid="flashcards-empty" className="flex flex-col items-center gap-3 py-16 text-center">
        <Layers aria-hidden="true" size={48} className="text-slate-300 dark:text-slate-700" />
        <p className="text-lg font-semibold">{t("flash.empty_title")}</p>
        <p className="max-w-md text-sm text-slate-500 dark:text-slate-400">{t("flash.empty_sub")}</p>
      </div>
    );
  } else if (finished) {
    body = (
      <div data-testid="flashcards-done" className="flex flex-col items-center gap-3 py-16 text-center">
        <CheckCircle2 aria-hidden="true" size={48} className="text-emerald-500" />
        <p className="text-xl font-bold">{t("flash.done_title")}</p>
        <p className="text-sm text-slate-500 dark:text-slate-400">
          {reviewed} {t("flash.done_sub")}
        </p>
        {due > 0 && (
          <button
            type="button"
            onClick={restart}
            className="mt-2 flex items-center gap-2 rounded-full bg-[#2563EB] px-5 py-2 text-sm font-semibold text-white shadow-lg shadow-blue-500/20 transition-colors hover:bg-blue-700"
          >
            <RotateCcw aria-hidden="true" size={16} />
            {t("flash.restart")}
          </button>
        )}
      </div>
    );
  } else if (current) {
    const topics = current.topics === "" ? [] : current.topics.split(",").slice(0, MAX_TOPICS);
    body = (
      <div className="flex flex-col gap-4">
        <div className="flex items-center justify-between text-sm text-slate-500 dark:text-slate-400">
          <span data-testid="flashcards-progress">
            {t("flash.progress")} {index + 1} / {session.length}
          </span>
          <span className="font-semibold tracking-wide">
            {current.sourceLang.toUpperCase()} → {current.targetLang.toUpperCase()}
          </span>
        </div>
        {/* Flat on purpose: a blurred shadow is repainted in software at every change of the card, which
            costs a grade press about 30 ms before the next card shows. */}
        <button
          type="button"
          data-testid="flashcard"
          disabled={revealed}
          onClick={() => setRevealed(true)}
          className="flex min-h-[260px] w-full flex-col items-center justify-center gap-4 rounded-3xl border border-slate-200 bg-white p-8 text-center transition-colors enabled:hover:border-blue-300 disabled:cursor-default dark:border-slate-800 dark:bg-slate-900"
        >
          {(current.register !== "" || topics.length > 0) && (
            <span className="flex flex-wrap justify-center gap-2">
              {current.register !== "" && (
                <span className="rounded-full bg-violet-100 px-2.5 py-0.5 text-xs font-semibold text-violet-700 dark:bg-violet-950 dark:text-violet-300">
                  {current.register}
                </span>
              )}
              {topics.map((topic, at) => (
                <span
                  key={at}
                  className="rounded-full bg-slate-100 px-2.5 py-0.5 text-xs font-medium text-slate-600 dark:bg-slate-800 dark:text-slate-300"
                >
                  {topic}
                </span>
              ))}
            </span>
          )}
          <span data-testid="flashcard-term" className="text-4xl font-bold break-words">
            {current.term}
          </span>
          {revealed ? (
            <>
              <span data-testid="flashcard-translation" className="text-2xl font-semibold text-[#2563EB] dark:text-blue-400">
                {current.translation}
              </span>
              {current.definition !== "" && (
                <span data-testid="flashcard-definition" className="max-w-lg text-sm text-slate-500 dark:text-slate-400">
                  {current.definition}
                </span>
              )}
            </>
          ) : (
            <span className="text-sm text-slate-400">{t("flash.reveal")}</span>
          )}
        </button>
        {revealed && (
          <div className="grid grid-cols-4 gap-3">
            {GRADES.map((choice) => {
              const preview = previewInterval(current, choice, now);
              return (
                <button
                  key={choice}
                  type="button"
                  data-grade={choice}
                  onClick={() => grade(choice)}
                  className={`flex flex-col items-center gap-0.5 rounded-2xl border px-3 py-3 font-semibold transition-colors ${GRADE_STYLE[choice]}`}
                >
                  <span>{t(`flash.${choice}`)}</span>
                  <span className="text-xs font-normal opacity-80">
                    {"minutes" in preview ? `1 ${t("flash.min")}` : `${preview.days} ${t("flash.days")}`}
                  </span>
                </button>
              );
            })}
          </div>
        )}
      </div>
    );
  } else {
    body = (
      <div data-testid="flashcards-caught-up" className="flex flex-col items-center gap-3 py-16 text-center">
        <CheckCircle2 aria-hidden="true" size={48} className="text-slate-300 dark:text-slate-600" />
        <p className="text-base font-semibold text-slate-600 dark:text-slate-300">{t("flash.all_reviewed")}</p>
      </div>
    );
  }

  return (
    <div className="mx-auto flex max-w-2xl flex-col gap-6 p-8">
      <div className="flex items-center justify-between gap-4">
        <div className="flex items-center gap-3">
          <span className="flex h-10 w-10 items-center justify-center rounded-xl bg-blue-100 text-[#2563EB] dark:bg-blue-950 dark:text-blue-400">
            <Layers aria-hidden="true" size={20} />
          </span>
          <h1 className="text-2xl font-bold">{t("nav.flashcards")}</h1>
        </div>
        <div className="flex items-center gap-2 text-sm font-semibold">
          <span
            data-testid="flashcards-due"
            className="rounded-full bg-blue-50 px-3 py-1 text-[#2563EB] dark:bg-blue-950 dark:text-blue-300"
          >
            {due} {t("flash.due")}
          </span>
          <span
            data-testid="flashcards-total"
            className="rounded-full bg-slate-100 px-3 py-1 text-slate-600 dark:bg-slate-800 dark:text-slate-300"
          >
            {active.length} {t("flash.total")}
          </span>
        </div>
      </div>
      {syncError && (
        <p data-testid="flashcards-sync-error" className="text-xs font-medium text-amber-600 dark:text-amber-400">
          {t("flash.sync_error")}
        </p>
      )}
      {body}
    </div>
  );
}
