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

/** Fire and forget: a failure is ignored, the next change sends the settings again. */
export function syncUserSettings(apiUrl: string, token: string, settings: UserSettings): void {
  apiFetch(`${apiUrl}/api/user/settings`, {
    method: "PUT",
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
    body: JSON.stringify({ source_lang: settings.sourceLang, target_lang: settings.targetLang, mode: settings.mode }),
  }).catch(() => {});
}
