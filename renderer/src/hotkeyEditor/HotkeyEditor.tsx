// The "Shortcuts" section: the system-wide hotkey as the native side reports it, recorded from the keyboard
// or picked from the presets, and applied by test_hotkey then set_hotkey, one pair at a time.
import { AlertCircle, Check, Keyboard, Loader2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import type { DesktopBridge } from "../desktop/bridgeTypes";
import { getDesktopBridge } from "../desktop/bridgeAccess";
import { useI18n } from "../i18n/i18n";
import { SettingsSection } from "../shared/SettingsSection";
import {
  afterPress,
  asHotkeyConfig,
  combinationOnRelease,
  DEFAULT_HOTKEY_DISPLAY,
  detectPlatform,
  EMPTY_PENDING,
  type HotkeyConfig,
  isSystemKey,
  keyCapLabel,
  type PendingCombination,
  pendingText,
  presetsFor,
  sameHotkey,
} from "./hotkeys";

type Status = "idle" | "testing" | "success" | "error";

// The platform test is made once.
const PLATFORM = detectPlatform(typeof navigator === "undefined" ? "" : navigator.platform);
const PRESETS = presetsFor(PLATFORM);

const errorText = (error: unknown) =>
  typeof error === "string" ? error : error instanceof Error ? error.message : String(error);

/** The hotkey the native side holds now; null when it cannot say. */
async function registeredHotkey(bridge: DesktopBridge | undefined): Promise<HotkeyConfig | null> {
  if (!bridge?.getHotkey) return null;
  try {
    return asHotkeyConfig(await bridge.getHotkey());
  } catch {
    return null;
  }
}

export function HotkeyEditor() {
  const { t } = useI18n();
  const [current, setCurrent] = useState<HotkeyConfig>(DEFAULT_HOTKEY_DISPLAY[PLATFORM]);
  const [capturing, setCapturing] = useState(false);
  const [pending, setPending] = useState<PendingCombination>(EMPTY_PENDING);
  const [status, setStatus] = useState<Status>("idle");
  const [message, setMessage] = useState("");
  // Exactly one test/set pair at a time: while one is in flight, releases and presets are ignored.
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const pendingRef = useRef<PendingCombination>(EMPTY_PENDING);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    void registeredHotkey(getDesktopBridge()).then((answer) => {
      if (answer && mounted.current) setCurrent(answer);
    });
    return () => {
      mounted.current = false;
    };
  }, []);

  /** test_hotkey, then set_hotkey when the test passed; returns the outcome's status and message. */
  const apply = useCallback(async (config: HotkeyConfig, texts: { ok: string; taken: string }): Promise<void> => {
    busyRef.current = true;
    setBusy(true);
    setStatus("testing");
    const bridge = getDesktopBridge();
    let outcome: { status: Status; message: string };
    try {
      const free = bridge?.testHotkey ? await bridge.testHotkey(config) : false;
      if (free === true) {
        try {
          if (bridge?.setHotkey) await bridge.setHotkey(config);
          if (mounted.current) setCurrent(config);
          outcome = { status: "success", message: texts.ok };
        } catch (error) {
          // The native side may have kept the old hotkey, or taken the new one without saving it: show
          // what it holds now, not what was asked for.
          const held = await registeredHotkey(bridge);
          if (held && mounted.current) setCurrent(held);
          outcome = { status: "error", message: errorText(error) };
        }
      } else {
        outcome = { status: "error", message: texts.taken };
      }
    } catch (error) {
      outcome = { status: "error", message: errorText(error) };
    }
    busyRef.current = false;
    if (!mounted.current) return;
    setBusy(false);
    setStatus(outcome.status);
    setMessage(outcome.message);
    setCapturing(false);
    pendingRef.current = EMPTY_PENDING;
    setPending(EMPTY_PENDING);
  }, []);

  useEffect(() => {
    if (!capturing) return;
    // The system key is tracked by its own presses: WebKitGTK reports Super without setting metaKey.
    const systemDown = new Set<string>();
    const systemHeld = (event: KeyboardEvent) =>
      systemDown.size > 0 || ["Meta", "OS", "Super", "Hyper"].some((name) => event.getModifierState(name));
    const swallow = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      event.stopImmediatePropagation();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      swallow(event);
      if (isSystemKey(event.key)) systemDown.add(event.code || event.key);
      if (busyRef.current) return;
      const next = afterPress(pendingRef.current, event, systemHeld(event), PLATFORM);
      pendingRef.current = next;
      setPending(next);
    };
    const onKeyUp = (event: KeyboardEvent) => {
      swallow(event);
      if (isSystemKey(event.key)) systemDown.delete(event.code || event.key);
      if (busyRef.current) return;
      const config = combinationOnRelease(pendingRef.current, event.key);
      if (config) void apply(config, { ok: t("settings.hotkey_available"), taken: t("settings.hotkey_unavailable") });
    };
    const onBlur = () => systemDown.clear();
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("keyup", onKeyUp, true);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("keyup", onKeyUp, true);
      window.removeEventListener("blur", onBlur);
    };
  }, [capturing, apply, t]);

  const startCapture = () => {
    pendingRef.current = EMPTY_PENDING;
    setPending(EMPTY_PENDING);
    setStatus("idle");
    setCapturing(true);
  };
  const cancelCapture = () => {
    setCapturing(false);
    pendingRef.current = EMPTY_PENDING;
    setPending(EMPTY_PENDING);
  };

  return (
    <SettingsSection icon={Keyboard} title={t("settings.shortcuts")} testId="hotkey-editor">
      <div className="flex flex-wrap items-center justify-between gap-4">
        <div className="min-w-0">
          <p className="text-sm font-medium text-slate-900 dark:text-slate-100">{t("settings.global_toggle")}</p>
          <p className="mt-0.5 text-xs text-slate-500 dark:text-slate-400">{t("settings.global_toggle_desc")}</p>
        </div>
        {capturing ? (
          <div className="flex items-center gap-2">
            <span
              data-testid="hotkey-pending"
              className="min-w-32 animate-pulse rounded-lg border-2 border-dashed border-[#2563EB] bg-blue-50 px-3 py-1.5 text-center font-mono text-sm text-[#2563EB] dark:bg-blue-950/40"
            >
              {pendingText(pending, PLATFORM)}
            </span>
            <button
              type="button"
              disabled={busy}
              onClick={cancelCapture}
              className="rounded-lg px-3 py-1.5 text-sm text-slate-600 hover:bg-slate-100 disabled:opacity-50 dark:text-slate-300 dark:hover:bg-slate-800"
            >
              {t("cancel")}
            </button>
          </div>
        ) : (
          <div className="flex items-center gap-3">
            <span data-testid="hotkey-current" className="flex items-center gap-1">
              {current.modifiers.map((name, index) => (
                <span key={`${index}-${name}`} className="flex items-center gap-1">
                  <KeyCap text={keyCapLabel(name, PLATFORM)} />
                  <span className="text-xs text-slate-400">+</span>
                </span>
              ))}
              <KeyCap text={current.key} />
            </span>
            <button
              type="button"
              disabled={busy}
              onClick={startCapture}
              className="rounded-lg bg-slate-100 px-3 py-1.5 text-sm font-medium text-slate-700 hover:bg-slate-200 disabled:cursor-not-allowed disabled:opacity-50 dark:bg-slate-800 dark:text-slate-200 dark:hover:bg-slate-700"
            >
              {t("settings.change")}
            </button>
          </div>
        )}
      </div>
      {capturing && <p className="-mt-2 text-xs text-slate-500 dark:text-slate-400">{t("settings.hotkey_capture_hint")}</p>}
      {!capturing && status !== "idle" && <StatusLine status={status} message={message} testingText={t("settings.testing")} />}
      <div className="flex flex-col gap-2">
        <p className="text-xs font-medium text-slate-500 dark:text-slate-400">{t("settings.quick_presets")}</p>
        <div className="grid grid-cols-2 gap-2 sm:grid-cols-4">
          {PRESETS.map((preset) => {
            const active = sameHotkey(current, preset.config);
            return (
              <button
                key={preset.label}
                type="button"
                aria-pressed={active}
                disabled={capturing || busy}
                onClick={() => void apply(preset.config, { ok: t("settings.hotkey_set"), taken: t("settings.hotkey_in_use") })}
                className={`rounded-lg border px-3 py-2 font-mono text-xs transition-colors disabled:cursor-not-allowed disabled:opacity-50 ${
                  active
                    ? "border-[#2563EB] bg-blue-50 text-[#2563EB] dark:bg-blue-950/40"
                    : "border-slate-200 text-slate-700 hover:border-slate-300 hover:bg-slate-50 dark:border-slate-700 dark:text-slate-300 dark:hover:bg-slate-800"
                }`}
              >
                {preset.label}
              </button>
            );
          })}
        </div>
      </div>
    </SettingsSection>
  );
}

function KeyCap({ text }: { text: string }) {
  return (
    <kbd className="inline-flex h-7 min-w-7 items-center justify-center rounded-md border border-slate-300 bg-slate-50 px-2 font-mono text-xs font-semibold text-slate-700 shadow-[0_1px_0_rgba(0,0,0,0.1)] dark:border-slate-600 dark:bg-slate-800 dark:text-slate-200">
      {text}
    </kbd>
  );
}

function StatusLine({ status, message, testingText }: { status: Status; message: string; testingText: string }) {
  if (status === "testing") {
    return (
      <p role="status" data-testid="hotkey-status" className="flex items-center gap-2 text-sm text-blue-600 dark:text-blue-400">
        <Loader2 aria-hidden="true" size={16} className="animate-spin" />
        {testingText}
      </p>
    );
  }
  const success = status === "success";
  const Icon = success ? Check : AlertCircle;
  return (
    <p
      role="status"
      data-testid="hotkey-status"
      className={`flex items-center gap-2 text-sm ${success ? "text-green-600 dark:text-green-400" : "text-red-600 dark:text-red-400"}`}
    >
      <Icon aria-hidden="true" size={16} />
      {message}
    </p>
  );
}
