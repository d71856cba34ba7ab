// The learning material the backend derives from a translated dictation. Keys are the server's own.
import * as v from "valibot";
import { identifier, listOf, optionalText, record, text } from "../backend/answers";

export type CefrLevel = "A1" | "A2" | "B1" | "B2" | "C1" | "C2";
export const CEFR_LEVELS: readonly CefrLevel[] = ["A1", "A2", "B1", "B2", "C1", "C2"];
export const GRAMMAR_CATEGORIES = ["tense", "mood", "syntax", "agreement", "voice", "other"] as const;
export const REGISTERS = ["formal", "standard", "informal"] as const;

export interface GrammarRule {
  name: string;
  /** One of GRAMMAR_CATEGORIES, shown through category.<category>. */
  category: string;
  marker: string;
  rule: string;
  pattern: string;
  /** The corresponding form in the other language; may hold 'quoted fragments', [placeholders] and word classes. */
  equivalent: string;
  examples: string[];
  /** The exact words of the translation the rule concerns. */
  target_highlight?: string;
}

export interface VocabularyItem {
  term: string;
  /** Its counterpart in the target language, sought in the translated text. */
  translation: string;
  definition: string;
  /** One of REGISTERS, shown through register.<register>. */
  register: string;
  collocations: string[];
  usage_note?: string;
}

export interface LearningInsights {
  /** Missing lists read as empty everywhere. */
  grammar?: GrammarRule[];
  vocabulary?: VocabularyItem[];
  difficulty: string;
  topics: string[];
}

// The record as the backend sends it, read leniently: a missing or odd field takes its default, so a record
// from an older backend still shows; a list entry that is not an object (a list included) is dropped.
const textList = listOf(identifier(), "text");

export const grammarRuleSchema = v.pipe(
  record({
    name: text(),
    category: text("other"),
    marker: text(),
    rule: text(),
    pattern: text(),
    equivalent: text(),
    examples: textList,
    target_highlight: optionalText(),
  }),
  v.transform(({ target_highlight, ...rule }): GrammarRule => (target_highlight === null ? rule : { ...rule, target_highlight })),
);

export const vocabularyItemSchema = v.pipe(
  record({
    term: text(),
    translation: text(),
    definition: text(),
    register: text(),
    collocations: textList,
    usage_note: optionalText(),
  }),
  v.transform(({ usage_note, ...item }): VocabularyItem => (usage_note === null ? item : { ...item, usage_note })),
);

export const learningInsightsSchema = record({
  grammar: listOf(grammarRuleSchema, "grammar rule"),
  vocabulary: listOf(vocabularyItemSchema, "vocabulary item"),
  difficulty: text("B1"),
  topics: textList,
});

/** A generation's "error" event without a message: the generation failed, for no reason it gave. */
export class GenerationFailed extends Error {
  constructor() {
    super("Generation failed");
    this.name = "GenerationFailed";
  }
}
