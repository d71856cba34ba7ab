import { describe, expect, test } from "vitest";
import { extractQuotedFragments, findInsightMatches } from "./insightMatches";
import type { GrammarRule, VocabularyItem } from "../shared/learningInsights";

const rule = (name: string, fields: Partial<GrammarRule>): GrammarRule => ({
  name,
  category: "tense",
  marker: "",
  rule: "",
  pattern: "",
  equivalent: "",
  examples: [],
  ...fields,
});
const word = (term: string, translation: string): VocabularyItem => ({
  term,
  translation,
  definition: "",
  register: "standard",
  collocations: [],
});

/** The marks as [marked text, name of the rule or term]. */
function marks(text: string, grammar: GrammarRule[], vocabulary: VocabularyItem[] = []): [string, string][] {
  return findInsightMatches(text, { grammar, vocabulary, difficulty: "B1", topics: [] }).map((m) => [
    text.slice(m.start, m.end),
    m.type === "grammar" ? m.grammar.name : m.vocabulary.term,
  ]);
}

describe("extractQuotedFragments", () => {
  test.each([
    { text: "'a' and 'bc'", fragments: ["bc", "a"] },
    { text: "use 'had' + participle, not 'have'", fragments: ["have", "had"] },
    { text: "'one' 'two'", fragments: ["one", "two"] },
    { text: "no quotes", fragments: [] },
    { text: "''empty'' stays", fragments: ["empty"] },
    { text: "an ' unclosed", fragments: [] },
    { text: "‘typographic’ quotes", fragments: [] },
  ])("$text", ({ text, fragments }) => {
    expect(extractQuotedFragments(text)).toEqual(fragments);
  });
});

describe("findInsightMatches", () => {
  test.each([
    {
      name: "a lower-case target_highlight marks the text's own capitals",
      text: "Yesterday I Had Been waiting.",
      grammar: [rule("pluperfect", { target_highlight: " had been " })],
      marks: [["Had Been", "pluperfect"]],
    },
    {
      name: "the whole equivalent when target_highlight is absent from the text",
      text: "Il faut que tu viennes.",
      grammar: [rule("subjunctive", { target_highlight: "must come", equivalent: "faut que" })],
      marks: [["faut que", "subjunctive"]],
    },
    {
      name: "the longest quoted fragment of at least three characters that the text contains",
      text: "He has gone, it was done.",
      grammar: [rule("perfect", { equivalent: "'est' or 'has gone' or 'it'" })],
      marks: [["has gone", "perfect"]],
    },
    {
      name: "a quoted fragment shorter than three characters is not tried",
      text: "it is",
      grammar: [rule("short", { equivalent: "'it' 'is'" })],
      marks: [],
    },
    {
      name: "four-word equivalent with '+ [X]': the two-word window of the long words before each single word",
      text: "Je suis en train faire, train ou faire.",
      grammar: [rule("progressive", { target_highlight: "be doing", equivalent: "en train de faire + [X]" })],
      marks: [["train faire", "progressive"]],
    },
    {
      name: "the same rule falls back to the first single word the text contains",
      text: "Il va faire beau.",
      grammar: [rule("progressive", { target_highlight: "be doing", equivalent: "en train de faire + [X]" })],
      marks: [["faire", "progressive"]],
    },
    {
      name: "word-class words, slashes and parentheses are not searched",
      text: "the subject and the verb, then être.",
      grammar: [rule("aux", { equivalent: "subject + Verb/être (participle)" })],
      marks: [["être", "aux"]],
    },
    {
      name: "a rule without target_highlight and equivalent has no mark",
      text: "anything at all",
      grammar: [rule("empty", {})],
      marks: [],
    },
    {
      name: "a vocabulary translation that occurs twice is marked twice",
      text: "The house, the House.",
      vocabulary: [word("maison", "house")],
      marks: [
        ["house", "maison"],
        ["House", "maison"],
      ],
    },
    {
      name: "same start: the longer match wins; a match starting inside an accepted one is dropped",
      text: "I have been there.",
      grammar: [rule("perfect", { target_highlight: "have been" })],
      vocabulary: [word("avoir", "have"), word("été", "been there")],
      marks: [["have been", "perfect"]],
    },
    {
      name: "equal lengths keep grammar before vocabulary",
      text: "go now",
      grammar: [rule("imperative", { target_highlight: "go now" })],
      vocabulary: [word("vas-y", "go now")],
      marks: [["go now", "imperative"]],
    },
    {
      name: "occurrences of one candidate do not overlap",
      text: "aaaa",
      vocabulary: [word("x", "aa")],
      marks: [
        ["aa", "x"],
        ["aa", "x"],
      ],
    },
    {
      name: "positions stay right after a character whose lower case is longer",
      text: "İstanbul is big",
      vocabulary: [word("grand", "big")],
      marks: [["big", "grand"]],
    },
  ])("$name", ({ text, grammar = [], vocabulary = [], marks: expected }) => {
    expect(marks(text, grammar, vocabulary)).toEqual(expected);
  });

  test("missing lists read as empty; no insights give no marks", () => {
    expect(findInsightMatches("text", { difficulty: "B1", topics: [] })).toEqual([]);
    expect(findInsightMatches("text", null)).toEqual([]);
  });
});
