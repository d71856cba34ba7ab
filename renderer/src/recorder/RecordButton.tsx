import { LoaderCircle, Mic, Square } from "lucide-react";
import type { ReactNode } from "react";
import { useI18n } from "../i18n/i18n";

interface RecordButtonProps {
  recordingShown: boolean;
  processing: boolean;
  level: number;
  onStart: () => void;
  onStop: () => void;
}

/**
 * The large round button with its three looks, and while recording the rings that follow the level. The
 * rings grow past the button (the ping doubles its size) over the language controls: they take no clicks.
 */
export function RecordButton({ recordingShown, processing, level, onStart, onStop }: RecordButtonProps) {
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
  const radius = 40 + (level / 255) * 10;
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
          <svg
            aria-hidden="true"
            data-testid="level-ring"
            viewBox="0 0 100 100"
            className="pointer-events-none absolute inset-0 h-full w-full"
          >
            <circle cx="50" cy="50" r={radius} fill="none" stroke="rgb(248 113 113 / 0.6)" strokeWidth="2" />
          </svg>
        </>
      )}
      <button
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
