// Speech playback of a text through the backend's speech synthesis. One audio plays per view; the decoded
// audio is kept for the page's life, shared by every view, so a second play of the same text costs no request.
import { decodeBase64 } from "@shell/plugins/http";
import { useCallback, useEffect, useRef, useState } from "react";
import * as v from "valibot";
import { apiFetch, getApiBaseUrl, getStoredToken } from "../backend/apiClient";
import { readAnswer, readJson, refusalOf } from "../backend/answers";
import { RequestFailure } from "../backend/requestFailure";
import { useLatest } from "../shared/useLatest";

/** "<language>::<text>" to a playable object URL of the WAV bytes. */
export const ttsAudioCache = new Map<string, string>();

export function speechCacheKey(text: string, language: string): string {
  return `${language}::${text}`;
}

// Starting a new player means building and prerolling its media pipeline, which takes tens of milliseconds
// before any sound; a player that has already loaded its speech starts at once. The players of the most
// recently played speeches are kept loaded, one per speech; a play takes it (so two views never share one)
// and gives it back when it ends or is stopped.
const PREPARED_PLAYER_LIMIT = 8;
const preparedPlayers = new Map<string, HTMLAudioElement>();

function keepPrepared(key: string, audio: HTMLAudioElement): void {
  if (preparedPlayers.has(key)) return;
  audio.onended = null;
  audio.onerror = null;
  preparedPlayers.set(key, audio);
  for (const [oldKey, old] of preparedPlayers) {
    if (preparedPlayers.size <= PREPARED_PLAYER_LIMIT) break;
    preparedPlayers.delete(oldKey);
    // Frees its pipeline; the speech itself stays cached.
    old.removeAttribute?.("src");
    old.load?.();
  }
}

function prepare(key: string, url: string): void {
  const audio = new Audio(url);
  audio.preload = "auto";
  keepPrepared(key, audio);
}

/** A player of the cached speech: the loaded one when no other play holds it, else a new one. */
function takePlayer(key: string, url: string): HTMLAudioElement {
  const prepared = preparedPlayers.get(key);
  if (prepared) {
    preparedPlayers.delete(key);
    return prepared;
  }
  return new Audio(url);
}

/** Fetches that have not answered yet, by cache key: a second play of the same text waits for the first. */
const pendingSpeech = new Map<string, Promise<string>>();

/** The cached resource of a text, fetched and decoded on first use. Fails with the text to log. */
export function loadSpeech(text: string, language: string): Promise<string> {
  const key = speechCacheKey(text, language);
  const cached = ttsAudioCache.get(key);
  if (cached) return Promise.resolve(cached);
  let pending = pendingSpeech.get(key);
  if (!pending) {
    pending = fetchSpeech(text, language, key).finally(() => pendingSpeech.delete(key));
    pendingSpeech.set(key, pending);
  }
  return pending;
}

const speechAnswer = v.object({ audioContent: v.pipe(v.string(), v.minLength(1)) });

/**
 * Fails with a `RequestFailure`: no stored token, the refusal of a failed answer, an answer without its
 * audio (or audio that is not base64), or the transport's failure.
 */
async function fetchSpeech(text: string, language: string, key: string): Promise<string> {
  const token = getStoredToken();
  if (!token) throw new RequestFailure("signed_out", "Not authenticated");
  const response = await apiFetch(`${getApiBaseUrl()}/api/tts`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
    body: JSON.stringify({ text, language }),
  });
  if (!response.ok) throw await refusalOf(response);
  const { audioContent } = readAnswer(speechAnswer, await readJson(response), "speech");
  let bytes: Uint8Array;
  try {
    bytes = decodeBase64(audioContent);
  } catch {
    throw new RequestFailure("unreadable", "The speech answer's audio is not base64");
  }
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: "audio/wav" }));
  ttsAudioCache.set(key, url);
  prepare(key, url);
  return url;
}

export interface TextToSpeech {
  /** Plays the text in the language; id names the button that asked, and the same id again stops it. */
  play: (text: string, language: string, id: string) => Promise<void>;
  stop: () => void;
  isPlaying: boolean;
  playingId: string | null;
}

export interface SpeechOptions {
  /** Told of a play that failed (the request, or the audio itself); the failure is logged in any case. */
  onFailure?: (error: unknown) => void;
}

export function useTextToSpeech({ onFailure }: SpeechOptions = {}): TextToSpeech {
  const [isPlaying, setIsPlaying] = useState(false);
  const [playingId, setPlayingId] = useState<string | null>(null);
  const audioRef = useRef<{ audio: HTMLAudioElement; key: string } | null>(null);
  const playingIdRef = useRef<string | null>(null);
  // Every play and every stop takes a new number; a fetch that finishes under an older number is cached only.
  const generationRef = useRef(0);
  const onFailureRef = useLatest(onFailure);

  // Lets the current audio go: kept for a replay from its start when `keep`, paused first when `pause`; nothing
  // is marked playing afterwards.
  const letGo = useCallback(({ keep, pause }: { keep: boolean; pause: boolean }) => {
    const current = audioRef.current;
    if (current) {
      if (pause) current.audio.pause();
      if (keep) {
        current.audio.currentTime = 0;
        keepPrepared(current.key, current.audio);
      }
    }
    audioRef.current = null;
    playingIdRef.current = null;
    setIsPlaying(false);
    setPlayingId(null);
  }, []);

  const settle = useCallback(
    (generation: number, ended: boolean) => {
      if (generation !== generationRef.current) return;
      letGo({ keep: ended, pause: false });
    },
    [letGo],
  );

  const stop = useCallback(() => {
    generationRef.current += 1;
    letGo({ keep: true, pause: true });
  }, [letGo]);

  const play = useCallback(
    async (text: string, language: string, id: string) => {
      if (playingIdRef.current !== null && playingIdRef.current === id) {
        stop();
        return;
      }
      // Nothing to say: no request, nothing plays.
      if (text.trim() === "") return;
      stop();
      const generation = generationRef.current;
      playingIdRef.current = id;
      setIsPlaying(true);
      setPlayingId(id);
      let audio: HTMLAudioElement | null = null;
      try {
        const url = await loadSpeech(text, language);
        // Overtaken by a stop or another play while the speech was fetched: it stays cached, unplayed.
        if (generation !== generationRef.current) return;
        const key = speechCacheKey(text, language);
        audio = takePlayer(key, url);
        audioRef.current = { audio, key };
        audio.onended = () => settle(generation, true);
        audio.onerror = () => {
          if (generation === generationRef.current) onFailureRef.current?.(new Error("The speech could not be played"));
          settle(generation, false);
        };
        await audio.play();
      } catch (error) {
        // A start that a stop interrupted did not fail: it was ended on purpose.
        if (audio !== null && generation !== generationRef.current) return;
        console.error("[TTS] Playback error:", error);
        if (generation === generationRef.current) onFailureRef.current?.(error);
        settle(generation, false);
      }
    },
    [onFailureRef, settle, stop],
  );

  // A view that goes away takes its speech with it.
  useEffect(() => () => stop(), [stop]);

  return { play, stop, isPlaying, playingId };
}
