// Typing texts into the focused application, one request at a time and in the order they came, with the
// "COPIED" flash after each text that was typed. A text the native repeat guard refused is typed once its
// window has passed; the texts after it wait their turn, so dictations close together are all typed. A text
// that could not be typed while fresh is never typed later: the card of the latest text says so.
import { useCallback, useEffect, useMemo, useRef } from "react";
import { getDesktopBridge } from "../desktop/bridgeAccess";
import type { RecorderStore } from "./recorderState";
import type { TypingOutcome } from "../shared/typingOutcome";
import { COPIED_FLASH_MS, newTypingLine, type TypeText, type TypingLine, typeWhenAllowed } from "./typing";

export interface ResultTyping {
  /** Types through `typeText`; never rejects. */
  typeWith(text: string, typeText: TypeText | undefined): Promise<TypingOutcome>;
  /** The same through the desktop bridge (nothing without one). */
  typeByBridge(text: string): Promise<TypingOutcome>;
  /** Shows the "COPIED" flash for its time again. */
  flashCopied(): void;
}

export function useResultTyping(store: RecorderStore): ResultTyping {
  const line = useRef<TypingLine>(newTypingLine());
  const disposed = useRef(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  /** Numbers the texts queued: only the latest one speaks for the card shown. */
  const latestText = useRef(0);

  const flashCopied = useCallback(() => {
    if (disposed.current) return;
    if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
    store.dispatch({ type: "copied", on: true });
    copiedTimer.current = setTimeout(() => {
      copiedTimer.current = null;
      store.dispatch({ type: "copied", on: false });
    }, COPIED_FLASH_MS);
  }, [store]);

  const typeWith = useCallback(
    async (text: string, typeText: TypeText | undefined) => {
      const queued = text !== "" && typeText !== undefined;
      const number = queued ? ++latestText.current : latestText.current;
      // A newer text is what the card speaks of now.
      if (queued) store.dispatch({ type: "notTyped", on: false });
      // After a sign-out nothing more is typed for the old user.
      const outcome = await typeWhenAllowed(text, typeText, line.current, { isCurrent: () => !disposed.current });
      if (outcome === "typed") flashCopied();
      if (outcome === "notTyped" && !disposed.current) {
        // An earlier text, overtaken by a newer one on the card, is reported here only.
        if (number === latestText.current) store.dispatch({ type: "notTyped", on: true });
        else console.warn("[Typing] an earlier text was not typed:", text);
      }
      return outcome;
    },
    [flashCopied, store],
  );

  const typeByBridge = useCallback(
    (text: string) => {
      const bridge = getDesktopBridge();
      return typeWith(text, bridge?.typeText ? (value: string) => bridge.typeText(value) : undefined);
    },
    [typeWith],
  );

  useEffect(() => {
    disposed.current = false;
    return () => {
      disposed.current = true;
      if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
      copiedTimer.current = null;
    };
  }, []);

  return useMemo(() => ({ typeWith, typeByBridge, flashCopied }), [typeWith, typeByBridge, flashCopied]);
}
