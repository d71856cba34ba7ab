// The learning material the backend derives from a translated dictation. Keys are the server's own.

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
