// The "Shortcuts" section: the system-wide hotkey as the native side reports it, recorded from the keyboard
// or picked from the presets, and applied by test_hotkey then set_hotkey, one pair at a time. Inside the
// shell the keyboard is taken natively while a combination is recorded.
import { isInShell } from "@shell/core";
import { captureKeyboard, type KeyboardCapture } from "@shell/plugins/global-shortcut";
import { AlertCircle, Check, Keyboard, Loader2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import type { DesktopBridge, HotkeyConfig } from "../desktop/bridgeTypes";
import { getDesktopBridge } from "../desktop/bridgeAccess";
import { type PlaceholderValues, type Translate, useI18n } from "../i18n/i18n";
import { SettingsSection } from "../shared/SettingsSection";
import { holdTyping } from "../shared/typingHold";
import {
  afterPress,
  asHotkeyConfig,
  captureRole,
  combinationOnRelease,
  DEFAULT_HOTKEY_DISPLAY,
  detectPlatform,
  EMPTY_PENDING,
  isSystemKey,
  keyCapLabel,
  keyLabel,
  type PendingCombination,
  pendingText,
  presetsFor,
  refusedKey,
  sameHotkey,
} from "./hotkeys";

type Status = "idle" | "testing" | "success" | "error";

/** The status line's text: an interface text, rendered in the language of the moment, or the native side's own. */
type StatusMessage = { key: string; values?: PlaceholderValues } | { text: string };

// The platform test is made once.
const PLATFORM = detectPlatform(typeof navigator === "undefined" ? "" : navigator.platform);
const PRESETS = presetsFor(PLATFORM);

const errorText = (error: unknown) =>
  typeof error === "string" ? error : error instanceof Error ? error.message : String(error);

/** A refusal of either command: the page's own text for a key the native side cannot take, else the text as it came. */
function refusalMessage(error: unknown): StatusMessage {
  const text = errorText(error);
  const key = refusedKey(text);
  return key === null ? { text } : { key: "settings.hotkey_unsupported_key", values: { key: keyLabel(key) } };
}

const messageText = (message: StatusMessage, t: Translate) => ("key" in message ? t(message.key, message.values) : message.text);

/** The hotkey the native side holds now; null when none is registered, undefined when it cannot say. */
async function registeredHotkey(bridge: DesktopBridge | undefined): Promise<HotkeyConfig | null | undefined> {
  if (!bridge?.getHotkey) return undefined;
  try {
    const answer = await bridge.getHotkey();
    return answer === null ? null : (asHotkeyConfig(answer) ?? undefined);
  } catch {
    return undefined;
  }
}

/**
 * Inside the shell, the keyboard for the capture's time. `taken`: false when the shell could not give it,
 * or gave the capture without the keyboard (another program holds it).
 */
async function takeKeyboard(onEnded: () => void): Promise<{ capture: KeyboardCapture | null; taken: boolean }> {
  try {
    const capture = await captureKeyboard(onEnded);
    return { capture, taken: capture.grabbed };
  } catch (error) {
    console.warn("[Hotkey] The keyboard could not be taken for the recording:", error);
    return { capture: null, taken: false };
  }
}

export function HotkeyEditor() {
  const { t } = useI18n();
  // null: no hotkey of this program is registered.
  const [current, setCurrent] = useState<HotkeyConfig | null>(DEFAULT_HOTKEY_DISPLAY[PLATFORM]);
  const [capturing, setCapturing] = useState(false);
  const [pending, setPending] = useState<PendingCombination>(EMPTY_PENDING);
  const [status, setStatus] = useState<Status>("idle");
  const [message, setMessage] = useState<StatusMessage>({ text: "" });
  // The recording runs without the keyboard: combinations other programs hold never reach it.
  const [withoutKeyboard, setWithoutKeyboard] = useState(false);
  // Exactly one test/set pair at a time: while one is in flight, releases and presets are ignored.
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const pendingRef = useRef<PendingCombination>(EMPTY_PENDING);
  const mounted = useRef(true);
  const changeButton = useRef<HTMLButtonElement>(null);
  // Set when the keyboard left the recording (Escape, Cancel): the focus goes back to "Change".
  const refocusChange = useRef(false);

  useEffect(() => {
    mounted.current = true;
    void registeredHotkey(getDesktopBridge()).then((answer) => {
      if (answer !== undefined && mounted.current) setCurrent(answer);
    });
    return () => {
      mounted.current = false;
    };
  }, []);

  const endCapture = useCallback(() => {
    setCapturing(false);
    pendingRef.current = EMPTY_PENDING;
    setPending(EMPTY_PENDING);
  }, []);

  /** test_hotkey, then set_hotkey when the test passed; shows the outcome with the texts (keys) given. */
  const apply = useCallback(
    async (config: HotkeyConfig, texts: { ok: string; taken: string }): Promise<void> => {
      busyRef.current = true;
      setBusy(true);
      setStatus("testing");
      const bridge = getDesktopBridge();
      let outcome: { status: Status; message: StatusMessage };
      try {
        const free = bridge?.testHotkey ? await bridge.testHotkey(config) : false;
        if (free === true) {
          try {
            if (bridge?.setHotkey) await bridge.setHotkey(config);
            if (mounted.current) setCurrent(config);
            outcome = { status: "success", message: { key: texts.ok } };
          } catch (error) {
            // The native side may have kept the old hotkey, taken the new one without saving it, or be left
            // with none: show what it holds now, not what was asked for.
            const held = await registeredHotkey(bridge);
            if (held !== undefined && mounted.current) setCurrent(held);
            outcome = { status: "error", message: refusalMessage(error) };
          }
        } else {
          outcome = { status: "error", message: { key: texts.taken } };
        }
      } catch (error) {
        outcome = { status: "error", message: refusalMessage(error) };
      }
      busyRef.current = false;
      if (!mounted.current) return;
      setBusy(false);
      setStatus(outcome.status);
      setMessage(outcome.message);
      endCapture();
    },
    [endCapture],
  );

  useEffect(() => {
    if (!capturing) return;
    // No text is typed while recording (it would arrive as Control+V), from before the keyboard is asked for
    // until the recording has let it go.
    const releaseTyping = holdTyping();
    // Inside the shell, keys count only once the shell has answered: it answers after any text insertion
    // under way has finished, so the keys of that insertion are never taken for the user's.
    const inShell = isInShell();
    let armed = !inShell;
    // The system key is tracked by its own presses: WebKitGTK reports Super without setting metaKey.
    const systemDown = new Set<string>();
    const systemHeld = (event: KeyboardEvent) =>
      systemDown.size > 0 || ["Meta", "OS", "Super", "Hyper"].some((name) => event.getModifierState(name));
    const keepFromPage = (event: KeyboardEvent) => {
      event.stopPropagation();
      event.stopImmediatePropagation();
    };
    const swallow = (event: KeyboardEvent) => {
      event.preventDefault();
      keepFromPage(event);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      const role = captureRole(event.key);
      if (role === "leave") {
        // Not recorded: the focus moves on as usual, out of the recording.
        keepFromPage(event);
        if (!busyRef.current) endCapture();
        return;
      }
      swallow(event);
      if (isSystemKey(event.key)) systemDown.add(event.code || event.key);
      if (busyRef.current) return;
      if (role === "end") {
        refocusChange.current = true;
        endCapture();
        return;
      }
      if (!armed) return;
      const next = afterPress(pendingRef.current, event, systemHeld(event), PLATFORM);
      pendingRef.current = next;
      setPending(next);
    };
    const onKeyUp = (event: KeyboardEvent) => {
      if (captureRole(event.key) === "leave") return keepFromPage(event);
      swallow(event);
      if (isSystemKey(event.key)) systemDown.delete(event.code || event.key);
      if (busyRef.current || !armed || captureRole(event.key) !== "record") return;
      const config = combinationOnRelease(pendingRef.current, event.key);
      if (config) void apply(config, { ok: "settings.hotkey_available", taken: "settings.hotkey_unavailable" });
    };
    const onBlur = () => systemDown.clear();
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("keyup", onKeyUp, true);
    window.addEventListener("blur", onBlur);
    // The shell lets the keyboard go by itself when the window loses the focus or after its time limit: the
    // recording ends with it, unless a test is already under way.
    let ended = false;
    const keyboard = inShell
      ? takeKeyboard(() => {
          if (!busyRef.current) endCapture();
        }).then((outcome) => {
          if (!ended) {
            armed = true;
            if (!outcome.taken && mounted.current) setWithoutKeyboard(true);
          }
          return outcome.capture;
        })
      : Promise.resolve(null);
    return () => {
      ended = true;
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("keyup", onKeyUp, true);
      window.removeEventListener("blur", onBlur);
      setWithoutKeyboard(false);
      // Typing resumes once the keyboard is let go, not before.
      void keyboard
        .then((capture) => capture?.release())
        .catch(() => {})
        .finally(releaseTyping);
    };
  }, [capturing, apply, endCapture]);

  useEffect(() => {
    if (capturing || !refocusChange.current) return;
    refocusChange.current = false;
    changeButton.current?.focus();
  }, [capturing]);

  const startCapture = () => {
    pendingRef.current = EMPTY_PENDING;
    setPending(EMPTY_PENDING);
    setStatus("idle");
    setCapturing(true);
  };
  const cancelCapture = () => {
    refocusChange.current = true;
    endCapture();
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
              className="min-w-32 animate-pulse rounded-lg border-2 border-dashed border-[#2563EB] bg-blue-50 px-3 py-1.5 text-center font-mono text-sm text-[#2563EB] dark:border-blue-400 dark:bg-blue-500/20 dark:text-blue-100"
            >
              {pendingText(pending, PLATFORM)}
            </span>
            <button
              type="button"
              // Where the keyboard is while recording: Tab goes on from here, Escape comes back to "Change".
              autoFocus
              disabled={busy}
              onClick={cancelCapture}
              className="rounded-lg px-3 py-1.5 text-sm text-slate-600 hover:bg-slate-100 disabled:opacity-50 dark:text-slate-300 dark:hover:bg-slate-800"
            >
              {t("cancel")}
            </button>
          </div>
        ) : (
          <div className="flex items-center gap-3">
            {current === null ? (
              <span data-testid="hotkey-current" className="text-sm text-slate-500 italic dark:text-slate-400">
                {t("settings.hotkey_none")}
              </span>
            ) : (
              <span data-testid="hotkey-current" className="flex items-center gap-1">
                {current.modifiers.map((name, index) => (
                  <span key={`${index}-${name}`} className="flex items-center gap-1">
                    <KeyCap text={keyCapLabel(name, PLATFORM)} />
                    <span className="text-xs text-slate-400">+</span>
                  </span>
                ))}
                <KeyCap text={keyLabel(current.key)} />
              </span>
            )}
            <button
              ref={changeButton}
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
      {capturing && withoutKeyboard && (
        <p role="status" data-testid="hotkey-without-keyboard" className="-mt-2 text-xs text-amber-700 dark:text-amber-300">
          {t("settings.hotkey_capture_no_grab")}
        </p>
      )}
      {!capturing && status !== "idle" && (
        <StatusLine status={status} message={messageText(message, t)} testingText={t("settings.testing")} />
      )}
      <div className="flex flex-col gap-2">
        <p className="text-xs font-medium text-slate-500 dark:text-slate-400">{t("settings.quick_presets")}</p>
        <div className="grid grid-cols-2 gap-2 sm:grid-cols-4">
          {PRESETS.map((preset) => {
            const active = current !== null && sameHotkey(current, preset.config);
            return (
              <button
                key={preset.label}
                type="button"
                aria-pressed={active}
                disabled={capturing || busy}
                onClick={() => void apply(preset.config, { ok: "settings.hotkey_set", taken: "settings.hotkey_in_use" })}
                className={`rounded-lg border px-3 py-2 font-mono text-xs transition-colors disabled:cursor-not-allowed disabled:opacity-50 ${
                  active
                    ? "border-[#2563EB] bg-blue-50 text-[#2563EB] dark:border-blue-400 dark:bg-blue-500/20 dark:text-blue-100"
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
