import { describe, expect, test } from "vitest";
import { TRANSLATIONS } from "./dictionary";
import { lookupText } from "./i18n";

const LANGUAGES = ["en", "fr", "es"] as const;

// Every key the pages use, by namespace.
const KEYS_BY_NAMESPACE: Record<string, string> = {
  nav: "recorder, history, learn, settings, logout, flashcards",
  loading: "flashcards, settings, history, learning",
  flash:
    "due, total, progress, reveal, again, hard, good, easy, min, days, done_title, done_sub, restart, " +
    "empty_title, empty_sub, all_reviewed, sync_error, reminder_body",
  login:
    "welcome, register_prompt, login_prompt, email_placeholder, password_placeholder, register, login, " +
    "forgot_password, no_account, sign_up, back_to_login, confirm_password_placeholder, passwords_mismatch, " +
    "server_unavailable, attempt, reset_link, reset_sent, reset_unverified_msg, send_verification, verification_sent",
  waiting: "title, message, checking, use_different_email",
  recorder:
    "title, transcription, stop, processing, record, toggle_hint, max_limit, copied, reformulate, preview_title, " +
    "original, reformulated, apply, cancel, source, edit, edit_placeholder, retranslate, translation, learning, " +
    "insight_generated, live_transcription, reformulating, translating, mode_transcription, mode_translation, " +
    "translate, tts_play, tts_stop, no_audio_input, no_audio_input_hint, upload_unreachable, retry, retry_title",
  settings:
    "title, switch_theme, theme_dark, theme_light, lang_mode, operation_mode, transcription_only, translate, " +
    "source_lang, target_lang, swap_langs, dictation, dictation_mode, dictation_mode_desc, processing, " +
    "auto_reformulate, auto_reformulate_desc_translation, auto_reformulate_desc_transcription, writing_tone, " +
    "writing_tone_desc, output_format, output_format_desc, shortcuts, global_toggle, global_toggle_desc, guide, " +
    "guide_steps, interface_lang, view_docs, notifications, daily_reminder, daily_reminder_desc, reminder_time, " +
    "test_notification, test_notification_sent, test_notification_body, floating_panel, floating_panel_desc, " +
    "change, hotkey_available, hotkey_unavailable, hotkey_capture_hint, testing, quick_presets, account, " +
    "delete_account, delete_account_desc, delete_account_confirm, delete_account_btn, delete_account_error, " +
    "password_placeholder, confirm, usage, usage_remaining, usage_used, usage_month, usage_day, " +
    "usage_first_month_bonus, manage_online",
  tone:
    "standard, standard_desc, professional, professional_desc, casual, casual_desc, medical, medical_desc, " +
    "legal, legal_desc, academic, academic_desc, journalistic, journalistic_desc",
  format:
    "paragraph, paragraph_desc, email, email_desc, bullet_points, bullet_points_desc, summary, summary_desc, " +
    "short_message, short_message_desc",
  lang: "fr, en, es, de, it, pt, ja, zh",
  history:
    "sessions, page, no_sessions, translate, transcribe, select_session, no_transcriptions, loading, retry, " +
    "original, reformulated_source, source, translation, analysis, grammar, vocabulary, nuances",
  learn:
    "title, subtitle, no_translations, no_translations_desc, rules, rules_plural, keywords, keywords_plural, " +
    "analysis_available, previous, next, back, analyzing, no_analysis, generate, grammar_rules, vocabulary, " +
    "marker, rule, pattern, equivalent, examples, definition, collocations, note, original, translation",
  cefr: "A1, A2, B1, B2, C1, C2",
  category: "tense, mood, syntax, agreement, voice, other",
  register: "formal, standard, informal",
  explain: "button, loading, literal, structure, why, alternatives, error, save_learning",
  time: "less_than_1h, hours_ago, days_ago",
};

const DOCUMENTED_KEYS = [
  ...Object.entries(KEYS_BY_NAMESPACE).flatMap(([namespace, names]) => names.split(", ").map((name) => `${namespace}.${name}`)),
  "cancel",
];

// Texts the pages show beyond the documented table, by feature.
const ADDED_KEYS = [
  // Settings page: switch tooltips and the presets' outcomes
  "settings.dictation_mode_on",
  "settings.dictation_mode_off",
  "settings.auto_reformulate_on",
  "settings.auto_reformulate_off",
  "settings.floating_panel_on",
  "settings.floating_panel_off",
  "settings.daily_reminder_on",
  "settings.daily_reminder_off",
  "settings.hotkey_set",
  "settings.hotkey_in_use",
  // Hotkey editor: no hotkey registered, a key the native side cannot take
  "settings.hotkey_none",
  "settings.hotkey_unsupported_key",
  // Hotkey editor: a capture without the keyboard
  "settings.hotkey_capture_no_grab",
  // Sign-in screens: the outcomes of a refused request
  "login.auth_failed",
  "login.failed_status",
  "login.forbidden",
  // Result card: its tooltips and the failures of its actions
  "recorder.translate_title",
  "recorder.reformulate_title",
  "recorder.apply_failed",
  "recorder.retranslation_failed",
  "recorder.translation_failed",
  "recorder.reformulation_failed",
  "recorder.insight_failed",
  "recorder.generation_failed",
  "recorder.learning_not_enabled",
  "recorder.speech_failed",
  // Result card: a text that was not typed, a change that was not saved
  "recorder.not_typed",
  "recorder.not_saved",
  "recorder.save_again",
  // Selection explainer: the card's close button
  "explain.close",
  // Failed requests and pages that could not be shown
  "error.unreachable",
  "error.dropped",
  "error.timeout",
  "error.unreadable",
  "error.server_status",
  "error.signed_out",
  "error.session_expired",
  "error.unknown",
  "error.page_failed",
  "error.try_again",
  // Flashcards: counts of one card, and a deck that could not be loaded
  "flash.due_one",
  "flash.total_one",
  "flash.done_sub_one",
  "flash.reminder_body_one",
  "flash.load_failed",
  // History: the session panel while it loads, and the page's failures
  "history.loading_transcriptions",
  "history.fetch_failed",
  "history.transcriptions_failed",
  // Learn: the page's failures
  "learn.fetch_failed",
  "learn.generation_failed",
];

// The only texts with placeholders; every other text must have none.
const PLACEHOLDERS: Record<string, string[]> = {
  "login.attempt": ["n"],
  "settings.hotkey_unsupported_key": ["key"],
  "login.failed_status": ["status"],
  "time.hours_ago": ["n"],
  "time.days_ago": ["n"],
  "waiting.message": ["email"],
  "settings.switch_theme": ["theme"],
  "settings.usage_remaining": ["window"],
  "settings.usage_used": ["limit", "used"],
  "error.server_status": ["status"],
  "recorder.learning_not_enabled": ["error"],
};

// Values the pages turn into keys at run time ("lang." + code and so on).
const RUNTIME_FAMILIES: [string, string[], string[]][] = [
  ["lang.", ["fr", "en", "es", "de", "it", "pt", "ja", "zh"], [""]],
  ["tone.", ["standard", "professional", "casual", "medical", "legal", "academic", "journalistic"], ["", "_desc"]],
  ["format.", ["paragraph", "email", "bullet_points", "summary", "short_message"], ["", "_desc"]],
  ["cefr.", ["A1", "A2", "B1", "B2", "C1", "C2"], [""]],
  ["category.", ["tense", "mood", "syntax", "agreement", "voice", "other"], [""]],
  ["register.", ["formal", "standard", "informal"], [""]],
  ["flash.", ["again", "hard", "good", "easy"], [""]],
];

// Only these three address the user familiarly in French.
const FRENCH_FAMILIAR_KEYS = new Set(["login.reset_unverified_msg", "login.verification_sent", "waiting.message"]);

const entries = Object.entries(TRANSLATIONS) as [string, Record<string, string | readonly string[]>][];

/** Every text of an entry in one language: the list entry's items, or the single text. */
function textsOf(entry: Record<string, string | readonly string[]>, lang: string): readonly string[] {
  const value = entry[lang];
  return typeof value === "string" ? [value] : value;
}

function placeholdersOf(text: string): string[] {
  return [...text.matchAll(/\{([^{}]*)\}/g)].map((match) => match[1]).sort();
}

describe("dictionary", () => {
  test("holds exactly the documented keys", () => {
    expect(DOCUMENTED_KEYS).toHaveLength(248);
    expect(Object.keys(TRANSLATIONS).sort()).toEqual([...DOCUMENTED_KEYS, ...ADDED_KEYS].sort());
  });

  test("every entry has exactly English, French and Spanish, each a non-empty trimmed text", () => {
    for (const [key, entry] of entries) {
      expect(Object.keys(entry).sort(), key).toEqual(["en", "es", "fr"]);
      for (const lang of LANGUAGES) {
        for (const text of textsOf(entry, lang)) {
          expect(text.trim(), `${key} ${lang}`).not.toBe("");
          expect(text, `${key} ${lang} has stray white space`).toBe(text.trim());
        }
      }
    }
  });

  test("the guide holds five steps in each language and is the only list", () => {
    const lists = entries.filter(([, entry]) => LANGUAGES.some((lang) => typeof entry[lang] !== "string"));
    expect(lists.map(([key]) => key)).toEqual(["settings.guide_steps"]);
    for (const lang of LANGUAGES) expect(TRANSLATIONS["settings.guide_steps"][lang]).toHaveLength(5);
  });

  test("placeholders are the documented ones, once per text, the same in all three languages", () => {
    const found: Record<string, string[]> = {};
    for (const [key, entry] of entries) {
      for (const lang of LANGUAGES) {
        for (const text of textsOf(entry, lang)) {
          const names = placeholdersOf(text);
          expect(new Set(names).size, `${key} ${lang} repeats a placeholder`).toBe(names.length);
          expect(names, `${key} ${lang}`).toEqual(PLACEHOLDERS[key] ?? []);
          if (names.length > 0) found[key] = names;
        }
      }
    }
    expect(found).toEqual(PLACEHOLDERS);
  });

  test.each(RUNTIME_FAMILIES)("every key built from %s values exists", (prefix, values, suffixes) => {
    for (const value of values) {
      for (const suffix of suffixes) {
        const key = prefix + value + suffix;
        expect(Object.hasOwn(TRANSLATIONS, key), key).toBe(true);
        for (const lang of LANGUAGES) expect(lookupText(key, lang), `${key} ${lang}`).not.toBe(key);
      }
    }
  });

  test("French addresses the user as vous, except the three familiar sign-up lines", () => {
    // "ton" is also the noun (tone), so it only counts as a sign of the familiar lines, not against the others.
    const familiar = /(?<!\p{L})(?:tu|te|toi|ta|tes|t')(?!\p{L})/iu;
    const familiarOrTon = /(?<!\p{L})(?:tu|te|toi|ton|ta|tes|t')(?!\p{L})/iu;
    const formal = /(?<!\p{L})(?:vous|votre|vos)(?!\p{L})/iu;
    for (const [key, entry] of entries) {
      for (const text of textsOf(entry, "fr")) {
        if (FRENCH_FAMILIAR_KEYS.has(key)) {
          expect(text, key).toMatch(familiarOrTon);
          expect(text, key).not.toMatch(formal);
        } else {
          expect(text, key).not.toMatch(familiar);
        }
      }
    }
  });

  test("Spanish addresses the user as tú throughout", () => {
    const formalOrPlural = /(?<!\p{L})(?:usted|ustedes|vosotros|vosotras|vuestro|vuestra|vuestros|vuestras)(?!\p{L})/iu;
    for (const [key, entry] of entries) {
      for (const text of textsOf(entry, "es")) expect(text, key).not.toMatch(formalOrPlural);
    }
  });

  test("French keeps ! ? : ; on the line of the word before them, Spanish opens ¡ and ¿", () => {
    for (const [key, entry] of entries) {
      for (const text of textsOf(entry, "fr")) {
        // Only a no-break space may stand before the sign, so it never wraps alone onto a new line.
        expect(text, `${key} fr`).not.toMatch(/[^\u00a0\u202f][!?:;]/u);
      }
      for (const text of textsOf(entry, "es")) {
        expect(text.split("!").length - 1, `${key} es`).toBe(text.split("¡").length - 1);
        expect(text.split("?").length - 1, `${key} es`).toBe(text.split("¿").length - 1);
      }
    }
  });
});
