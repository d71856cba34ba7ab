// Feeding and hiding the panel inside the shell: the real page global over a fake native bridge.
import { beforeAll, beforeEach, expect, test } from "vitest";
import { type Responder, answerNull, installBridge, internalsSource, refuse } from "../../../shell/js/test-harness";
import {
  clearTranslationPanel,
  feedTranslationPanel,
  isTranslationPanelEnabled,
  lastPanelContent,
  PANEL_POSITION_KEY,
  parsePanelPosition,
} from "./panelFeed";
import { hideTranslationPanel } from "../desktop/nativeCommands";
import { PANEL_ENABLED_KEY } from "../preferences/switchKeys";

const bridge = installBridge(window);
const commands = () => bridge.sent.map(({ cmd, args }) => ({ cmd, args }));
const content = (translation: string) => ({ source: "bonjour", translation, sourceLang: "fr", targetLang: "en" });
const refusing =
  (names: string[]): Responder =>
  (message) =>
    names.includes(message.cmd) ? refuse(`no ${message.cmd}`) : answerNull(message);

beforeAll(() => new Function(internalsSource("panel-feed-test-key", "main"))());
beforeEach(() => {
  bridge.sent.length = 0;
  bridge.respond = answerNull;
  localStorage.clear();
});

test.each([
  ["10,20", { x: 10, y: 20 }],
  ["-15,-3", { x: -15, y: -3 }],
  ["0,0", { x: 0, y: 0 }],
  ["10, 20", {}],
  [" 10,20", {}],
  ["10,20,30", {}],
  ["1.5,2", {}],
  ["x,y", {}],
  ["", {}],
  [null, {}],
])("position %j", (text, position) => {
  expect(parsePanelPosition(text)).toEqual(position);
});

test('the panel is on only with "1"', () => {
  const values = [null, "0", "true", "1"].map((value) => {
    if (value === null) localStorage.removeItem(PANEL_ENABLED_KEY);
    else localStorage.setItem(PANEL_ENABLED_KEY, value);
    return isTranslationPanelEnabled();
  });
  expect(values).toEqual([false, false, false, true]);
});

// The listener registration is page-wide; these run in order, the first one seeing it fail.
test("a failed panel-ready registration is tried again at the next feed, and only until it succeeds", async () => {
  bridge.respond = refusing(["plugin:event|listen"]);
  await feedTranslationPanel(content("one"));
  expect(lastPanelContent()).toEqual(content("one"));
  bridge.respond = answerNull;
  bridge.sent.length = 0;
  await feedTranslationPanel(content("two"));
  await feedTranslationPanel(content("three"));
  const listens = commands().filter((c) => c.cmd === "plugin:event|listen");
  expect(listens).toEqual([{ cmd: "plugin:event|listen", args: { event: "panel-ready", id: expect.any(Number) } }]);
});

test("a feed shows the panel at its stored place, then sends the content", async () => {
  localStorage.setItem(PANEL_POSITION_KEY, "-20,40");
  await feedTranslationPanel(content("hello"));
  expect(commands()).toEqual([
    { cmd: "show_translation_panel", args: { x: -20, y: 40 } },
    { cmd: "plugin:event|emit_to", args: { target: "panel", event: "panel-content", payload: content("hello") } },
  ]);
});

test("without a readable position the window keeps its place; a failed show sends nothing", async () => {
  localStorage.setItem(PANEL_POSITION_KEY, "12, 4");
  bridge.respond = refusing(["show_translation_panel"]);
  await expect(feedTranslationPanel(content("x"))).resolves.toBeUndefined();
  expect(commands()).toEqual([{ cmd: "show_translation_panel", args: {} }]);
  expect(lastPanelContent()).toEqual(content("x"));
});

test("a failed send is not reported", async () => {
  bridge.respond = refusing(["plugin:event|emit_to"]);
  await expect(feedTranslationPanel(content("y"))).resolves.toBeUndefined();
});

test("a panel that starts anew asks with panel-ready and gets the last content", async () => {
  await feedTranslationPanel(content("latest"));
  bridge.sent.length = 0;
  window.__TAMBERLO_INTERNALS__!.dispatchEvent({ event: "panel-ready", payload: {}, target: "main" });
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect(commands()).toEqual([
    { cmd: "plugin:event|emit_to", args: { target: "panel", event: "panel-content", payload: content("latest") } },
  ]);
});

test("hiding asks the shell and swallows its failure", async () => {
  await hideTranslationPanel();
  bridge.respond = () => refuse("gone");
  await expect(hideTranslationPanel()).resolves.toBeUndefined();
  expect(commands().map((c) => c.cmd)).toEqual(["hide_translation_panel", "hide_translation_panel"]);
});

test("clearing forgets the content, tells the panel, hides it; a later panel-ready gets nothing", async () => {
  await feedTranslationPanel(content("someone's text"));
  bridge.sent.length = 0;
  await clearTranslationPanel();
  expect(lastPanelContent()).toBeNull();
  expect(commands()).toEqual([
    { cmd: "plugin:event|emit_to", args: { target: "panel", event: "panel-clear", payload: {} } },
    { cmd: "hide_translation_panel", args: {} },
  ]);
  bridge.sent.length = 0;
  window.__TAMBERLO_INTERNALS__!.dispatchEvent({ event: "panel-ready", payload: {}, target: "main" });
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect(commands()).toEqual([]);
});

test("a feed on its way when the panel is cleared does not bring its text back", async () => {
  let showPanel!: () => void;
  bridge.respond = (message) =>
    message.cmd === "show_translation_panel"
      ? new Promise((resolve) => (showPanel = () => resolve(answerNull(message))))
      : answerNull(message);
  const feeding = feedTranslationPanel(content("on its way"));
  await new Promise((resolve) => setTimeout(resolve, 0));
  await clearTranslationPanel();
  showPanel();
  await feeding;
  expect(
    commands()
      .filter((c) => c.cmd === "plugin:event|emit_to")
      .map((c) => (c.args as { event: string }).event),
  ).toEqual(["panel-clear"]);
});

test("clearing a panel that was never opened fails nowhere", async () => {
  bridge.respond = () => refuse("window not found: panel");
  await expect(clearTranslationPanel()).resolves.toBeUndefined();
});
