import { AlertTriangle, CheckCircle2, Layers, RotateCcw } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import type { AuthSession } from "../backend/apiClient";
import { failureText } from "../backend/failureText";
import { useI18n } from "../i18n/i18n";
import { fetchLearnItems, type LearnItem } from "../shared/learnItemList";
import { countText } from "../shared/countText";
import { useLatest } from "../shared/useLatest";
import {
  cardsFromInsights,
  countDue,
  type Flashcard,
  type Grade,
  overlayNewer,
  pullFlashcards,
  reviewCard,
  sessionCards,
  syncFlashcards,
} from "./flashcardScheduler";
import { pendingReviewStore } from "./pendingReviews";
import { ReviewCard } from "./ReviewCard";
import { createReviewSyncQueue } from "./reviewSync";

export interface FlashcardsPageProps {
  auth: AuthSession;
  apiUrl: string;
  onDueCountChange?: (count: number) => void;
}

// setTimeout holds at most about 24.8 days; a later due time is picked up on a later visit anyway.
const MAX_REDRAW_DELAY_MS = 2_147_000_000;

/** The newest learn items, or none when they cannot be had: the import is best effort. */
async function newestLearnItems(apiUrl: string, token: string): Promise<LearnItem[]> {
  try {
    return (await fetchLearnItems(apiUrl, token, 1)).items;
  } catch {
    return [];
  }
}

/** New cards for the learn items' vocabulary, stored on the backend before they join the deck. */
async function importFromLearn(
  apiUrl: string,
  token: string,
  items: LearnItem[],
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
  const { t, lang } = useI18n();
  const [cards, setCards] = useState<Flashcard[]>([]);
  const [session, setSession] = useState<Flashcard[]>([]);
  const [index, setIndex] = useState(0);
  const [revealed, setRevealed] = useState(false);
  const [reviewed, setReviewed] = useState(0);
  const [loading, setLoading] = useState(true);
  const [loadFailure, setLoadFailure] = useState<{ error: unknown } | null>(null);
  const [attempt, setAttempt] = useState(0);
  // Grades of this user that the backend has not confirmed, from this visit or an earlier one.
  const [queue] = useState(() => createReviewSyncQueue(pendingReviewStore(auth.user.id)));
  // Shown while any graded card waits to be sent again, and only then.
  const [syncError, setSyncError] = useState(() => queue.pending().length > 0);
  const [, redraw] = useState(0);

  // A token refresh must not reload the deck (which would undo unsynced grades and move the session), so
  // calls read the token of the moment from here.
  const tokenRef = useLatest(auth.token);
  const reportRef = useLatest(onDueCountChange);
  // The deck as the last grade left it, before it is drawn.
  const deckRef = useLatest(cards);

  const send = useCallback(
    (toSend: Flashcard[]) => {
      if (toSend.length === 0) return;
      syncFlashcards(apiUrl, tokenRef.current, toSend).then(
        () => {
          queue.succeeded(toSend);
          setSyncError(queue.pending().length > 0);
        },
        () => {
          queue.failed(toSend);
          setSyncError(true);
        },
      );
    },
    [apiUrl, queue, tokenRef],
  );

  useEffect(() => {
    let shown = true;
    setLoading(true);
    setLoadFailure(null);
    (async () => {
      const t0 = Date.now();
      try {
        // The Learn list is asked for alongside the deck: a large deck takes a while to arrive.
        const learnItems = newestLearnItems(apiUrl, tokenRef.current);
        const pulled = (await pullFlashcards(apiUrl, tokenRef.current)).cards;
        const known = new Set(pulled.map((card) => card.termKey));
        const imported = await importFromLearn(apiUrl, tokenRef.current, await learnItems, known, t0);
        if (!shown) return;
        // Grades not yet stored stay as they were graded locally, and are sent now.
        const loaded = overlayNewer([...pulled, ...imported], queue.unconfirmed());
        setCards(loaded);
        setSession(sessionCards(loaded, t0));
        setIndex(0);
        setRevealed(false);
        setReviewed(0);
        reportRef.current?.(countDue(loaded, Date.now()));
        send(queue.take());
      } catch (error) {
        console.error("Flashcards load error:", error);
        if (shown) setLoadFailure({ error });
      } finally {
        if (shown) setLoading(false);
      }
    })();
    return () => {
      shown = false;
    };
  }, [apiUrl, attempt, queue, reportRef, send, tokenRef]);

  const current: Flashcard | undefined = session[index];

  const grade = useCallback(
    (choice: Grade) => {
      if (!current) return;
      const updated = reviewCard(current, choice, Date.now());
      const next = deckRef.current.map((card) => (card.termKey === updated.termKey ? updated : card));
      deckRef.current = next;
      setCards(next);
      setReviewed((count) => count + 1);
      setRevealed(false);
      setIndex((at) => at + 1);
      reportRef.current?.(countDue(next, Date.now()));
      send(queue.take(updated));
    },
    [current, deckRef, queue, reportRef, send],
  );

  const restart = useCallback(() => {
    setSession(sessionCards(deckRef.current, Date.now()));
    setIndex(0);
    setReviewed(0);
    setRevealed(false);
  }, [deckRef]);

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
  if (loadFailure) {
    body = (
      <div
        data-testid="flashcards-load-failed"
        role="alert"
        className="flex flex-col items-center gap-3 rounded-2xl border border-amber-200 p-8 text-center dark:border-amber-900"
      >
        <AlertTriangle aria-hidden="true" size={36} className="text-amber-500" />
        <p className="font-semibold">{t("flash.load_failed")}</p>
        <p
          data-testid="flashcards-failure-reason"
          className="max-w-full text-sm wrap-anywhere text-slate-500 dark:text-slate-400"
        >
          {failureText(loadFailure.error, t)}
        </p>
        <button
          type="button"
          onClick={() => setAttempt((n) => n + 1)}
          className="mt-1 flex items-center gap-2 rounded-xl bg-slate-100 px-4 py-2 text-sm font-medium hover:bg-slate-200 dark:bg-slate-800 dark:hover:bg-slate-700"
        >
          <RotateCcw aria-hidden="true" size={16} />
          {t("error.try_again")}
        </button>
      </div>
    );
  } else if (active.length === 0) {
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
          {countText(t, lang, reviewed, "flash.done_sub_one", "flash.done_sub")}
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
    body = (
      <ReviewCard
        card={current}
        position={index + 1}
        sessionLength={session.length}
        revealed={revealed}
        now={now}
        onReveal={() => setRevealed(true)}
        onGrade={grade}
      />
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
        {/* Without a deck there is nothing to count: no chips rather than a 0 that is not true. */}
        {!loadFailure && (
          <div className="flex items-center gap-2 text-sm font-semibold">
            <span
              data-testid="flashcards-due"
              className="rounded-full bg-blue-50 px-3 py-1 text-[#2563EB] dark:bg-blue-950 dark:text-blue-300"
            >
              {countText(t, lang, due, "flash.due_one", "flash.due")}
            </span>
            <span
              data-testid="flashcards-total"
              className="rounded-full bg-slate-100 px-3 py-1 text-slate-600 dark:bg-slate-800 dark:text-slate-300"
            >
              {countText(t, lang, active.length, "flash.total_one", "flash.total")}
            </span>
          </div>
        )}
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
