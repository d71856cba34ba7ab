import { act, cleanup, render, screen } from "@testing-library/react";
import { type ReactNode, useEffect, useState } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { Dictionary } from "./dictionary";
import {
  fillPlaceholders,
  I18nProvider,
  type I18nContextValue,
  INTERFACE_LANGUAGES,
  lookupIn,
  lookupText,
  type Translate,
  UI_LANG_STORAGE_KEY,
  useI18n,
} from "./i18n";

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("lookupText", () => {
  test.each([
    ["nav.recorder", "es", "Grabadora"],
    ["nav.recorder", "fr", "Enregistreur"],
    ["nav.recorder", "en", "Recorder"],
    ["nav.recorder", "de", "Recorder"],
    ["nav.recorder", "", "Recorder"],
    ["nav.recorder", "constructor", "Recorder"],
    ["nav.recorder", "__proto__", "Recorder"],
    ["lang.sv", "fr", "lang.sv"],
    ["tone.unknown_desc", "es", "tone.unknown_desc"],
    ["no.such_key", "en", "no.such_key"],
    ["constructor", "en", "constructor"],
    ["__proto__", "fr", "__proto__"],
    ["toString", "es", "toString"],
    ["", "en", ""],
  ])("%j in %j reads %j", (key, lang, expected) => {
    expect(lookupText(key, lang)).toBe(expected);
  });

  test("the guide steps come as the list of the language, English for an unknown one", () => {
    expect(lookupText("settings.guide_steps", "fr")[0]).toBe("Choisissez vos langues source et cible ci-dessus.");
    expect(lookupText("settings.guide_steps", "de")).toEqual([
      "Select your language direction above.",
      "Use the global shortcut to start recording anywhere.",
      "Speak naturally. The recording stops automatically after 5 minutes.",
      "Press the shortcut again to stop manually.",
      "The result is automatically typed into your active window.",
    ]);
  });
});

describe("lookupIn falls back from the language to English to the key", () => {
  const fixture: Dictionary = {
    "demo.full": { en: "Hello", fr: "Bonjour", es: "Hola" },
    "demo.no_french": { en: "Hello", fr: "", es: "Hola" },
    "demo.english_only_missing": { en: "", fr: "Bonjour", es: "" },
    "demo.all_empty": { en: "", fr: "", es: "" },
    "demo.list_no_french": { en: ["one", "two"], fr: [], es: ["uno", "dos"] },
    "demo.list_empty": { en: [], fr: [], es: [] },
  };

  test.each([
    ["demo.full", "fr", "Bonjour"],
    ["demo.no_french", "fr", "Hello"],
    ["demo.no_french", "es", "Hola"],
    ["demo.english_only_missing", "fr", "Bonjour"],
    ["demo.english_only_missing", "es", "demo.english_only_missing"],
    ["demo.english_only_missing", "de", "demo.english_only_missing"],
    ["demo.all_empty", "fr", "demo.all_empty"],
    ["demo.list_no_french", "fr", ["one", "two"]],
    ["demo.list_no_french", "es", ["uno", "dos"]],
    ["demo.list_empty", "fr", "demo.list_empty"],
    ["demo.missing", "fr", "demo.missing"],
  ])("%j in %j reads %j", (key, lang, expected) => {
    expect(lookupIn(fixture, key, lang)).toEqual(expected);
  });
});

describe("fillPlaceholders", () => {
  test.each([
    ["Attempt {n}", { n: 2 }, "Attempt 2"],
    ["{n}h ago", { n: 5 }, "5h ago"],
    ["{n}h ago", { n: 0 }, "0h ago"],
    // Replacement patterns of String.replace must not be interpreted.
    ["Sent to {email}.", { email: "a$&b$1c$$d$`e$'f@x.org" }, "Sent to a$&b$1c$$d$`e$'f@x.org."],
    // A value with braces goes in as it is and is not filled in turn.
    ["{used} / {limit} used", { used: "{limit}", limit: "2h" }, "{limit} / 2h used"],
    ["{used} / {limit} used", { used: "1m 5s", limit: "2h 0m" }, "1m 5s / 2h 0m used"],
    // Placeholders without a value stay.
    ["Hello {x}, attempt {n}", { n: 1 }, "Hello {x}, attempt 1"],
    ["Hello {constructor}", {}, "Hello {constructor}"],
    // Only the first occurrence of a placeholder is replaced.
    ["{n} and {n}", { n: 7 }, "7 and {n}"],
    ["No placeholder", { n: 1 }, "No placeholder"],
  ])("%j with %j reads %j", (text, values, expected) => {
    expect(fillPlaceholders(text, values)).toBe(expected);
  });
});

test("the interface languages are English, French and Spanish in this order", () => {
  expect(INTERFACE_LANGUAGES.map(({ value, label, flag }) => [value, label, flag])).toEqual([
    ["en", "English", "🇬🇧"],
    ["fr", "Français", "🇫🇷"],
    ["es", "Español", "🇪🇸"],
  ]);
});

/** Shows a few texts and exposes the context value of the latest render. */
function Probe({ onRender }: { onRender?: (value: I18nContextValue) => void }) {
  const value = useI18n();
  onRender?.(value);
  return (
    <div>
      <p data-testid="lang">{value.lang}</p>
      <p data-testid="nav">{value.t("nav.recorder")}</p>
      <p data-testid="attempt">{value.t("login.attempt", { n: 3 })}</p>
      <p data-testid="message">{value.t("waiting.message", { email: "x$&y@example.org" })}</p>
      <ol>
        {value.t("settings.guide_steps").map((step) => (
          <li key={step}>{step}</li>
        ))}
      </ol>
    </div>
  );
}

function renderProvided(ui: ReactNode = <Probe />) {
  return render(<I18nProvider>{ui}</I18nProvider>);
}

describe("I18nProvider", () => {
  test("empty storage: English, and the language is stored after the first render", () => {
    renderProvided();
    expect(screen.getByTestId("nav").textContent).toBe("Recorder");
    expect(screen.getByTestId("attempt").textContent).toBe("Attempt 3");
    expect(screen.getByTestId("message").textContent).toBe(
      "A verification email has been sent to x$&y@example.org. Click the link in that email to activate your account.",
    );
    expect(localStorage.getItem(UI_LANG_STORAGE_KEY)).toBe("en");
  });

  test.each([
    // stored value, lang held, recorder text, stored afterwards
    ["fr", "fr", "Enregistreur", "fr"],
    ["es", "es", "Grabadora", "es"],
    ["", "en", "Recorder", "en"],
    ["de", "de", "Recorder", "de"],
  ])("stored %j: lang %j, texts read %j, storage %j", (stored, lang, text, storedAfter) => {
    localStorage.setItem(UI_LANG_STORAGE_KEY, stored);
    renderProvided();
    expect(screen.getByTestId("lang").textContent).toBe(lang);
    expect(screen.getByTestId("nav").textContent).toBe(text);
    expect(localStorage.getItem(UI_LANG_STORAGE_KEY)).toBe(storedAfter);
  });

  test("setLang switches every text at once, stores the choice, and a new start restores it", () => {
    let current: I18nContextValue | undefined;
    renderProvided(<Probe onRender={(value) => (current = value)} />);
    act(() => current?.setLang("fr"));
    expect(screen.getByTestId("nav").textContent).toBe("Enregistreur");
    expect(screen.getByTestId("attempt").textContent).toBe("Tentative 3");
    expect(screen.getAllByRole("listitem")).toHaveLength(5);
    expect(screen.getAllByRole("listitem")[0].textContent).toBe("Choisissez vos langues source et cible ci-dessus.");
    expect(localStorage.getItem(UI_LANG_STORAGE_KEY)).toBe("fr");

    cleanup();
    renderProvided();
    expect(screen.getByTestId("nav").textContent).toBe("Enregistreur");
  });

  test("storage that throws leaves English and breaks nothing", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    renderProvided();
    expect(screen.getByTestId("nav").textContent).toBe("Recorder");
  });
});

describe("t keeps its identity until the language changes", () => {
  // An effect that depends on t, as the due-card check does; it must not run on every render.
  function EffectOnT({ tick, onEffect }: { tick: number; onEffect: (t: Translate) => void }) {
    const { t } = useI18n();
    useEffect(() => {
      onEffect(t);
    }, [t, onEffect]);
    return <p data-testid="tick">{`${tick} ${t("nav.history")}`}</p>;
  }

  function Harness({ onEffect, expose }: { onEffect: (t: Translate) => void; expose: (api: Api) => void }) {
    const [tick, setTick] = useState(0);
    const { setLang } = useI18n();
    expose({ rerender: () => setTick((value) => value + 1), setLang });
    return <EffectOnT tick={tick} onEffect={onEffect} />;
  }

  interface Api {
    rerender: () => void;
    setLang: (code: string) => void;
  }

  test("re-renders reuse t; a language change gives a new one once; the same language again does not", () => {
    const effects: Translate[] = [];
    const onEffect = (t: Translate) => effects.push(t);
    let api: Api | undefined;
    const { rerender } = render(
      <I18nProvider>
        <Harness onEffect={onEffect} expose={(value) => (api = value)} />
      </I18nProvider>,
    );
    expect(effects).toHaveLength(1);

    act(() => api?.rerender());
    act(() => api?.rerender());
    // The provider itself rendered again by its parent.
    rerender(
      <I18nProvider>
        <Harness onEffect={onEffect} expose={(value) => (api = value)} />
      </I18nProvider>,
    );
    expect(screen.getByTestId("tick").textContent).toBe("2 History");
    expect(effects).toHaveLength(1);

    act(() => api?.setLang("es"));
    expect(screen.getByTestId("tick").textContent).toBe("2 Historial");
    expect(effects).toHaveLength(2);
    expect(effects[1]).not.toBe(effects[0]);
    expect(effects[1]("nav.history")).toBe("Historial");

    act(() => api?.setLang("es"));
    act(() => api?.rerender());
    expect(effects).toHaveLength(2);
  });
});

test("outside a provider: English code, texts read as their keys, setLang does nothing", () => {
  let current: I18nContextValue | undefined;
  render(<Probe onRender={(value) => (current = value)} />);
  expect(screen.getByTestId("lang").textContent).toBe("en");
  expect(screen.getByTestId("nav").textContent).toBe("nav.recorder");
  expect(screen.getByTestId("attempt").textContent).toBe("login.attempt");
  expect(screen.getAllByRole("listitem").map((item) => item.textContent)).toEqual(["settings.guide_steps"]);
  act(() => current?.setLang("fr"));
  expect(screen.getByTestId("nav").textContent).toBe("nav.recorder");
  expect(localStorage.getItem(UI_LANG_STORAGE_KEY)).toBeNull();
});
