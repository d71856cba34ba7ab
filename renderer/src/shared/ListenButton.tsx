import { Square, Volume2, VolumeX } from "lucide-react";
import { useI18n } from "../i18n/i18n";

/**
 * How the button looks while its own text plays: the result card's highlighted stop square, or the learning
 * pages' emerald muted speaker.
 */
export type PlayingLook = "stop" | "mute";

const PLAYING_CLASS: Record<PlayingLook, string> = {
  stop: "bg-blue-100 text-blue-700 dark:bg-blue-900/60 dark:text-blue-200",
  mute: "bg-emerald-100 text-emerald-700 dark:bg-emerald-900/50 dark:text-emerald-300",
};

/** A speech button: a speaker to listen; while its own text plays, the playing look, and a press stops it. */
export function ListenButton({
  playing,
  onClick,
  testId,
  playingLook = "stop",
}: {
  playing: boolean;
  onClick: () => void;
  testId?: string;
  playingLook?: PlayingLook;
}) {
  const { t } = useI18n();
  const label = t(playing ? "recorder.tts_stop" : "recorder.tts_play");
  let icon = <Volume2 aria-hidden="true" size={16} />;
  if (playing) {
    icon =
      playingLook === "stop" ? (
        <Square aria-hidden="true" size={14} fill="currentColor" />
      ) : (
        <VolumeX aria-hidden="true" size={16} />
      );
  }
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
          ? PLAYING_CLASS[playingLook]
          : "text-slate-400 hover:bg-slate-100 hover:text-slate-700 dark:hover:bg-slate-800 dark:hover:text-slate-200"
      }`}
    >
      {icon}
    </button>
  );
}
