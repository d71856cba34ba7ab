// The floating translation panel seen from the main page: the panel has no backend access of its own, so this
// page shows it, sends it each translation, and answers its requests to add a flashcard or explain a passage.
import { invoke, isInShell } from "@shell/core";
import { emitTo, listen, type UnlistenFn } from "@shell/event";
import { apiFetch, errorTextOf } from "../backend/apiClient";
import { translateText } from "../backend/textServices";
import { countDue, makeManualCard, pullFlashcards, syncFlashcards } from "../flashcards/flashcardScheduler";

export const PANEL_ENABLED_KEY = "tamberlo_translation_panel";
export const PANEL_POSITION_KEY = "tamberlo_panel_pos";
export const PANEL_WINDOW = "panel";
export const MAX_PANEL_SELECTION = 200;

export interface PanelContent {
  source: string;
  translation: string;
  sourceLang: string;
  targetLang: string;
}

export type PanelFlashcardAnswer =
  { status: "added"; term: string; translation: string } | { status: "exists"; term: string } | { status: "error" };
/** The backend's explanation of a passage, passed to the panel as it came. */
export type PanelExplanation = Record<string, unknown>;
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
  await ensurePanelReadyListener();
  try {
    await invoke("show_translation_panel", parsePanelPosition(localStorage.getItem(PANEL_POSITION_KEY)));
  } catch {
    return;
  }
  await emitTo(PANEL_WINDOW, "panel-content", content).catch(() => {});
}

export async function hideTranslationPanel(): Promise<void> {
  if (!isInShell()) return;
  await invoke("hide_translation_panel").catch(() => {});
}

// ---------------------------------------------------------------------------------------------------------
// The panel's requests

/** What a request handler works with: the base URL and token of the registration that received it. */
export interface PanelRequestContext {
  apiUrl: string;
  token: string;
  onDueCountChange: (count: number) => void;
  now?: () => number;
}

const textOf = (value: unknown): string =>
  typeof value === "string" ? value : value === null || value === undefined ? "" : String(value);
const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === "object" && !Array.isArray(value);

export async function handlePanelFlashcardRequest(payload: unknown, context: PanelRequestContext): Promise<PanelFlashcardAnswer> {
  const request = isRecord(payload) ? payload : {};
  const selection = textOf(request.text).trim();
  const sourceLang = textOf(request.sourceLang);
  const targetLang = textOf(request.targetLang);
  if (selection === "" || selection.length > MAX_PANEL_SELECTION || sourceLang === "" || targetLang === "")
    return { status: "error" };
  const { apiUrl, token } = context;
  const now = context.now ?? Date.now;
  try {
    const { cards } = await pullFlashcards(apiUrl, token);
    const fromTranslation = request.pane === "translation";
    const answer = await translateText({
      apiUrl,
      token,
      sourceText: selection,
      sourceLang: fromTranslation ? targetLang : sourceLang,
      targetLang: fromTranslation ? sourceLang : targetLang,
    });
    const other = textOf(answer?.translated_text).trim();
    if (other === "") return { status: "error" };
    const term = fromTranslation ? other : selection;
    const translation = fromTranslation ? selection : other;
    const card = makeManualCard(term, translation, sourceLang, targetLang, now());
    if (cards.some((known) => known.termKey === card.termKey && !known.deleted)) return { status: "exists", term: card.term };
    await syncFlashcards(apiUrl, token, [card]);
    context.onDueCountChange(countDue([...cards.filter((known) => known.termKey !== card.termKey), card], now()));
    return { status: "added", term: card.term, translation: card.translation };
  } catch {
    return { status: "error" };
  }
}

export interface PanelExplainRequest {
  apiUrl: string;
  token: string;
  selectedText: string;
  sourceText: string;
  translatedText: string;
  sourceLang: string;
  targetLang: string;
}

export async function explainPanelSelection(request: PanelExplainRequest): Promise<PanelExplanation | null> {
  const response = await apiFetch(`${request.apiUrl}/api/explain/selection`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${request.token}` },
    body: JSON.stringify({
      selected_text: request.selectedText,
      source_text: request.sourceText,
      translated_text: request.translatedText,
      source_lang: request.sourceLang,
      target_lang: request.targetLang,
    }),
  });
  if (!response.ok) throw new Error(await errorTextOf(response));
  const answer = (await response.json()) as { explanation?: unknown } | null;
  return isRecord(answer?.explanation) ? answer.explanation : null;
}

export async function handlePanelExplainRequest(payload: unknown, context: PanelRequestContext): Promise<PanelExplainAnswer> {
  const request = isRecord(payload) ? payload : {};
  const selection = textOf(request.text).trim();
  const fields = [request.source, request.translation, request.sourceLang, request.targetLang].map(textOf);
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
    });
    return { status: "ok", explanation };
  } catch {
    return { status: "error" };
  }
}

/**
 * Listens to the panel's two requests and answers each to the panel window, echoing the request's id so the
 * panel can tell a late answer from the one it waits for. The returned function removes the listeners at
 * once, even before the shell has confirmed them.
 */
export function registerPanelRequestHandlers(context: PanelRequestContext): () => void {
  let stopped = false;
  const stops: UnlistenFn[] = [];
  const answer = (event: string, handle: (payload: unknown, context: PanelRequestContext) => Promise<object>) =>
    listen<unknown>(`${event}-request`, async ({ payload }) => {
      const result = await handle(payload, context);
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
  void answer("panel-flashcard", handlePanelFlashcardRequest);
  void answer("panel-explain", handlePanelExplainRequest);
  return () => {
    stopped = true;
    for (const stop of stops.splice(0)) stop();
  };
}
