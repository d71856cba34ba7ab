// The user's recording sessions and their transcriptions as the backend sends them, the History page's
// two backend calls, and the texts it derives from the records.
import * as v from "valibot";
import { fetchListPage } from "../backend/apiClient";
import { identifier, number, optionalText, recordOf, text } from "../backend/answers";
import type { Translate } from "../i18n/i18n";
import { OUTPUT_FORMATS, WRITING_TONES } from "../shared/writingOptions";

export const HISTORY_PAGE_SIZE = 10;

export interface HistorySession {
  id: string;
  mode: string;
  source_lang?: string | null;
  target_lang?: string | null;
  transcription_count: number;
  created_at: string;
}

export interface HistoryExplanation {
  grammar?: unknown;
  vocabulary?: unknown;
  nuances?: unknown;
}

export interface HistoryTranscription {
  id: string;
  created_at: string;
  source_text: string;
  reformulated_source_text?: string | null;
  translated_text?: string | null;
  writing_tone?: string | null;
  writing_format?: string | null;
  explanation?: HistoryExplanation | null;
}

// A record without an id cannot be opened and is dropped; every other field has a default.
const historySessionSchema = v.object({
  id: identifier(),
  mode: text(),
  source_lang: optionalText(),
  target_lang: optionalText(),
  transcription_count: number(0),
  created_at: text(),
});

// Each member of the stored analysis may be missing: a missing one leaves its box out.
const explanationSchema = v.fallback(
  v.nullable(
    recordOf(
      v.object({ grammar: v.optional(v.unknown()), vocabulary: v.optional(v.unknown()), nuances: v.optional(v.unknown()) }),
    ),
  ),
  null,
);

const historyTranscriptionSchema = v.object({
  id: identifier(),
  created_at: text(),
  source_text: text(),
  reformulated_source_text: optionalText(),
  translated_text: optionalText(),
  writing_tone: optionalText(),
  writing_format: optionalText(),
  explanation: explanationSchema,
});

export interface SessionListPage {
  sessions: HistorySession[];
  pages: number;
}

/**
 * One page of sessions. A refusal fails as "refused" ("Failed to fetch history"), an answer without the list
 * as unreadable; sessions that cannot be read (no id) are left out.
 */
export async function fetchSessions(apiUrl: string, token: string, page: number): Promise<SessionListPage> {
  const { entries, pages } = await fetchListPage(
    `${apiUrl}/api/history?page=${page}&limit=${HISTORY_PAGE_SIZE}`,
    token,
    "sessions",
    historySessionSchema,
    "Failed to fetch history",
  );
  return { sessions: entries, pages };
}

/** A session's transcriptions. A refusal fails as "refused" ("Failed to fetch transcriptions"). */
export async function fetchTranscriptions(apiUrl: string, token: string, sessionId: string): Promise<HistoryTranscription[]> {
  const { entries } = await fetchListPage(
    `${apiUrl}/api/history/${sessionId}/transcriptions`,
    token,
    "transcriptions",
    historyTranscriptionSchema,
    "Failed to fetch transcriptions",
  );
  return entries;
}

/** A text field that counts as present: a text that is not empty. */
export function presentText(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

const isOneOf = (value: string, known: readonly string[]) => known.includes(value);

/** A tone the settings offer reads as the dictionary names it; another one capitalised: "Poetic". */
export function toneBadgeText(tone: string, t: Translate): string {
  return isOneOf(tone, WRITING_TONES) ? t(`tone.${tone}`) : capitalised(tone);
}

/**
 * A format the settings offer reads as the dictionary names it; another one with its first "_" as a blank,
 * capitalised: "haiku_form" reads "Haiku form".
 */
export function formatBadgeText(format: string, t: Translate): string {
  return isOneOf(format, OUTPUT_FORMATS) ? t(`format.${format}`) : capitalised(format.replace("_", " "));
}

/**
 * A member of the stored analysis as the page shows it: a text as it is, any other value as JSON indented by
 * two blanks; null when the member is absent or an empty text, so its box is left out.
 */
export function analysisText(member: unknown): string | null {
  if (member === undefined || member === null) return null;
  if (typeof member === "string") return member === "" ? null : member;
  return JSON.stringify(member, null, 2) ?? null;
}

/**
 * The languages a session's texts are spoken in: its own, when it is on the current list page and has them,
 * else French for the source and English for the translation.
 */
export function playbackLanguages(
  sessions: readonly HistorySession[],
  sessionId: string | null,
): { source: string; target: string } {
  const session = sessions.find((candidate) => candidate.id === sessionId);
  return {
    source: presentText(session?.source_lang) ?? "fr",
    target: presentText(session?.target_lang) ?? "en",
  };
}
