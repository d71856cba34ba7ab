// A count with its noun: "1 card", "3 cards", "0 fiche", "2 fichas". Which form a number takes is the
// language's rule (French counts 0 as one), so it is asked of Intl rather than compared with 1.
import type { Translate } from "../i18n/i18n";
import { validLocale } from "./locale";

export function countText(t: Translate, lang: string, count: number, oneKey: string, otherKey: string): string {
  return `${count} ${t(new Intl.PluralRules(validLocale(lang)).select(count) === "one" ? oneKey : otherKey)}`;
}
