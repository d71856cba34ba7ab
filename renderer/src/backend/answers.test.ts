import * as v from "valibot";
import { afterEach, describe, expect, test, vi } from "vitest";
import { bindLookup } from "../i18n/i18n";
import {
  flag,
  identifier,
  listOf,
  number,
  optionalText,
  readAnswer,
  readJson,
  recordOf,
  refusalOf,
  requiredListOf,
  text,
} from "./answers";
import { failureText } from "./failureText";
import { RequestFailure } from "./requestFailure";

afterEach(() => vi.restoreAllMocks());

const record = v.object({
  id: identifier(),
  title: text(),
  note: optionalText(),
  count: number(0),
  starred: flag(),
});

describe("reading a record leniently", () => {
  test.each([
    [
      "every field as it should be",
      { id: "a", title: "T", note: "n", count: 2, starred: true },
      { id: "a", title: "T", note: "n", count: 2, starred: true },
    ],
    ["optional fields missing", { id: "a" }, { id: "a", title: "", note: null, count: 0, starred: false }],
    [
      "null where text is expected",
      { id: "a", title: null, note: null },
      { id: "a", title: "", note: null, count: 0, starred: false },
    ],
    [
      "a number as text, text as a number",
      { id: 7, title: 12, count: "3" },
      { id: "7", title: "12", note: null, count: 3, starred: false },
    ],
    [
      "an object where text is expected",
      { id: "a", title: { x: 1 }, count: "many" },
      { id: "a", title: "", note: null, count: 0, starred: false },
    ],
    ["an empty note", { id: "a", note: "" }, { id: "a", title: "", note: null, count: 0, starred: false }],
    ["an unknown extra key", { id: "a", extra: 1 }, { id: "a", title: "", note: null, count: 0, starred: false }],
  ])("%s", (_case, value, expected) => {
    expect(readAnswer(record, value, "record")).toEqual(expected);
  });

  test.each([
    ["an empty object", {}],
    ["a list where an object is expected", [{ id: "a" }]],
    ["an empty id", { id: "" }],
    ["null", null],
  ])("%s cannot be read: an unreadable answer, logged", (_case, value) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(() => readAnswer(record, value, "record")).toThrow(RequestFailure);
    expect(() => readAnswer(record, value, "record")).toThrow(expect.objectContaining({ kind: "unreadable" }));
    expect(warn).toHaveBeenCalled();
  });

  test("a list keeps the records it can read and drops the others", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const list = listOf(record, "record");
    expect(v.parse(list, [{ id: "a" }, { title: "no id" }, "text", { id: "b", count: 1 }]).map((entry) => entry.id)).toEqual([
      "a",
      "b",
    ]);
    expect(warn).toHaveBeenCalledWith("[App] Dropped 2 unreadable record record(s)");
    expect(v.parse(list, { items: [] })).toEqual([]);
    expect(v.parse(list, null)).toEqual([]);
  });

  test("the list an answer is for must be there; its odd records are dropped", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const list = requiredListOf(record, "record");
    expect(v.parse(list, [{ id: "a" }, [{ id: "in a list" }], {}]).map((entry) => entry.id)).toEqual(["a"]);
    for (const value of [undefined, null, {}, "[]"]) expect(v.safeParse(list, value).success, String(value)).toBe(false);
  });

  test("a record is an object, not a list", () => {
    const read = v.fallback(v.nullable(recordOf(v.object({ title: text() }))), null);
    expect(v.parse(read, { title: "T" })).toEqual({ title: "T" });
    expect(v.parse(read, [])).toBeNull();
    expect(v.parse(read, "text")).toBeNull();
  });
});

describe("the text a person reads", () => {
  const en = bindLookup("en");
  const fr = bindLookup("fr");
  const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });

  test.each([
    ["the backend's own error", () => refusalOf(json(400, { error: "Text too long" })), "Text too long", "Text too long"],
    ["a refusal without one", () => refusalOf(json(500, {})), "Server error: 500", "Erreur du serveur\u00a0: 500"],
    [
      "an HTML error page",
      () => refusalOf(new Response("<html>Bad gateway</html>", { status: 502 })),
      "The Tamberlo service sent an answer that cannot be read",
      "Le service Tamberlo a envoyé une réponse illisible",
    ],
    [
      "a 200 that is not JSON",
      () => readJson(new Response("<html>")).catch((error: unknown) => error),
      "The Tamberlo service sent an answer that cannot be read",
      "Le service Tamberlo a envoyé une réponse illisible",
    ],
    [
      "a timeout",
      async () => new RequestFailure("timeout", "No answer within 30000 ms"),
      "The Tamberlo service is not answering",
      "Le service Tamberlo ne répond pas",
    ],
    [
      "a library's exception",
      async () => new SyntaxError("The string did not match the expected pattern."),
      "Unknown error",
      "Erreur inconnue",
    ],
  ])("%s", async (_case, make, english, french) => {
    const failure = await make();
    expect(failureText(failure, en)).toBe(english);
    expect(failureText(failure, fr)).toBe(french);
  });

  test("a caller's own fallback stands in for what cannot be told", () => {
    expect(failureText(new Error("x"), en, "error.timeout")).toBe("The Tamberlo service is not answering");
  });
});

describe("a record", () => {
  const schema = recordOf(v.object({ title: text() }));
  test.each([
    ["a list", [{ title: "x" }], false],
    ["a text", "x", false],
    ["null", null, false],
    ["an object", { title: "x" }, true],
    ["an empty object", {}, true],
  ])("%s: read %s", (_case, value, readable) => {
    expect(v.safeParse(schema, value).success).toBe(readable);
  });
});
