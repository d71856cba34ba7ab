import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { REQUEST_TIME_LIMIT_MS } from "../backend/apiClient";
import { failureText } from "../backend/failureText";
import { bindLookup } from "../i18n/i18n";
import {
  AUTOMATIC_INSIGHTS_DELAY_MS,
  requestInsightsAutomatically,
  STREAM_IDLE_LIMIT_MS,
  streamLearningInsights,
} from "./insightStream";
import { GenerationFailed, type LearningInsights } from "../shared/learningInsights";

const encoder = new TextEncoder();
const rule = (name: string) => ({ name, category: "tense", marker: "m", rule: "r", pattern: "p", equivalent: "e", examples: [] });
const word = (term: string) => ({ term, translation: term, definition: "d", register: "standard", collocations: [] });
const line = (event: unknown) => `data: ${JSON.stringify(event)}\n`;

/** An answer whose body hands out exactly these chunks (texts are UTF-8 encoded, byte arrays go as they are). */
function streamed(chunks: (string | Uint8Array)[], init: ResponseInit = { status: 200 }): Response {
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(typeof chunk === "string" ? encoder.encode(chunk) : chunk);
      controller.close();
    },
  });
  return new Response(body, init);
}

let fetchMock: ReturnType<typeof vi.fn>;
beforeEach(() => {
  fetchMock = vi.fn();
  vi.stubGlobal("fetch", fetchMock);
  localStorage.clear();
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

async function explicitReports(chunks: (string | Uint8Array)[]): Promise<{ reports: LearningInsights[]; error: string | null }> {
  fetchMock.mockResolvedValueOnce(streamed(chunks));
  const reports: LearningInsights[] = [];
  try {
    await streamLearningInsights({ apiUrl: "http://backend", token: "tok", transcriptionId: "t 1/2" }, (r) => reports.push(r));
    return { reports, error: null };
  } catch (error) {
    return { reports, error: shown(error) };
  }
}

/** A failure of the explicit request as the Learning button's error line shows it. */
const shown = (error: unknown) =>
  error instanceof GenerationFailed ? "Generation failed" : failureText(error, bindLookup("en"), "recorder.insight_failed");

describe("streamLearningInsights", () => {
  test("sends one POST with only the bearer header and an encoded id", async () => {
    await explicitReports([]);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe("http://backend/api/learn/t%201%2F2/generate-stream");
    expect(init).toEqual({ method: "POST", headers: { Authorization: "Bearer tok" }, signal: expect.any(AbortSignal) });
  });

  // Each case: the chunks as they arrive, and the reports (or the failure) the caller sees.
  const euro = encoder.encode(line({ type: "vocabulary_item", data: word("€uro") }));
  const euroAt = euro.indexOf(0xe2) + 1; // inside the three bytes of "€"
  const cases: {
    name: string;
    chunks: (string | Uint8Array)[];
    grammar?: string[][];
    vocabulary?: string[][];
    meta?: [string, string[]][];
    error?: string;
  }[] = [
    {
      name: "a character split between two chunks is joined",
      chunks: [euro.slice(0, euroAt), euro.slice(euroAt)],
      vocabulary: [["€uro"]],
    },
    {
      name: "a line split between chunks is read once complete",
      chunks: ['data: {"type":"grammar_it', 'em","data":{"name":"a"}}\n'],
      grammar: [["a"]],
    },
    {
      name: "a last line without a line feed is lost",
      chunks: [line({ type: "done" }), line({ type: "grammar_item", data: rule("a") }).trimEnd()],
      grammar: [],
    },
    {
      name: "the same line with its line feed is read",
      chunks: [line({ type: "grammar_item", data: rule("a") })],
      grammar: [["a"]],
    },
    {
      name: '"data:" without the blank is skipped',
      chunks: [`data:${JSON.stringify({ type: "grammar_item", data: rule("a") })}\n`, line({ type: "done" })],
      grammar: [],
    },
    {
      name: "an answer without a single event is no stream: unreadable",
      chunks: ["{}"],
      grammar: [],
      error: "The Tamberlo service sent an answer that cannot be read",
    },
    {
      name: "CRLF line ends and surrounding blanks are trimmed",
      chunks: [
        `  ${line({ type: "grammar_item", data: rule("a") }).replace("\n", "\r\n")}`,
        line({ type: "vocabulary_item", data: word("b") }).replace("\n", "\r\n"),
      ],
      grammar: [["a"], ["a"]],
      vocabulary: [[], ["b"]],
    },
    {
      name: "invalid JSON and unknown events are skipped without a message",
      chunks: [
        "data: {not json\n",
        line({ type: "progress", data: 1 }),
        ": comment\n",
        "\n",
        line({ type: "grammar_item", data: rule("a") }),
      ],
      grammar: [["a"]],
    },
    {
      name: "meta defaults: an empty difficulty reads B1, a later meta without topics replaces the earlier whole",
      chunks: [
        line({ type: "meta", data: { difficulty: "C1", topics: ["work"] } }),
        line({ type: "meta", data: { difficulty: "" } }),
      ],
      meta: [
        ["C1", ["work"]],
        ["B1", []],
      ],
    },
    {
      name: "items are reported with the meta received so far",
      chunks: [
        line({ type: "grammar_item", data: rule("a") }),
        line({ type: "meta", data: { difficulty: "A2", topics: ["x"] } }),
        line({ type: "vocabulary_item", data: word("b") }),
      ],
      grammar: [["a"], ["a"], ["a"]],
      vocabulary: [[], [], ["b"]],
      meta: [
        ["B1", []],
        ["A2", ["x"]],
        ["A2", ["x"]],
      ],
    },
    {
      name: "done without data changes nothing",
      chunks: [line({ type: "grammar_item", data: rule("a") }), line({ type: "done" })],
      grammar: [["a"]],
    },
    {
      name: "done with data replaces the assembled lists, even with fewer items",
      chunks: [
        line({ type: "grammar_item", data: rule("a") }),
        line({ type: "grammar_item", data: rule("b") }),
        line({ type: "done", data: { grammar: [rule("z")], vocabulary: [], difficulty: "C2", topics: [] } }),
      ],
      grammar: [["a"], ["a", "b"], ["z"]],
    },
    {
      name: "an error event ends the explicit request with its message; earlier items stay reported",
      chunks: [
        line({ type: "grammar_item", data: rule("a") }),
        line({ type: "error", data: { message: "quota exceeded" } }),
        line({ type: "grammar_item", data: rule("b") }),
      ],
      grammar: [["a"]],
      error: "quota exceeded",
    },
    { name: "an error event without a message", chunks: [line({ type: "error" })], grammar: [], error: "Generation failed" },
  ];

  test.each(cases)("$name", async ({ chunks, grammar, vocabulary, meta, error }) => {
    const outcome = await explicitReports(chunks);
    expect(outcome.error).toBe(error ?? null);
    if (grammar) expect(outcome.reports.map((r) => (r.grammar ?? []).map((g) => g.name))).toEqual(grammar);
    if (vocabulary) expect(outcome.reports.map((r) => (r.vocabulary ?? []).map((v) => v.term))).toEqual(vocabulary);
    if (meta) expect(outcome.reports.map((r) => [r.difficulty, r.topics])).toEqual(meta);
  });

  test.each([
    {
      name: "JSON error field",
      answer: () => new Response(JSON.stringify({ error: "Not yours" }), { status: 403 }),
      message: "Not yours",
    },
    { name: "JSON without error", answer: () => new Response("{}", { status: 500 }), message: "Server error: 500" },
    {
      name: "not JSON",
      answer: () => new Response("<html>bad gateway</html>", { status: 502 }),
      message: "The Tamberlo service sent an answer that cannot be read",
    },
    {
      name: "a success without a body",
      answer: () => new Response(null, { status: 200 }),
      message: "The Tamberlo service sent an answer that cannot be read",
    },
  ])("failed answer, $name: $message", async ({ answer, message }) => {
    fetchMock.mockResolvedValueOnce(answer());
    const outcome = await streamLearningInsights({ apiUrl: "http://b", token: "t", transcriptionId: "1" }, () => {}).then(
      () => null,
      shown,
    );
    expect(outcome).toBe(message);
  });

  // Odd records inside the events: read where they enter, each item on its own.
  test.each([
    {
      name: "a missing optional field (no target_highlight, no usage_note)",
      data: [rule("a")],
      grammar: [{ ...rule("a") }],
    },
    {
      name: "null where text is expected, and a number as text",
      data: [{ ...rule("a"), marker: null, pattern: 42, examples: null }],
      grammar: [{ ...rule("a"), marker: "", pattern: "42", examples: [] }],
    },
    { name: "an unknown extra key is dropped", data: [{ ...rule("a"), confidence: 0.9 }], grammar: [{ ...rule("a") }] },
    {
      name: "an empty object takes every default",
      data: [{}],
      grammar: [{ name: "", category: "other", marker: "", rule: "", pattern: "", equivalent: "", examples: [] }],
    },
    {
      name: "a list, a text or null where an item is expected is skipped",
      data: [[rule("x")], "rule", null, rule("b")],
      grammar: [rule("b")],
    },
  ])("grammar items: $name", async ({ data, grammar }) => {
    const outcome = await explicitReports(data.map((item) => line({ type: "grammar_item", data: item })));
    expect(outcome.error).toBeNull();
    expect(outcome.reports.at(-1)?.grammar ?? []).toEqual(grammar);
  });

  test.each([
    {
      name: "null where text is expected",
      data: { ...word("a"), definition: null, usage_note: null },
      item: { ...word("a"), definition: "" },
    },
    { name: "a number as text", data: { ...word("a"), translation: 7 }, item: { ...word("a"), translation: "7" } },
    { name: "collocations that are no list", data: { ...word("a"), collocations: { x: 1 } }, item: word("a") },
  ])("vocabulary items: $name", async ({ data, item }) => {
    const outcome = await explicitReports([line({ type: "vocabulary_item", data })]);
    expect(outcome.reports.at(-1)?.vocabulary).toEqual([item]);
  });

  test.each([
    { name: "an empty object", data: {} },
    { name: "a list", data: [rule("z")] },
    { name: "a text", data: "done" },
  ])("done with $name changes nothing", async ({ data }) => {
    const outcome = await explicitReports([line({ type: "grammar_item", data: rule("a") }), line({ type: "done", data })]);
    expect(outcome.reports.map((r) => (r.grammar ?? []).map((g) => g.name))).toEqual([["a"]]);
  });

  test("a meta that is a list reads as a meta without values", async () => {
    const outcome = await explicitReports([line({ type: "meta", data: ["C1"] })]);
    expect(outcome.reports.map((r) => [r.difficulty, r.topics])).toEqual([["B1", []]]);
  });
});

describe("the stream's time limits", () => {
  /** A fetch that answers when told, and whose body gives what the test enqueues; both end with an abort. */
  function slowServer() {
    let body!: ReadableStreamDefaultController<Uint8Array>;
    let answer: () => void = () => {};
    fetchMock.mockImplementation(
      (_url: string, init: RequestInit) =>
        new Promise<Response>((resolve, reject) => {
          const stream = new ReadableStream<Uint8Array>({ start: (c) => void (body = c) });
          init.signal?.addEventListener("abort", () => {
            reject(init.signal?.reason);
            body.error(init.signal?.reason);
          });
          answer = () => resolve(new Response(stream, { status: 200 }));
        }),
    );
    return { answer: () => answer(), send: (event: unknown) => body.enqueue(encoder.encode(line(event))) };
  }

  const outcomeOf = (stream: Promise<void>) => stream.then(() => "ended", shown);

  test("no head within the request limit: not answering", async () => {
    vi.useFakeTimers();
    slowServer();
    const outcome = outcomeOf(streamLearningInsights({ apiUrl: "http://b", token: "t", transcriptionId: "1" }, () => {}));
    await vi.advanceTimersByTimeAsync(REQUEST_TIME_LIMIT_MS);
    expect(await outcome).toBe("The Tamberlo service is not answering");
  });

  test("a stream that keeps sending lasts as long as it sends; silence after it fails, items kept", async () => {
    vi.useFakeTimers();
    const server = slowServer();
    const reports: LearningInsights[] = [];
    const outcome = outcomeOf(
      streamLearningInsights({ apiUrl: "http://b", token: "t", transcriptionId: "1" }, (r) => reports.push(r)),
    );
    await vi.advanceTimersByTimeAsync(REQUEST_TIME_LIMIT_MS - 1);
    server.answer();
    // Five items, each just inside the idle limit: two and a half minutes of stream.
    for (let i = 0; i < 5; i++) {
      await vi.advanceTimersByTimeAsync(STREAM_IDLE_LIMIT_MS - 1);
      server.send({ type: "grammar_item", data: rule(`r${i}`) });
    }
    await vi.waitFor(() => expect(reports).toHaveLength(5));
    await vi.advanceTimersByTimeAsync(STREAM_IDLE_LIMIT_MS);
    expect(await outcome).toBe("The Tamberlo service is not answering");
    expect(reports).toHaveLength(5);
  });

  test("the automatic request gives up as quietly", async () => {
    vi.useFakeTimers();
    const errors = vi.spyOn(console, "error");
    const server = slowServer();
    requestInsightsAutomatically({ transcriptionId: "1", getToken: () => "t", onUpdate: () => {} });
    await vi.advanceTimersByTimeAsync(AUTOMATIC_INSIGHTS_DELAY_MS);
    server.answer();
    await vi.advanceTimersByTimeAsync(STREAM_IDLE_LIMIT_MS);
    const [, init] = fetchMock.mock.calls[0] as [string, RequestInit];
    expect(init.signal?.aborted).toBe(true);
    expect(errors).not.toHaveBeenCalled();
  });
});

describe("requestInsightsAutomatically", () => {
  const settle = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  };

  test("waits two seconds, then sends with the token and base URL of that moment", async () => {
    vi.useFakeTimers();
    localStorage.setItem("tamberlo_backend_url", "http://early");
    fetchMock.mockResolvedValue(streamed([line({ type: "grammar_item", data: rule("a") })]));
    let token = "first";
    const reports: LearningInsights[] = [];
    requestInsightsAutomatically({ transcriptionId: "42", getToken: () => token, onUpdate: (r) => reports.push(r) });
    await vi.advanceTimersByTimeAsync(AUTOMATIC_INSIGHTS_DELAY_MS - 1);
    expect(fetchMock).not.toHaveBeenCalled();
    token = "later";
    localStorage.setItem("tamberlo_backend_url", "http://late");
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(reports).toHaveLength(1));
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(fetchMock.mock.calls[0][0]).toBe("http://late/api/learn/42/generate-stream");
    expect(fetchMock.mock.calls[0][1].headers).toEqual({ Authorization: "Bearer later" });
  });

  test("cancelled during the wait, or without a token, or with insights by then: no request", async () => {
    vi.useFakeTimers();
    const cancel = requestInsightsAutomatically({ transcriptionId: "1", getToken: () => "t", onUpdate: () => {} });
    requestInsightsAutomatically({ transcriptionId: "2", getToken: () => "", onUpdate: () => {} });
    requestInsightsAutomatically({ transcriptionId: "3", getToken: () => "t", hasInsights: () => true, onUpdate: () => {} });
    await vi.advanceTimersByTimeAsync(1000);
    cancel();
    await vi.advanceTimersByTimeAsync(5000);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  test("ignores an error event and reads on; failures are silent", async () => {
    vi.useFakeTimers();
    const errors = vi.spyOn(console, "error");
    const warnings = vi.spyOn(console, "warn");
    fetchMock
      .mockResolvedValueOnce(
        streamed([line({ type: "error", data: { message: "x" } }), line({ type: "grammar_item", data: rule("a") })]),
      )
      .mockResolvedValueOnce(new Response("{}", { status: 500 }))
      .mockRejectedValueOnce(new TypeError("network down"));
    const reports: LearningInsights[] = [];
    for (const id of ["1", "2", "3"])
      requestInsightsAutomatically({ transcriptionId: id, getToken: () => "t", onUpdate: (r) => reports.push(r) });
    await vi.advanceTimersByTimeAsync(AUTOMATIC_INSIGHTS_DELAY_MS);
    await vi.waitFor(() => expect(reports).toHaveLength(1));
    await settle();
    expect(reports[0].grammar?.map((g) => g.name)).toEqual(["a"]);
    expect(fetchMock).toHaveBeenCalledTimes(3);
    expect(errors).not.toHaveBeenCalled();
    expect(warnings).not.toHaveBeenCalled();
  });

  test("a cancellation while reading stops the reports and the reading", async () => {
    vi.useFakeTimers();
    let controller!: ReadableStreamDefaultController<Uint8Array>;
    let bodyCancelled = false;
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        controller = c;
      },
      cancel() {
        bodyCancelled = true;
      },
    });
    fetchMock.mockResolvedValueOnce(new Response(body, { status: 200 }));
    const reports: LearningInsights[] = [];
    const cancel = requestInsightsAutomatically({ transcriptionId: "1", getToken: () => "t", onUpdate: (r) => reports.push(r) });
    await vi.advanceTimersByTimeAsync(AUTOMATIC_INSIGHTS_DELAY_MS);
    controller.enqueue(encoder.encode(line({ type: "grammar_item", data: rule("a") })));
    await vi.waitFor(() => expect(reports).toHaveLength(1));
    cancel();
    controller.enqueue(encoder.encode(line({ type: "grammar_item", data: rule("b") })));
    await vi.waitFor(() => expect(bodyCancelled).toBe(true));
    expect(reports).toHaveLength(1);
  });
});
