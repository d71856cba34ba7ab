// The pieces of the live-transcription path that do not need the view: the socket's address, the routing of
// audio frames while the server has not yet accepted the token, the server's messages, and the loudness
// figures drawn from the analyser.
import type { DictationMode, UserSettings } from "../preferences/settingsSync";

/** Frames held back before auth_ok: about 30.7 s of audio; older ones give way. */
export const MAX_PENDING_FRAMES = 120;
export const STOP_MESSAGE_DELAY_MS = 500;
export const GRAPH_CLOSE_DELAY_MS = 300;
export const SAMPLE_RATE = 16_000;
export const WORKLET_URL = "./workers/pcm-processor.js";
export const WORKLET_NAME = "pcm-processor";
export const BAND_COUNT = 14;

export interface StreamingFlags {
  autoReformulate: boolean;
  writingTone: string;
  writingFormat: string;
  dictationMode: boolean;
}

/**
 * ws: or wss: after the base URL's scheme; host, port and any path prefix stay as they are. The target
 * language goes only in translation view mode, the tone and format only with automatic reformulation.
 */
export function buildSocketUrl(
  baseUrl: string,
  settings: Pick<UserSettings, "sourceLang" | "targetLang">,
  viewMode: DictationMode,
  flags: StreamingFlags,
): string {
  const scheme = baseUrl.startsWith("https") ? "wss:" : "ws:";
  const rest = baseUrl.replace(/^https?:\/\//, "");
  const query = new URLSearchParams();
  query.append("source_lang", settings.sourceLang);
  if (viewMode === "translation") query.append("target_lang", settings.targetLang);
  if (flags.autoReformulate) {
    query.append("auto_reformulate", "true");
    query.append("tone", flags.writingTone);
    query.append("format", flags.writingFormat);
  }
  if (flags.dictationMode) query.append("dictation_mode", "true");
  return `${scheme}//${rest}/ws/transcribe?${query.toString()}`;
}

export interface FrameSink {
  readonly readyState: number;
  send(frame: ArrayBuffer): void;
}

const CONNECTING = 0;
const OPEN = 1;

/**
 * One frame from the worklet: straight out on an accepted open socket, held back while the socket connects
 * or waits for auth_ok (the oldest dropped beyond the cap), dropped with no socket or a closing one.
 */
export function routeFrame(socket: FrameSink | null, authenticated: boolean, pending: ArrayBuffer[], frame: ArrayBuffer): void {
  if (!socket) return;
  if (socket.readyState === OPEN && authenticated) {
    socket.send(frame);
    return;
  }
  if (socket.readyState !== OPEN && socket.readyState !== CONNECTING) return;
  pending.push(frame);
  while (pending.length > MAX_PENDING_FRAMES) pending.shift();
}

export type ServerMessage = { type: string; [field: string]: unknown };

/** A server text message as an object with a text "type", or null for anything else (binary, not JSON). */
export function parseServerMessage(data: unknown): ServerMessage | null {
  if (typeof data !== "string") return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(data);
  } catch {
    return null;
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return null;
  const message = parsed as Record<string, unknown>;
  return typeof message.type === "string" ? (message as ServerMessage) : null;
}

/** Dictionary key of the status line for a status message; null for a status the view does not show. */
export function statusKey(status: unknown): "recorder.reformulating" | "recorder.translating" | null {
  if (status === "reformulating") return "recorder.reformulating";
  if (status === "translating") return "recorder.translating";
  return null;
}

/** The ring's loudness: the mean of all frequency bins, unrounded. */
export function levelOf(bins: ArrayLike<number>): number {
  if (bins.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < bins.length; i++) sum += bins[i];
  return sum / bins.length;
}

/**
 * The pill's 14 bands: band j is the mean of bins 1 + 3j to 3 + 3j (about 62 Hz to 2.6 kHz at 16 kHz with
 * 128 bins), where the energy of speech lies. Bin 0 (the constant part) and the bins above are left out.
 */
export function levelBands(bins: ArrayLike<number>): number[] {
  const bands: number[] = [];
  for (let j = 0; j < BAND_COUNT; j++) {
    const first = 1 + 3 * j;
    bands.push(((bins[first] ?? 0) + (bins[first + 1] ?? 0) + (bins[first + 2] ?? 0)) / 3);
  }
  return bands;
}

/** The client's messages, keys in protocol order. */
export const authMessage = (token: string) => JSON.stringify({ type: "auth", token });
export const STOP_MESSAGE = JSON.stringify({ type: "stop" });
