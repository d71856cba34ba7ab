import { Clock } from "lucide-react";
import { useI18n } from "../i18n/i18n";
import { formatElapsed, hintKeys, MAX_RECORDING_MS } from "./formatElapsed";
import type { ShownText } from "./recorderState";

/** While recording the elapsed time against the limit, else the fixed shortcut hint. */
export function ElapsedOrHint({ recordingShown, elapsed }: { recordingShown: boolean; elapsed: number }) {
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

export function ErrorLine({ line }: { line: ShownText | null }) {
  const { t } = useI18n();
  if (line === null) return null;
  const text = "key" in line ? t(line.key) : line.text;
  if (text === "") return null;
  return (
    <div
      role="alert"
      className="max-w-md rounded-xl border border-red-200 bg-red-50 px-4 py-2 text-center text-sm text-red-700 dark:border-red-900 dark:bg-red-950 dark:text-red-300"
    >
      {text}
    </div>
  );
}

export function LiveTranscript({ text }: { text: string }) {
  const { t } = useI18n();
  return (
    <div data-testid="live-transcript" className="w-full max-w-xl rounded-2xl bg-slate-50 p-4 dark:bg-slate-900">
      <div className="mb-1 text-xs font-semibold tracking-wide text-slate-400 uppercase">{t("recorder.live_transcription")}</div>
      <p className="whitespace-pre-wrap">
        {text}
        <span aria-hidden="true" className="ml-0.5 inline-block h-4 w-0.5 animate-pulse bg-current align-middle" />
      </p>
    </div>
  );
}

/** Fixed to the window's bottom right corner, above everything, while recording. */
export function RecBadge({ elapsed }: { elapsed: number }) {
  return (
    <div
      data-testid="rec-badge"
      className="fixed right-4 bottom-4 z-50 flex animate-pulse items-center gap-2 rounded-full bg-slate-900/90 px-3 py-1.5 text-xs font-semibold text-white shadow-lg"
    >
      <span aria-hidden="true" className="h-2 w-2 animate-pulse rounded-full bg-red-500" />
      <span>REC</span>
      <span className="font-mono">{formatElapsed(elapsed)}</span>
    </div>
  );
}
