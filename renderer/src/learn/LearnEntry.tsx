import { Sparkles } from "lucide-react";
import { useI18n } from "../i18n/i18n";
import { countText } from "../shared/countText";
import { interfaceLocale } from "../shared/locale";
import { LevelBadge, TopicChip } from "./LevelBadge";
import type { LearnItem } from "../shared/learnItemList";
import { flagOf, relativeTime } from "./learnItems";

/** One item of the list: languages, age, level, the start of the text, and what its analysis holds. */
export function LearnEntry({ item, now, onOpen }: { item: LearnItem; now: number; onOpen: (item: LearnItem) => void }) {
  const { t, lang } = useI18n();
  const insights = item.learning_insights ?? null;
  const rules = insights?.grammar?.length ?? 0;
  const keywords = insights?.vocabulary?.length ?? 0;
  return (
    <button
      type="button"
      data-testid="learn-entry"
      onClick={() => onOpen(item)}
      className="w-full rounded-2xl border border-slate-200 bg-white p-4 text-left transition-colors hover:border-emerald-300 hover:bg-emerald-50/40 dark:border-slate-800 dark:bg-slate-900/40 dark:hover:border-emerald-700 dark:hover:bg-emerald-950/20"
    >
      <div className="flex items-center gap-2 text-sm">
        <span data-testid="entry-langs" className="min-w-0 wrap-anywhere">
          {flagOf(item.source_lang) ?? String(item.source_lang)} → {flagOf(item.target_lang) ?? String(item.target_lang)}
        </span>
        <span data-testid="entry-time" className="text-xs text-slate-400">
          {relativeTime(item.created_at, now, t, interfaceLocale(lang))}
        </span>
        {insights && (
          <span className="ml-auto">
            <LevelBadge level={String(insights.difficulty)} />
          </span>
        )}
      </div>
      <p data-testid="entry-text" className="mt-2 line-clamp-2 text-sm wrap-anywhere text-slate-700 dark:text-slate-200">
        {item.source_text}
      </p>
      {insights ? (
        <div className="mt-3 flex flex-wrap gap-1.5">
          {rules > 0 && (
            <span
              data-testid="rules-chip"
              className="rounded-full bg-amber-100 px-2 py-0.5 text-xs text-amber-800 dark:bg-amber-900/40 dark:text-amber-300"
            >
              📐 {countText(t, lang, rules, "learn.rules", "learn.rules_plural")}
            </span>
          )}
          {keywords > 0 && (
            <span
              data-testid="keywords-chip"
              className="rounded-full bg-sky-100 px-2 py-0.5 text-xs text-sky-800 dark:bg-sky-900/40 dark:text-sky-300"
            >
              📚 {countText(t, lang, keywords, "learn.keywords", "learn.keywords_plural")}
            </span>
          )}
          {(insights.topics ?? []).map((topic, index) => (
            <TopicChip key={`${index}-${topic}`} topic={topic} />
          ))}
        </div>
      ) : (
        <div
          data-testid="analysis-available"
          className="mt-3 flex items-center gap-1.5 text-xs text-emerald-600 dark:text-emerald-400"
        >
          <Sparkles aria-hidden="true" size={14} />
          <span>{t("learn.analysis_available")}</span>
        </div>
      )}
    </button>
  );
}
