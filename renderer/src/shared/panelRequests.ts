// The floating panel's requests to the main page, as their handlers see them: what a request may carry, what
// its handler works with, and the answer of an "add to flashcards" request.

/** The longest selection the panel may turn into a flashcard. */
export const MAX_PANEL_SELECTION = 200;

export type PanelFlashcardAnswer =
  { status: "added"; term: string; translation: string } | { status: "exists"; term: string } | { status: "error" };

/** What a request handler works with: the base URL and token of the registration that received it. */
export interface PanelRequestContext {
  apiUrl: string;
  token: string;
  onDueCountChange: (count: number) => void;
  now?: () => number;
  /** Aborted when the request is given up (its time ran out, or the user signed out): no further step runs. */
  signal?: AbortSignal;
}

/** Answers one request of the panel from its payload, as sent by the panel page. */
export type PanelRequestHandler<T> = (payload: unknown, context: PanelRequestContext) => Promise<T>;

/** A text field of a request: a text, or a finite number as its text; anything else is empty. */
export const requestText = (value: unknown): string =>
  typeof value === "string" ? value : typeof value === "number" && Number.isFinite(value) ? String(value) : "";

export const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === "object" && !Array.isArray(value);
