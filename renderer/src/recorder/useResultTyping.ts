// Typing texts into the focused application, one request at a time and in the order they came, with the
// "COPIED" flash after each text that was typed. A text the native repeat guard refused is typed once its
// window has passed; the texts after it wait their turn, so dictations close together are all typed.
import { useCallback, useEffect, useMemo, useRef } from "react";
import { getDesktopBridge } from "../desktop/bridgeAccess";
import type { RecorderStore } from "./recorderState";
import { COPIED_FLASH_MS, newTypingLine, type TypeText, type TypingLine, typeWhenAllowed } from "./typing";

export interface ResultTyping {
  /** Types through `typeText`; rejects when a typing request failed. */
  typeWith(text: string, typeText: TypeText | undefined): Promise<void>;
  /** The same through the desktop bridge (nothing without one). */
  typeByBridge(text: string): Promise<void>;
  /** Shows the "COPIED" flash for its time again. */
  flashCopied(): void;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function useResultTyping(store: RecorderStore): ResultTyping {
  const line = useRef<TypingLine>(newTypingLine());
  const disposed = useRef(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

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
    (text: string, typeText: TypeText | undefined) =>
      typeWhenAllowed(text, typeText, line.current, {
        // After a sign-out nothing more is typed for the old user.
        isCurrent: () => !disposed.current,
        onTyped: flashCopied,
        wait,
        now: Date.now,
      }),
    [flashCopied],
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
