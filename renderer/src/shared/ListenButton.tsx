import { Square, Volume2 } from "lucide-react";
import { useI18n } from "../i18n/i18n";

/** A speech button: a speaker to listen; while its own text plays, a highlighted stop square that stops it. */
export function ListenButton({ playing, onClick, testId }: { playing: boolean; onClick: () => void; testId?: string }) {
  const { t } = useI18n();
  const label = t(playing ? "recorder.tts_stop" : "recorder.tts_play");
  return (
    <button
      type="button"
      data-testid={testId}
      data-playing={playing ? "true" : "false"}
      aria-pressed={playing}
      title={label}
      aria-label={label}
      onClick={onClick}
      className={`inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-full transition-colors ${
        playing
          ? "bg-blue-100 text-blue-700 dark:bg-blue-900/60 dark:text-blue-200"
          : "text-slate-400 hover:bg-slate-100 hover:text-slate-700 dark:hover:bg-slate-800 dark:hover:text-slate-200"
      }`}
    >
      {playing ? <Square aria-hidden="true" size={14} fill="currentColor" /> : <Volume2 aria-hidden="true" size={16} />}
    </button>
  );
}
