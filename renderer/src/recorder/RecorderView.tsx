import type { ReactNode } from "react";
import type { UserSettings } from "../preferences/settingsSync";
import { LanguageControls } from "./LanguageControls";
import { Mascot } from "./Mascot";
import { RecordButton } from "./RecordButton";
import { RecorderHeader } from "./RecorderHeader";
import { ProcessingBox } from "./ResultArea";
import { ElapsedOrHint, ErrorLine, LiveTranscript, RecBadge } from "./StatusArea";
import type { Recorder } from "./useRecorder";

export interface RecorderViewProps {
  recorder: Recorder;
  settings: UserSettings;
  onSettingsChange: (settings: UserSettings) => void;
  /** What shows the result once processing is over; nothing while there is no result. */
  resultCard: ReactNode;
}

/** The recorder's screen: header, languages, the record button with its status, and the result below. */
export function RecorderView({ recorder, settings, onSettingsChange, resultCard }: RecorderViewProps) {
  const { state } = recorder;
  const recordingShown = state.capture === "recording";
  const { processing, result } = state;
  return (
    <div className="mx-auto flex min-h-full w-full max-w-2xl flex-col gap-6 px-6 py-8">
      {recordingShown && <RecBadge elapsed={state.elapsed} />}
      <RecorderHeader settings={settings} />
      <LanguageControls
        settings={settings}
        viewMode={recorder.viewMode}
        onModeChange={recorder.setMode}
        onSettingsChange={onSettingsChange}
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
      {processing ? <ProcessingBox liveText={state.liveText} statusLine={state.statusLine} settings={settings} /> : resultCard}
    </div>
  );
}
