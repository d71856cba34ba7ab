// Where the grammar rules and vocabulary of a translation sit in its text: the spans the highlighter marks.
// A rule names its words in target_highlight, or only indirectly through its equivalent (a phrase that may
// carry 'quoted fragments', [placeholders] and word-class words), so the search falls back step by step.
import type { GrammarRule, LearningInsights, VocabularyItem } from "../shared/learningInsights";

export type HighlightMatch =
  | { start: number; end: number; type: "grammar"; grammar: GrammarRule; vocabulary?: undefined }
  | { start: number; end: number; type: "vocabulary"; vocabulary: VocabularyItem; grammar?: undefined };

type Candidate =
  | { searchText: string; type: "grammar"; grammar: GrammarRule }
  | { searchText: string; type: "vocabulary"; vocabulary: VocabularyItem };

const MIN_SEARCH_LENGTH = 3;
const MAX_WINDOW = 3;
const WORD_CLASS =
  /(?<![\p{L}\p{N}_])(?:verb|noun|adjective|adverb|infinitive|participle|subject|object|clause)(?![\p{L}\p{N}_])/giu;

const textOf = (value: unknown): string => (typeof value === "string" ? value : "");

/**
 * Lower case that keeps every position: the few characters whose lower case is longer or shorter (such as
 * "İ") stay as they are, so an index into the copy is an index into the text.
 */
export function lowerKeepingPositions(text: string): string {
  const lower = text.toLowerCase();
  if (lower.length === text.length) return lower;
  let result = "";
  for (const character of text) {
    const folded = character.toLowerCase();
    result += folded.length === character.length ? folded : character;
  }
  return result;
}

/** Every run between two ASCII apostrophes, left to right without overlap, longest first (stable). */
export function extractQuotedFragments(text: string): string[] {
  const fragments: string[] = [];
  const quoted = /'([^']+)'/g;
  for (let found = quoted.exec(text); found !== null; found = quoted.exec(text)) fragments.push(found[1]);
  return fragments
    .map((fragment, index) => ({ fragment, index }))
    .sort((a, b) => b.fragment.length - a.fragment.length || a.index - b.index)
    .map(({ fragment }) => fragment);
}

/** The words of an equivalent worth looking for: no placeholders, symbols or word-class names, three letters up. */
function equivalentWords(equivalent: string): string[] {
  return equivalent
    .replace(/\[[^\]]*\]/g, "")
    .replace(/[+/()]/g, " ")
    .replace(WORD_CLASS, "")
    .trim()
    .split(/\s+/)
    .filter((word) => word.length >= MIN_SEARCH_LENGTH);
}

function grammarSearchText(rule: GrammarRule, lower: string): string | null {
  const contains = (text: string) => lower.includes(lowerKeepingPositions(text));
  const target = textOf(rule.target_highlight).trim();
  if (target !== "" && contains(target)) return target;
  const equivalent = textOf(rule.equivalent).trim();
  if (equivalent === "") return null;
  if (contains(equivalent)) return equivalent;
  for (const fragment of extractQuotedFragments(equivalent)) {
    if (fragment.length >= MIN_SEARCH_LENGTH && contains(fragment)) return fragment;
  }
  const words = equivalentWords(equivalent);
  for (let size = Math.min(words.length, MAX_WINDOW); size >= 1; size--) {
    for (let start = 0; start + size <= words.length; start++) {
      const phrase = words.slice(start, start + size).join(" ");
      if (phrase.length >= MIN_SEARCH_LENGTH && contains(phrase)) return phrase;
    }
  }
  return null;
}

/** The spans of text that the insights concern, ordered by start and never overlapping. */
export function findInsightMatches(text: string, insights: LearningInsights | null | undefined): HighlightMatch[] {
  if (!insights || text === "") return [];
  const lower = lowerKeepingPositions(text);
  const candidates: Candidate[] = [];
  for (const grammar of insights.grammar ?? []) {
    if (!grammar || typeof grammar !== "object") continue;
    const searchText = grammarSearchText(grammar, lower);
    if (searchText !== null) candidates.push({ searchText, type: "grammar", grammar });
  }
  for (const vocabulary of insights.vocabulary ?? []) {
    if (!vocabulary || typeof vocabulary !== "object") continue;
    const searchText = textOf(vocabulary.translation).trim();
    if (searchText !== "") candidates.push({ searchText, type: "vocabulary", vocabulary });
  }
  // Array.prototype.sort is stable: equal lengths keep grammar before vocabulary, each in list order.
  candidates.sort((a, b) => b.searchText.length - a.searchText.length);

  const matches: HighlightMatch[] = [];
  for (const candidate of candidates) {
    const needle = lowerKeepingPositions(candidate.searchText);
    for (let at = lower.indexOf(needle); at !== -1; at = lower.indexOf(needle, at + needle.length)) {
      const end = at + needle.length;
      matches.push(
        candidate.type === "grammar"
          ? { start: at, end, type: "grammar", grammar: candidate.grammar }
          : { start: at, end, type: "vocabulary", vocabulary: candidate.vocabulary },
      );
    }
  }
  matches.sort((a, b) => a.start - b.start || b.end - b.start - (a.end - a.start));

  const accepted: HighlightMatch[] = [];
  let lastEnd = 0;
  for (const match of matches) {
    if (match.start < lastEnd) continue;
    accepted.push(match);
    lastEnd = match.end;
  }
  return accepted;
}
