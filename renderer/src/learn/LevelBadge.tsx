import { useI18n } from "../i18n/i18n";
import { HoverHint } from "../shared/HoverHint";
import { levelBadgeClass } from "./learnItems";

/** The item's CEFR level, coloured by level, with the level's description as its hint. */
export function LevelBadge({ level }: { level: string }) {
  const { t } = useI18n();
  return (
    <HoverHint text={t(`cefr.${level}`)}>
      <span data-testid="level-badge" className={`rounded-md px-2 py-0.5 text-xs font-bold ${levelBadgeClass(level)}`}>
        {level}
      </span>
    </HoverHint>
  );
}

export function TopicChip({ topic }: { topic: string }) {
  return (
    <span
      data-testid="topic-chip"
      className="max-w-full rounded-full bg-slate-100 px-2 py-0.5 text-xs wrap-anywhere text-slate-600 dark:bg-slate-800 dark:text-slate-300"
    >
      {topic}
    </span>
  );
}
