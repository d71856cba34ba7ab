// Typing texts into the focused application, one request at a time, with the "COPIED" flash after each
// text that was typed. A text the native repeat guard refused is typed once its window has passed, unless a
// newer text or a new recording took its place.
import { useCallback, useEffect, useMemo, useRef } from "react";
import { getDesktopBridge } from "../desktop/bridgeAccess";
import type { RecorderStore } from "./recorderState";
import { COPIED_FLASH_MS, type TypeText, type TypingLine, typeWhenAllowed } from "./typing";

export interface ResultTyping {
  /** Types through `typeText`; rejects when a typing request failed. */
  typeWith(text: string, typeText: TypeText | undefined): Promise<void>;
  /** The same through the desktop bridge (nothing without one). */
  typeByBridge(text: string): Promise<void>;
  /** Shows the "COPIED" flash for its time again. */
  flashCopied(): void;
  /** A new recording starts: a text still waiting for the guard is not typed any more. */
  supersede(): void;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function useResultTyping(store: RecorderStore): ResultTyping {
  const line = useRef<TypingLine>({ running: null, lastAcceptedAt: null });
  /** Counts texts and starts: a waiting text whose turn was taken is dropped. */
  const generation = useRef(0);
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
    (text: string, typeText: TypeText | undefined) => {
      const mine = ++generation.current;
      return typeWhenAllowed(text, typeText, line.current, {
        isCurrent: () => !disposed.current && generation.current === mine,
        onTyped: flashCopied,
        wait,
        now: Date.now,
      });
    },
    [flashCopied],
  );

  const typeByBridge = useCallback(
    (text: string) => {
      const bridge = getDesktopBridge();
      return typeWith(text, bridge?.typeText ? (value: string) => bridge.typeText(value) : undefined);
    },
    [typeWith],
  );

  const supersede = useCallback(() => {
    generation.current += 1;
  }, []);

  useEffect(() => {
    disposed.current = false;
    return () => {
      disposed.current = true;
      if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
      copiedTimer.current = null;
    };
  }, []);

  return useMemo(() => ({ typeWith, typeByBridge, flashCopied, supersede }), [typeWith, typeByBridge, flashCopied, supersede]);
}
