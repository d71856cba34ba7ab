// PLACEHOLDERS for the recorder's follow-ups that are built separately: the result card's editing state
// and the automatic learning insights. Each keeps its call site in the view and
// its signature, and does nothing visible yet; the real modules replace these functions one by one.
import { useMemo } from "react";
import type { UserSettings } from "../preferences/settingsSync";
import type { TranscribeResult } from "./result";

/** The part of the result card's editing state that the recorder itself drives. */
export interface ResultEditing {
  /** Back to the initial editing state; every start of a recording calls it. */
  resetAll(): void;
  /** Whether the backend holds a translation of the result, which offers the Learning button. */
  setHasRetranslated(value: boolean): void;
}

/** Placeholder of the result card's editing state: holds nothing. */
export function useResultEditStatePlaceholder(): ResultEditing {
  return useMemo(() => ({ resetAll() {}, setHasRetranslated() {} }), []);
}

export interface FollowUpInputs {
  result: TranscribeResult | null;
  settings: UserSettings;
  /** The token rule of the follow-ups: the current token, never refreshed for them. */
  getToken: () => string;
}

/** Placeholder of the automatic learning-insights request two seconds after a translated result: sends nothing. */
export function useAutomaticInsightsPlaceholder(_inputs: FollowUpInputs): void {}
