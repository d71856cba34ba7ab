// The card of a dictation's result: the copied badge, the action bar, what was not typed or not saved, the
// reformulation preview, the source block with its editor and the translation block, each text with its
// listen button. The labels carry the current settings' languages, not those of the recording; so do the
// listen buttons. Long unbroken text (a dictated address, a long compound) wraps inside the card.
import { Check, Languages, LoaderCircle, Pencil, Sparkles, WandSparkles } from "lucide-react";
import type { ReactNode } from "react";
import { useI18n } from "../i18n/i18n";
import type { DictationMode, UserSettings } from "../preferences/settingsSync";
import { asText, type TranscribeResult } from "../shared/transcribeResult";
import { ErrorBoundary } from "../shared/ErrorBoundary";
import { ListenButton } from "../shared/ListenButton";
import { useTextToSpeech } from "../speech/useTextToSpeech";
import { CardNotes } from "./CardNotes";
import { ChipButton, PrimaryButton, SecondaryButton } from "./cardButtons";
import { ReformulationPreview } from "./ReformulationPreview";
import { SelectionExplainer } from "../explainer/SelectionExplainer";
import { InsightHighlighter } from "../insights/InsightHighlighter";
import { TranslationText } from "./TranslationText";
import type { ResultCardActions } from "./useResultCardActions";
import type { ResultEditState } from "./useResultEditState";

export interface ResultCardProps {
  result: TranscribeResult;
  copied: boolean;
  /** The latest text due for this result could not be typed while fresh. */
  notTyped: boolean;
  settings: UserSettings;
  viewMode: DictationMode;
  editing: ResultEditState;
  actions: ResultCardActions;
  /** A listen button's speech failed. */
  onSpeechFailure: (error: unknown) => void;
}

const Spinner = () => <LoaderCircle aria-hidden="true" size={14} className="animate-spin" />;

function BlockLabel({ label, lang, children }: { label: string; lang: string; children?: ReactNode }) {
  return (
    <div className="mb-2 flex items-center gap-2">
      <span className="text-xs font-semibold text-slate-400">
        {label} ({lang})
      </span>
      {children}
    </div>
  );
}

export function ResultCard({ result, copied, notTyped, settings, viewMode, editing, actions, onSpeechFailure }: ResultCardProps) {
  const { t } = useI18n();
  const speech = useTextToSpeech({ onFailure: onSpeechFailure });
  const sourceText = asText(result.source_text);
  const translation = asText(result.translated_text);
  const previewOpen = editing.reformulatedPreview !== null;
  const playing = (id: string) => speech.isPlaying && speech.playingId === id;
  const listen = (text: string, lang: string, id: string) => void speech.play(text, lang, id);
  // A refusal stays with the transcription it was for.
  const notSaved = editing.unsaved !== null && editing.unsaved.transcriptionId === asText(result.transcription_id);

  return (
    <div
      data-testid="result-card"
      className="relative w-full rounded-2xl border border-slate-200 bg-white p-5 shadow-sm dark:border-slate-800 dark:bg-slate-950"
    >
      {copied && (
        <div
          data-testid="copied"
          className="absolute -top-3 right-4 flex items-center gap-1 rounded-full bg-emerald-50 px-2.5 py-0.5 text-xs font-bold text-emerald-600 ring-1 ring-emerald-200 dark:bg-emerald-950 dark:text-emerald-400 dark:ring-emerald-900"
        >
          <Check aria-hidden="true" size={14} />
          <span>{t("recorder.copied")}</span>
        </div>
      )}

      {!editing.isEditing && !previewOpen && (
        <div data-testid="action-bar" className="mb-4 flex items-center justify-between gap-2">
          <div>
            {viewMode === "transcription" && translation === "" && (
              <ChipButton
                title={t("recorder.translate_title")}
                disabled={editing.isTranslatingSource}
                onClick={() => void actions.translateSource()}
              >
                {editing.isTranslatingSource ? <Spinner /> : <Languages aria-hidden="true" size={14} />}
                {t("recorder.translate")}
              </ChipButton>
            )}
          </div>
          <ChipButton
            title={t("recorder.reformulate_title")}
            disabled={editing.isReformulating}
            onClick={() => void actions.requestReformulation()}
          >
            {editing.isReformulating ? <Spinner /> : <WandSparkles aria-hidden="true" size={14} />}
            {t("recorder.reformulate")}
          </ChipButton>
        </div>
      )}

      <CardNotes
        notTyped={notTyped}
        notSaved={notSaved}
        savingAgain={editing.isSavingAgain}
        onSaveAgain={() => void actions.saveAgain()}
      />

      {editing.reformulatedPreview !== null && (
        <ReformulationPreview
          original={sourceText}
          reformulated={editing.reformulatedPreview}
          busy={editing.isApplyingReformulation}
          onApply={() => void actions.applyReformulation()}
          onCancel={actions.cancelReformulation}
        />
      )}

      <section data-testid="source-block">
        <BlockLabel label={t("recorder.source")} lang={settings.sourceLang}>
          <ListenButton
            testId="listen-source"
            playing={playing("source")}
            onClick={() => listen(sourceText, settings.sourceLang, "source")}
          />
          {/* Editor and preview are never open together: the preview is applied or dropped first. */}
          {!editing.isEditing && !previewOpen && (
            <ChipButton className="ml-auto" onClick={actions.startEdit}>
              <Pencil aria-hidden="true" size={12} />
              {t("recorder.edit")}
            </ChipButton>
          )}
        </BlockLabel>
        {editing.isEditing ? (
          <div className="flex flex-col gap-2">
            <textarea
              data-testid="source-editor"
              rows={3}
              value={editing.editedSourceText}
              placeholder={t("recorder.edit_placeholder")}
              onChange={(event) => editing.setEditedSourceText(event.target.value)}
              className="w-full resize-y rounded-xl border border-slate-300 bg-white p-3 text-base outline-none focus:border-blue-500 focus:ring-2 focus:ring-blue-500/20 dark:border-slate-700 dark:bg-slate-900"
            />
            <div className="flex justify-end gap-2">
              <SecondaryButton disabled={editing.retranslating} onClick={actions.cancelEdit}>
                {t("recorder.cancel")}
              </SecondaryButton>
              <PrimaryButton
                disabled={editing.retranslating || editing.editedSourceText.trim() === ""}
                onClick={() => void (viewMode === "translation" ? actions.retranslateEdit() : actions.applyEdit())}
              >
                {editing.retranslating && <Spinner />}
                {viewMode === "translation" ? t("recorder.retranslate") : t("recorder.apply")}
              </PrimaryButton>
            </div>
          </div>
        ) : (
          <p data-testid="result-source" className="whitespace-pre-wrap wrap-anywhere text-slate-700 dark:text-slate-200">
            {sourceText}
          </p>
        )}
      </section>

      {translation !== "" && (
        <section data-testid="translation-block">
          <hr className="my-4 border-slate-200 dark:border-slate-800" />
          <BlockLabel label={t("recorder.translation")} lang={settings.targetLang}>
            <ListenButton
              testId="listen-translation"
              playing={playing("translation")}
              onClick={() => listen(translation, settings.targetLang, "translation")}
            />
            {editing.hasRetranslated && (
              <ChipButton
                data-testid="learning-button"
                disabled={editing.isGeneratingInsight}
                onClick={() => void actions.generateInsights()}
                className={`ml-auto ${
                  editing.insightGenerated
                    ? "border-emerald-200 bg-emerald-50 text-emerald-700 hover:bg-emerald-50 dark:border-emerald-900 dark:bg-emerald-950 dark:text-emerald-300"
                    : ""
                }`}
              >
                {editing.isGeneratingInsight ? (
                  <Spinner />
                ) : editing.insightGenerated ? (
                  <Check aria-hidden="true" size={14} />
                ) : (
                  <Sparkles aria-hidden="true" size={14} />
                )}
                {editing.insightGenerated ? t("recorder.insight_generated") : t("recorder.learning")}
              </ChipButton>
            )}
          </BlockLabel>
          {/* Should the explainer or the marks fail to draw, the translation still shows, plain. */}
          <ErrorBoundary
            area="Explainer"
            resetKey={editing.learningInsights ?? translation}
            fallback={() => <TranslationText text={translation} />}
          >
            <SelectionExplainer transcriptionId={result.transcription_id}>
              {editing.learningInsights ? (
                <InsightHighlighter text={translation} insights={editing.learningInsights} />
              ) : (
                <TranslationText text={translation} />
              )}
            </SelectionExplainer>
          </ErrorBoundary>
        </section>
      )}
    </div>
  );
}
