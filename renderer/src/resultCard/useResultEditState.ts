// The result card's editing state: the editor, the reformulation preview, the busy flags of the card's
// actions, the learning insights shown in the translation and what the backend refused to save.
// Every start of a recording resets it.
import { useCallback, useMemo, useState } from "react";
import type { TranscriptionUpdate } from "../backend/textServices";
import type { LearningInsights } from "../shared/learningInsights";

export interface UnsavedChange {
  transcriptionId: string;
  update: TranscriptionUpdate;
}

export interface ResultEditValues {
  isEditing: boolean;
  editedSourceText: string;
  /** Apply or Retranslate of the editor is under way. */
  retranslating: boolean;
  isReformulating: boolean;
  isTranslatingSource: boolean;
  /** The reformulated text awaiting Apply or Cancel. */
  reformulatedPreview: string | null;
  /** The preview's Apply is under way (its buttons are disabled). */
  isApplyingReformulation: boolean;
  isGeneratingInsight: boolean;
  insightGenerated: boolean;
  /** The backend holds a translation of this result, so the Learning button is offered. */
  hasRetranslated: boolean;
  learningInsights: LearningInsights | null;
  /** The fields whose latest save the backend refused, with the transcription they belong to, to send again. */
  unsaved: UnsavedChange | null;
  /** "Save again" is under way. */
  isSavingAgain: boolean;
}

type Setters = {
  [K in keyof ResultEditValues as `set${Capitalize<K & string>}`]: (value: ResultEditValues[K]) => void;
};

export type ResultEditState = ResultEditValues &
  Setters & {
    /** Back to the initial values; every start of a recording calls it. */
    resetAll: () => void;
  };

export const INITIAL_EDIT_VALUES: Readonly<ResultEditValues> = Object.freeze({
  isEditing: false,
  editedSourceText: "",
  retranslating: false,
  isReformulating: false,
  isTranslatingSource: false,
  reformulatedPreview: null,
  isApplyingReformulation: false,
  isGeneratingInsight: false,
  insightGenerated: false,
  hasRetranslated: false,
  learningInsights: null,
  unsaved: null,
  isSavingAgain: false,
});

export function useResultEditState(): ResultEditState {
  const [values, setValues] = useState<ResultEditValues>(INITIAL_EDIT_VALUES);

  const setters = useMemo(() => {
    const entry =
      <K extends keyof ResultEditValues>(key: K) =>
      (value: ResultEditValues[K]) =>
        setValues((current) => (Object.is(current[key], value) ? current : { ...current, [key]: value }));
    return {
      setIsEditing: entry("isEditing"),
      setEditedSourceText: entry("editedSourceText"),
      setRetranslating: entry("retranslating"),
      setIsReformulating: entry("isReformulating"),
      setIsTranslatingSource: entry("isTranslatingSource"),
      setReformulatedPreview: entry("reformulatedPreview"),
      setIsApplyingReformulation: entry("isApplyingReformulation"),
      setIsGeneratingInsight: entry("isGeneratingInsight"),
      setInsightGenerated: entry("insightGenerated"),
      setHasRetranslated: entry("hasRetranslated"),
      setLearningInsights: entry("learningInsights"),
      setUnsaved: entry("unsaved"),
      setIsSavingAgain: entry("isSavingAgain"),
    } satisfies Setters;
  }, []);

  const resetAll = useCallback(() => setValues(INITIAL_EDIT_VALUES), []);

  return useMemo(() => ({ ...values, ...setters, resetAll }), [values, setters, resetAll]);
}
