// The explainer's floating pieces. Each is drawn at the end of the document body in window coordinates and
// carries data-selection-explainer, so a press on it does not dismiss the explainer.
import { Bookmark, Check, Lightbulb, LoaderCircle, X } from "lucide-react";
import { useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import type { Translate } from "../i18n/i18n";
import { useFloatingPlacement } from "../shared/floatingPlacement";
import { cefrBadgeClass, saveToLearning, type Explanation } from "./explanation";

/** How far below the passage's point the card hangs when it does not fit above it. */
const CARD_BELOW_OFFSET = 40;

export interface Point {
  x: number;
  y: number;
}

const atPoint = ({ x, y }: Point) => ({
  position: "fixed" as const,
  left: x,
  top: y,
  transform: "translate(-50%, -100%)",
  zIndex: 99999,
});

const textOf = (value: unknown): string =>
  typeof value === "string" ? value : value === undefined || value === null ? "" : String(value);

// The button's arrow: an 8 px square turned 45 degrees whose centre lies 4 px below the button's bottom edge.
const ARROW_BELOW = "-bottom-2";

export function ExplainButton({ x, y, onClick, label }: Point & { onClick: () => void; label: string }) {
  return createPortal(
    <button
      type="button"
      data-selection-explainer=""
      data-testid="explain-button"
      style={atPoint({ x, y })}
      onClick={onClick}
      className="flex items-center gap-1.5 rounded-lg bg-violet-600 px-3 py-1.5 text-xs font-bold text-white shadow-md shadow-violet-900/30 hover:bg-violet-500"
    >
      <Lightbulb aria-hidden="true" size={14} />
      {label}
      <span
        aria-hidden="true"
        data-testid="explain-arrow"
        className={`absolute ${ARROW_BELOW} left-1/2 -z-10 h-2 w-2 -translate-x-1/2 rotate-45 bg-violet-600`}
      />
    </button>,
    document.body,
  );
}

export function ExplainLoadingBubble({ x, y, label }: Point & { label: string }) {
  return createPortal(
    <div
      data-selection-explainer=""
      data-testid="explain-loading"
      role="status"
      style={atPoint({ x, y })}
      className="flex items-center gap-2 rounded-lg border-2 border-violet-500/50 bg-slate-900 px-3 py-1.5 text-xs font-semibold text-slate-100 shadow-lg"
    >
      <LoaderCircle aria-hidden="true" size={14} className="animate-spin text-violet-400" />
      {label}
    </div>,
    document.body,
  );
}

export function ExplainErrorBubble({ message, rect, onDismiss }: { message: string; rect: Point; onDismiss: () => void }) {
  return createPortal(
    <div
      data-selection-explainer=""
      data-testid="explain-error"
      role="alert"
      style={atPoint(rect)}
      onClick={onDismiss}
      className="flex w-max max-w-[min(90vw,400px)] cursor-pointer items-center gap-2 rounded-lg border border-red-500 bg-red-950 px-3 py-1.5 text-xs font-semibold text-red-200 shadow-lg"
    >
      <X aria-hidden="true" size={14} className="shrink-0" />
      <span className="min-w-0 wrap-anywhere">{message}</span>
    </div>,
    document.body,
  );
}

export function ExplanationRow({ label, className, children }: { label: string; className: string; children: ReactNode }) {
  return (
    <div className="flex gap-3">
      <div className={`w-24 shrink-0 pt-0.5 text-[10px] font-bold tracking-wide uppercase ${className}`}>{label}</div>
      <div className="min-w-0 flex-1 text-sm wrap-anywhere text-slate-200">{children}</div>
    </div>
  );
}

export function ExplanationCard({
  explanation,
  selectedText,
  rect,
  onDismiss,
  transcriptionId,
  t,
}: {
  explanation: Explanation;
  selectedText: string;
  rect: Point;
  onDismiss: () => void;
  transcriptionId: unknown;
  t: Translate;
}) {
  const { ref, style, below } = useFloatingPlacement<HTMLDivElement>(rect.x, rect.y, rect.y + CARD_BELOW_OFFSET, 0.15);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const id = textOf(transcriptionId);

  const save = async () => {
    if (id === "" || saving || saved) return;
    setSaving(true);
    try {
      if (await saveToLearning(id)) setSaved(true);
    } catch (error) {
      console.error("Save to learning error:", error);
    } finally {
      setSaving(false);
    }
  };

  const { literal, structure, explanation: why, alternatives, level } = explanation;

  return createPortal(
    <div
      ref={ref}
      data-selection-explainer=""
      data-testid="explanation-card"
      data-placement={below ? "below" : "above"}
      role="dialog"
      aria-label={selectedText}
      style={style}
      className="w-[400px] max-w-[90vw] rounded-xl border-2 border-violet-500/50 bg-slate-900 text-left shadow-2xl shadow-black/50"
    >
      <div className="max-h-[70vh] overflow-y-auto p-4">
        <div className="flex items-center gap-2">
          <span
            data-testid="cefr-badge"
            className={`shrink-0 rounded px-1.5 py-0.5 text-[10px] font-bold tracking-wide uppercase ${cefrBadgeClass(level)}`}
          >
            {level}
          </span>
          <span data-testid="explained-passage" className="min-w-0 flex-1 truncate font-bold text-violet-300">
            "{selectedText}"
          </span>
          <button
            type="button"
            data-testid="save-to-learning"
            title={t("explain.save_learning")}
            aria-label={t("explain.save_learning")}
            disabled={saving || saved}
            onClick={() => void save()}
            className="shrink-0 rounded p-1 text-slate-300 hover:bg-slate-800 hover:text-white disabled:cursor-default disabled:hover:bg-transparent"
          >
            {saving ? (
              <LoaderCircle aria-hidden="true" size={16} className="animate-spin" />
            ) : saved ? (
              <Check aria-hidden="true" data-testid="saved-mark" size={16} className="text-emerald-400" />
            ) : (
              <Bookmark aria-hidden="true" size={16} />
            )}
          </button>
          <button
            type="button"
            data-testid="close-explanation"
            title={t("explain.close")}
            aria-label={t("explain.close")}
            onClick={onDismiss}
            className="shrink-0 rounded p-1 text-slate-400 hover:bg-slate-800 hover:text-white"
          >
            <X aria-hidden="true" size={16} />
          </button>
        </div>
        {(literal || structure || why || alternatives.length > 0) && (
          <div className="mt-3 flex flex-col gap-2.5">
            {literal && (
              <ExplanationRow label={t("explain.literal")} className="text-violet-400">
                <span className="font-mono text-xs text-violet-300">{literal}</span>
              </ExplanationRow>
            )}
            {structure && (
              <ExplanationRow label={t("explain.structure")} className="text-slate-400">
                <span className="font-mono text-xs">{structure}</span>
              </ExplanationRow>
            )}
            {why && (
              <ExplanationRow label={t("explain.why")} className="text-slate-400">
                {why}
              </ExplanationRow>
            )}
            {alternatives.length > 0 && (
              <ExplanationRow label={t("explain.alternatives")} className="text-slate-400">
                <span className="flex flex-wrap gap-1">
                  {alternatives.map((alternative, index) => (
                    <span
                      key={index}
                      className="max-w-full rounded bg-slate-800 px-1.5 py-0.5 text-xs wrap-anywhere text-slate-200"
                    >
                      {alternative}
                    </span>
                  ))}
                </span>
              </ExplanationRow>
            )}
          </div>
        )}
      </div>
      <div
        data-testid="explanation-arrow"
        className={`absolute left-1/2 h-3 w-3 -translate-x-1/2 rotate-45 border-violet-500/50 bg-slate-900 ${
          below ? "-top-[7px] border-t-2 border-l-2" : "-bottom-[7px] border-r-2 border-b-2"
        }`}
      />
    </div>,
    document.body,
  );
}
