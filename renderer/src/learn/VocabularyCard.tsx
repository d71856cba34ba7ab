import { useState } from "react";
import { useI18n } from "../i18n/i18n";
import type { VocabularyItem } from "../shared/learningInsights";
import { CardRow, Chevron } from "./GrammarRuleCard";
import { registerChipClass } from "./learnItems";

export function VocabularyCard({ vocab }: { vocab: VocabularyItem }) {
  const { t } = useI18n();
  const [open, setOpen] = useState(true);
  const collocations = Array.isArray(vocab.collocations) ? vocab.collocations : [];
  return (
    <div
      data-testid="vocabulary-card"
      className="[contain-intrinsic-size:auto_160px] [content-visibility:auto] rounded-2xl border border-sky-200 bg-white dark:border-sky-900/50 dark:bg-slate-900/40"
    >
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
        className="flex w-full items-center gap-2 px-4 py-3 text-left"
      >
        <span aria-hidden="true">📚</span>
        <span className="min-w-0 font-bold wrap-anywhere">{vocab.term}</span>
        <span className="text-slate-400">→</span>
        <span className="min-w-0 wrap-anywhere text-emerald-600 dark:text-emerald-400">{vocab.translation}</span>
        <span
          data-testid="register-chip"
          className={`min-w-0 rounded px-1.5 py-0.5 text-[10px] font-semibold wrap-anywhere uppercase ${registerChipClass(vocab.register)}`}
        >
          {t(`register.${vocab.register}`)}
        </span>
        <Chevron open={open} />
      </button>
      {open && (
        <div data-testid="card-body" className="flex flex-col gap-2.5 border-t border-sky-100 px-4 py-3 dark:border-sky-900/40">
          <CardRow label={t("learn.definition")}>{vocab.definition}</CardRow>
          {collocations.length > 0 && (
            <CardRow label={t("learn.collocations")}>
              <div className="flex flex-wrap gap-1.5">
                {collocations.map((collocation, index) => (
                  <span
                    key={index}
                    className="rounded-full bg-sky-100 px-2 py-0.5 text-xs text-sky-800 dark:bg-sky-900/40 dark:text-sky-300"
                  >
                    {collocation}
                  </span>
                ))}
              </div>
            </CardRow>
          )}
          {vocab.usage_note != null && vocab.usage_note !== "" && (
            <CardRow label={t("learn.note")}>
              <span className="italic">{vocab.usage_note}</span>
            </CardRow>
          )}
        </div>
      )}
    </div>
  );
}
