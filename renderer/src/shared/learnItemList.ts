// The backend's learn items, one per translated dictation, and the request for a page of their list (the
// Learn page's list, the Flashcards page's cards made from vocabulary).
import * as v from "valibot";
import { fetchListPage } from "../backend/apiClient";
import { identifier, recordOf, text } from "../backend/answers";
import { type LearningInsights, learningInsightsSchema } from "./learningInsights";

export const LEARN_PAGE_SIZE = 15;

/** One translated dictation as the backend stores it (its id is the transcription's). */
export interface LearnItem {
  id: string;
  source_lang: string;
  target_lang: string;
  source_text: string;
  translated_text: string;
  created_at: string;
  learning_insights?: LearningInsights | null;
}

const learnItemSchema = v.object({
  id: identifier(),
  source_lang: text(),
  target_lang: text(),
  source_text: text(),
  translated_text: text(),
  created_at: text(),
  learning_insights: v.fallback(v.nullable(recordOf(learningInsightsSchema)), null),
});

export interface LearnListPage {
  items: LearnItem[];
  pages: number;
}

/**
 * One page of the list. A refusal fails as "refused" (the page shows its own text for it), an answer without
 * the list as unreadable; items that cannot be read (no id, not an object) are left out.
 */
export async function fetchLearnItems(apiUrl: string, token: string, page: number): Promise<LearnListPage> {
  const { entries, pages } = await fetchListPage(
    `${apiUrl}/api/learn?page=${page}&limit=${LEARN_PAGE_SIZE}`,
    token,
    "items",
    learnItemSchema,
    "Failed to fetch",
  );
  return { items: entries, pages };
}
