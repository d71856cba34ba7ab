// PLACEHOLDERS for the recorder's follow-ups that are built separately: the learning-insights stream of the
// result card and the automatic learning insights. Each keeps its call site and its signature; the real
// modules replace these functions one by one.
import type { UserSettings } from "../preferences/settingsSync";
import type { TranscribeResult } from "./result";

/** Placeholder of the learning-insights stream behind the result card's Learning button: it fails, so the
 * card says that no insights came rather than claiming any. */
export function streamLearningInsightsPlaceholder(): Promise<void> {
  return Promise.reject(new Error("Learning insight generation failed"));
}

export interface FollowUpInputs {
  result: TranscribeResult | null;
  settings: UserSettings;
  /** The token rule of the follow-ups: the current token, never refreshed for them. */
  getToken: () => string;
}

/** Placeholder of the automatic learning-insights request two seconds after a translated result: sends nothing. */
export function useAutomaticInsightsPlaceholder(_inputs: FollowUpInputs): void {}
