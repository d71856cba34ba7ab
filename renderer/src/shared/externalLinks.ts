// Links that leave the app. Inside the shell they go to the system's browser through the opener plug-in,
// so no second web view opens; in a plain browser they open in a new tab.
import { isInShell } from "@shell/core";
import type { MouseEvent } from "react";

export const ACCOUNT_PAGE_URL = "https://tamberlo.app/account";

const DOCS_URLS: Readonly<Record<string, string>> = {
  en: "https://tamberlo.app/en/docs",
  fr: "https://tamberlo.app/fr/docs",
  es: "https://tamberlo.app/es/docs",
};

/** The online documentation in the interface language; English for a language it does not have. */
export function docsUrl(lang: string): string {
  return Object.hasOwn(DOCS_URLS, lang) ? DOCS_URLS[lang] : DOCS_URLS.en;
}

/** The click handler of an external link (an <a target="_blank"> whose href is the URL). */
export function openExternally(event: MouseEvent<HTMLAnchorElement>): void {
  if (!isInShell()) return;
  event.preventDefault();
  const url = event.currentTarget.href;
  import("@shell/plugins/opener")
    .then(({ openUrl }) => openUrl(url))
    .catch((error: unknown) => console.warn("[Settings] Failed to open link:", error));
}
