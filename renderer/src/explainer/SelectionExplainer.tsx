// A passage of the translation selected with the mouse can be questioned: an "Explain" button shows 8 px
// above it, and the backend's explanation opens in a floating card. Every request belongs to the selection
// that started it: a reset (Escape, a press elsewhere, closing) or a new selection makes its answer stale,
// and a stale answer is dropped, so a late answer never draws a card for a passage that is gone. A reset
// also clears the passage's selection, so nothing stays selected without its button.
//
// The floating pieces sit at fixed window points taken from the passage: scrolling what holds the passage
// would leave them beside nothing, so such a scroll closes them.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { failureText } from "../backend/failureText";
import { useI18n } from "../i18n/i18n";
import { ExplainButton, ExplainErrorBubble, ExplainLoadingBubble, ExplanationCard, type Point } from "./ExplainPieces";
import { requestExplanation, type Explanation } from "./explanation";

const ANCHOR_GAP = 8;
const MIN_SELECTION = 2;

interface ExplainerState {
  selectedText: string;
  anchor: Point | null;
  explanation: Explanation | null;
  box: Point | null;
  loading: boolean;
  /** The last request's failure, drawn in the interface language; null when there is none. */
  error: unknown;
}

const RESET: ExplainerState = { selectedText: "", anchor: null, explanation: null, box: null, loading: false, error: null };

function isPresentId(id: unknown): boolean {
  return id !== undefined && id !== null && id !== "";
}

export function SelectionExplainer({ transcriptionId, children }: { transcriptionId: unknown; children: ReactNode }) {
  const { t } = useI18n();
  const containerRef = useRef<HTMLDivElement>(null);
  const [state, setState] = useState<ExplainerState>(RESET);
  /** The selection a request belongs to: every reset and every new selection moves it on. */
  const selectionSerial = useRef(0);
  const frame = useRef<number | null>(null);

  const reset = useCallback(() => {
    selectionSerial.current++;
    setState(RESET);
    // The passage goes with its button (a selection elsewhere is the user's and stays).
    const selection = window.getSelection();
    const container = containerRef.current;
    if (selection && selection.rangeCount > 0 && container?.contains(selection.getRangeAt(0).commonAncestorContainer)) {
      selection.removeAllRanges();
    }
  }, []);

  useEffect(
    () => () => {
      selectionSerial.current++;
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );

  const active = state.anchor !== null || state.box !== null;
  useEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") reset();
    };
    const onPress = (event: MouseEvent) => {
      const target = event.target instanceof Element ? event.target : null;
      if (target?.closest("[data-selection-explainer]")) return;
      if (target && containerRef.current?.contains(target)) return;
      reset();
    };
    const onScroll = (event: Event) => {
      // Only a scroll that moves the passage: the card's own rows scroll inside it.
      const target = event.target;
      if (target instanceof Node && target !== document && !target.contains(containerRef.current)) return;
      reset();
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("mousedown", onPress);
    // Scroll events do not bubble: caught on their way down, from whichever element scrolls.
    document.addEventListener("scroll", onScroll, { capture: true, passive: true });
    window.addEventListener("resize", reset);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("mousedown", onPress);
      document.removeEventListener("scroll", onScroll, { capture: true });
      window.removeEventListener("resize", reset);
    };
  }, [active, reset]);

  const onMouseUp = () => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      const container = containerRef.current;
      const selection = window.getSelection();
      if (!container || !selection || selection.isCollapsed || selection.rangeCount === 0) return;
      const text = selection.toString().trim();
      if (text.length < MIN_SELECTION) return;
      const range = selection.getRangeAt(0);
      if (!container.contains(range.startContainer) || !container.contains(range.endContainer)) return;
      const box = range.getBoundingClientRect();
      selectionSerial.current++;
      setState({ ...RESET, selectedText: text, anchor: { x: box.left + box.width / 2, y: box.top - ANCHOR_GAP } });
    });
  };

  const explain = async () => {
    const { selectedText, anchor } = state;
    if (selectedText === "" || anchor === null || !isPresentId(transcriptionId)) return;
    const serial = ++selectionSerial.current;
    const current = () => serial === selectionSerial.current;
    setState((previous) => ({ ...previous, loading: true, error: null, box: { x: anchor.x, y: anchor.y } }));
    try {
      const explanation = await requestExplanation(transcriptionId, selectedText);
      if (!current()) return;
      setState((previous) => ({ ...previous, explanation }));
    } catch (error) {
      if (!current()) return;
      console.error("Selection explanation error:", error);
      setState((previous) => ({ ...previous, error }));
    } finally {
      if (current()) {
        setState((previous) => ({ ...previous, loading: false }));
        // Only the passage explained: the user may already be dragging over the next one.
        const selection = window.getSelection();
        if (selection?.toString().trim() === selectedText) selection.removeAllRanges();
      }
    }
  };

  const { anchor, box, explanation, loading, error, selectedText } = state;
  return (
    <>
      <div ref={containerRef} data-testid="selection-explainer" onMouseUp={onMouseUp}>
        {children}
      </div>
      {anchor && !explanation && !loading && (
        <ExplainButton x={anchor.x} y={anchor.y} label={t("explain.button")} onClick={() => void explain()} />
      )}
      {loading && box && <ExplainLoadingBubble x={box.x} y={box.y} label={t("explain.loading")} />}
      {explanation && box && (
        <ExplanationCard
          explanation={explanation}
          selectedText={selectedText}
          rect={box}
          onDismiss={reset}
          transcriptionId={transcriptionId}
          t={t}
        />
      )}
      {error !== null && box && (
        <ExplainErrorBubble message={failureText(error, t, "explain.error")} rect={box} onDismiss={reset} />
      )}
    </>
  );
}
