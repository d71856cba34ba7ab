// The dictation screen put together: the recorder, the card of its result with the card's actions, the
// learning insights shown in the card, and the floating panel fed with each result.
import { streamLearningInsights } from "../insights/insightStream";
import { useTranslationPanelFeed } from "../panelFeed/useTranslationPanelFeed";
import type { RecorderProps } from "../recorder/recorderProps";
import { RecorderView } from "../recorder/RecorderView";
import { useRecorder } from "../recorder/useRecorder";
import { ResultCard } from "../resultCard/ResultCard";
import { useResultCardActions } from "../resultCard/useResultCardActions";
import { useResultEditState } from "../resultCard/useResultEditState";
import { ErrorBoundary, RenderFailure } from "../shared/ErrorBoundary";
import { useResultInsights } from "./useResultInsights";

// Part of the main bundle and always mounted while signed in, so a recording outlives page switches.
export function DictationView(props: RecorderProps) {
  const editing = useResultEditState();
  // Every start drops the previous result's editing state.
  const recorder = useRecorder(props, { onStart: editing.resetAll, onLearningAvailable: editing.setHasRetranslated });
  const { state, resultAccess, getToken } = recorder;
  const { result } = state;
  useTranslationPanelFeed({ result, settings: props.settings, getToken });
  const cardEditing = useResultInsights({ result, editing, authToken: props.authToken, getToken });
  const cardActions = useResultCardActions(
    {
      ...resultAccess,
      setResult: resultAccess.replaceResult,
      writingTone: props.writingTone,
      writingFormat: props.writingFormat,
    },
    cardEditing,
    { streamInsights: streamLearningInsights },
  );
  return (
    <RecorderView
      recorder={recorder}
      settings={props.settings}
      onSettingsChange={props.onSettingsChange}
      resultCard={
        result && (
          // A card that fails to draw shows its own failure; the recorder above it keeps working.
          <ErrorBoundary area="ResultCard" resetKey={result} fallback={(retry) => <RenderFailure compact onRetry={retry} />}>
            <ResultCard
              result={result}
              copied={state.copied}
              notTyped={state.notTyped}
              settings={props.settings}
              viewMode={recorder.viewMode}
              editing={cardEditing}
              actions={cardActions}
              onSpeechFailure={(failure) => resultAccess.setErrorLine({ failure, fallbackKey: "recorder.speech_failed" })}
            />
          </ErrorBoundary>
        )
      }
    />
  );
}
