// The App's due count and reminder check over time: at sign-in, every 30 minutes, failures keep the count.
import { act, renderHook } from "@testing-library/react";
import { createElement, type ReactNode } from "react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";

const shell = vi.hoisted(() => ({
  pulls: [] as string[],
  deck: [] as object[],
  failPull: false,
  granted: true,
  requested: "denied" as string,
  notes: [] as object[],
}));
vi.mock("@shell/core", () => ({ isInShell: () => true }));
vi.mock("@shell/plugins/notification", () => ({
  isPermissionGranted: async () => shell.granted,
  requestPermission: async () => shell.requested,
  sendNotification: async (options: object) => {
    shell.notes.push(options);
  },
}));
vi.mock("./flashcardScheduler", async (original) => ({
  ...(await original<typeof import("./flashcardScheduler")>()),
  pullFlashcards: async (_apiUrl: string, token: string) => {
    shell.pulls.push(token);
    if (shell.failPull) throw new Error("Flashcards pull failed (500)");
    return { cards: shell.deck };
  },
}));

import { I18nProvider } from "../i18n/i18n";
import { REMINDER_CHECK_INTERVAL_MS, useDueReminder } from "./useDueReminder";

const due = (key: string, fields: object = {}) => ({ termKey: key, nextReviewAt: 0, deleted: false, ...fields });
const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout", "Date"] });
  vi.setSystemTime(new Date(2026, 11, 16, 8, 30));
  Object.assign(shell, {
    pulls: [],
    deck: [due("a"), due("b"), due("gone", { deleted: true })],
    failPull: false,
    granted: true,
    requested: "denied",
    notes: [],
  });
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

function mount(token: string | null = "tok") {
  const counts: number[] = [];
  const hook = renderHook(
    (props: { token: string | null }) =>
      useDueReminder({
        apiUrl: "http://api",
        token: props.token,
        onDueCount: (n) => counts.push(n),
      }),
    { initialProps: { token }, wrapper: ({ children }: { children: ReactNode }) => createElement(I18nProvider, null, children) },
  );
  return { counts, hook };
}

test("a check at the start and every 30 minutes; the reminder once, at the first check after its time", async () => {
  const { counts, hook } = mount();
  await settle();
  expect(shell.pulls).toEqual(["tok"]);
  expect(counts).toEqual([2]);
  expect(shell.notes).toEqual([]); // 08:30, before 09:00
  await act(async () => vi.advanceTimersByTime(REMINDER_CHECK_INTERVAL_MS));
  await settle();
  expect(shell.notes).toEqual([{ title: "Tamberlo", body: "2 cards to review today" }]); // 09:00
  expect(localStorage.getItem("tamberlo_flash_reminded")).toBe("Wed Dec 16 2026");
  await act(async () => vi.advanceTimersByTime(REMINDER_CHECK_INTERVAL_MS));
  await settle();
  expect(shell.pulls).toHaveLength(3);
  expect(shell.notes).toHaveLength(1);
  hook.unmount();
  await act(async () => vi.advanceTimersByTime(3 * REMINDER_CHECK_INTERVAL_MS));
  expect(shell.pulls).toHaveLength(3);
});

test("a failed pull keeps the last count; refused permission stores nothing and is asked again", async () => {
  vi.setSystemTime(new Date(2026, 11, 16, 10, 0));
  shell.granted = false;
  const { counts } = mount();
  await settle();
  expect(counts).toEqual([2]);
  expect(shell.notes).toEqual([]);
  expect(localStorage.getItem("tamberlo_flash_reminded")).toBeNull();
  shell.failPull = true;
  await act(async () => vi.advanceTimersByTime(REMINDER_CHECK_INTERVAL_MS));
  await settle();
  expect(counts).toEqual([2]);
  shell.failPull = false;
  shell.requested = "granted";
  await act(async () => vi.advanceTimersByTime(REMINDER_CHECK_INTERVAL_MS));
  await settle();
  expect(shell.notes).toHaveLength(1);
});

test("switched off, or signed out: no notification, no check", async () => {
  vi.setSystemTime(new Date(2026, 11, 16, 10, 0));
  localStorage.setItem("tamberlo_flash_reminder_enabled", "0");
  mount();
  await settle();
  expect(shell.notes).toEqual([]);
  mount(null);
  await settle();
  expect(shell.pulls).toHaveLength(1);
});

test("one due card is one card to review, in the interface language", async () => {
  vi.setSystemTime(new Date(2026, 11, 16, 10, 0));
  localStorage.setItem("tamberlo_ui_lang", "es");
  shell.deck = [due("a")];
  mount();
  await settle();
  expect(shell.notes).toEqual([{ title: "Tamberlo", body: "1 ficha para repasar hoy" }]);
});

test("a new token starts the check again with that token", async () => {
  const { hook } = mount("one");
  await settle();
  hook.rerender({ token: "two" });
  await settle();
  expect(shell.pulls).toEqual(["one", "two"]);
});
