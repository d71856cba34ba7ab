// The App answers the floating panel's requests while a user is signed in inside the shell. Each
// registration keeps the base URL and token it was made with; a change of either registers anew. The end of
// the session answers every request still running with a failure, and empties and hides the panel.
import { isInShell } from "@shell/core";
import { useEffect, useEffectEvent, useRef } from "react";
import { addCardFromPanel } from "../flashcards/panelCards";
import { clearTranslationPanel, registerPanelRequestHandlers } from "../panelFeed/panelFeed";

export function usePanelRequestHandlers(
  apiUrl: string,
  token: string | null | undefined,
  onDueCountChange: (count: number) => void,
): void {
  const report = useEffectEvent((count: number) => onDueCountChange(count));
  const signedIn = Boolean(token);
  // One per signed-in session, outliving its token refreshes.
  const session = useRef<AbortController | null>(null);

  useEffect(() => {
    if (!signedIn) return;
    const controller = new AbortController();
    session.current = controller;
    return () => {
      controller.abort();
      session.current = null;
      void clearTranslationPanel();
    };
  }, [signedIn]);

  useEffect(() => {
    if (!token || !apiUrl || !isInShell()) return;
    return registerPanelRequestHandlers(
      { apiUrl, token, onDueCountChange: (count) => report(count), signal: session.current?.signal },
      { addFlashcard: addCardFromPanel },
    );
  }, [apiUrl, token]);
}
