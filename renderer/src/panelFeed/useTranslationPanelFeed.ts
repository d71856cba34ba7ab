// The recorder's rules for feeding the floating panel with its current result. A result that is already
// translated goes to the panel as it is; a transcription-only result is translated for the panel alone.
// Neither rule runs again when only the access token changes: a refresh every few minutes would spend a
// translation each time and re-open a panel the user closed.
import { useEffect, useEffectEvent } from "react";
import { getApiBaseUrl } from "../backend/apiClient";
import { translateText } from "../backend/textServices";
import { feedTranslationPanel, isTranslationPanelEnabled } from "./panelFeed";

export interface PanelFeedResult {
  transcription_id?: unknown;
  source_text?: unknown;
  translated_text?: unknown;
  mode?: unknown;
}

export interface PanelFeedInputs {
  result: PanelFeedResult | null;
  settings: { sourceLang: string; targetLang: string };
  /** The recorder's current token, read when a translation is asked for. */
  getToken: () => string;
}

const textOf = (value: unknown): string =>
  typeof value === "string" ? value : value === null || value === undefined ? "" : String(value);

export function useTranslationPanelFeed({ result, settings, getToken }: PanelFeedInputs): void {
  const source = textOf(result?.source_text);
  const translated = textOf(result?.translated_text);
  const transcriptionId = textOf(result?.transcription_id);
  const mode = textOf(result?.mode);
  const { sourceLang, targetLang } = settings;

  useEffect(() => {
    if (translated === "" || !isTranslationPanelEnabled()) return;
    void feedTranslationPanel({ source, translation: translated, sourceLang, targetLang });
  }, [translated, source, sourceLang, targetLang]);

  /** Translates a transcription-only result for the panel; the returned function drops a late answer. */
  const translateForPanel = useEffectEvent((): (() => void) | undefined => {
    if (transcriptionId === "" || translated !== "" || mode !== "transcription" || source.trim() === "") return;
    if (!isTranslationPanelEnabled()) return;
    const token = getToken();
    if (token === "") return;
    let current = true;
    translateText({ apiUrl: getApiBaseUrl(), token, sourceText: source, sourceLang, targetLang }).then(
      (answer) => {
        const translation = textOf(answer?.translated_text);
        if (current && translation !== "") void feedTranslationPanel({ source, translation, sourceLang, targetLang });
      },
      () => {},
    );
    return () => {
      current = false;
    };
  });

  // The source text and mode belong to the same result as its transcription id; the settings and the token
  // are read as they are when the result comes.
  useEffect(() => translateForPanel(), [transcriptionId, translated]);
}
