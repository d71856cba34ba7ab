// The panel's requests as the App answers them (the panel feed's registration with the Flashcards feature's
// handler), against the in-process stand-in, through a fake event bus between the pages.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import { createStandin } from "../../../standin/server.mjs";
import { parseFault } from "../../../standin/lib/faults.mjs";

type Handler = (event: { event: string; payload: unknown; id: number }) => void;
const bus = vi.hoisted(() => ({
  handlers: new Map<string, Set<Handler>>(),
  sent: [] as { target: string; event: string; payload: unknown }[],
  listenGate: null as Promise<void> | null,
}));
vi.mock("@shell/event", () => ({
  listen: async (event: string, handler: Handler) => {
    if (bus.listenGate) await bus.listenGate;
    const set = bus.handlers.get(event) ?? new Set();
    set.add(handler);
    bus.handlers.set(event, set);
    return () => set.delete(handler);
  },
  emitTo: async (target: string, event: string, payload: unknown) => {
    bus.sent.push({ target, event, payload });
  },
}));

import { addCardFromPanel } from "../flashcards/panelCards";
import {
  answerWithin,
  explainPanelSelection,
  handlePanelExplainRequest,
  PANEL_ANSWER_TIME_LIMIT_MS,
  registerPanelRequestHandlers as registerWithHandlers,
} from "../panelFeed/panelFeed";
import type { PanelRequestContext } from "../shared/panelRequests";

/** The registration as the App makes it. */
const registerPanelRequestHandlers = (context: PanelRequestContext) =>
  registerWithHandlers(context, { addFlashcard: addCardFromPanel });

interface LogEntry {
  method: string;
  path: string;
  body: string;
  headers: Record<string, string>;
  answeredAt: number | null;
  abandoned?: boolean;
}
interface Standin {
  routes: Map<
    string,
    (req: unknown, res: { writeHead(s: number, h: object): void; end(b: string): void }, ctx: { body: Buffer }) => void
  >;
  requests: LogEntry[];
  faults: { set(f: unknown): void; clear(): void };
  listen(port: number): Promise<{ port: number }>;
  close(): Promise<void>;
}

const TRANSLATIONS: Record<string, string> = {
  "fr>en:maison": "house",
  "en>fr:house": "maison",
  "en>fr:the cat": "le chat",
  "fr>en:Maison": "House",
};
let standin: Standin;
let apiUrl: string;
const NOW = 1_760_000_000_000;
const dueCounts: number[] = [];
const context = (token = "tok-1"): PanelRequestContext => ({
  apiUrl,
  token,
  onDueCountChange: (n) => dueCounts.push(n),
  now: () => NOW,
});
const backend = () => standin.requests.filter((r) => !r.path.startsWith("/__standin/")).map((r) => `${r.method} ${r.path}`);
const seed = (cards: object[]) =>
  fetch(`${apiUrl}/__standin/flashcards/seed`, { method: "POST", body: JSON.stringify({ cards }) });
const deck = async () =>
  ((await (await fetch(`${apiUrl}/__standin/flashcards/deck`)).json()) as { cards: Record<string, unknown>[] }).cards;

beforeAll(async () => {
  standin = createStandin() as unknown as Standin;
  // This test's own word translations (and a word without one) replace the stand-in's general translation.
  standin.routes.set("POST /api/transcribe/translate", (_req, res, { body }) => {
    const request = JSON.parse(body.toString()) as { source_text: string; source_lang: string; target_lang: string };
    const translated = TRANSLATIONS[`${request.source_lang}>${request.target_lang}:${request.source_text}`] ?? "";
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(JSON.stringify({ source_text: request.source_text, translated_text: translated }));
  });
  apiUrl = `http://127.0.0.1:${(await standin.listen(0)).port}`;
});
afterAll(() => standin?.close());
beforeEach(async () => {
  standin.faults.clear();
  await fetch(`${apiUrl}/__standin/flashcards/reset`, { method: "POST", body: "{}" });
  standin.requests.length = 0;
  dueCounts.length = 0;
  bus.sent.length = 0;
  bus.handlers.clear();
  bus.listenGate = null;
});

const card = (termKey: string, fields: object = {}) => ({
  termKey,
  term: termKey,
  nextReviewAt: 0,
  deleted: false,
  clientUpdatedAt: 1,
  ...fields,
});
const request = (fields: object = {}) => ({ text: "maison", pane: "source", sourceLang: "fr", targetLang: "en", ...fields });

describe("flashcard requests", () => {
  test.each([
    {
      name: "a source-pane word",
      payload: request(),
      answer: { status: "added", term: "maison", translation: "house" },
      calls: ["GET /api/flashcards", "POST /api/transcribe/translate", "POST /api/flashcards/sync"],
      key: "manual::fr::maison",
    },
    {
      name: "a translation-pane word is back-translated into the term",
      payload: request({ text: " house ", pane: "translation" }),
      answer: { status: "added", term: "maison", translation: "house" },
      calls: ["GET /api/flashcards", "POST /api/transcribe/translate", "POST /api/flashcards/sync"],
      key: "manual::fr::maison",
    },
    { name: "201 characters", payload: request({ text: "a".repeat(201) }), answer: { status: "error" }, calls: [] },
    { name: "an empty selection", payload: request({ text: "   " }), answer: { status: "error" }, calls: [] },
    { name: "an empty target language", payload: request({ targetLang: "" }), answer: { status: "error" }, calls: [] },
    { name: "no payload at all", payload: null, answer: { status: "error" }, calls: [] },
    {
      name: "a word without a translation",
      payload: request({ text: "vide" }),
      answer: { status: "error" },
      calls: ["GET /api/flashcards", "POST /api/transcribe/translate"],
    },
  ])("$name", async ({ payload, answer, calls, key }) => {
    expect(await addCardFromPanel(payload, context())).toEqual(answer);
    expect(backend()).toEqual(calls);
    if (key) {
      const [stored] = await deck();
      expect(stored).toMatchObject({
        termKey: key,
        learnItemId: "manual",
        isManual: true,
        term: "maison",
        translation: "house",
        sourceLang: "fr",
        targetLang: "en",
        nextReviewAt: 0,
      });
      expect(dueCounts).toEqual([1]);
    } else expect(dueCounts).toEqual([]);
  });

  test("200 characters are still taken", async () => {
    const answer = await addCardFromPanel(request({ text: "b".repeat(200) }), context());
    expect(answer).toEqual({ status: "error" }); // no translation for it in the stand-in, but the backend was asked
    expect(backend()).toEqual(["GET /api/flashcards", "POST /api/transcribe/translate"]);
  });

  test("an existing key answers exists and syncs nothing; the case of the term makes no difference", async () => {
    await seed([card("manual::fr::maison", { term: "maison" })]);
    expect(await addCardFromPanel(request({ text: "Maison" }), context())).toEqual({
      status: "exists",
      term: "Maison",
    });
    expect(backend()).toEqual(["GET /api/flashcards", "POST /api/transcribe/translate"]);
  });

  test("a word whose only card is deleted is added again, and counted as due with the others", async () => {
    await seed([
      card("manual::fr::maison", { deleted: true }),
      card("other", { nextReviewAt: 0 }),
      card("later", { nextReviewAt: NOW + 1 }),
    ]);
    expect(await addCardFromPanel(request(), context())).toMatchObject({ status: "added" });
    const stored = (await deck()).find((c) => c.termKey === "manual::fr::maison");
    expect(stored?.deleted).toBe(false);
    expect(dueCounts).toEqual([2]);
  });

  const failing: [string, string, string[], object?][] = [
    ["pull 500", "GET /api/flashcards", ["GET /api/flashcards"]],
    ["translation 500", "POST /api/transcribe/translate", ["GET /api/flashcards", "POST /api/transcribe/translate"]],
    [
      "sync 500",
      "POST /api/flashcards/sync",
      ["GET /api/flashcards", "POST /api/transcribe/translate", "POST /api/flashcards/sync"],
    ],
    [
      "translation answered 200 without its text",
      "POST /api/transcribe/translate",
      ["GET /api/flashcards", "POST /api/transcribe/translate"],
      { status: 200, body: {} },
    ],
  ];
  test.each(failing)("%s answers error", async (_name, route, calls, fault = { status: 500 }) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    standin.faults.set(parseFault({ route, ...fault }).fault);
    expect(await addCardFromPanel(request(), context())).toEqual({ status: "error" });
    expect(backend()).toEqual(calls);
    expect(dueCounts).toEqual([]);
  });
});

describe("explain requests", () => {
  const explain = (fields: object = {}) => ({
    text: " the cat ",
    source: "le chat dort",
    translation: "the cat sleeps",
    sourceLang: "fr",
    targetLang: "en",
    ...fields,
  });

  test("the selection goes out with both texts and languages, in that order", async () => {
    const answer = await handlePanelExplainRequest(explain(), context());
    expect(answer).toMatchObject({ status: "ok", explanation: { literal: "literally: the cat" } });
    const [sent] = standin.requests.filter((r) => r.path === "/api/explain/selection");
    expect(sent.body).toBe(
      '{"selected_text":"the cat","source_text":"le chat dort","translated_text":"the cat sleeps","source_lang":"fr","target_lang":"en"}',
    );
    expect(sent.headers.authorization).toBe("Bearer tok-1");
  });

  test.each([
    ["an empty source text", explain({ source: "" })],
    ["an empty selection", explain({ text: "  " })],
    ["a missing target language", explain({ targetLang: undefined })],
    ["an empty translation", explain({ translation: "" })],
  ])("%s: error without a backend call", async (_name, payload) => {
    expect(await handlePanelExplainRequest(payload, context())).toEqual({ status: "error" });
    expect(backend()).toEqual([]);
  });

  test.each([
    ["a refusal", { status: 502, body: { error: "busy" } }, { status: "error" }],
    ["an answer without an explanation", { status: 200, body: {} }, { status: "ok", explanation: null }],
  ])("%s", async (_name, fault, answer) => {
    standin.faults.set(parseFault({ route: "POST /api/explain/selection", ...fault }).fault);
    expect(await handlePanelExplainRequest(explain(), context())).toEqual(answer);
  });

  test.each([
    [
      { status: 400, body: { error: "Too long" } },
      { kind: "refused", message: "Too long" },
    ],
    [
      { status: 500, body: {} },
      { kind: "refused", message: "Server error: 500" },
    ],
    [{ status: 500, body: "<html>" }, { kind: "unreadable" }],
    [{ drop: true }, { kind: expect.stringMatching(/^(dropped|unreachable)$/) }],
  ])("explainPanelSelection fails with the failure of its answer: %j", async (fault, failure) => {
    standin.faults.set(parseFault({ route: "POST /api/explain/selection", ...fault }).fault);
    await expect(
      explainPanelSelection({
        apiUrl,
        token: "t",
        selectedText: "a",
        sourceText: "b",
        translatedText: "c",
        sourceLang: "fr",
        targetLang: "en",
      }),
    ).rejects.toMatchObject(failure);
  });

  // What the panel is sent for each odd answer of the backend: only the fields it shows, as text, or none.
  test.each([
    ["a missing optional field", { explanation: { literal: "the cat" } }, { literal: "the cat" }],
    ["null where text is expected", { explanation: { level: null, explanation: "Why so." } }, { explanation: "Why so." }],
    [
      "numbers as text, and an alternative that is no text dropped",
      { explanation: { level: 2, alternatives: [1, "b", null, { x: 1 }, ""] } },
      { level: "2", alternatives: ["1", "b"] },
    ],
    ["an unknown extra key", { explanation: { structure: "S + V", mood: "calm" }, model: "m1" }, { structure: "S + V" }],
    ["an empty explanation", { explanation: {} }, null],
    ["an empty answer", {}, null],
    ["a list where the explanation is expected", { explanation: ["a", "b"] }, null],
    ["a list where the answer is expected", [{ explanation: { literal: "x" } }], null],
    ["alternatives that are not a list", { explanation: { literal: "x", alternatives: "a, b" } }, { literal: "x" }],
  ])("an explanation answer with %s", async (_name, body, explanation) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    standin.faults.set(parseFault({ route: "POST /api/explain/selection", status: 200, body }).fault);
    expect(await handlePanelExplainRequest(explain(), context())).toEqual({ status: "ok", explanation });
  });
});

describe("time limit", () => {
  afterEach(() => vi.useRealTimers());

  test("an answer that does not come within the limit is a failure, and the request is told it was given up", async () => {
    vi.useFakeTimers();
    let seen: AbortSignal | undefined;
    const answer = answerWithin(
      (signal) => {
        seen = signal;
        return new Promise<string>(() => {});
      },
      "failed",
      PANEL_ANSWER_TIME_LIMIT_MS,
    );
    await vi.advanceTimersByTimeAsync(PANEL_ANSWER_TIME_LIMIT_MS - 1);
    expect(seen?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(answer).resolves.toBe("failed");
    expect(seen?.aborted).toBe(true);
  });

  test("an answer within the limit is taken; a fault of the handler is a failure, logged", async () => {
    expect(await answerWithin(async () => "answer", "failed", 1000)).toBe("answer");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(
      await answerWithin(
        () => {
          throw new TypeError("a fault");
        },
        "failed",
        1000,
      ),
    ).toBe("failed");
    expect(error).toHaveBeenCalledWith("[App] Panel request failed:", expect.any(TypeError));
  });

  test("the end of the session answers at once, also a request that arrives after it", async () => {
    const session = new AbortController();
    const running = answerWithin(() => new Promise<string>(() => {}), "failed", 60_000, session.signal);
    session.abort();
    await expect(running).resolves.toBe("failed");
    await expect(answerWithin(async () => "late", "failed", 60_000, session.signal)).resolves.toBe("failed");
  });
});

describe("registration", () => {
  const deliver = (event: string, payload: unknown) => {
    for (const handler of bus.handlers.get(event) ?? []) handler({ event, payload, id: 1 });
  };
  const until = async (probe: () => boolean) => {
    for (let i = 0; i < 500 && !probe(); i++) await new Promise((r) => setTimeout(r, 10));
    expect(probe()).toBe(true);
  };

  test("answers go to the panel window with the request's id", async () => {
    const stop = registerPanelRequestHandlers(context());
    await until(() => (bus.handlers.get("panel-explain-request")?.size ?? 0) === 1);
    deliver("panel-flashcard-request", { ...request(), requestId: 7 });
    deliver("panel-explain-request", { text: "", requestId: 8 });
    await until(() => bus.sent.length === 2);
    expect(bus.sent).toEqual(
      expect.arrayContaining([
        {
          target: "panel",
          event: "panel-flashcard-result",
          payload: { status: "added", term: "maison", translation: "house", requestId: 7 },
        },
        { target: "panel", event: "panel-explain-result", payload: { status: "error", requestId: 8 } },
      ]),
    );
    stop();
    expect(bus.handlers.get("panel-flashcard-request")?.size).toBe(0);
  });

  test("a token refresh between request and answer: the answer comes, made with the request's token", async () => {
    standin.faults.set(parseFault({ route: "POST /api/explain/selection", delayMs: 200 }).fault);
    const stopOld = registerPanelRequestHandlers(context("old-token"));
    await until(() => (bus.handlers.get("panel-explain-request")?.size ?? 0) === 1);
    deliver("panel-explain-request", {
      text: "cat",
      source: "chat",
      translation: "cat",
      sourceLang: "fr",
      targetLang: "en",
      requestId: 3,
    });
    await until(() => standin.requests.some((r) => r.path === "/api/explain/selection"));
    stopOld();
    registerPanelRequestHandlers(context("new-token"));
    await until(() => bus.sent.length === 1);
    expect(bus.sent[0].payload).toMatchObject({ status: "ok", requestId: 3 });
    const [sent] = standin.requests.filter((r) => r.path === "/api/explain/selection");
    expect(sent.headers.authorization).toBe("Bearer old-token");
  });

  test("the session's end answers a request in flight at once, and none of its later steps is sent", async () => {
    standin.faults.set(parseFault({ route: "GET /api/flashcards", hold: true }).fault);
    const session = new AbortController();
    const stop = registerPanelRequestHandlers({ ...context(), signal: session.signal });
    await until(() => (bus.handlers.get("panel-flashcard-request")?.size ?? 0) === 1);
    deliver("panel-flashcard-request", { ...request(), requestId: 5 });
    await until(() => standin.requests.some((r) => r.path === "/api/flashcards"));
    session.abort();
    stop();
    await until(() => bus.sent.length === 1);
    expect(bus.sent[0]).toEqual({ target: "panel", event: "panel-flashcard-result", payload: { status: "error", requestId: 5 } });
    // The sign-out aborted the pull under way: let go by the backend now, it is not carried out, and no later
    // step was started (the abort ended the request before the backend saw it go).
    standin.faults.clear();
    await until(() => standin.requests.some((r) => r.path === "/api/flashcards" && r.abandoned));
    expect(backend()).toEqual(["GET /api/flashcards"]);
    expect(dueCounts).toEqual([]);
  });

  test("removed before the listeners exist: they are removed as soon as they do", async () => {
    let open!: () => void;
    bus.listenGate = new Promise((resolve) => (open = resolve));
    const stop = registerPanelRequestHandlers(context());
    stop();
    open();
    await new Promise((r) => setTimeout(r, 20));
    expect(bus.handlers.get("panel-flashcard-request")?.size ?? 0).toBe(0);
    expect(bus.handlers.get("panel-explain-request")?.size ?? 0).toBe(0);
  });
});
