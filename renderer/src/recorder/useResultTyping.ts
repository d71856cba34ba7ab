// Typing texts into the focused application, one request at a time, with the "COPIED" flash after each.
import { useCallback, useEffect, useMemo, useRef } from "react";
import { getDesktopBridge } from "../desktop/bridgeAccess";
import type { RecorderStore } from "./recorderState";
import { COPIED_FLASH_MS, type TypeText, typeWithGuard } from "./typing";

export interface ResultTyping {
  /** Types through `typeText` by the one-at-a-time rule; rejects when the typing request failed. */
  typeWith(text: string, typeText: TypeText | undefined): Promise<void>;
  /** The same through the desktop bridge (nothing without one). */
  typeByBridge(text: string): Promise<void>;
  /** Shows the "COPIED" flash for its time again. */
  flashCopied(): void;
}

export function useResultTyping(store: RecorderStore): ResultTyping {
  const inProgress = useRef(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const flashCopied = useCallback(() => {
    if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
    store.dispatch({ type: "copied", on: true });
    copiedTimer.current = setTimeout(() => {
      copiedTimer.current = null;
      store.dispatch({ type: "copied", on: false });
    }, COPIED_FLASH_MS);
  }, [store]);

  const typeWith = useCallback(
    (text: string, typeText: TypeText | undefined) => typeWithGuard(text, typeText, inProgress, flashCopied),
    [flashCopied],
  );

  const typeByBridge = useCallback(
    (text: string) => {
      const bridge = getDesktopBridge();
      return typeWith(text, bridge?.typeText ? (value: string) => bridge.typeText(value) : undefined);
    },
    [typeWith],
  );

  useEffect(
    () => () => {
      if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
      copiedTimer.current = null;
    },
    [],
  );

  return useMemo(() => ({ typeWith, typeByBridge, flashCopied }), [typeWith, typeByBridge, flashCopied]);
}
