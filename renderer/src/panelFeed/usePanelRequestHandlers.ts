// The App answers the floating panel's requests while a user is signed in inside the shell. Each
// registration keeps the base URL and token it was made with; a change of either registers anew.
import { isInShell } from "@shell/core";
import { useEffect, useRef } from "react";
import { registerPanelRequestHandlers } from "./panelFeed";

export function usePanelRequestHandlers(
  apiUrl: string,
  token: string | null | undefined,
  onDueCountChange: (count: number) => void,
): void {
  const report = useRef(onDueCountChange);
  report.current = onDueCountChange;
  useEffect(() => {
    if (!token || !apiUrl || !isInShell()) return;
    return registerPanelRequestHandlers({ apiUrl, token, onDueCountChange: (count) => report.current(count) });
  }, [apiUrl, token]);
}
