// Cards added from the floating panel, on the main page's side: the panel has no backend access of its own.
import { translateText } from "../backend/textServices";
import {
  isRecord,
  MAX_PANEL_SELECTION,
  type PanelFlashcardAnswer,
  type PanelRequestHandler,
  requestText,
} from "../shared/panelRequests";
import { countDue, makeManualCard, pullFlashcards, syncFlashcards } from "./flashcardScheduler";

/**
 * The panel's "add to flashcards" request: the selection and its translation (the selection of the translation
 * pane is translated back) become a card of the user's deck, unless the deck holds that term already.
 */
export const addCardFromPanel: PanelRequestHandler<PanelFlashcardAnswer> = async (payload, context) => {
  const request = isRecord(payload) ? payload : {};
  const selection = requestText(request.text).trim();
  const sourceLang = requestText(request.sourceLang);
  const targetLang = requestText(request.targetLang);
  if (selection === "" || selection.length > MAX_PANEL_SELECTION || sourceLang === "" || targetLang === "")
    return { status: "error" };
  const { apiUrl, token, signal } = context;
  const now = context.now ?? Date.now;
  // The panel is told of a failure once its time runs out or the session ends: the signal then aborts the
  // request under way and no later step starts, so no card is added after the panel was told it failed.
  try {
    const { cards } = await pullFlashcards(apiUrl, token, 0, signal);
    signal?.throwIfAborted();
    const fromTranslation = request.pane === "translation";
    const answer = await translateText({
      apiUrl,
      token,
      sourceText: selection,
      sourceLang: fromTranslation ? targetLang : sourceLang,
      targetLang: fromTranslation ? sourceLang : targetLang,
      signal,
    });
    signal?.throwIfAborted();
    const other = answer.translated_text.trim();
    if (other === "") return { status: "error" };
    const term = fromTranslation ? other : selection;
    const translation = fromTranslation ? selection : other;
    const card = makeManualCard(term, translation, sourceLang, targetLang, now());
    if (cards.some((known) => known.termKey === card.termKey && !known.deleted)) return { status: "exists", term: card.term };
    await syncFlashcards(apiUrl, token, [card], signal);
    signal?.throwIfAborted();
    context.onDueCountChange(countDue([...cards.filter((known) => known.termKey !== card.termKey), card], now()));
    return { status: "added", term: card.term, translation: card.translation };
  } catch {
    return { status: "error" };
  }
};
