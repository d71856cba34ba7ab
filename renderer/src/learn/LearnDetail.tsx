import { ArrowLeft, BookOpen, Languages, LoaderCircle, Sparkles } from "lucide-react";
import { useI18n } from "../i18n/i18n";
import { ListenButton } from "../shared/ListenButton";
import { longDateAndTime, parseRecordDate } from "../shared/dateText";
import { interfaceLocale } from "../shared/locale";
import { useTextToSpeech } from "../speech/useTextToSpeech";
import { GrammarRuleCard } from "./GrammarRuleCard";
import { LevelBadge, TopicChip } from "./LevelBadge";
import type { LearnItem } from "../shared/learnItemList";
import { flagOf } from "./learnItems";
import { VocabularyCard } from "./VocabularyCard";

export interface LearnDetailProps {
  item: LearnItem;
  generating: boolean;
  /** Why the last generation of this item failed, in the interface language; null when it did not. */
  generationFailure: string | null;
  onBack: () => void;
  onGenerate: () => void;
}

/** One item: both texts with speech, and its grammar rules and vocabulary as cards (generated on demand). */
export function LearnDetail({ item, generating, generationFailure, onBack, onGenerate }: LearnDetailProps) {
  const { t, lang } = useI18n();
  const speech = useTextToSpeech();
  const insights = item.learning_insights ?? null;
  const rules = insights?.grammar ?? [];
  const vocabulary = insights?.vocabulary ?? [];
  const sourceId = `learn-source-${item.id}`;
  const translationId = `learn-translation-${item.id}`;

  return (
    <div data-testid="learn-detail" className="mx-auto flex w-full max-w-4xl flex-col gap-6 p-6">
      <div className="flex flex-wrap items-center gap-4">
        <button
          type="button"
          onClick={onBack}
          className="inline-flex items-center gap-1.5 rounded-xl px-3 py-1.5 text-sm font-medium text-slate-600 hover:bg-slate-100 dark:text-slate-300 dark:hover:bg-slate-800"
        >
          <ArrowLeft aria-hidden="true" size={16} />
          {t("learn.back")}
        </button>
        <div className="flex items-center gap-3">
          <span data-testid="detail-langs" className="text-2xl">
            {flagOf(item.source_lang) ?? ""} → {flagOf(item.target_lang) ?? ""}
          </span>
          <span data-testid="detail-date" className="text-sm text-slate-400">
            {longDateAndTime(parseRecordDate(item.created_at), interfaceLocale(lang))}
          </span>
        </div>
        {insights && (
          <div className="ml-auto flex min-w-0 flex-wrap items-center gap-1.5">
            <LevelBadge level={String(insights.difficulty)} />
            {(insights.topics ?? []).map((topic, index) => (
              <TopicChip key={`${index}-${topic}`} topic={topic} />
            ))}
          </div>
        )}
      </div>

      <div className="grid gap-4 md:grid-cols-2">
        <section data-testid="detail-original" className="min-w-0 rounded-2xl border border-slate-200 p-5 dark:border-slate-800">
          <div className="mb-2 flex items-center gap-2">
            <span className="text-xs font-semibold tracking-wide text-slate-400 uppercase">{t("learn.original")}</span>
            <span className="text-xs text-slate-500">{t(`lang.${item.source_lang}`)}</span>
            <span className="ml-auto">
              <ListenButton
                playingLook="mute"
                testId="listen-source"
                playing={speech.playingId === sourceId}
                onClick={() => void speech.play(item.source_text, item.source_lang, sourceId)}
              />
            </span>
          </div>
          <p className="whitespace-pre-wrap wrap-anywhere">{item.source_text}</p>
        </section>
        <section
          data-testid="detail-translation"
          className="min-w-0 rounded-2xl border border-emerald-200 bg-emerald-50/60 p-5 dark:border-emerald-900/50 dark:bg-emerald-950/20"
        >
          <div className="mb-2 flex items-center gap-2">
            <span className="text-xs font-semibold tracking-wide text-emerald-600 uppercase dark:text-emerald-400">
              {t("learn.translation")}
            </span>
            <span className="text-xs text-slate-500">{t(`lang.${item.target_lang}`)}</span>
            <span className="ml-auto">
              <ListenButton
                playingLook="mute"
                testId="listen-translation"
                playing={speech.playingId === translationId}
                onClick={() => void speech.play(item.translated_text, item.target_lang, translationId)}
              />
            </span>
          </div>
          <p className="whitespace-pre-wrap wrap-anywhere">{item.translated_text}</p>
        </section>
      </div>

      {generating ? (
        <div data-testid="analyzing" className="flex items-center justify-center gap-3 py-10 text-slate-500">
          <LoaderCircle aria-hidden="true" size={20} className="animate-spin text-emerald-500" />
          <span>{t("learn.analyzing")}</span>
        </div>
      ) : (
        !insights && (
          <div data-testid="no-analysis" className="flex flex-col items-center gap-3 py-10 text-slate-500">
            <Sparkles aria-hidden="true" size={28} className="text-emerald-500" />
            <p>{t("learn.no_analysis")}</p>
            {generationFailure !== null && (
              <p
                data-testid="generation-error"
                role="alert"
                className="max-w-full text-sm text-red-600 wrap-anywhere dark:text-red-400"
              >
                {generationFailure}
              </p>
            )}
            <button
              type="button"
              onClick={onGenerate}
              className="rounded-xl bg-emerald-600 px-4 py-2 text-sm font-semibold text-white hover:bg-emerald-700"
            >
              {t("learn.generate")}
            </button>
          </div>
        )
      )}

      {rules.length > 0 && (
        <section data-testid="grammar-section" className="flex flex-col gap-3">
          <h3 className="flex items-center gap-2 font-semibold">
            <span className="flex h-8 w-8 items-center justify-center rounded-lg bg-amber-100 text-amber-700 dark:bg-amber-900/40 dark:text-amber-300">
              <BookOpen aria-hidden="true" size={16} />
            </span>
            {t("learn.grammar_rules")}
          </h3>
          {rules.map((rule, index) => (
            <GrammarRuleCard key={index} rule={rule} />
          ))}
        </section>
      )}
      {vocabulary.length > 0 && (
        <section data-testid="vocabulary-section" className="flex flex-col gap-3">
          <h3 className="flex items-center gap-2 font-semibold">
            <span className="flex h-8 w-8 items-center justify-center rounded-lg bg-sky-100 text-sky-700 dark:bg-sky-900/40 dark:text-sky-300">
              <Languages aria-hidden="true" size={16} />
            </span>
            {t("learn.vocabulary")}
          </h3>
          {vocabulary.map((vocab, index) => (
            <VocabularyCard key={index} vocab={vocab} />
          ))}
        </section>
      )}
    </div>
  );
}
