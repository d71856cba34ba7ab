// The streamed insights answer: the backend generates the grammar rules and vocabulary of one transcription
// and sends them one event per line ("data: <json>\n"), so the highlights can grow while the items arrive.
// The Learning button asks explicitly and shows failures; the recorder asks on its own two seconds after a
// translated result and keeps quiet about everything.
//
// Each event's record is read where it enters: an item that cannot be read is skipped like an unknown event,
// so one odd record never costs the others or the page.
//
// Time limits: the answer's head must come within the pages' usual request limit, and after it the stream
// may stay silent for at most STREAM_IDLE_LIMIT_MS between two pieces of its body; a generation that keeps
// sending may take as long as it needs.
import * as v from "valibot";
import { apiFetch, getApiBaseUrl, REQUEST_TIME_LIMIT_MS } from "../backend/apiClient";
import { identifier, listOf, record, refusalOf, text } from "../backend/answers";
import { isRequestFailure, RequestFailure } from "../backend/requestFailure";
import {
  GenerationFailed,
  grammarRuleSchema,
  type GrammarRule,
  type LearningInsights,
  learningInsightsSchema,
  type VocabularyItem,
  vocabularyItemSchema,
} from "../shared/learningInsights";

export interface InsightStreamRequest {
  apiUrl: string;
  token: string;
  transcriptionId: string;
}

export type InsightsListener = (insights: LearningInsights) => void;

const DATA_PREFIX = "data: ";
const DEFAULT_DIFFICULTY = "B1";
/** The longest silence between two pieces of the stream's body. */
export const STREAM_IDLE_LIMIT_MS = 30_000;

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function streamUrl(apiUrl: string, transcriptionId: string): string {
  return `${apiUrl}/api/learn/${encodeURIComponent(transcriptionId)}/generate-stream`;
}

const metaSchema = record({ difficulty: text(), topics: listOf(identifier(), "topic") });
const INSIGHT_KEYS = ["grammar", "vocabulary", "difficulty", "topics"];

/** `value` as `schema` reads it, or null (an event whose record cannot be read is skipped). */
function readOrNull<S extends v.GenericSchema>(schema: S, value: unknown): v.InferOutput<S> | null {
  const result = v.safeParse(schema, value);
  return result.success ? result.output : null;
}

/**
 * Reads the event lines of an answer body. `explicit` makes an "error" event end the reading with its message,
 * and a body that ends without a single event (an answer that is no stream of events) fail as unreadable;
 * the automatic request ignores both. `cancelled` is asked before each chunk.
 */
async function readInsightEvents(
  body: ReadableStream<Uint8Array>,
  onUpdate: InsightsListener,
  {
    explicit,
    cancelled = () => false,
    onPiece = () => {},
  }: { explicit: boolean; cancelled?: () => boolean; onPiece?: () => void },
): Promise<void> {
  let grammar: GrammarRule[] = [];
  let vocabulary: VocabularyItem[] = [];
  let meta: { difficulty: string; topics: string[] } = { difficulty: "", topics: [] };
  const report = () =>
    onUpdate({
      grammar: [...grammar],
      vocabulary: [...vocabulary],
      difficulty: meta.difficulty !== "" ? meta.difficulty : DEFAULT_DIFFICULTY,
      topics: [...meta.topics],
    });

  let events = 0;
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
    events += 1;
    const { type, data } = event;
    switch (type) {
      case "grammar_item": {
        const rule = readOrNull(grammarRuleSchema, data);
        if (rule === null) return;
        grammar.push(rule);
        report();
        return;
      }
      case "vocabulary_item": {
        const item = readOrNull(vocabularyItemSchema, data);
        if (item === null) return;
        vocabulary.push(item);
        report();
        return;
      }
      case "meta":
        meta = readOrNull(metaSchema, data) ?? { difficulty: "", topics: [] };
        report();
        return;
      case "done": {
        // A record without any of its keys is no complete record: like a "done" without data.
        if (!isObject(data) || !INSIGHT_KEYS.some((key) => key in data)) return;
        const complete = readOrNull(learningInsightsSchema, data);
        if (complete === null) return;
        onUpdate(complete);
        // Anything reported after it builds on the complete record, not on the items assembled before.
        grammar = [...complete.grammar];
        vocabulary = [...complete.vocabulary];
        meta = { difficulty: complete.difficulty, topics: complete.topics };
        return;
      }
      case "error": {
        if (!explicit) return;
        const message = isObject(data) && typeof data.message === "string" ? data.message : "";
        throw message !== "" ? new RequestFailure("refused", message, undefined, true) : new GenerationFailed();
      }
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
      let piece: ReadableStreamReadResult<Uint8Array>;
      try {
        piece = await reader.read();
      } catch (error) {
        // The stream's time limit, else a connection that broke on the way.
        if (isRequestFailure(error)) throw error;
        throw new RequestFailure("dropped", error instanceof Error ? error.message : String(error));
      }
      onPiece();
      const { done, value } = piece;
      if (done) {
        // An unfinished last line is dropped.
        if (explicit && events === 0) throw new RequestFailure("unreadable", "The insights answer held no event");
        return;
      }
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
 * The stream's request with its time limits: the head within REQUEST_TIME_LIMIT_MS, then at most
 * STREAM_IDLE_LIMIT_MS between two pieces of the body (each piece calls `alive`). A limit that runs out
 * cancels the request, which then fails as a "timeout".
 */
function streamRequest(url: string, token: string) {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expireIn = (ms: number) => {
    clearTimeout(timer);
    timer = setTimeout(() => controller.abort(new RequestFailure("timeout", `No answer for ${ms} ms`)), ms);
  };
  expireIn(REQUEST_TIME_LIMIT_MS);
  return {
    response: apiFetch(url, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}` },
      signal: controller.signal,
      // This request keeps its own time: a stream may last as long as it keeps sending.
      timeoutMs: null,
    }),
    alive: () => expireIn(STREAM_IDLE_LIMIT_MS),
    end: () => clearTimeout(timer),
  };
}

/**
 * Asks the backend for the insights of one transcription and reports the record after every item and at the
 * end. Fails with a `RequestFailure` (the answer's error or status, an answer that is not JSON, the stream's
 * own error message, no answer in time, a connection that broke) or `GenerationFailed` for an "error" event
 * without a message. Items reported before a failure stay reported.
 */
export async function streamLearningInsights(
  { apiUrl, token, transcriptionId }: InsightStreamRequest,
  onUpdate: InsightsListener,
): Promise<void> {
  const request = streamRequest(streamUrl(apiUrl, transcriptionId), token);
  try {
    const response = await request.response;
    if (!response.ok) throw await refusalOf(response);
    if (!response.body) throw new RequestFailure("unreadable", "The insights answer has no body");
    request.alive();
    await readInsightEvents(response.body, onUpdate, { explicit: true, onPiece: request.alive });
  } finally {
    request.end();
  }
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
 * the explicit request (with its time limits), to the base URL of that moment. It never fails and logs
 * nothing; an "error" event is ignored. The returned function cancels the wait or the running request: no
 * report reaches `onUpdate` after it, and the reading stops at the next chunk.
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
      const request = streamRequest(streamUrl(getApiBaseUrl(), transcriptionId), token);
      try {
        const response = await request.response;
        if (!response.ok || !response.body) {
          response.body?.cancel().catch(() => {});
          return;
        }
        request.alive();
        await readInsightEvents(
          response.body,
          (insights) => {
            if (!cancelled) onUpdate(insights);
          },
          { explicit: false, cancelled: () => cancelled, onPiece: request.alive },
        );
      } finally {
        request.end();
      }
    })().catch(() => {});
  }, AUTOMATIC_INSIGHTS_DELAY_MS);
  return () => {
    cancelled = true;
    clearTimeout(timer);
  };
}
