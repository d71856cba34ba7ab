import { Volume2, VolumeX } from "lucide-react";
import { useI18n } from "../i18n/i18n";

/** A speech button: a speaker to listen, an emerald muted speaker to stop while its own text plays. */
export function ListenButton({ playing, onClick, testId }: { playing: boolean; onClick: () => void; testId?: string }) {
  const { t } = useI18n();
  const label = t(playing ? "recorder.tts_stop" : "recorder.tts_play");
  const Icon = playing ? VolumeX : Volume2;
  return (
    <button
      type="button"
      data-testid={testId}
      data-playing={playing ? "true" : "false"}
      title={label}
      aria-label={label}
      onClick={onClick}
      className={`inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-full transition-colors ${
        playing
          ? "bg-emerald-100 text-emerald-600 dark:bg-emerald-900/40 dark:text-emerald-400"
          : "text-slate-400 hover:bg-slate-100 hover:text-slate-700 dark:hover:bg-slate-800 dark:hover:text-slate-200"
      }`}
    >
      <Icon aria-hidden="true" size={16} />
    </button>
  );
}
