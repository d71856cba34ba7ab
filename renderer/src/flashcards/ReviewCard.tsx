import { useI18n } from "../i18n/i18n";
import { REGISTERS } from "../shared/learningInsights";
import { type Flashcard, type Grade, GRADES, previewInterval } from "./flashcardScheduler";

const MAX_TOPICS = 3;

const GRADE_STYLE: Record<Grade, string> = {
  again:
    "border-rose-200 bg-rose-50 text-rose-600 hover:bg-rose-500 hover:text-white dark:border-rose-900 dark:bg-rose-950/40 dark:text-rose-400",
  hard: "border-amber-200 bg-amber-50 text-amber-600 hover:bg-amber-500 hover:text-white dark:border-amber-900 dark:bg-amber-950/40 dark:text-amber-400",
  good: "border-blue-200 bg-blue-50 text-blue-600 hover:bg-blue-600 hover:text-white dark:border-blue-900 dark:bg-blue-950/40 dark:text-blue-400",
  easy: "border-emerald-200 bg-emerald-50 text-emerald-600 hover:bg-emerald-500 hover:text-white dark:border-emerald-900 dark:bg-emerald-950/40 dark:text-emerald-400",
};

const CHIP = "max-w-full rounded-full px-2.5 py-0.5 text-xs wrap-anywhere";

export interface ReviewCardProps {
  card: Flashcard;
  position: number;
  sessionLength: number;
  revealed: boolean;
  now: number;
  onReveal: () => void;
  onGrade: (grade: Grade) => void;
}

/** The current card of a session: its front, its back once revealed, and the four grades with their intervals. */
export function ReviewCard({ card, position, sessionLength, revealed, now, onReveal, onGrade }: ReviewCardProps) {
  const { t } = useI18n();
  const topics = card.topics === "" ? [] : card.topics.split(",").slice(0, MAX_TOPICS);
  // A register the dictionary knows reads in the interface language; another one as the backend sent it.
  const register = (REGISTERS as readonly string[]).includes(card.register) ? t(`register.${card.register}`) : card.register;
  return (
    <div className="flex flex-col gap-4">
      <div className="flex items-center justify-between gap-4 text-sm text-slate-500 dark:text-slate-400">
        <span data-testid="flashcards-progress">
          {t("flash.progress")} {position} / {sessionLength}
        </span>
        <span className="min-w-0 font-semibold tracking-wide wrap-anywhere">
          {card.sourceLang.toUpperCase()} → {card.targetLang.toUpperCase()}
        </span>
      </div>
      {/* Flat on purpose: a blurred shadow is repainted in software at every change of the card, which
          costs a grade press about 30 ms before the next card shows. */}
      <button
        type="button"
        data-testid="flashcard"
        disabled={revealed}
        onClick={onReveal}
        className="flex min-h-[260px] w-full flex-col items-center justify-center gap-4 rounded-3xl border border-slate-200 bg-white p-8 text-center transition-colors enabled:hover:border-blue-300 disabled:cursor-default dark:border-slate-800 dark:bg-slate-900"
      >
        {(register !== "" || topics.length > 0) && (
          <span className="flex max-w-full flex-wrap justify-center gap-2">
            {register !== "" && (
              <span
                data-testid="flashcard-register"
                className={`${CHIP} bg-violet-100 font-semibold text-violet-700 dark:bg-violet-950 dark:text-violet-300`}
              >
                {register}
              </span>
            )}
            {topics.map((topic, at) => (
              <span key={at} className={`${CHIP} bg-slate-100 font-medium text-slate-600 dark:bg-slate-800 dark:text-slate-300`}>
                {topic}
              </span>
            ))}
          </span>
        )}
        <span data-testid="flashcard-term" className="max-w-full text-4xl font-bold wrap-anywhere">
          {card.term}
        </span>
        {revealed ? (
          <>
            <span
              data-testid="flashcard-translation"
              className="max-w-full text-2xl font-semibold wrap-anywhere text-[#2563EB] dark:text-blue-400"
            >
              {card.translation}
            </span>
            {card.definition !== "" && (
              <span
                data-testid="flashcard-definition"
                className="max-w-lg text-sm wrap-anywhere text-slate-500 dark:text-slate-400"
              >
                {card.definition}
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
            const preview = previewInterval(card, choice, now);
            return (
              <button
                key={choice}
                type="button"
                data-grade={choice}
                onClick={() => onGrade(choice)}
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
}
