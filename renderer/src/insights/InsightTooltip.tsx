// The details of a hovered mark, floating above it (or below it near the top of the window). Drawn at the end
// of the document body so that no scrolling container clips it; it never takes the pointer.
import type { ReactNode } from "react";
import { createPortal } from "react-dom";
import type { Translate } from "../i18n/i18n";
import { useI18n } from "../i18n/i18n";
import { useFloatingPlacement } from "../shared/floatingPlacement";
import type { HighlightMatch } from "./insightMatches";
import type { GrammarRule, VocabularyItem } from "../shared/learningInsights";

const TOOLTIP_GAP = 12;

export interface MarkBox {
  left: number;
  top: number;
  width: number;
  bottom: number;
}

const textOf = (value: unknown): string =>
  typeof value === "string" ? value : value === undefined || value === null ? "" : String(value);

export function TooltipRow({ label, className, children }: { label: string; className: string; children: ReactNode }) {
  return (
    <div className="flex gap-3">
      <div className={`w-24 shrink-0 pt-0.5 text-[10px] font-bold tracking-wide uppercase ${className}`}>{label}</div>
      <div className="min-w-0 flex-1 text-sm wrap-anywhere text-slate-200">{children}</div>
    </div>
  );
}

export function GrammarRuleDetails({ rule, t }: { rule: GrammarRule; t: Translate }) {
  return (
    <>
      <div className="flex items-center gap-2">
        <span className="rounded bg-amber-500/20 px-1.5 py-0.5 text-[10px] font-bold tracking-wide text-amber-300 uppercase">
          {t(`category.${textOf(rule.category)}`)}
        </span>
        <span className="min-w-0 font-bold wrap-anywhere text-white">{textOf(rule.name)}</span>
      </div>
      <TooltipRow label={t("learn.marker")} className="text-amber-400">
        <span className="rounded bg-red-500/15 px-1.5 py-0.5 font-mono text-xs text-red-300">{textOf(rule.marker)}</span>
      </TooltipRow>
      <TooltipRow label={t("learn.rule")} className="text-amber-400">
        {textOf(rule.rule)}
      </TooltipRow>
      <TooltipRow label={t("learn.pattern")} className="text-amber-400">
        <span className="rounded bg-slate-800 px-1.5 py-0.5 font-mono text-xs text-slate-200">{textOf(rule.pattern)}</span>
      </TooltipRow>
      <TooltipRow label={t("learn.equivalent")} className="text-amber-400">
        <span className="text-emerald-300">{textOf(rule.equivalent)}</span>
      </TooltipRow>
    </>
  );
}

export function VocabularyDetails({ item, t }: { item: VocabularyItem; t: Translate }) {
  const collocations = Array.isArray(item.collocations) ? item.collocations : [];
  const note = textOf(item.usage_note);
  return (
    <>
      <div className="flex flex-wrap items-center gap-2">
        <span className="rounded bg-teal-500/20 px-1.5 py-0.5 text-[10px] font-bold tracking-wide text-teal-300 uppercase">
          {t(`register.${textOf(item.register)}`)}
        </span>
        <span className="min-w-0 font-bold wrap-anywhere text-white">{textOf(item.term)}</span>
        <span className="text-slate-400">→</span>
        <span className="min-w-0 wrap-anywhere text-teal-300">{textOf(item.translation)}</span>
      </div>
      <TooltipRow label={t("learn.definition")} className="text-teal-400">
        {textOf(item.definition)}
      </TooltipRow>
      {collocations.length > 0 && (
        <TooltipRow label={t("learn.collocations")} className="text-teal-400">
          <span className="flex flex-wrap gap-1">
            {collocations.map((collocation, index) => (
              <span key={index} className="max-w-full rounded bg-slate-800 px-1.5 py-0.5 text-xs wrap-anywhere text-slate-200">
                {textOf(collocation)}
              </span>
            ))}
          </span>
        </TooltipRow>
      )}
      {note !== "" && (
        <TooltipRow label={t("learn.note")} className="text-teal-400">
          <span className="italic">{note}</span>
        </TooltipRow>
      )}
    </>
  );
}

export function InsightTooltip({ marker, rect }: { marker: HighlightMatch; rect: MarkBox }) {
  const { t } = useI18n();
  const { ref, style, below } = useFloatingPlacement<HTMLDivElement>(
    rect.left + rect.width / 2,
    rect.top - TOOLTIP_GAP,
    rect.bottom + TOOLTIP_GAP,
    0.1,
  );
  const grammar = marker.type === "grammar";
  const border = grammar ? "border-amber-500/50" : "border-teal-500/50";
  return createPortal(
    <div
      ref={ref}
      role="tooltip"
      data-testid="insight-tooltip"
      data-placement={below ? "below" : "above"}
      style={style}
      className={`pointer-events-none w-[380px] max-w-[90vw] rounded-xl border-2 bg-slate-900 p-4 text-left shadow-2xl shadow-black/50 ${border}`}
    >
      <div className="flex flex-col gap-2.5">
        {marker.type === "grammar" ? (
          <GrammarRuleDetails rule={marker.grammar} t={t} />
        ) : (
          <VocabularyDetails item={marker.vocabulary} t={t} />
        )}
      </div>
      <div
        data-testid="insight-tooltip-arrow"
        className={`absolute left-1/2 h-3 w-3 -translate-x-1/2 rotate-45 bg-slate-900 ${border} ${
          below ? "-top-[7px] border-t-2 border-l-2" : "-bottom-[7px] border-r-2 border-b-2"
        }`}
      />
    </div>,
    document.body,
  );
}
