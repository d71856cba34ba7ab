// The hotkey editor in Chromium with the fake shell: what a key sequence records and sends, how each answer
// of test_hotkey and set_hotkey is shown (in the language of the moment), the presets, no hotkey registered,
// Escape and Tab while recording, the keyboard taken from the shell for the recording, the page without a
// bridge, and exactly one test/set pair at a time.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, test } from "node:test";
import { sleep, startEnvironment, until, suiteEnvironment } from "./harness.mjs";
import { openSettings } from "./settings-env.mjs";

const SCREENSHOTS = join(import.meta.dirname, "../../../build/screenshots");

/**
 * The contrast ratio (WCAG) of an element's text against what is painted behind it: its own background and
 * its ancestors' composited from the first opaque one, as the page draws them (colors read through a canvas,
 * so any CSS color form works).
 */
function textContrast(element) {
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  const layers = [];
  for (let node = element; node; node = node.parentElement) {
    const color = getComputedStyle(node).backgroundColor;
    layers.push(color);
    context.clearRect(0, 0, 1, 1);
    context.fillStyle = color;
    context.fillRect(0, 0, 1, 1);
    if (context.getImageData(0, 0, 1, 1).data[3] === 255) break;
  }
  const paint = (colors) => {
    context.fillStyle = "#fff";
    context.fillRect(0, 0, 1, 1);
    for (const color of colors) {
      context.fillStyle = color;
      context.fillRect(0, 0, 1, 1);
    }
    return context.getImageData(0, 0, 1, 1).data;
  };
  const behind = [...layers].reverse();
  const luminance = ([r, g, b]) => {
    const linear = (c) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  };
  const back = luminance(paint(behind));
  const text = luminance(paint([...behind, getComputedStyle(element).color]));
  return (Math.max(back, text) + 0.05) / (Math.min(back, text) + 0.05);
}

describe("hotkey editor", { timeout: 600_000 }, () => {
  let env;
  suiteEnvironment(startEnvironment, (started) => (env = started));

  const STORED = { modifiers: ["ctrl", "shift"], key: "space" };
  const CAPTURE = "plugin:global-shortcut|capture_keyboard";
  const RELEASE = "plugin:global-shortcut|release_keyboard";
  const KEYBOARD_RELEASED = "global-shortcut:keyboard-released";

  async function openEditor(answers = {}, { storage, shown = "Ctrl+Shift+Space" } = {}) {
    const app = await openSettings(env, {
      shell: {
        get_hotkey: { value: STORED },
        test_hotkey: { value: true },
        set_hotkey: { value: null },
        [CAPTURE]: { value: { id: 1, grabbed: true } },
        [RELEASE]: { value: true },
        ...answers,
      },
      storage,
    });
    const editor = app.view.getByTestId("hotkey-editor");
    await until(async () => (await editor.getByTestId("hotkey-current").textContent()) === shown, {
      what: `the hotkey shown as ${shown}`,
    });
    return { ...app, editor };
  }

  const keyboardCalls = async (shell) => (await shell.commandNames()).filter((name) => name === CAPTURE || name === RELEASE);

  const pairs = async (shell) => (await shell.commands()).filter((c) => c.cmd === "test_hotkey" || c.cmd === "set_hotkey");

  async function capture(app) {
    await app.editor.getByRole("button", { name: "Change" }).click();
    await app.editor.getByTestId("hotkey-pending").waitFor();
    assert.equal(await app.editor.getByText("Press your desired key combination, then release to confirm").count(), 1);
    for (const preset of await app.editor.getByRole("button", { name: /^Ctrl\+/ }).all())
      assert.equal(await preset.isDisabled(), true);
  }

  // Each case: the keys played while capturing, the config sent to test_hotkey (or none), what the line shows.
  const CAPTURE_CASES = [
    {
      name: "Ctrl+Shift+Space sends a one-space key",
      keys: async (k) => {
        await k.down("Control");
        await k.down("Shift");
        await k.down("Space");
        await k.up("Space");
        await k.up("Shift");
        await k.up("Control");
      },
      sent: { modifiers: ["ctrl", "shift"], key: " " },
      status: "Hotkey available!",
      current: "Ctrl+Shift+Space",
    },
    {
      name: "A alone tests nothing and capturing goes on",
      keys: async (k) => {
        await k.press("a");
      },
      sent: null,
      pending: "A",
    },
    {
      name: "Ctrl+F1 is sent, and the native refusal of the key is told in the page's own words",
      answers: { test_hotkey: { error: "Unsupported key: F1" } },
      keys: async (k) => {
        await k.down("Control");
        await k.press("F1");
        await k.up("Control");
      },
      sent: { modifiers: ["ctrl"], key: "F1" },
      status: "The key F1 can't be used: choose a letter (A–Z), Space or F13–F24",
      current: "Ctrl+Shift+Space",
    },
    {
      name: "Ctrl+Alt+Shift+M in the order ctrl, shift, alt does not light up the preset",
      keys: async (k) => {
        await k.down("Control");
        await k.down("Alt");
        await k.down("Shift");
        await k.press("M");
        await k.up("Shift");
        await k.up("Alt");
        await k.up("Control");
      },
      sent: { modifiers: ["ctrl", "shift", "alt"], key: "M" },
      status: "Hotkey available!",
      current: "Ctrl+Shift+Alt+M",
      lit: [],
    },
    {
      name: "Ctrl released before A still tests with ctrl",
      keys: async (k) => {
        await k.down("Control");
        await k.down("a");
        await k.up("Control");
        await k.up("a");
      },
      sent: { modifiers: ["ctrl"], key: "A" },
      status: "Hotkey available!",
      current: "Ctrl+A",
    },
  ];

  for (const c of CAPTURE_CASES) {
    test(`capture: ${c.name}`, async () => {
      const app = await openEditor(c.answers);
      try {
        await capture(app);
        await c.keys(app.page.keyboard);
        if (c.sent === null) {
          await app.editor.getByTestId("hotkey-pending").getByText(c.pending, { exact: true }).waitFor();
          await sleep(300);
          assert.deepEqual(await pairs(app.shell), []);
          assert.equal(await app.editor.getByTestId("hotkey-pending").textContent(), c.pending);
          return;
        }
        const [tested] = await app.shell.waitForCall("test_hotkey");
        assert.deepEqual(tested.args, { config: c.sent });
        await app.editor.getByTestId("hotkey-status").getByText(c.status, { exact: true }).waitFor();
        assert.equal(await app.editor.getByTestId("hotkey-pending").count(), 0);
        if (c.current) assert.equal(await app.editor.getByTestId("hotkey-current").textContent(), c.current);
        if (c.lit) assert.deepEqual(await app.editor.locator('button[aria-pressed="true"]').allTextContents(), c.lit);
        const sent = await pairs(app.shell);
        if (c.status === "Hotkey available!")
          assert.deepEqual(
            sent.map((s) => [s.cmd, s.args]),
            [
              ["test_hotkey", { config: c.sent }],
              ["set_hotkey", { config: c.sent }],
            ],
          );
        else
          assert.deepEqual(
            sent.map((s) => s.cmd),
            ["test_hotkey"],
          );
      } finally {
        await app.close();
      }
    });
  }

  test('capture: Super as WebKitGTK reports it (key "Super", no metaKey) records meta, shown as Super', async () => {
    const app = await openEditor();
    try {
      await capture(app);
      await app.page.evaluate(() => {
        const send = (type, key, code) =>
          window.dispatchEvent(new KeyboardEvent(type, { key, code, bubbles: true, cancelable: true }));
        send("keydown", "Super", "MetaLeft");
        send("keydown", "a", "KeyA");
      });
      assert.equal(await app.editor.getByTestId("hotkey-pending").textContent(), "Super + A");
      await app.page.evaluate(() =>
        window.dispatchEvent(new KeyboardEvent("keyup", { key: "a", code: "KeyA", cancelable: true })),
      );
      const [tested] = await app.shell.waitForCall("test_hotkey");
      assert.deepEqual(tested.args, { config: { modifiers: ["meta"], key: "A" } });
      await app.editor.getByText("Hotkey available!").waitFor();
      assert.equal(await app.editor.getByTestId("hotkey-current").textContent(), "Super+A");
    } finally {
      await app.close();
    }
  });

  test("capture: key presses never reach the page's fields or handlers", async () => {
    const app = await openEditor();
    const { page } = app;
    try {
      await page.evaluate(() => {
        window.__reached = [];
        document.addEventListener("keydown", (e) => window.__reached.push(e.key));
      });
      await app.view.getByRole("button", { name: "Delete My Account" }).click();
      const field = app.view.getByPlaceholder("Your password");
      await capture(app);
      await field.focus();
      await page.keyboard.type("abc");
      assert.equal(await field.inputValue(), "");
      assert.deepEqual(await page.evaluate(() => window.__reached), []);
      await app.editor.getByRole("button", { name: "Cancel" }).click();
      await page.keyboard.press("x");
      assert.deepEqual(await page.evaluate(() => window.__reached), ["x"]);
      assert.deepEqual(await pairs(app.shell), []);
    } finally {
      await app.close();
    }
  });

  const OUTCOMES = [
    {
      name: "test false: already in use, nothing set",
      answers: { test_hotkey: { value: false } },
      preset: "Ctrl+Alt+V",
      captured: "Hotkey already in use",
      presetText: "Already in use",
      sets: 0,
      current: "Ctrl+Shift+Space",
    },
    {
      name: "test rejected: its text",
      answers: { test_hotkey: { error: "Unknown modifier: Ctrl" } },
      preset: "Ctrl+Alt+V",
      captured: "Unknown modifier: Ctrl",
      presetText: "Unknown modifier: Ctrl",
      sets: 0,
      current: "Ctrl+Shift+Space",
    },
    {
      name: "set rejected after a passed test: its text, and the hotkey the native side reports",
      answers: { set_hotkey: { error: "Failed to register hotkey: BadAccess" } },
      preset: "Ctrl+Alt+V",
      captured: "Failed to register hotkey: BadAccess",
      presetText: "Failed to register hotkey: BadAccess",
      sets: 1,
      current: "Ctrl+Shift+Space",
    },
    {
      name: "both pass",
      answers: {},
      preset: "Ctrl+Alt+V",
      captured: "Hotkey available!",
      presetText: "Hotkey set!",
      sets: 1,
      current: "Ctrl+Alt+V",
      capturedCurrent: "Ctrl+Alt+V",
    },
  ];

  for (const o of OUTCOMES) {
    test(`outcome: ${o.name}`, async () => {
      const app = await openEditor(o.answers);
      const { editor, shell, page } = app;
      try {
        await editor.getByRole("button", { name: o.preset, exact: true }).click();
        await editor.getByTestId("hotkey-status").getByText(o.presetText, { exact: true }).waitFor();
        assert.equal(await editor.getByTestId("hotkey-current").textContent(), o.current);
        const lit = await editor.locator('button[aria-pressed="true"]').allTextContents();
        // The stored "space" is the preset's "Space": one hotkey, so its preset stays lit.
        assert.deepEqual(lit, o.current === "Ctrl+Alt+V" ? ["Ctrl+Alt+V"] : ["Ctrl+Shift+Space"]);
        const sent = await pairs(shell);
        assert.deepEqual(
          sent.map((s) => s.args.config),
          [{ modifiers: ["ctrl", "alt"], key: "V" }, ...(o.sets ? [{ modifiers: ["ctrl", "alt"], key: "V" }] : [])],
        );
        if (o.sets === 1 && o.presetText !== "Hotkey set!") {
          // After the failed set the editor asked again what is registered.
          assert.equal((await shell.commandNames(["get_hotkey"])).length, 2);
        }

        // The same through a recorded Ctrl+Alt+V.
        await shell.answer("get_hotkey", { value: STORED });
        await capture(app);
        assert.equal(await editor.getByTestId("hotkey-status").count(), 0, "the status line hides while capturing");
        await page.keyboard.down("Control");
        await page.keyboard.down("Alt");
        await page.keyboard.press("v");
        await page.keyboard.up("Alt");
        await page.keyboard.up("Control");
        await editor.getByTestId("hotkey-status").getByText(o.captured, { exact: true }).waitFor();
        if (o.capturedCurrent) assert.equal(await editor.getByTestId("hotkey-current").textContent(), o.capturedCurrent);
      } finally {
        await app.close();
      }
    });
  }

  test("a preset shows Testing... while its test runs", async () => {
    const app = await openEditor({ test_hotkey: { hold: true } });
    try {
      await app.editor.getByRole("button", { name: "Ctrl+Shift+R" }).click();
      await app.editor.getByTestId("hotkey-status").getByText("Testing...").waitFor();
      await app.shell.release("test_hotkey", { value: true });
      await app.editor.getByText("Hotkey set!").waitFor();
      assert.equal(await app.editor.getByTestId("hotkey-current").textContent(), "Ctrl+Shift+R");
    } finally {
      await app.close();
    }
  });

  test("exactly one test/set pair while a test is in flight (500 ms): further releases and presets are ignored", async () => {
    const app = await openEditor({ test_hotkey: { value: true, delayMs: 500 } });
    const { editor, page, shell } = app;
    try {
      await capture(app);
      await page.keyboard.down("Control");
      await page.keyboard.press("k");
      await shell.waitForCall("test_hotkey");
      // While the test runs: another release, a second combination, and a click on a preset.
      await page.keyboard.press("j");
      await page.keyboard.press("k");
      await page.keyboard.up("Control");
      for (const preset of await editor.getByRole("button", { name: /^Ctrl\+/ }).all())
        assert.equal(await preset.isDisabled(), true);
      await editor.getByRole("button", { name: "Ctrl+Alt+V" }).click({ force: true });
      await editor.getByText("Hotkey available!").waitFor();
      await sleep(700);
      const sent = await pairs(shell);
      assert.deepEqual(
        sent.map((s) => [s.cmd, s.args.config]),
        [
          ["test_hotkey", { modifiers: ["ctrl"], key: "K" }],
          ["set_hotkey", { modifiers: ["ctrl"], key: "K" }],
        ],
      );
      assert.equal(await editor.getByTestId("hotkey-current").textContent(), "Ctrl+K");

      // Presets too: a second click while the first pair runs starts nothing.
      await editor.getByRole("button", { name: "Ctrl+Alt+V" }).click();
      await editor.getByRole("button", { name: "Ctrl+Shift+R" }).click({ force: true });
      await editor.getByText("Hotkey set!").waitFor();
      await sleep(700);
      assert.deepEqual(
        (await pairs(shell)).slice(2).map((s) => [s.cmd, s.args.config.key]),
        [
          ["test_hotkey", "V"],
          ["set_hotkey", "V"],
        ],
      );
    } finally {
      await app.close();
    }
  });

  test("the space bar shows as Space while it is recorded and on its cap", async () => {
    const app = await openEditor({ test_hotkey: { hold: true } });
    const { editor, page, shell } = app;
    try {
      await capture(app);
      await page.keyboard.down("Control");
      await page.keyboard.down("Shift");
      await page.keyboard.down("Space");
      assert.equal(await editor.getByTestId("hotkey-pending").textContent(), "Ctrl + Shift + Space");
      await page.keyboard.up("Space");
      await page.keyboard.up("Shift");
      await page.keyboard.up("Control");
      await shell.waitForCall("test_hotkey");
      await shell.release("test_hotkey", { value: true });
      await editor.getByText("Hotkey available!").waitFor();
      assert.deepEqual(await editor.getByTestId("hotkey-current").locator("kbd").allTextContents(), ["Ctrl", "Shift", "Space"]);
    } finally {
      await app.close();
    }
  });

  const NONE_ACTIVE = [
    ["en", "No hotkey is active"],
    ["fr", "Aucun raccourci n'est actif"],
    ["es", "No hay ningún atajo activo"],
  ];
  for (const [lang, text] of NONE_ACTIVE) {
    test(`no hotkey registered (${lang}): "${text}", no preset lit, and the presets and Change still work`, async () => {
      const app = await openEditor({ get_hotkey: { value: null } }, { storage: { tamberlo_ui_lang: lang }, shown: text });
      const { editor, page } = app;
      try {
        assert.deepEqual(await editor.locator('button[aria-pressed="true"]').allTextContents(), []);
        assert.equal(await editor.locator("kbd").count(), 0);
        await editor.getByRole("button", { name: "Ctrl+Shift+R", exact: true }).click();
        await until(async () => (await editor.getByTestId("hotkey-current").textContent()) === "Ctrl+Shift+R", {
          what: "the preset taken",
        });
        assert.deepEqual(await editor.locator('button[aria-pressed="true"]').allTextContents(), ["Ctrl+Shift+R"]);
        // The button after the hotkey's caps: "Change" in every language.
        await editor.getByTestId("hotkey-current").locator("xpath=following-sibling::button").click();
        await editor.getByTestId("hotkey-pending").waitFor();
        await page.keyboard.down("Control");
        await page.keyboard.press("k");
        await page.keyboard.up("Control");
        await until(async () => (await editor.getByTestId("hotkey-current").textContent()) === "Ctrl+K", {
          what: "the recorded hotkey taken",
        });
      } finally {
        await app.close();
      }
    });
  }

  test("a set that leaves no hotkey registered makes the editor say that none is active", async () => {
    const app = await openEditor({ set_hotkey: { error: "Failed to register hotkey: the shortcut is taken" } });
    const { editor, shell } = app;
    try {
      await shell.answer("get_hotkey", { value: null });
      await editor.getByRole("button", { name: "Ctrl+Alt+V", exact: true }).click();
      await editor.getByTestId("hotkey-status").getByText("Failed to register hotkey: the shortcut is taken").waitFor();
      assert.equal(await editor.getByTestId("hotkey-current").textContent(), "No hotkey is active");
      assert.deepEqual(await editor.locator('button[aria-pressed="true"]').allTextContents(), []);
    } finally {
      await app.close();
    }
  });

  test("the status line is rendered in the language of the moment, the page's texts and its own refusal text alike", async () => {
    const app = await openEditor({ test_hotkey: { error: "Unsupported key: 1" } });
    const { editor, page, view } = app;
    const language = (name) => view.getByRole("button", { name, exact: true }).click();
    const status = () => editor.getByTestId("hotkey-status").textContent();
    try {
      await capture(app);
      await page.keyboard.down("Control");
      await page.keyboard.press("1");
      await page.keyboard.up("Control");
      await editor.getByText("The key 1 can't be used: choose a letter (A–Z), Space or F13–F24").waitFor();
      await language("Español");
      await until(async () => (await status()) === "No se puede usar la tecla 1: elige una letra (A–Z), Espacio o F13–F24", {
        what: "the refusal in Spanish",
      });

      await app.shell.answer("test_hotkey", { value: true });
      await editor.getByRole("button", { name: "Ctrl+Shift+R", exact: true }).click();
      await until(async () => (await status()) === "¡Atajo configurado!", { what: '"Hotkey set!" in Spanish' });
      await language("Français");
      await until(async () => (await status()) === "Raccourci défini\u00a0!", { what: '"Hotkey set!" in French' });
      await language("English");
      await until(async () => (await status()) === "Hotkey set!", { what: '"Hotkey set!" in English again' });
    } finally {
      await app.close();
    }
  });

  test("Escape ends the recording without a test and leaves the hotkey as it was; the focus returns to Change", async () => {
    const app = await openEditor();
    const { editor, page, shell } = app;
    try {
      await capture(app);
      await page.keyboard.down("Control");
      await page.keyboard.down("k");
      await page.keyboard.press("Escape");
      await page.keyboard.up("k");
      await page.keyboard.up("Control");
      await editor.getByTestId("hotkey-pending").waitFor({ state: "detached" });
      assert.equal(await editor.getByTestId("hotkey-current").textContent(), "Ctrl+Shift+Space");
      assert.equal(await editor.getByTestId("hotkey-status").count(), 0);
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Change");
      // A plain Escape too, from the first key on.
      await capture(app);
      await page.keyboard.press("Escape");
      await editor.getByTestId("hotkey-pending").waitFor({ state: "detached" });
      await sleep(300);
      assert.deepEqual(await pairs(shell), []);
    } finally {
      await app.close();
    }
  });

  test("Tab is not recorded: it leaves the recording, the focus moves on, and the keys are the page's again", async () => {
    const app = await openEditor();
    const { editor, page, shell } = app;
    try {
      await page.evaluate(() => {
        window.__reached = [];
        document.addEventListener("keydown", (e) => window.__reached.push(e.key));
      });
      await capture(app);
      // The keyboard starts on Cancel.
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Cancel");
      await page.keyboard.down("Control");
      await page.keyboard.down("k");
      assert.equal(await editor.getByTestId("hotkey-pending").textContent(), "Ctrl + K");
      await page.keyboard.up("Control");
      // Tab while K is held; the releases after it record and test nothing.
      await page.keyboard.press("Tab");
      await page.keyboard.up("k");
      await editor.getByTestId("hotkey-pending").waitFor({ state: "detached" });
      const focused = await page.evaluate(() => document.activeElement?.tagName + " " + document.activeElement?.textContent);
      assert.match(focused, /^BUTTON /);
      assert.notEqual(focused, "BUTTON Cancel");
      await page.keyboard.press("Tab");
      assert.notEqual(
        await page.evaluate(() => document.activeElement?.tagName + " " + document.activeElement?.textContent),
        focused,
      );
      assert.deepEqual(await page.evaluate(() => window.__reached), ["Tab"]);
      await sleep(300);
      assert.deepEqual(await pairs(shell), []);
      assert.equal(await editor.getByTestId("hotkey-current").textContent(), "Ctrl+Shift+Space");
    } finally {
      await app.close();
    }
  });

  test("the keyboard is asked of the shell for each recording and given back at its end, whichever way it ends", async () => {
    const app = await openEditor();
    const { editor, page, shell } = app;
    try {
      const ends = [
        ["Cancel", () => editor.getByRole("button", { name: "Cancel" }).click()],
        ["Escape", () => page.keyboard.press("Escape")],
        [
          "a tested combination",
          async () => {
            await page.keyboard.down("Control");
            await page.keyboard.press("j");
            await page.keyboard.up("Control");
          },
        ],
      ];
      let taken = 0;
      for (const [how, end] of ends) {
        await capture(app);
        await shell.waitForCall(CAPTURE, { count: ++taken });
        await end();
        await shell.waitForCall(RELEASE, { count: taken });
        assert.deepEqual(await keyboardCalls(shell), Array(taken).fill([CAPTURE, RELEASE]).flat(), how);
      }
    } finally {
      await app.close();
    }
  });

  test("the shell's own end of the keyboard (focus lost, time limit) ends the recording, without a test", async () => {
    const app = await openEditor();
    const { editor, page, shell } = app;
    try {
      for (const reason of ["focus-lost", "time-limit"]) {
        await capture(app);
        await page.keyboard.down("Control");
        await page.keyboard.down("k");
        await shell.waitForListener(KEYBOARD_RELEASED);
        await shell.emit(KEYBOARD_RELEASED, { id: 1, reason }, "main");
        await editor.getByTestId("hotkey-pending").waitFor({ state: "detached" });
        await page.keyboard.up("k");
        await page.keyboard.up("Control");
      }
      await sleep(300);
      assert.deepEqual(await pairs(shell), []);
      assert.equal(await editor.getByTestId("hotkey-current").textContent(), "Ctrl+Shift+Space");
    } finally {
      await app.close();
    }
  });

  const WITHOUT_KEYBOARD = "The keyboard could not be taken: combinations that other programs use cannot be seen here";

  // A capture the shell runs without the keyboard (another program holds it), and one it refuses outright:
  // the page records what reaches it and says what it cannot see.
  for (const [name, answer, calls] of [
    ["given without the keyboard", { value: { id: 4, grabbed: false } }, [CAPTURE, RELEASE]],
    ["refused", { error: "the keyboard could not be taken: the window does not have the focus" }, [CAPTURE]],
  ]) {
    test(`a keyboard capture ${name}: the page says so and still records what reaches it`, async () => {
      const app = await openEditor({ [CAPTURE]: answer });
      const { editor, page, shell } = app;
      try {
        await capture(app);
        await editor.getByText(WITHOUT_KEYBOARD).waitFor();
        await page.keyboard.down("Control");
        await page.keyboard.press("k");
        await page.keyboard.up("Control");
        await editor.getByText("Hotkey available!").waitFor();
        assert.equal(await editor.getByText(WITHOUT_KEYBOARD).count(), 0, "the notice goes with the recording");
        await shell.waitForCall(calls.at(-1));
        assert.deepEqual(await keyboardCalls(shell), calls);
        if (calls.includes(RELEASE)) {
          const release = (await shell.commands()).find((c) => c.cmd === RELEASE);
          assert.deepEqual(release.args, { id: 4 });
        }
        assert.deepEqual(app.pageErrors, []);
      } finally {
        await app.close();
      }
    });
  }

  test("keys that arrive before the shell has given the keyboard are not recorded", async () => {
    const app = await openEditor({ [CAPTURE]: { hold: true } });
    const { editor, page, shell } = app;
    try {
      await capture(app);
      await shell.waitForCall(CAPTURE);
      // Our own insertion's Control+V, still arriving while the shell finishes it.
      await page.keyboard.down("Control");
      await page.keyboard.press("v");
      await page.keyboard.up("Control");
      assert.equal(await editor.getByTestId("hotkey-pending").textContent(), "...");
      await shell.release(CAPTURE, { value: { id: 2, grabbed: true } });
      // Settled: the page took the answer in within the same task.
      await until(async () => (await shell.commands()).find((c) => c.cmd === CAPTURE)?.settled === true, {
        what: "the keyboard given",
      });
      await page.keyboard.down("Control");
      await page.keyboard.press("k");
      await page.keyboard.up("Control");
      await editor.getByText("Hotkey available!").waitFor();
      assert.deepEqual(
        (await pairs(shell)).map((c) => c.args.config),
        [
          { modifiers: ["ctrl"], key: "K" },
          { modifiers: ["ctrl"], key: "K" },
        ],
      );
    } finally {
      await app.close();
    }
  });

  for (const theme of ["light", "dark"]) {
    test(`the lit preset and the combination being recorded read clearly in the ${theme} theme`, async () => {
      const app = await openEditor({}, { storage: { tamberlo_theme: theme } });
      const { editor, page } = app;
      try {
        assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), theme === "dark");
        const lit = editor.locator('button[aria-pressed="true"]');
        assert.deepEqual(await lit.allTextContents(), ["Ctrl+Shift+Space"]);
        await editor.screenshot({ path: join(SCREENSHOTS, `hotkey-editor-${theme}.png`) });
        const litContrast = await lit.evaluate(textContrast);
        assert.ok(litContrast >= 4.5, `the lit preset's text has a contrast of ${litContrast.toFixed(2)}:1`);
        await capture(app);
        await page.keyboard.down("Control");
        await until(async () => (await editor.getByTestId("hotkey-pending").textContent()) === "Ctrl + ...", {
          what: "the pending Ctrl",
        });
        await editor.screenshot({ path: join(SCREENSHOTS, `hotkey-editor-recording-${theme}.png`) });
        const pendingContrast = await editor.getByTestId("hotkey-pending").evaluate(textContrast);
        assert.ok(pendingContrast >= 4.5, `the recorded combination has a contrast of ${pendingContrast.toFixed(2)}:1`);
        await page.keyboard.up("Control");
      } finally {
        await app.close();
      }
    });
  }

  test("without the bridge: the default display, and every test reads as refused", async () => {
    const app = await openSettings(env);
    const editor = app.view.getByTestId("hotkey-editor");
    try {
      assert.equal(await editor.getByTestId("hotkey-current").textContent(), "Ctrl+Shift+Space");
      assert.deepEqual(await editor.locator('button[aria-pressed="true"]').allTextContents(), ["Ctrl+Shift+Space"]);
      await editor.getByRole("button", { name: "Ctrl+Shift+R" }).click();
      await editor.getByText("Already in use").waitFor();
      await editor.getByRole("button", { name: "Change" }).click();
      await app.page.keyboard.down("Control");
      await app.page.keyboard.press("q");
      await app.page.keyboard.up("Control");
      await editor.getByText("Hotkey already in use").waitFor();
      assert.equal(await editor.getByTestId("hotkey-current").textContent(), "Ctrl+Shift+Space");
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.close();
    }
  });
});
