import { describe, expect, test } from "vitest";
import { bindLookup } from "../i18n/i18n";
import { countText } from "./countText";

describe("a count with its noun", () => {
  test.each([
    [1, "en", "learn.rules", "learn.rules_plural", "1 rule"],
    [2, "en", "learn.keywords", "learn.keywords_plural", "2 keywords"],
    [1, "fr", "learn.keywords", "learn.keywords_plural", "1 mot-clé"],
    [5, "es", "learn.rules", "learn.rules_plural", "5 reglas"],
    [1, "en", "flash.total_one", "flash.total", "1 card"],
    [0, "en", "flash.total_one", "flash.total", "0 cards"],
    // French counts nought as one.
    [0, "fr", "flash.done_sub_one", "flash.done_sub", "0 fiche révisée"],
    [2, "fr", "flash.done_sub_one", "flash.done_sub", "2 fiches révisées"],
    [1, "es", "flash.due_one", "flash.due", "1 pendiente"],
    [3, "es", "flash.due_one", "flash.due", "3 pendientes"],
    [1, "es", "flash.reminder_body_one", "flash.reminder_body", "1 ficha para repasar hoy"],
    // A stored language code Intl does not take reads by the English rule, without throwing.
    [1, "!!", "flash.total_one", "flash.total", "1 card"],
  ])("%i in %s", (count, lang, one, other, expected) => {
    expect(countText(bindLookup(lang), lang, count, one, other)).toBe(expected);
  });
});
