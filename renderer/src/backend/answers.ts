// Reading the backend's answers: a refusal as its failure, a body as JSON, and JSON against the shape the
// page needs. The backend is outside the app, so what it sends is checked here, once, where it enters;
// the pages then only ever see values of the shapes below.
import * as v from "valibot";
import { isRequestFailure, RequestFailure } from "./requestFailure";

/**
 * The failure a not-ok answer stands for: the body's `error` text as the backend sent it, else
 * "Server error: <status>" for JSON without one, else (a body that is not JSON) an unreadable answer.
 */
export async function refusalOf(response: Response): Promise<RequestFailure> {
  let body: unknown;
  try {
    body = await readJson(response);
  } catch (error) {
    if (isRequestFailure(error) && error.kind === "unreadable") {
      return new RequestFailure("unreadable", `Status ${response.status} with a body that is not JSON`, response.status);
    }
    if (isRequestFailure(error)) return error;
    throw error;
  }
  const error = body !== null && typeof body === "object" ? (body as { error?: unknown }).error : undefined;
  // Only a text (or a number) is the backend's own words; an object there would read "[object Object]".
  if ((typeof error === "string" && error !== "") || (typeof error === "number" && Number.isFinite(error))) {
    return new RequestFailure("refused", String(error), response.status, true);
  }
  return new RequestFailure("refused", `Server error: ${response.status}`, response.status);
}

/** The body as JSON; a body that is not JSON is an unreadable answer, a body cut off a dropped one. */
export async function readJson(response: Response): Promise<unknown> {
  let text: string;
  try {
    text = await response.text();
  } catch (error) {
    if (isRequestFailure(error)) throw error;
    throw new RequestFailure("dropped", error instanceof Error ? error.message : String(error));
  }
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw new RequestFailure("unreadable", "The answer is not JSON");
  }
}

function describeIssues(issues: readonly v.BaseIssue<unknown>[]): string {
  return issues
    .slice(0, 3)
    .map((issue) => `${v.getDotPath(issue) ?? "(answer)"}: ${issue.message}`)
    .join("; ");
}

/** `value` read by `schema`; an answer of another shape fails as unreadable (the reason goes to the log). */
export function readAnswer<S extends v.GenericSchema>(schema: S, value: unknown, what: string): v.InferOutput<S> {
  const result = v.safeParse(schema, value);
  if (result.success) return result.output;
  const reason = describeIssues(result.issues);
  console.warn(`[App] Unreadable ${what} answer:`, reason);
  throw new RequestFailure("unreadable", `Unreadable ${what} answer: ${reason}`);
}

// Pieces for the schemas of the features: a field the backend may leave out, send as null or send as
// another kind of value reads as its default, so an older backend's record still shows. A missing key is
// read as null (the `optional`), which each piece turns into its default.

const lenient = <T>(read: (value: unknown) => T) =>
  v.optional(v.pipe(v.unknown(), v.transform(read)), null) as unknown as v.GenericSchema<unknown, T>;

/** Text; a number is taken as its text; anything else (null, missing, an object) gives `fallback`. */
export const text = (fallback = "") =>
  lenient((value): string =>
    typeof value === "string" ? value : typeof value === "number" && Number.isFinite(value) ? String(value) : fallback,
  );

/** Text when the backend sent some that is not empty, else null. */
export const optionalText = () =>
  lenient((value) =>
    typeof value === "string" && value !== ""
      ? value
      : typeof value === "number" && Number.isFinite(value)
        ? String(value)
        : null,
  );

/** A finite number, or a text that is one; anything else gives `fallback`. */
export const number = <F extends number | null>(fallback: F) =>
  lenient((value): number | F => {
    const read = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
    return Number.isFinite(read) ? read : fallback;
  });

/** true or false; anything else gives `fallback`. */
export const flag = (fallback = false) => lenient((value) => (typeof value === "boolean" ? value : fallback));

/** An identifier: non-empty text, or a number taken as its text. A record without one cannot be read. */
export const identifier = () =>
  v.pipe(
    v.union([v.string(), v.number()]),
    v.transform((value) => String(value)),
    v.minLength(1),
  );

function readableEntries<S extends v.GenericSchema>(schema: S, items: readonly unknown[], what: string): v.InferOutput<S>[] {
  const read: v.InferOutput<S>[] = [];
  for (const item of items) {
    const result = v.safeParse(schema, item);
    if (result.success) read.push(result.output);
  }
  if (read.length < items.length) console.warn(`[App] Dropped ${items.length - read.length} unreadable ${what} record(s)`);
  return read;
}

/**
 * A list of the records `schema` can read; the others are dropped (and counted in the log), so one odd
 * record never costs the whole list. Anything but an array reads as an empty list.
 */
export const listOf = <S extends v.GenericSchema>(schema: S, what: string) =>
  lenient((value) => readableEntries(schema, Array.isArray(value) ? value : [], what));

/**
 * The list an answer is for: anything but an array cannot be read (the answer is not the one asked for);
 * its records that `schema` cannot read are dropped, as in `listOf`.
 */
export const requiredListOf = <S extends v.GenericSchema>(schema: S, what: string) =>
  v.pipe(
    v.array(v.unknown()),
    v.transform((items) => readableEntries(schema, items, what)),
  );

/**
 * `schema`, an object schema, for a value that is an object and not a list: valibot's object schemas take a
 * list as an object, which would read `[]` as a record of defaults.
 */
export const recordOf = <S extends v.GenericSchema<Record<string, unknown>>>(schema: S) =>
  v.pipe(
    v.custom<Record<string, unknown>>(
      (value) => typeof value === "object" && value !== null && !Array.isArray(value),
      "an object is expected",
    ),
    schema,
  );

/** `v.object(entries)` that refuses a list (see `recordOf`). */
export const record = <E extends v.ObjectEntries>(entries: E) => recordOf(v.object(entries));
