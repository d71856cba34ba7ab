import { LoaderCircle, Mic, Square } from "lucide-react";
import { type ReactNode, useEffect, useRef } from "react";
import { useI18n } from "../i18n/i18n";
import type { RecorderStore } from "./recorderState";

interface RecordButtonProps {
  recordingShown: boolean;
  processing: boolean;
  levels: Pick<RecorderStore, "get" | "subscribe">;
  onStart: () => void;
  onStop: () => void;
}

/**
 * The large round button with its three looks, and while recording the rings that follow the level. The
 * rings grow past the button (the ping doubles its size) over the language controls: they take no clicks.
 */
export function RecordButton({ recordingShown, processing, levels, onStart, onStop }: RecordButtonProps) {
  const { t } = useI18n();
  let look: { className: string; icon: ReactNode; label: string };
  if (recordingShown) {
    look = {
      className: "bg-red-500 hover:bg-red-600 shadow-red-500/40",
      icon: <Square aria-hidden="true" size={30} fill="currentColor" />,
      label: t("recorder.stop"),
    };
  } else if (processing) {
    look = {
      className: "bg-slate-400 cursor-wait shadow-slate-400/40",
      icon: <LoaderCircle aria-hidden="true" size={30} className="animate-spin" />,
      label: t("recorder.processing"),
    };
  } else {
    look = {
      className: "bg-[#2563EB] hover:bg-blue-700 shadow-blue-500/40",
      icon: <Mic aria-hidden="true" size={30} />,
      label: t("recorder.record"),
    };
  }
  return (
    <div className="pointer-events-none relative flex h-48 w-48 items-center justify-center">
      {recordingShown && (
        <>
          <span
            aria-hidden="true"
            data-testid="ring"
            className="pointer-events-none absolute inset-4 animate-ping rounded-full bg-red-400/20"
          />
          <span
            aria-hidden="true"
            data-testid="ring"
            className="pointer-events-none absolute inset-2 animate-pulse rounded-full bg-red-400/10"
          />
          <LevelRing levels={levels} />
        </>
      )}
      <button
        data-testid="record-button"
        type="button"
        disabled={processing}
        onClick={recordingShown ? onStop : onStart}
        className={`pointer-events-auto relative flex h-36 w-36 flex-col items-center justify-center gap-2 rounded-full text-white shadow-xl transition-colors disabled:cursor-wait ${look.className}`}
      >
        {look.icon}
        <span className="text-sm font-bold tracking-wider uppercase">{look.label}</span>
      </button>
    </div>
  );
}

/**
 * The circle whose radius follows the level, the one part of the view that changes every frame: it sets
 * its own radius from the store, since a render of React each frame would cost more than the drawing.
 */
function LevelRing({ levels }: { levels: Pick<RecorderStore, "get" | "subscribe"> }) {
  const circle = useRef<SVGCircleElement>(null);
  useEffect(() => {
    const follow = () => circle.current?.setAttribute("r", String(ringRadius(levels.get().level)));
    follow();
    return levels.subscribe(follow);
  }, [levels]);
  return (
    <svg
      aria-hidden="true"
      data-testid="level-ring"
      viewBox="0 0 100 100"
      className="pointer-events-none absolute inset-0 h-full w-full"
    >
      <circle
        ref={circle}
        cx="50"
        cy="50"
        r={ringRadius(levels.get().level)}
        fill="none"
        stroke="rgb(248 113 113 / 0.6)"
        strokeWidth="2"
      />
    </svg>
  );
}

const ringRadius = (level: number) => 40 + (level / 255) * 10;
