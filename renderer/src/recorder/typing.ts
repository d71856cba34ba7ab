// Typing a result into the focused application, one request at a time.
import { asText, type TranscribeResult } from "./result";

export type TypeText = (text: string) => Promise<unknown>;

export const COPIED_FLASH_MS = 2000;

/** The translation when there is one, else the source text, trimmed; empty means nothing to type. */
export function textToType(result: TranscribeResult): string {
  const translated = asText(result.translated_text);
  return (translated !== "" ? translated : asText(result.source_text)).trim();
}

/**
 * Sends `text` to `typeText` unless it is empty, there is no typing operation (a plain browser), or an
 * earlier request still runs (that text is then not typed at all). `onTyped` runs once the request has
 * answered, whatever it answered: the native side answers false when its own repeat guard refused the text,
 * and the text is on the clipboard either way. A failed request rejects, with the guard already released.
 */
export async function typeWithGuard(
  text: string,
  typeText: TypeText | undefined,
  guard: { current: boolean },
  onTyped: () => void,
): Promise<void> {
  if (text === "" || !typeText || guard.current) return;
  guard.current = true;
  try {
    await typeText(text);
  } finally {
    guard.current = false;
  }
  onTyped();
}
