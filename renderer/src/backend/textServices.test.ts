import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { bindLookup } from "../i18n/i18n";
import { failureText } from "./failureText";
import { reformulateText, translateText, updateTranscription } from "./textServices";

type Handler = (url: string, init: RequestInit) => Promise<Response> | Response;
let handler: Handler;
const requests: { url: string; init: RequestInit }[] = [];

beforeEach(() => {
  requests.length = 0;
  vi.stubGlobal("fetch", (url: string, init: RequestInit = {}) => {
    requests.push({ url, init });
    return Promise.resolve().then(() => handler(url, init));
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const english = bindLookup("en");

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
const text = (status: number, body: string) => new Response(body, { status, headers: { "Content-Type": "text/html" } });
const API = "http://backend.test";

const headersOf = (init: RequestInit) => Object.fromEntries(new Headers(init.headers).entries());

describe("translateText and reformulateText", () => {
  const calls = [
    {
      name: "translateText",
      call: () => translateText({ apiUrl: API, token: "tok", sourceText: " Bonjour ", sourceLang: "fr", targetLang: "en" }),
      path: "/api/transcribe/translate",
      body: { source_text: " Bonjour ", source_lang: "fr", target_lang: "en" },
      answer: { source_text: " Bonjour ", translated_text: "Hello" },
    },
    {
      name: "reformulateText",
      call: () => reformulateText({ apiUrl: API, token: "tok", text: "euh bon", lang: "fr", tone: "casual", format: "email" }),
      path: "/api/transcribe/reformulate",
      body: { text: "euh bon", lang: "fr", tone: "casual", format: "email" },
      answer: { reformulated_text: "Bon." },
    },
  ];

  test.each(calls)(
    "$name posts its JSON body with the bearer token and resolves with the answer",
    async ({ call, path, body, answer }) => {
      handler = () => json(200, answer);
      await expect(call()).resolves.toEqual(answer);
      expect(requests).toHaveLength(1);
      const [{ url, init }] = requests;
      expect(url).toBe(API + path);
      expect(init.method).toBe("POST");
      expect(headersOf(init)).toEqual({ "content-type": "application/json", authorization: "Bearer tok" });
      expect(JSON.parse(init.body as string)).toEqual(body);
    },
  );

  const failures: [string, () => Response, string][] = [
    ["an error field", () => json(400, { error: "Text too long" }), "Text too long"],
    ["JSON without an error field", () => json(500, { detail: "x" }), "Server error: 500"],
    ["an empty error field", () => json(502, { error: "" }), "Server error: 502"],
    [
      "a body that is not JSON",
      () => text(502, "<html>Bad gateway</html>"),
      "The Tamberlo service sent an answer that cannot be read",
    ],
    ["a 200 without the text asked for", () => json(200, {}), "The Tamberlo service sent an answer that cannot be read"],
    [
      "a 200 whose text is not text",
      () => json(200, { translated_text: 3, reformulated_text: null }),
      "The Tamberlo service sent an answer that cannot be read",
    ],
  ];
  for (const { name, call } of calls) {
    test.each(failures)(`${name} answered with %s fails with the text to show`, async (_what, answer, message) => {
      vi.spyOn(console, "warn").mockImplementation(() => {});
      handler = answer;
      const failure = await call().catch((error: unknown) => error);
      expect(failureText(failure, english)).toBe(message);
    });
  }

  test("a transport failure fails as unreachable", async () => {
    handler = () => {
      throw new TypeError("Failed to fetch");
    };
    await expect(calls[0].call()).rejects.toMatchObject({ kind: "unreachable" });
  });

  test("a translation answer without source_text keeps the text sent", async () => {
    handler = () => json(200, { translated_text: "Hello." });
    await expect(calls[0].call()).resolves.toEqual({ source_text: " Bonjour ", translated_text: "Hello." });
  });
});

describe("updateTranscription", () => {
  const update = (transcriptionId = "t-1") =>
    updateTranscription({ apiUrl: API, token: "tok", transcriptionId, update: { source_text: " edited " } });

  test("PUTs only the given fields with the bearer token, and reports success for any 2xx", async () => {
    for (const status of [200, 204, 299]) {
      handler = () => new Response(status === 204 ? null : "{}", { status });
      await expect(update()).resolves.toEqual({ ok: true });
    }
    const { url, init } = requests[0];
    expect(url).toBe(`${API}/api/transcribe/t-1`);
    expect(init.method).toBe("PUT");
    expect(headersOf(init)).toEqual({ "content-type": "application/json", authorization: "Bearer tok" });
    expect(init.body).toBe('{"source_text":" edited "}');
  });

  test("an identifier is encoded, so it names exactly one transcription", async () => {
    handler = () => json(200, {});
    await update("../users/me?x=1#y");
    expect(requests[0].url).toBe(`${API}/api/transcribe/..%2Fusers%2Fme%3Fx%3D1%23y`);
  });

  const refusals: [string, Handler, string][] = [
    ["a JSON refusal comes back as its raw body", () => json(403, { error: "Forbidden" }), '{"error":"Forbidden"}'],
    ["a text refusal comes back as it is", () => text(500, "database down"), "database down"],
    ["an empty refusal is an empty text", () => new Response("", { status: 404 }), ""],
    [
      "a transport failure gives its message",
      () => {
        throw new TypeError("Failed to fetch");
      },
      "Failed to fetch",
    ],
    [
      "a thrown value that is no error gives its text form",
      () => {
        throw "connection reset";
      },
      "connection reset",
    ],
  ];
  test.each(refusals)("never throws: %s", async (_what, answer, error) => {
    handler = answer;
    await expect(update()).resolves.toMatchObject({ ok: false, error });
  });

  test("a request that got no answer carries its failure; a refusal none", async () => {
    handler = () => {
      throw new TypeError("Failed to fetch");
    };
    const lost = await update();
    expect(lost.ok === false && failureText(lost.failure, bindLookup("fr"))).toBe("Impossible de joindre le service Tamberlo");
    handler = () => json(403, { error: "Forbidden" });
    expect(await update()).toEqual({ ok: false, error: '{"error":"Forbidden"}' });
  });

  test("a body that cannot be read gives the status", async () => {
    const broken = new Response(
      new ReadableStream({
        pull(controller) {
          controller.error(new Error("reset"));
        },
      }),
      { status: 503 },
    );
    handler = () => broken;
    await expect(update()).resolves.toEqual({ ok: false, error: "Server error: 503" });
  });
});
