// The translated text with its grammar rules (amber) and vocabulary (teal) marked; hovering a mark opens its
// details. The marks' inner spacing is offset by an equal negative margin so the text does not move.
import { useMemo, useState } from "react";
import { findInsightMatches, type HighlightMatch } from "./insightMatches";
import { InsightTooltip, type MarkBox } from "./InsightTooltip";
import type { LearningInsights } from "../shared/learningInsights";

const MARK_LOOK = {
  grammar: "border-amber-500 bg-amber-200/60 hover:bg-amber-300/80 dark:bg-amber-500/25 dark:hover:bg-amber-500/45",
  vocabulary: "border-teal-500 bg-teal-200/60 hover:bg-teal-300/80 dark:bg-teal-500/25 dark:hover:bg-teal-500/45",
} as const;

type Segment = { text: string; match: HighlightMatch | null; start: number };

function segmentsOf(text: string, matches: HighlightMatch[]): Segment[] {
  const segments: Segment[] = [];
  let at = 0;
  for (const match of matches) {
    if (match.start > at) segments.push({ text: text.slice(at, match.start), match: null, start: at });
    segments.push({ text: text.slice(match.start, match.end), match, start: match.start });
    at = match.end;
  }
  if (at < text.length) segments.push({ text: text.slice(at), match: null, start: at });
  return segments;
}

export function InsightHighlighter({ text, insights }: { text: string; insights: LearningInsights | null | undefined }) {
  const segments = useMemo(() => segmentsOf(text, findInsightMatches(text, insights)), [text, insights]);
  const [hovered, setHovered] = useState<{ match: HighlightMatch; rect: MarkBox; serial: number } | null>(null);
  return (
    <p data-testid="insight-text" className="text-xl leading-relaxed font-semibold whitespace-pre-wrap wrap-anywhere">
      {segments.map((segment) =>
        segment.match === null ? (
          <span key={segment.start}>{segment.text}</span>
        ) : (
          <span
            key={segment.start}
            data-mark={segment.match.type}
            className={`-mx-0.5 cursor-pointer rounded border-b-2 px-0.5 transition-colors ${MARK_LOOK[segment.match.type]}`}
            onMouseEnter={(event) => {
              const box = event.currentTarget.getBoundingClientRect();
              const match = segment.match as HighlightMatch;
              setHovered((previous) => ({
                match,
                rect: { left: box.left, top: box.top, width: box.width, bottom: box.bottom },
                serial: (previous?.serial ?? 0) + 1,
              }));
            }}
            onMouseLeave={() => setHovered(null)}
          >
            {segment.text}
          </span>
        ),
      )}
      {hovered && <InsightTooltip key={hovered.serial} marker={hovered.match} rect={hovered.rect} />}
    </p>
  );
}
