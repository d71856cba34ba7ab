// The user's content-language settings and how they reach the native pipeline and the backend.
import { apiFetch } from "../backend/apiClient";
import type { PipelineConfig, PipelineEngine } from "../desktop/bridgeTypes";

export type DictationMode = "transcription" | "translation";

export interface UserSettings {
  sourceLang: string;
  targetLang: string;
  mode: DictationMode;
  [carried: string]: unknown;
}

/** The three pipeline values the page does not own; echoed back unchanged in every push. */
export interface PipelineMeta {
  engine: PipelineEngine;
  fallbackToLegacy: boolean;
  transcribeTimeoutMs: number;
}

export interface PipelineFlags {
  dictationMode: boolean;
  autoReformulate: boolean;
  writingTone: string;
  writingFormat: string;
}

/** Source and target may never be the same language: the target gives way. */
export function fixSameLanguagePair<T extends UserSettings>(settings: T): T {
  if (settings.sourceLang !== settings.targetLang) return settings;
  return { ...settings, targetLang: settings.sourceLang === "en" ? "fr" : "en" };
}

export function buildPipelineConfig(
  backendUrl: string,
  settings: UserSettings,
  flags: PipelineFlags,
  meta: PipelineMeta,
): PipelineConfig {
  // Key order is part of the contract with the native side.
  return {
    backendUrl,
    sourceLang: settings.sourceLang,
    targetLang: settings.targetLang,
    mode: settings.mode,
    dictationMode: flags.dictationMode,
    autoReformulate: flags.autoReformulate,
    writingTone: flags.writingTone,
    writingFormat: flags.writingFormat,
    engine: meta.engine,
    fallbackToLegacy: meta.fallbackToLegacy,
    transcribeTimeoutMs: meta.transcribeTimeoutMs,
  };
}

/** Whose settings a save is: the backend, the signed-in user and the token to send them with. */
export interface SettingsOwner {
  apiUrl: string;
  userId: string;
  token: string;
}

type SaveFn = (apiUrl: string, token: string, body: string) => Promise<boolean>;

/** PUT /api/user/settings with the JSON text `body`; true when the backend took it. */
async function putUserSettings(apiUrl: string, token: string, body: string): Promise<boolean> {
  try {
    const response = await apiFetch(`${apiUrl}/api/user/settings`, {
      method: "PUT",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
      body,
    });
    void response.body?.cancel().catch(() => {});
    if (!response.ok) console.warn("[App] Failed to save user settings:", response.status);
    return response.ok;
  } catch (error) {
    console.warn("[App] Failed to save user settings:", error);
    return false;
  }
}

/**
 * The user's settings on the backend. Saves go one at a time, so their answers cannot arrive out of order
 * and leave an older choice in place; a choice made while one is on its way replaces any still waiting. What
 * the backend has taken is not sent again (the page's many triggers would repeat it), and a save that
 * failed is sent again at the next call with the owner's settings.
 */
export class UserSettingsSaver {
  private owner: string | null = null;
  private target: SettingsOwner | null = null;
  /** The body the backend took last for the owner, or null. */
  private taken: string | null = null;
  /** The body the backend should end with, or null when nobody is signed in. */
  private wanted: string | null = null;
  private sending = false;

  constructor(private readonly save: SaveFn = putUserSettings) {}

  update(target: SettingsOwner | null, settings: UserSettings): void {
    if (target === null) {
      this.owner = this.target = this.taken = this.wanted = null;
      return;
    }
    const owner = JSON.stringify([target.apiUrl, target.userId]);
    if (owner !== this.owner) {
      this.owner = owner;
      this.taken = null;
    }
    this.target = target;
    this.wanted = JSON.stringify({ source_lang: settings.sourceLang, target_lang: settings.targetLang, mode: settings.mode });
    this.next();
  }

  private next(): void {
    const { target, wanted, owner } = this;
    if (this.sending || target === null || wanted === null || wanted === this.taken) return;
    this.sending = true;
    void this.save(target.apiUrl, target.token, wanted).then((taken) => {
      this.sending = false;
      // Another user signed in meanwhile, or nobody: the answer is the old owner's and says nothing now.
      if (owner !== this.owner) return this.next();
      if (taken) this.taken = wanted;
      // A failed save waits for the next call, unless a newer choice is already waiting.
      if (taken || this.wanted !== wanted) this.next();
    });
  }
}
