// The grades of one user that the backend has not confirmed yet, kept in local storage so that they are sent
// at the next visit of the Flashcards page, after the page was left or the app quit. What is stored is read
// back like an answer of the backend: a record that cannot be read is dropped, never shown.
import * as v from "valibot";
import { requiredListOf } from "../backend/answers";
import { flashcardSchema } from "./flashcardScheduler";
import type { ReviewStore } from "./reviewSync";

export const PENDING_REVIEWS_KEY_PREFIX = "tamberlo_flash_pending_";

const storedSchema = requiredListOf(flashcardSchema, "stored review");

export function pendingReviewStore(userId: string): ReviewStore {
  const key = PENDING_REVIEWS_KEY_PREFIX + userId;
  return {
    load() {
      try {
        const text = localStorage.getItem(key);
        if (text === null) return [];
        const read = v.safeParse(storedSchema, JSON.parse(text));
        return read.success ? read.output : [];
      } catch {
        return [];
      }
    },
    save(cards) {
      try {
        if (cards.length === 0) localStorage.removeItem(key);
        else localStorage.setItem(key, JSON.stringify(cards));
      } catch (error) {
        // Storage refused (quota, privacy mode): the grades still wait for the next call of this visit.
        console.warn("[App] Pending reviews not stored:", error);
      }
    },
  };
}
