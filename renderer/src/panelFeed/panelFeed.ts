// The floating translation panel seen from the main page: the panel has no backend access of its own, so this
// page shows it, sends it each translation, and answers its requests: the explanation of a passage here, the
// flashcard with the handler it is given (the App gives the Flashcards feature's).
import { isInShell } from "@shell/core";
import { emitTo, listen, type UnlistenFn } from "@shell/event";
import * as v from "valibot";
import { apiRequest, REQUEST_TIME_LIMIT_MS } from "../backend/apiClient";
import { listOf, optionalText } from "../backend/answers";
import { hideTranslationPanel, showTranslationPanel } from "../desktop/nativeCommands";
import { PANEL_ENABLED_KEY } from "../preferences/switchKeys";
import {
  isRecord,
  type PanelFlashcardAnswer,
  type PanelRequestContext,
  type PanelRequestHandler,
  requestText,
} from "../shared/panelRequests";

export const PANEL_POSITION_KEY = "tamberlo_panel_pos";
export const PANEL_WINDOW = "panel";

export interface PanelContent {
  source: string;
  translation: string;
  sourceLang: string;
  targetLang: string;
}

/** The fields of the backend's explanation of a passage that the panel shows; each may be missing. */
export interface PanelExplanation {
  level?: string;
  literal?: string;
  structure?: string;
  explanation?: string;
  alternatives?: string[];
}
export type PanelExplainAnswer = { status: "ok"; explanation: PanelExplanation | null } | { status: "error" };

export function isTranslationPanelEnabled(): boolean {
  return localStorage.getItem(PANEL_ENABLED_KEY) === "1";
}

/** "x,y" with optional minus signs and nothing else; anything else gives no position. */
export function parsePanelPosition(text: string | null | undefined): { x: number; y: number } | Record<string, never> {
  const match = typeof text === "string" ? /^(-?\d+),(-?\d+)$/.exec(text) : null;
  return match ? { x: Number(match[1]), y: Number(match[2]) } : {};
}

let lastContent: PanelContent | null = null;
let readyListener: Promise<void> | null = null;
// Counts the clearings: a feed that was on its way when the panel was cleared must not bring its text back.
let clearings = 0;

/** The last content fed in this page's life; a panel page that starts anew is sent it again. */
export function lastPanelContent(): PanelContent | null {
  return lastContent;
}

/**
 * Answers every "panel-ready" with the last content, for the rest of the page's life. Registered once; a
 * registration that failed is tried again at the next call, or a panel opened later would stay empty.
 */
export function ensurePanelReadyListener(): Promise<void> {
  readyListener ??= listen("panel-ready", () => {
    if (lastContent) emitTo(PANEL_WINDOW, "panel-content", lastContent).catch(() => {});
  }).then(
    () => {},
    () => {
      readyListener = null;
    },
  );
  return readyListener;
}

export async function feedTranslationPanel(content: PanelContent): Promise<void> {
  lastContent = content;
  if (!isInShell()) return;
  const clearing = clearings;
  await ensurePanelReadyListener();
  if (clearing !== clearings) return;
  try {
    await showTranslationPanel(parsePanelPosition(localStorage.getItem(PANEL_POSITION_KEY)));
  } catch {
    return;
  }
  if (clearing !== clearings) return;
  await emitTo(PANEL_WINDOW, "panel-content", content).catch(() => {});
}

/**
 * Forgets the content and tells the panel page to drop what it shows and any request it waits for, then
 * hides the window: after a sign-out nothing of the previous user stays in the panel. Never fails.
 */
export async function clearTranslationPanel(): Promise<void> {
  lastContent = null;
  clearings += 1;
  if (!isInShell()) return;
  // A panel window that was never opened has nothing to clear: the failed send is of no concern.
  await emitTo(PANEL_WINDOW, "panel-clear", {}).catch(() => {});
  await hideTranslationPanel();
}

// ---------------------------------------------------------------------------------------------------------
// The panel's requests

/** A request of the panel is answered within this time, whatever the backend does. */
export const PANEL_ANSWER_TIME_LIMIT_MS = REQUEST_TIME_LIMIT_MS;

export interface PanelExplainRequest {
  apiUrl: string;
  token: string;
  selectedText: string;
  sourceText: string;
  translatedText: string;
  sourceLang: string;
  targetLang: string;
  signal?: AbortSignal;
}

const alternative = v.pipe(v.union([v.string(), v.number()]), v.transform(String), v.minLength(1));
const explanationRecord = v.object({
  level: optionalText(),
  literal: optionalText(),
  structure: optionalText(),
  explanation: optionalText(),
  alternatives: listOf(alternative, "alternative"),
});
// Anything but an explanation record reads as none; the panel then shows its explanation failure.
const explainAnswer = v.object({ explanation: v.fallback(v.nullable(explanationRecord), null) });

/** The fields of an explanation that the panel shows, only those present; null when none is. */
function shownFields(record: v.InferOutput<typeof explanationRecord> | null): PanelExplanation | null {
  if (record === null) return null;
  const shown: PanelExplanation = {};
  for (const key of ["level", "literal", "structure", "explanation"] as const) {
    const value = record[key];
    if (value !== null) shown[key] = value;
  }
  if (record.alternatives.length > 0) shown.alternatives = record.alternatives;
  return Object.keys(shown).length > 0 ? shown : null;
}

/** The explanation of a passage; fails with a `RequestFailure` when refused or unreachable. */
export async function explainPanelSelection(request: PanelExplainRequest): Promise<PanelExplanation | null> {
  const answer = await apiRequest("/api/explain/selection", {
    schema: explainAnswer,
    what: "explanation",
    method: "POST",
    baseUrl: request.apiUrl,
    token: request.token,
    signal: request.signal,
    body: {
      selected_text: request.selectedText,
      source_text: request.sourceText,
      translated_text: request.translatedText,
      source_lang: request.sourceLang,
      target_lang: request.targetLang,
    },
  });
  return shownFields(answer.explanation);
}

export async function handlePanelExplainRequest(payload: unknown, context: PanelRequestContext): Promise<PanelExplainAnswer> {
  const request = isRecord(payload) ? payload : {};
  const selection = requestText(request.text).trim();
  const fields = [request.source, request.translation, request.sourceLang, request.targetLang].map(requestText);
  if (selection === "" || fields.some((field) => field === "")) return { status: "error" };
  const [sourceText, translatedText, sourceLang, targetLang] = fields;
  try {
    const explanation = await explainPanelSelection({
      apiUrl: context.apiUrl,
      token: context.token,
      selectedText: selection,
      sourceText,
      translatedText,
      sourceLang,
      targetLang,
      signal: context.signal,
    });
    return { status: "ok", explanation };
  } catch {
    return { status: "error" };
  }
}

/**
 * The answer of `handle`, or `failure` once `limitMs` have passed or `session` ends, whichever comes first;
 * a request given up is told so through its context's signal. Never rejects: a fault in a handler is logged
 * and answered as a failure, so the panel is never left waiting.
 */
export function answerWithin<T>(
  handle: (signal: AbortSignal) => Promise<T>,
  failure: T,
  limitMs: number,
  session?: AbortSignal,
): Promise<T> {
  const givenUp = new AbortController();
  return new Promise<T>((resolve) => {
    const giveUp = () => {
      givenUp.abort();
      resolve(failure);
    };
    const timer = setTimeout(giveUp, limitMs);
    session?.addEventListener("abort", giveUp, { once: true });
    if (session?.aborted) giveUp();
    const settle = () => {
      clearTimeout(timer);
      session?.removeEventListener("abort", giveUp);
    };
    Promise.resolve()
      .then(() => handle(givenUp.signal))
      .then(
        (answer) => {
          settle();
          resolve(answer);
        },
        (error: unknown) => {
          settle();
          console.error("[App] Panel request failed:", error);
          resolve(failure);
        },
      );
  });
}

/**
 * Listens to the panel's two requests and answers each to the panel window, echoing the request's id so the
 * panel can tell a late answer from the one it waits for. Each answer comes within the panel's time limit,
 * and at once with a failure when `context.signal` (the signed-in session) ends. The returned function
 * removes the listeners at once, even before the shell has confirmed them.
 */
export function registerPanelRequestHandlers(
  context: PanelRequestContext,
  { addFlashcard }: { addFlashcard: PanelRequestHandler<PanelFlashcardAnswer> },
): () => void {
  let stopped = false;
  const stops: UnlistenFn[] = [];
  const answer = <T extends object>(event: string, handle: PanelRequestHandler<T>, failure: T) =>
    listen<unknown>(`${event}-request`, async ({ payload }) => {
      const result = await answerWithin(
        (signal) => handle(payload, { ...context, signal }),
        failure,
        PANEL_ANSWER_TIME_LIMIT_MS,
        context.signal,
      );
      const requestId = isRecord(payload) ? payload.requestId : undefined;
      // Answered even when the registration was replaced meanwhile (a token refresh): the panel waits for it.
      await emitTo(PANEL_WINDOW, `${event}-result`, requestId === undefined ? result : { ...result, requestId }).catch(() => {});
    }).then(
      (stop) => {
        if (stopped) stop();
        else stops.push(stop);
      },
      () => {},
    );
  void answer<PanelFlashcardAnswer>("panel-flashcard", addFlashcard, { status: "error" });
  void answer<PanelExplainAnswer>("panel-explain", handlePanelExplainRequest, { status: "error" });
  return () => {
    stopped = true;
    for (const stop of stops.splice(0)) stop();
  };
}
