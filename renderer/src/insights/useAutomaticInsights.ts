// The recorder's own request for the insights of a translated result. Armed whenever the result's identifier
// or translation, or the recorder's access token, changes; a re-arm or the recorder's end cancels the wait
// and a request already running, so a token refresh mid-stream leaves the partial insights in place.
import { useEffect, useEffectEvent } from "react";
import type { LearningInsights } from "../shared/learningInsights";
import { requestInsightsAutomatically } from "./insightStream";

export interface AutomaticInsightsInputs {
  transcriptionId: unknown;
  translatedText: unknown;
  /** The token handed to the recorder: a change of it re-arms. */
  authToken: string;
  /** The token to send, read when the wait is over. */
  getToken: () => string;
  /** Whether the recorder holds insights for its result already. */
  hasInsights: () => boolean;
  onInsights: (insights: LearningInsights) => void;
}

const idText = (value: unknown): string => (typeof value === "string" ? value : typeof value === "number" ? String(value) : "");

export function useAutomaticInsights({
  transcriptionId,
  translatedText,
  authToken,
  getToken,
  hasInsights,
  onInsights,
}: AutomaticInsightsInputs): void {
  const tokenNow = useEffectEvent(() => getToken());
  const holdsInsights = useEffectEvent(() => hasInsights());
  const deliver = useEffectEvent((insights: LearningInsights) => onInsights(insights));
  const id = idText(transcriptionId);
  const translation = typeof translatedText === "string" ? translatedText : "";
  useEffect(() => {
    if (id === "" || translation === "" || holdsInsights()) return;
    return requestInsightsAutomatically({
      transcriptionId: id,
      getToken: () => tokenNow(),
      hasInsights: () => holdsInsights(),
      onUpdate: (insights) => deliver(insights),
    });
  }, [id, translation, authToken]);
}
