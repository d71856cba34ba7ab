/**
 * What became of a text sent to be typed into the focused application: typed; not typed (its time ran out,
 * or the insertion failed) and never typed later; or nothing to do (an empty text, no typing operation, or
 * a view that has gone).
 */
export type TypingOutcome = "typed" | "notTyped" | "none";
