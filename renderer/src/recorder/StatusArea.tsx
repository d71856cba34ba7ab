import { Clock, MicOff, RotateCcw } from "lucide-react";
import { createPortal } from "react-dom";
import { useI18n } from "../i18n/i18n";
import { formatElapsed, hintKeys, MAX_RECORDING_MS } from "./formatElapsed";
import { type ShownText, shownText } from "../shared/shownText";

/**
 * While recording the elapsed time against the limit; else the fixed shortcut hint, or, when the native side
 * found no capture device, what to do about it.
 */
export function ElapsedOrHint({
  recordingShown,
  elapsed,
  audioMissing,
}: {
  recordingShown: boolean;
  elapsed: number;
  audioMissing: boolean;
}) {
  const { t } = useI18n();
  if (recordingShown) {
    return (
      <div data-testid="elapsed" className="flex items-center gap-2 font-mono text-lg text-slate-600 dark:text-slate-300">
        <Clock aria-hidden="true" size={18} />
        <span>{formatElapsed(elapsed)}</span>
        <span className="text-slate-400">/ {formatElapsed(MAX_RECORDING_MS)}</span>
      </div>
    );
  }
  if (audioMissing) {
    return (
      <div
        data-testid="no-audio-input"
        className="flex max-w-md flex-col items-center gap-1 text-center text-sm text-amber-700 dark:text-amber-300"
      >
        <div className="flex items-center gap-2 font-semibold">
          <MicOff aria-hidden="true" size={16} />
          <span>{t("recorder.no_audio_input")}</span>
        </div>
        <span className="text-slate-500 dark:text-slate-400">{t("recorder.no_audio_input_hint")}</span>
      </div>
    );
  }
  const keys = hintKeys(navigator.platform);
  return (
    <div data-testid="shortcut-hint" className="flex flex-col items-center gap-1 text-sm text-slate-500">
      <div className="flex items-center gap-1">
        {keys.map((key, index) => (
          <span key={key} className="flex items-center gap-1">
            {index > 0 && <span>+</span>}
            <kbd className="rounded-md border border-slate-300 bg-slate-50 px-2 py-0.5 font-sans text-xs font-semibold dark:border-slate-600 dark:bg-slate-800">
              {key}
            </kbd>
          </span>
        ))}
      </div>
      <span>{t("recorder.toggle_hint")}</span>
    </div>
  );
}

/** The view's one error line; with `onRetry`, a Retry button beside it sends the kept recording again. */
export function ErrorLine({ line, onRetry }: { line: ShownText | null; onRetry?: () => void }) {
  const { t } = useI18n();
  if (line === null) return null;
  const text = shownText(line, t);
  if (text === "") return null;
  return (
    <div className="flex max-w-md items-center gap-2">
      <div
        role="alert"
        className="min-w-0 rounded-xl border border-red-200 bg-red-50 px-4 py-2 text-center text-sm wrap-anywhere text-red-700 dark:border-red-900 dark:bg-red-950 dark:text-red-300"
      >
        {text}
      </div>
      {onRetry && (
        <button
          type="button"
          data-testid="retry-upload"
          title={t("recorder.retry_title")}
          onClick={onRetry}
          className="flex shrink-0 items-center gap-1 rounded-xl border border-red-200 bg-white px-3 py-2 text-sm font-semibold text-red-700 hover:bg-red-50 dark:border-red-900 dark:bg-slate-900 dark:text-red-300 dark:hover:bg-red-950"
        >
          <RotateCcw aria-hidden="true" size={14} />
          <span>{t("recorder.retry")}</span>
        </button>
      )}
    </div>
  );
}

export function LiveTranscript({ text }: { text: string }) {
  const { t } = useI18n();
  return (
    <div data-testid="live-transcript" className="w-full max-w-xl min-w-0 rounded-2xl bg-slate-50 p-4 dark:bg-slate-900">
      <div className="mb-1 text-xs font-semibold tracking-wide text-slate-400 uppercase">{t("recorder.live_transcription")}</div>
      <p className="whitespace-pre-wrap wrap-anywhere">
        {text}
        <span aria-hidden="true" className="ml-0.5 inline-block h-4 w-0.5 animate-pulse bg-current align-middle" />
      </p>
    </div>
  );
}

/**
 * Fixed to the window's bottom right corner, above everything, while recording. Drawn into the document's
 * body: the recorder's own layer turns transparent while another page is shown, and would take it along.
 */
export function RecBadge({ elapsed }: { elapsed: number }) {
  return createPortal(
    <div
      data-testid="rec-badge"
      className="fixed right-4 bottom-4 z-50 flex animate-pulse items-center gap-2 rounded-full bg-slate-900/90 px-3 py-1.5 text-xs font-semibold text-white shadow-lg"
    >
      <span aria-hidden="true" className="h-2 w-2 animate-pulse rounded-full bg-red-500" />
      <span>REC</span>
      <span className="font-mono">{formatElapsed(elapsed)}</span>
    </div>,
    document.body,
  );
}
