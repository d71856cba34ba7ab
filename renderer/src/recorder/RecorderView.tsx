import type { UserSettings } from "../preferences/settingsSync";
import { LanguageControls } from "./LanguageControls";
import { Mascot } from "./Mascot";
import { RecordButton } from "./RecordButton";
import { RecorderHeader } from "./RecorderHeader";
import { ResultCard } from "../resultCard/ResultCard";
import { ErrorBoundary, RenderFailure } from "../shared/ErrorBoundary";
import { streamLearningInsights } from "../insights/insightStream";
import { useResultCardActions } from "../resultCard/useResultCardActions";
import { ProcessingBox } from "./ResultArea";
import { ElapsedOrHint, ErrorLine, LiveTranscript, RecBadge } from "./StatusArea";
import { useRecorder } from "./useRecorder";

export interface RecorderViewProps {
  authToken: string;
  settings: UserSettings;
  onSettingsChange: (settings: UserSettings) => void;
  autoReformulate: boolean;
  dictationMode: boolean;
  writingTone: string;
  writingFormat: string;
}

// Part of the main bundle and always mounted while signed in, so a recording outlives page switches.
export function RecorderView(props: RecorderViewProps) {
  const recorder = useRecorder(props);
  const { state } = recorder;
  const recordingShown = state.capture === "recording";
  const { processing, result } = state;
  const { resultAccess, editing } = recorder;
  const cardActions = useResultCardActions(
    {
      ...resultAccess,
      setResult: resultAccess.replaceResult,
      writingTone: props.writingTone,
      writingFormat: props.writingFormat,
    },
    editing,
    { streamInsights: streamLearningInsights },
  );
  return (
    <div className="mx-auto flex min-h-full w-full max-w-2xl flex-col gap-6 px-6 py-8">
      {recordingShown && <RecBadge elapsed={state.elapsed} />}
      <RecorderHeader settings={props.settings} />
      <LanguageControls
        settings={props.settings}
        viewMode={recorder.viewMode}
        onModeChange={recorder.setMode}
        onSettingsChange={props.onSettingsChange}
      />
      <div className="flex flex-col items-center gap-4">
        {/* Not while an error line is up either: the line (and its Retry) stays in view in a short window. */}
        {state.capture === "idle" && !processing && !result && state.errorLine === null && <Mascot />}
        <RecordButton
          recordingShown={recordingShown}
          processing={processing}
          levels={recorder.levels}
          onStart={() => void recorder.startRecording()}
          onStop={recorder.stopRecording}
        />
        <ElapsedOrHint recordingShown={recordingShown} elapsed={state.elapsed} audioMissing={state.audioInput === "missing"} />
        <ErrorLine line={state.errorLine} onRetry={state.retryAvailable ? recorder.retryUpload : undefined} />
        {recordingShown && state.liveText !== "" && <LiveTranscript text={state.liveText} />}
      </div>
      {processing ? (
        <ProcessingBox liveText={state.liveText} statusLine={state.statusLine} settings={props.settings} />
      ) : (
        result && (
          // A card that fails to draw shows its own failure; the recorder above it keeps working.
          <ErrorBoundary area="ResultCard" resetKey={result} fallback={(retry) => <RenderFailure compact onRetry={retry} />}>
            <ResultCard
              result={result}
              copied={state.copied}
              settings={props.settings}
              viewMode={recorder.viewMode}
              editing={editing}
              actions={cardActions}
              onSpeechFailure={(failure) => resultAccess.setErrorLine({ failure, fallbackKey: "recorder.speech_failed" })}
            />
          </ErrorBoundary>
        )
      )}
    </div>
  );
}
