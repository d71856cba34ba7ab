import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { AUTH_STORAGE_KEY, BACKEND_URL_STORAGE_KEY } from "../backend/apiClient";
import { failureText } from "../backend/failureText";
import { bindLookup } from "../i18n/i18n";
import { requestExplanation } from "./explanation";

const EMPTY = { level: "", literal: "", structure: "", explanation: "", alternatives: [] };

let answer: () => Response;
const sent: { url: string; init: RequestInit }[] = [];
beforeEach(() => {
  localStorage.setItem(AUTH_STORAGE_KEY, JSON.stringify({ token: "tok" }));
  localStorage.setItem(BACKEND_URL_STORAGE_KEY, "http://backend.test");
  sent.length = 0;
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => (sent.push({ url, init }), answer()));
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  localStorage.clear();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const ok = (body: unknown) => () => new Response(JSON.stringify(body), { status: 200 });
const shown = (error: unknown) => failureText(error, bindLookup("en"), "explain.error");

describe("reading an explanation", () => {
  test("the request: the passage and the transcription as received, with the stored token", async () => {
    answer = ok({ explanation: { level: "B2" } });
    await requestExplanation(7, "the cat");
    expect(sent[0].url).toBe("http://backend.test/api/explain");
    expect(JSON.parse(sent[0].init.body as string)).toEqual({ transcription_id: 7, selected_text: "the cat" });
    expect(new Headers(sent[0].init.headers).get("authorization")).toBe("Bearer tok");
  });

  test.each([
    [
      "every field",
      { level: "B2", literal: "l", structure: "s", explanation: "w", alternatives: ["a", "b"] },
      { level: "B2", literal: "l", structure: "s", explanation: "w", alternatives: ["a", "b"] },
    ],
    ["optional fields missing", { level: "A1" }, { ...EMPTY, level: "A1" }],
    ["null where text is expected", { level: null, literal: null, alternatives: null }, EMPTY],
    ["a number as text", { level: 2, alternatives: [3, "x"] }, { ...EMPTY, level: "2", alternatives: ["3", "x"] }],
    ["an unknown extra key", { literal: "l", confidence: 1 }, { ...EMPTY, literal: "l" }],
    ["an explanation of {}", {}, EMPTY],
    ["alternatives with empty and odd entries", { alternatives: ["", null, { x: 1 }, "ok"] }, { ...EMPTY, alternatives: ["ok"] }],
  ])("%s", async (_case, explanation, expected) => {
    answer = ok({ explanation });
    await expect(requestExplanation("t", "p")).resolves.toEqual(expected);
  });

  test.each([
    ["an empty answer", {}],
    ["a list where an object is expected", [{ explanation: {} }]],
    ["an explanation that is a list", { explanation: [] }],
    ["an explanation that is null", { explanation: null }],
  ])("%s fails as unreadable", async (_case, body) => {
    answer = ok(body);
    const failure = await requestExplanation("t", "p").catch((error: unknown) => error);
    expect(shown(failure)).toBe("The Tamberlo service sent an answer that cannot be read");
  });

  test.each([
    ["the server's text", () => new Response(JSON.stringify({ error: "Passage too long" }), { status: 400 }), "Passage too long"],
    ["a refusal without one", () => new Response("{}", { status: 500 }), "Server error: 500"],
    [
      "an HTML error page",
      () => new Response("<html>Bad gateway</html>", { status: 502 }),
      "The Tamberlo service sent an answer that cannot be read",
    ],
    [
      "a body that is not JSON on a 200",
      () => new Response("<html>OK</html>", { status: 200 }),
      "The Tamberlo service sent an answer that cannot be read",
    ],
  ])("%s: %s", async (_case, respond, text) => {
    answer = respond;
    expect(shown(await requestExplanation("t", "p").catch((error: unknown) => error))).toBe(text);
  });

  test("without a stored token nothing is sent", async () => {
    localStorage.removeItem(AUTH_STORAGE_KEY);
    answer = ok({ explanation: {} });
    expect(shown(await requestExplanation("t", "p").catch((error: unknown) => error))).toBe("Authentication required");
    expect(sent).toEqual([]);
  });
});
