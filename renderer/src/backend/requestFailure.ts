// What can go wrong with a backend request, as one error type the pages can show in the interface language.
// The transport's own texts (libcurl's inside the shell, the web view's "Failed to fetch" outside it) are
// for the log; the user sees one plain text per kind.

export type FailureKind =
  /** No answer within the request's time limit. */
  | "timeout"
  /** The backend could not be reached at all (refused, unresolved, outside the allowed URLs). */
  | "unreachable"
  /** The connection broke before the answer was complete. */
  | "dropped"
  /** An answer came, but not one the page can read: not JSON, or JSON without the fields it needs. */
  | "unreadable"
  /** The backend refused the request; `message` is its own error text when it sent one. */
  | "refused"
  /** No access token could be had for the request. */
  | "signed_out"
  /** The backend refused the access token, and no new one could be had with the refresh token. */
  | "expired";

export class RequestFailure extends Error {
  override readonly name = "RequestFailure";

  constructor(
    readonly kind: FailureKind,
    message: string,
    /** The answer's status, for a refusal. */
    readonly status?: number,
    /** Whether `message` is the text to show as it is (the backend's own error text, or a fixed text of the page). */
    readonly showsMessage = false,
  ) {
    super(message);
  }
}

export const isRequestFailure = (error: unknown): error is RequestFailure => error instanceof RequestFailure;

// libcurl's texts for a connection that was made and then broke, as opposed to one that was never made.
const DROPPED_TRANSPORT_TEXTS = [
  "empty reply from server",
  "recv failure",
  "send failure",
  "connection reset",
  "connection died",
  "failure when receiving data",
  "transfer closed",
  "partial file",
  "unexpected eof",
  "stream error",
  "network connection was lost",
];

/**
 * The failure a transport error stands for. An abort that carries a `RequestFailure` (the time limit's) is
 * that failure; any other error the transport raised is a connection that was never made, unless its text
 * says the connection broke on the way.
 */
export function transportFailure(error: unknown): RequestFailure {
  if (isRequestFailure(error)) return error;
  const text = error instanceof Error ? error.message : String(error);
  const lower = text.toLowerCase();
  const kind = DROPPED_TRANSPORT_TEXTS.some((part) => lower.includes(part)) ? "dropped" : "unreachable";
  return new RequestFailure(kind, text);
}

/** A caller's own abort (leaving a page, a newer request): never shown as a failure. */
export function isAbort(error: unknown): boolean {
  return error !== null && typeof error === "object" && (error as { name?: unknown }).name === "AbortError";
}
