// The streamed insights answer: the backend generates the grammar rules and vocabulary of one transcription
// and sends them one event per line ("data: <json>\n"), so the highlights can grow while the items arrive.
// The Learning button asks explicitly and shows failures; the recorder asks on its own two seconds after a
// translated result and keeps quiet about everything.
import { apiFetch, errorTextOf, getApiBaseUrl } from "../backend/apiClient";
import type { GrammarRule, LearningInsights, VocabularyItem } from "./learningInsights";

export interface InsightStreamRequest {
  apiUrl: string;
  token: string;
  transcriptionId: string;
}

export type InsightsListener = (insights: LearningInsights) => void;

const DATA_PREFIX = "data: ";
const DEFAULT_DIFFICULTY = "B1";

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function streamUrl(apiUrl: string, transcriptionId: string): string {
  return `${apiUrl}/api/learn/${encodeURIComponent(transcriptionId)}/generate-stream`;
}

class StreamFailure extends Error {}

/**
 * Reads the event lines of an answer body. `explicit` makes an "error" event end the reading with its message;
 * the automatic request ignores it like any other unknown event. `cancelled` is asked before each chunk.
 */
async function readInsightEvents(
  body: ReadableStream<Uint8Array>,
  onUpdate: InsightsListener,
  { explicit, cancelled = () => false }: { explicit: boolean; cancelled?: () => boolean },
): Promise<void> {
  let grammar: GrammarRule[] = [];
  let vocabulary: VocabularyItem[] = [];
  let meta: Record<string, unknown> = {};
  const report = () => {
    const difficulty = meta.difficulty;
    onUpdate({
      grammar: [...grammar],
      vocabulary: [...vocabulary],
      difficulty: typeof difficulty === "string" && difficulty !== "" ? difficulty : DEFAULT_DIFFICULTY,
      topics: Array.isArray(meta.topics) ? [...(meta.topics as string[])] : [],
    });
  };

  const handleLine = (raw: string) => {
    const line = raw.trim();
    if (!line.startsWith(DATA_PREFIX)) return;
    let event: unknown;
    try {
      event = JSON.parse(line.slice(DATA_PREFIX.length));
    } catch {
      return;
    }
    if (!isObject(event)) return;
    const { type, data } = event;
    switch (type) {
      case "grammar_item":
        if (!isObject(data)) return;
        grammar.push(data as unknown as GrammarRule);
        report();
        return;
      case "vocabulary_item":
        if (!isObject(data)) return;
        vocabulary.push(data as unknown as VocabularyItem);
        report();
        return;
      case "meta":
        meta = isObject(data) ? data : {};
        report();
        return;
      case "done":
        if (data === undefined || data === null) return;
        onUpdate(data as LearningInsights);
        // Anything reported after it builds on the complete record, not on the items assembled before.
        if (isObject(data)) {
          grammar = Array.isArray(data.grammar) ? [...(data.grammar as GrammarRule[])] : [];
          vocabulary = Array.isArray(data.vocabulary) ? [...(data.vocabulary as VocabularyItem[])] : [];
          meta = { difficulty: data.difficulty, topics: data.topics };
        }
        return;
      case "error":
        if (!explicit) return;
        throw new StreamFailure(
          isObject(data) && typeof data.message === "string" && data.message !== "" ? data.message : "Generation failed",
        );
      default:
        return;
    }
  };

  const reader = body.getReader();
  const decoder = new TextDecoder("utf-8");
  let buffer = "";
  try {
    for (;;) {
      if (cancelled()) return;
      const { done, value } = await reader.read();
      if (done) return; // an unfinished last line is dropped
      if (cancelled()) return;
      buffer += decoder.decode(value, { stream: true });
      const lines = buffer.split("\n");
      buffer = lines.pop() ?? "";
      for (const line of lines) {
        handleLine(line);
        if (cancelled()) return;
      }
    }
  } finally {
    // Ends the transfer when the reading stopped early; a finished stream is simply released.
    reader.cancel().catch(() => {});
  }
}

/**
 * Asks the backend for the insights of one transcription and reports the record after every item and at the
 * end. Fails with the text to show: the answer's error, "Server error: <status>", "Unknown error", the
 * stream's own error message or "Generation failed". Items reported before a failure stay reported.
 */
export async function streamLearningInsights(
  { apiUrl, token, transcriptionId }: InsightStreamRequest,
  onUpdate: InsightsListener,
): Promise<void> {
  const response = await apiFetch(streamUrl(apiUrl, transcriptionId), {
    method: "POST",
    headers: { Authorization: `Bearer ${token}` },
  });
  if (!response.ok || !response.body) throw new Error(await errorTextOf(response));
  await readInsightEvents(response.body, onUpdate, { explicit: true });
}

export interface AutomaticInsightsRequest {
  transcriptionId: string;
  /** The token at the moment of sending; an empty one sends nothing. */
  getToken: () => string;
  /** Asked again when the wait is over: a record that has insights by then needs no request. */
  hasInsights?: () => boolean;
  onUpdate: InsightsListener;
}

export const AUTOMATIC_INSIGHTS_DELAY_MS = 2000;

/**
 * The request the recorder makes on its own for a translated result: it waits two seconds, then streams like
 * the explicit request, to the base URL of that moment. It never fails and logs nothing; an "error" event is
 * ignored. The returned function cancels the wait or the running request: no report reaches `onUpdate` after
 * it, and the reading stops at the next chunk.
 */
export function requestInsightsAutomatically({
  transcriptionId,
  getToken,
  hasInsights,
  onUpdate,
}: AutomaticInsightsRequest): () => void {
  let cancelled = false;
  const timer = setTimeout(() => {
    void (async () => {
      if (cancelled || hasInsights?.()) return;
      const token = getToken();
      if (!token) return;
      const response = await apiFetch(streamUrl(getApiBaseUrl(), transcriptionId), {
        method: "POST",
        headers: { Authorization: `Bearer ${token}` },
      });
      if (!response.ok || !response.body) {
        response.body?.cancel().catch(() => {});
        return;
      }
      await readInsightEvents(
        response.body,
        (insights) => {
          if (!cancelled) onUpdate(insights);
        },
        { explicit: false, cancelled: () => cancelled },
      );
    })().catch(() => {});
  }, AUTOMATIC_INSIGHTS_DELAY_MS);
  return () => {
    cancelled = true;
    clearTimeout(timer);
  };
}
