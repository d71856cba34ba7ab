import { MessageSquare, Sparkles } from "lucide-react";
import { useI18n } from "../i18n/i18n";
import { ListenButton } from "../shared/ListenButton";
import { parseRecordDate, shortDateAndTime } from "../shared/dateText";
import { interfaceLocale } from "../shared/locale";
import type { TextToSpeech } from "../speech/useTextToSpeech";
import { analysisText, formatBadgeText, type HistoryTranscription, presentText, toneBadgeText } from "./historyData";

export interface TimelineProps {
  transcriptions: HistoryTranscription[];
  languages: { source: string; target: string };
  speech: TextToSpeech;
}

/** The selected session's transcriptions, in the answer's order, as dots on a line with a card each. */
export function TranscriptionTimeline({ transcriptions, languages, speech }: TimelineProps) {
  const { lang } = useI18n();
  const locale = interfaceLocale(lang);
  return (
    <ol data-testid="timeline" className="relative ml-2 flex flex-col gap-6 border-l border-slate-200 pl-6 dark:border-slate-800">
      {transcriptions.map((transcription, index) => (
        <li key={`${index}-${transcription.id}`} className="relative min-w-0">
          <span
            aria-hidden="true"
            className="absolute top-1.5 -left-[31px] h-3 w-3 rounded-full border-2 border-white bg-blue-500 dark:border-[#020617]"
          />
          <div data-testid="timeline-date" className="mb-2 font-mono text-xs text-slate-400">
            {shortDateAndTime(parseRecordDate(transcription.created_at), locale)}
          </div>
          <TranscriptionCard transcription={transcription} languages={languages} speech={speech} />
        </li>
      ))}
    </ol>
  );
}

const ANALYSIS_MEMBERS = [
  ["grammar", "history.grammar"],
  ["vocabulary", "history.vocabulary"],
  ["nuances", "history.nuances"],
] as const;

function TranscriptionCard({
  transcription,
  languages,
  speech,
}: {
  transcription: HistoryTranscription;
  languages: { source: string; target: string };
  speech: TextToSpeech;
}) {
  const { t } = useI18n();
  const tone = presentText(transcription.writing_tone);
  const format = presentText(transcription.writing_format);
  const reformulated = presentText(transcription.reformulated_source_text);
  const translation = presentText(transcription.translated_text);
  const explanation =
    transcription.explanation && typeof transcription.explanation === "object" ? transcription.explanation : null;
  const analyses = explanation
    ? ANALYSIS_MEMBERS.map(([member, label]) => ({ member, label, text: analysisText(explanation[member]) })).filter(
        (
          box,
        ): box is { member: (typeof ANALYSIS_MEMBERS)[number][0]; label: (typeof ANALYSIS_MEMBERS)[number][1]; text: string } =>
          box.text !== null,
      )
    : [];
  const spoken = reformulated ?? String(transcription.source_text ?? "");
  const sourceId = `source-${transcription.id}`;
  const translationId = `translation-${transcription.id}`;

  return (
    <div
      data-testid="transcription-card"
      className="flex min-w-0 flex-col gap-4 rounded-2xl border border-slate-200 bg-white p-5 dark:border-slate-800 dark:bg-slate-900/40"
    >
      {(tone || format) && (
        <div className="flex flex-wrap gap-2">
          {tone && (
            <span
              data-testid="tone-badge"
              className="inline-flex max-w-full items-center gap-1 rounded-full wrap-anywhere bg-purple-100 px-2.5 py-0.5 text-xs font-medium text-purple-700 dark:bg-purple-900/40 dark:text-purple-300"
            >
              <Sparkles aria-hidden="true" size={12} />
              {toneBadgeText(tone, t)}
            </span>
          )}
          {format && (
            <span
              data-testid="format-badge"
              className="inline-flex max-w-full items-center gap-1 rounded-full wrap-anywhere bg-blue-100 px-2.5 py-0.5 text-xs font-medium text-blue-700 dark:bg-blue-900/40 dark:text-blue-300"
            >
              <MessageSquare aria-hidden="true" size={12} />
              {formatBadgeText(format, t)}
            </span>
          )}
        </div>
      )}
      {reformulated !== null && (
        <div data-testid="original-block" className="border-b border-dashed border-slate-200 pb-4 dark:border-slate-700">
          <div className="mb-1 text-xs font-semibold tracking-wide text-slate-400 uppercase">{t("history.original")}</div>
          <p className="text-sm whitespace-pre-wrap wrap-anywhere text-slate-500 italic">{transcription.source_text}</p>
        </div>
      )}
      <div data-testid="source-block">
        <div className="mb-1 flex items-center gap-2">
          <span data-testid="source-label" className="text-xs font-semibold tracking-wide text-slate-400 uppercase">
            {t(reformulated !== null ? "history.reformulated_source" : "history.source")}
          </span>
          <ListenButton
            playingLook="mute"
            testId="listen-source"
            playing={speech.playingId === sourceId}
            onClick={() => void speech.play(spoken, languages.source, sourceId)}
          />
        </div>
        <p data-testid="source-text" className="text-lg whitespace-pre-wrap wrap-anywhere">
          {spoken}
        </p>
      </div>
      {translation !== null && (
        <div data-testid="translation-block">
          <div className="mb-1 flex items-center gap-2">
            <span className="text-xs font-semibold tracking-wide text-blue-600 uppercase dark:text-blue-400">
              {t("history.translation")}
            </span>
            <ListenButton
              playingLook="mute"
              testId="listen-translation"
              playing={speech.playingId === translationId}
              onClick={() => void speech.play(translation, languages.target, translationId)}
            />
          </div>
          <p data-testid="translation-text" className="text-xl font-semibold whitespace-pre-wrap wrap-anywhere">
            {translation}
          </p>
        </div>
      )}
      {analyses.length > 0 && (
        <div data-testid="analysis-block">
          <div className="mb-2 text-xs font-semibold tracking-wide text-slate-400 uppercase">{t("history.analysis")}</div>
          <div className="grid gap-3 md:grid-cols-3">
            {analyses.map((box) => (
              <div
                key={box.member}
                data-testid={`analysis-${box.member}`}
                className="min-w-0 rounded-xl bg-slate-50 p-3 text-sm dark:bg-slate-800/60"
              >
                <div className="mb-1 text-xs font-semibold text-slate-500">{t(box.label)}</div>
                <p className="wrap-anywhere">{box.text}</p>
              </div>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
