// Boot of the main window's page: inside the shell the desktop bridge exists before the first render.
import { isInShell } from "@shell/core";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { I18nProvider } from "../i18n/i18n";
import { ErrorBoundary } from "../shared/ErrorBoundary";

export async function bootstrap(): Promise<void> {
  if (isInShell()) {
    await import("../desktop/desktopBridge");
    // Warm up the shell's fetch; the backend client loads it again on first use.
    import("@shell/plugins/http").catch(() => {});
  }
  const root = document.getElementById("root");
  if (!root) throw new Error("index.html has no #root element");
  // A mark for measuring start-up: the moment the first render reached the document.
  new MutationObserver((_, observer) => {
    observer.disconnect();
    performance.mark("tamberlo:first-render");
  }).observe(root, { childList: true });
  createRoot(root).render(
    <I18nProvider>
      <ErrorBoundary area="App">
        <App />
      </ErrorBoundary>
    </I18nProvider>,
  );
}
