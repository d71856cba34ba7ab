// The allowance as the usage card shows it: durations and the bar. Both take whatever numbers the backend
// sends (fractions, negatives, a zero allowance) without showing NaN or a bar wider than its track.

/** Whole seconds, never negative; anything that is not a finite number counts as 0. */
function wholeSeconds(seconds: number): number {
  return Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
}

/** "1h 5m", "1m 0s", "59s". */
export function formatDuration(seconds: number): string {
  const s = wholeSeconds(seconds);
  if (s >= 3600) return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
  if (s >= 60) return `${Math.floor(s / 60)}m ${s % 60}s`;
  return `${s}s`;
}

export type BarColour = "red" | "amber" | "green";

/**
 * The bar's width in per cent (0 to 100) and its colour. An allowance of 0 (or less) has nothing left to
 * use: a full red bar.
 */
export function usageBar(usedSeconds: number, limitSeconds: number): { widthPercent: number; colour: BarColour } {
  const used = Number.isFinite(usedSeconds) ? Math.max(0, usedSeconds) : 0;
  const ratio = Number.isFinite(limitSeconds) && limitSeconds > 0 ? used / limitSeconds : 1;
  const colour: BarColour = ratio >= 0.9 ? "red" : ratio >= 0.7 ? "amber" : "green";
  return { widthPercent: Math.min(100, ratio * 100), colour };
}

export interface UsageInfo {
  used_seconds: number;
  limit_seconds: number;
  remaining_seconds: number;
  /** "daily", anything else reads as a monthly window. */
  window: string;
  /** The plan's name, or null when the backend sent none. */
  tier: string | null;
  first_month: boolean;
}

/** The dictionary key of "{window}" in "Remaining this {window}": a day only for a daily allowance. */
export function windowKey(window: unknown): "settings.usage_day" | "settings.usage_month" {
  return window === "daily" ? "settings.usage_day" : "settings.usage_month";
}

export function showsWelcomeBonus(usage: Pick<UsageInfo, "tier" | "first_month">): boolean {
  return usage.first_month === true && usage.tier === "free";
}
