// The learning insights of the result shown, between the recorder and its result card: requested by
// themselves two seconds after a translated result, and shown only with the transcription they were made for.
import { useEffect, useMemo, useState } from "react";
import { useAutomaticInsights } from "../insights/useAutomaticInsights";
import type { ResultEditState } from "../resultCard/useResultEditState";
import type { LearningInsights } from "../shared/learningInsights";
import type { TranscribeResult } from "../shared/transcribeResult";
import { useLatest } from "../shared/useLatest";

export interface ResultInsightsInputs {
  result: TranscribeResult | null;
  /** The card's editing state, which holds the insights. */
  editing: ResultEditState;
  /** The token handed to the recorder: a change of it asks again. */
  authToken: string;
  getToken: () => string;
}

/** The card's editing state with only the insights that belong to the result shown. */
export function useResultInsights({ result, editing, authToken, getToken }: ResultInsightsInputs): ResultEditState {
  const editingRef = useLatest(editing);
  // Insights belong to the transcription they were made for: a result of another one (a dictation of the
  // native pipeline comes without a start of the page's own) never shows them, not even for one frame, and
  // gets its own request. Reports arrive only for the result shown (a change of it cancels the request).
  const currentId = result?.transcription_id;
  const [insightsOwner, setInsightsOwner] = useState<{ insights: LearningInsights | null; id: unknown }>({
    insights: null,
    id: undefined,
  });
  // The insights changed: they belong to the result shown now. Stored during the render, so that this very
  // render already counts them as its own.
  const ownerId = editing.learningInsights === insightsOwner.insights ? insightsOwner.id : currentId;
  if (editing.learningInsights !== insightsOwner.insights)
    setInsightsOwner({ insights: editing.learningInsights, id: currentId });
  const ownInsights = ownerId === currentId ? editing.learningInsights : null;
  const ownInsightsRef = useLatest(ownInsights);
  useEffect(() => {
    if (editingRef.current.learningInsights !== null && ownInsightsRef.current === null)
      editingRef.current.setLearningInsights(null);
  }, [currentId, editingRef, ownInsightsRef]);
  useAutomaticInsights({
    transcriptionId: currentId,
    translatedText: result?.translated_text,
    authToken,
    getToken,
    hasInsights: () => ownInsightsRef.current !== null,
    onInsights: (insights) => editingRef.current.setLearningInsights(insights),
  });
  return useMemo(
    () => (ownInsights === editing.learningInsights ? editing : { ...editing, learningInsights: ownInsights }),
    [editing, ownInsights],
  );
}
