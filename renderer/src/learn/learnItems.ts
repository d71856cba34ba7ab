// What the Learn page derives from the backend's learn items: flags, level and register colours, the list's
// relative times, and the generation of an item's insights.
import * as v from "valibot";
import { apiFetch, bearerHeader } from "../backend/apiClient";
import { readAnswer, readJson, recordOf } from "../backend/answers";
import { RequestFailure } from "../backend/requestFailure";
import type { Translate } from "../i18n/i18n";
import { type LearningInsights, learningInsightsSchema } from "../shared/learningInsights";
import { dayAndShortMonth, parseRecordDate } from "../shared/dateText";

const FLAGS: Readonly<Record<string, string>> = {
  fr: "🇫🇷",
  en: "🇬🇧",
  es: "🇪🇸",
  de: "🇩🇪",
  it: "🇮🇹",
  pt: "🇵🇹",
  ja: "🇯🇵",
  zh: "🇨🇳",
};

/** The flag of a language code, or null outside the table. */
export function flagOf(code: unknown): string | null {
  return typeof code === "string" && Object.hasOwn(FLAGS, code) ? FLAGS[code] : null;
}

const LEVEL_COLOURS: Readonly<Record<string, string>> = {
  A1: "bg-green-100 text-green-700 dark:bg-green-900/40 dark:text-green-300",
  A2: "bg-green-100 text-green-700 dark:bg-green-900/40 dark:text-green-300",
  B1: "bg-blue-100 text-blue-700 dark:bg-blue-900/40 dark:text-blue-300",
  B2: "bg-blue-100 text-blue-700 dark:bg-blue-900/40 dark:text-blue-300",
  C1: "bg-purple-100 text-purple-700 dark:bg-purple-900/40 dark:text-purple-300",
  C2: "bg-purple-100 text-purple-700 dark:bg-purple-900/40 dark:text-purple-300",
};

/** The level badge's colours; any level outside A1 to C2 takes B1's blue. */
export function levelBadgeClass(level: string): string {
  return Object.hasOwn(LEVEL_COLOURS, level) ? LEVEL_COLOURS[level] : LEVEL_COLOURS.B1;
}

const REGISTER_COLOURS: Readonly<Record<string, string>> = {
  formal: "bg-indigo-100 text-indigo-700 dark:bg-indigo-900/40 dark:text-indigo-300",
  standard: "bg-slate-100 text-slate-600 dark:bg-slate-800 dark:text-slate-300",
  informal: "bg-amber-100 text-amber-700 dark:bg-amber-900/40 dark:text-amber-300",
};

/** The register chip's colours; any other register takes standard's slate. */
export function registerChipClass(register: string): string {
  return Object.hasOwn(REGISTER_COLOURS, register) ? REGISTER_COLOURS[register] : REGISTER_COLOURS.standard;
}

const HOUR_MS = 3_600_000;

/**
 * How long ago an item was made, for the list: under an hour (a time in the future included), whole hours
 * under a day, whole days under a week, else the day and short month in `locale`. An invalid time reads as
 * the invalid-date text, without throwing.
 */
export function relativeTime(createdAt: unknown, now: number, t: Translate, locale: string): string {
  const date = parseRecordDate(createdAt);
  const hours = (now - date.getTime()) / HOUR_MS;
  if (hours < 1) return t("time.less_than_1h");
  if (hours < 24) return t("time.hours_ago", { n: Math.floor(hours) });
  const days = hours / 24;
  if (days < 7) return t("time.days_ago", { n: Math.floor(days) });
  return dayAndShortMonth(date, locale);
}

const generatedSchema = v.object({ learning_insights: recordOf(learningInsightsSchema) });

/**
 * How long a generation may take. The backend has a language model analyse the whole text (grammar rules,
 * vocabulary with definitions), which takes tens of seconds and, for a long dictation on a busy backend, more
 * than a minute: the limit of ordinary requests would fail a slow but valid generation, and a Retry would
 * then ask for a second one while the first still runs. Three minutes lets such a generation finish and still
 * ends the wait when the backend or the connection is gone.
 */
export const GENERATION_TIME_LIMIT_MS = 180_000;

/**
 * Has the backend generate the item's insights. A non-success status fails as "refused" ("Generation
 * failed"), an answer without insights as unreadable.
 */
export async function generateLearnInsights(apiUrl: string, token: string, id: string): Promise<LearningInsights> {
  const response = await apiFetch(`${apiUrl}/api/learn/${encodeURIComponent(id)}/generate`, {
    method: "POST",
    headers: bearerHeader(token),
    timeoutMs: GENERATION_TIME_LIMIT_MS,
  });
  if (!response.ok) throw new RequestFailure("refused", "Generation failed", response.status);
  return readAnswer(generatedSchema, await readJson(response), "generated insights").learning_insights;
}

// Generations under way, for the whole life of the main page: leaving the Learn page does not end one, and
// opening the item again joins it instead of asking the backend a second time.
const runningGenerations = new Map<string, Promise<LearningInsights>>();

/** The item's generation: the one under way for it (a Retry or a second opening joins it), else a new one. */
export function generateOnce(apiUrl: string, token: string, id: string): Promise<LearningInsights> {
  const key = `${apiUrl} ${id}`;
  let generation = runningGenerations.get(key);
  if (generation === undefined) {
    generation = generateLearnInsights(apiUrl, token, id).finally(() => runningGenerations.delete(key));
    runningGenerations.set(key, generation);
  }
  return generation;
}
