// What the native pipeline and the backend must know of the page: the pipeline's own values read once and
// mirrored, the access token, the configuration after every preference change, and the user's settings.
import { useEffect, useRef, useState } from "react";
import { type AuthSession, refreshAuthToken } from "../backend/apiClient";
import { getDesktopBridge } from "../desktop/bridgeAccess";
import { DEFAULT_PIPELINE_META } from "../preferences/preferences";
import { buildPipelineConfig, UserSettingsSaver } from "../preferences/settingsSync";
import type { PreferenceState } from "./usePreferenceState";

export function usePipelineSync(
  apiUrl: string,
  session: AuthSession | null,
  takeTokens: (token: string, refreshToken: string) => void,
  preferences: PreferenceState,
): void {
  const [pipelineMeta, setPipelineMeta] = useState(DEFAULT_PIPELINE_META);
  const [pipelineMetaLoaded, setPipelineMetaLoaded] = useState(false);
  const saver = useRef<UserSettingsSaver | null>(null);
  const token = session?.token ?? null;
  const { engine, fallbackToLegacy, transcribeTimeoutMs } = pipelineMeta;
  const { settings, dictationMode, autoReformulate, writingTone, writingFormat } = preferences;

  // The pipeline values the page does not own, read once from the native side.
  useEffect(() => {
    const bridge = getDesktopBridge();
    if (!bridge?.pipelineGetConfig) return;
    bridge.pipelineGetConfig().then(
      (config) => {
        setPipelineMeta({
          engine: config.engine,
          fallbackToLegacy: config.fallbackToLegacy,
          transcribeTimeoutMs: config.transcribeTimeoutMs,
        });
        setPipelineMetaLoaded(true);
      },
      (error: unknown) => {
        console.warn("[App] Failed to load pipeline config metadata:", error);
        setPipelineMetaLoaded(true);
      },
    );
  }, []);

  // Mirror an engine switch made on the native side; the same values change nothing, so no push follows.
  useEffect(() => {
    const bridge = getDesktopBridge();
    if (!bridge?.onPipelineState) return;
    return bridge.onPipelineState((snapshot) => {
      setPipelineMeta((meta) =>
        snapshot.engine !== meta.engine || snapshot.fallbackToLegacy !== meta.fallbackToLegacy
          ? { ...meta, engine: snapshot.engine, fallbackToLegacy: snapshot.fallbackToLegacy }
          : meta,
      );
    });
  }, []);

  // The native side holds the page's current token.
  useEffect(() => {
    const bridge = getDesktopBridge();
    if (!bridge?.pipelineSetAuth || !bridge.pipelineClearAuth) return;
    if (token)
      bridge.pipelineSetAuth(token).catch((error: unknown) => console.warn("[App] Failed to sync pipeline auth token:", error));
    else bridge.pipelineClearAuth().catch((error: unknown) => console.warn("[App] Failed to clear pipeline auth token:", error));
  }, [token]);

  // The native pipeline found no token: refresh and hand it the new one.
  useEffect(() => {
    const bridge = getDesktopBridge();
    if (!bridge?.onPipelinePermissionRequired || !bridge.pipelineSetAuth) return;
    return bridge.onPipelinePermissionRequired((request) => {
      if (request?.permission !== "auth") return;
      console.warn("[App] Pipeline requested auth — attempting token refresh");
      void refreshAuthToken().then((tokens) => {
        if (tokens) takeTokens(tokens.token, tokens.refresh_token);
      });
    });
  }, [takeTokens]);

  // Every preference change: the native pipeline (once its own values are known) and the backend.
  useEffect(() => {
    const bridge = getDesktopBridge();
    if (pipelineMetaLoaded && bridge?.pipelineSetConfig) {
      const config = buildPipelineConfig(
        apiUrl,
        settings,
        { dictationMode, autoReformulate, writingTone, writingFormat },
        { engine, fallbackToLegacy, transcribeTimeoutMs },
      );
      bridge.pipelineSetConfig(config).catch((error: unknown) => console.warn("[App] Failed to sync pipeline config:", error));
    }
    saver.current ??= new UserSettingsSaver();
    saver.current.update(session && { apiUrl, userId: session.user.id, token: session.token }, settings);
  }, [
    settings,
    session,
    dictationMode,
    autoReformulate,
    writingTone,
    writingFormat,
    pipelineMetaLoaded,
    apiUrl,
    engine,
    fallbackToLegacy,
    transcribeTimeoutMs,
  ]);
}
