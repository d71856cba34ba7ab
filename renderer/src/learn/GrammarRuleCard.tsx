import { type ReactNode, useState } from "react";
import { useI18n } from "../i18n/i18n";
import type { GrammarRule } from "../shared/learningInsights";

/** A row of an open card: the label column beside its value. */
export function CardRow({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex gap-3 text-sm">
      <div className="w-28 shrink-0 pt-0.5 text-[11px] font-bold tracking-wide text-slate-400 uppercase">{label}</div>
      <div className="min-w-0 flex-1 wrap-anywhere">{children}</div>
    </div>
  );
}

/** The "▾" of a card header, upside down while the card is open. */
export function Chevron({ open }: { open: boolean }) {
  return (
    <span aria-hidden="true" className={`ml-auto text-slate-400 transition-transform ${open ? "rotate-180" : ""}`}>
      ▾
    </span>
  );
}

export function GrammarRuleCard({ rule }: { rule: GrammarRule }) {
  const { t } = useI18n();
  const [open, setOpen] = useState(true);
  const examples = Array.isArray(rule.examples) ? rule.examples : [];
  return (
    <div
      data-testid="grammar-card"
      className="[contain-intrinsic-size:auto_220px] [content-visibility:auto] rounded-2xl border border-amber-200 bg-white dark:border-amber-900/50 dark:bg-slate-900/40"
    >
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
        className="flex w-full items-center gap-2 px-4 py-3 text-left"
      >
        <span aria-hidden="true">📐</span>
        <span className="min-w-0 font-bold wrap-anywhere">{rule.name}</span>
        {/* The category keeps its one line beside a long name, which wraps instead; a category too long for
            the card is cut, with its whole text as the tooltip. */}
        <span
          data-testid="category-badge"
          title={t(`category.${rule.category}`)}
          className="max-w-[50%] shrink-0 truncate rounded bg-amber-100 px-1.5 py-0.5 text-[10px] font-semibold whitespace-nowrap text-amber-800 uppercase dark:bg-amber-900/40 dark:text-amber-300"
        >
          {t(`category.${rule.category}`)}
        </span>
        <Chevron open={open} />
      </button>
      {open && (
        <div
          data-testid="card-body"
          className="flex flex-col gap-2.5 border-t border-amber-100 px-4 py-3 dark:border-amber-900/40"
        >
          <CardRow label={t("learn.marker")}>
            <span className="rounded bg-amber-100 px-1.5 py-0.5 font-mono text-xs text-amber-800 dark:bg-amber-900/40 dark:text-amber-300">
              {rule.marker}
            </span>
          </CardRow>
          <CardRow label={t("learn.rule")}>{rule.rule}</CardRow>
          <CardRow label={t("learn.pattern")}>
            <code className="block rounded-lg bg-slate-100 px-2 py-1 font-mono text-xs dark:bg-slate-800">{rule.pattern}</code>
          </CardRow>
          <CardRow label={t("learn.equivalent")}>
            <span className="text-emerald-600 dark:text-emerald-400">{rule.equivalent}</span>
          </CardRow>
          {examples.length > 0 && (
            <CardRow label={t("learn.examples")}>
              {examples.map((example, index) => (
                <p key={index} className="italic">
                  "{example}"
                </p>
              ))}
            </CardRow>
          )}
        </div>
      )}
    </div>
  );
}
