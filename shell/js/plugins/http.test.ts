// The shell's fetch over the real page global, talking to a fake native side that speaks the plug-in's
// operations.
import { beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import { type Deferred, type SentMessage, deferred, installBridge, internalsSource, ok, refuse, settle } from "../test-harness";
import { BODY_PIECE, decodeBase64, encodeMultipart, fetch, fileFromBytes, heldBytesFile, releaseHeldBytes } from "./http";

const bridge = installBridge(window);

beforeAll(() => {
  new Function(internalsSource("http-test-key", "main"))();
});

const b64 = (bytes: Uint8Array | string) =>
  Buffer.from(typeof bytes === "string" ? new TextEncoder().encode(bytes) : bytes).toString("base64");
const fromB64 = (text: string) => new Uint8Array(Buffer.from(text, "base64"));

interface FetchArgs {
  method: string;
  url: string;
  headers: [string, string][];
  body?: string;
  held?: [number, number][];
  pieces?: [number, number][];
}

// [u32 LE n][n bytes of JSON][the bytes after it], as the native side reads a frame.
function splitFrame(frame: Uint8Array): { head: unknown; tail: Uint8Array } {
  expect(frame.length).toBeGreaterThanOrEqual(4);
  const headLength = new DataView(frame.buffer, frame.byteOffset, frame.byteLength).getUint32(0, true);
  expect(4 + headLength).toBeLessThanOrEqual(frame.length);
  return { head: JSON.parse(new TextDecoder().decode(frame.subarray(4, 4 + headLength))), tail: frame.subarray(4 + headLength) };
}

// Reads a request sent as raw bytes the way the native side does: [u32 LE n][n bytes of JSON][body]. The
// body comes back as base64 so that the tests compare one form whichever way the request crossed.
function unframe(frame: Uint8Array): FetchArgs {
  const { head, tail } = splitFrame(frame);
  expect((head as FetchArgs).body).toBe("");
  return { ...(head as FetchArgs), body: b64(tail) };
}

// A native side whose answers the test hands out: the head at once (or when `head` settles), body
// chunks from a queue as the page asks for them.
class FakeNative {
  // Body pieces as they came, in order of arrival, and how they are answered.
  pieces: { rid: number; index: number; bytes: Uint8Array }[] = [];
  pieceAnswer: (piece: { rid: number; index: number }) => Promise<unknown> = () => ok(null);
  released: number[] = [];
  fetches: FetchArgs[] = [];
  // The raw-bytes payload of each fetch as it crossed the bridge (base64), null for a JSON one.
  frames: (string | null)[] = [];
  operations: { op: string; rid: unknown }[] = [];
  head: Deferred<Record<string, unknown>> | null = null;
  headValue: Record<string, unknown> = { status: 200, statusText: "OK", url: "", headers: [], data: "", done: false };
  chunks: (Deferred<{ data: string; done: boolean }> & { settled?: boolean })[] = [];
  reads = 0;
  refuseFetch: string | null = null;
  // When set, the start is answered once this settles.
  start: Deferred<void> | null = null;

  respond = (message: SentMessage) => {
    const op = message.cmd.replace("plugin:http|", "");
    const args = message.args as { rid?: number };
    if (op === "fetch_piece") {
      const { head, tail } = splitFrame(fromB64(message.bytes!));
      const piece = { ...(head as { rid: number; index: number }), bytes: tail };
      this.pieces.push(piece);
      return this.pieceAnswer(piece);
    }
    if (op === "release_held") {
      this.released.push((message.args as { held: number }).held);
      return ok(true);
    }
    if (op === "fetch") {
      if (this.refuseFetch) return refuse(this.refuseFetch);
      this.frames.push(message.bytes ?? null);
      this.fetches.push(message.bytes === undefined ? (message.args as FetchArgs) : unframe(fromB64(message.bytes)));
      return this.start ? this.start.promise.then(() => ok({ rid: 7 })) : ok({ rid: 7 });
    }
    this.operations.push({ op, rid: args.rid });
    if (op === "fetch_send") return this.head ? this.head.promise.then(ok) : ok(this.headValue);
    if (op === "fetch_read_body") {
      const next = this.chunks[this.reads++];
      // As the native side answers a read: a text answer, "1" at the body's end or "0", then the base64.
      return next ? next.promise.then((chunk) => `'${chunk.done ? "1" : "0"}${chunk.data}`) : new Promise(() => {});
    }
    return ok(null);
  };

  /** Queues n body answers the test resolves itself. */
  queue(n: number) {
    for (let i = 0; i < n; i++) this.chunks.push(deferred<{ data: string; done: boolean }>());
    return this.chunks.slice(-n);
  }
  ops(name: string) {
    return this.operations.filter((o) => o.op === name);
  }
}

let native: FakeNative;
beforeEach(() => {
  native = new FakeNative();
  bridge.sent.length = 0;
  bridge.respond = native.respond;
});

describe("request", () => {
  test.each([
    ["a string", () => "hé", "text/plain;charset=UTF-8", b64("hé")],
    [
      "URLSearchParams",
      () => new URLSearchParams({ a: "1 2", b: "é" }),
      "application/x-www-form-urlencoded;charset=UTF-8",
      b64("a=1+2&b=%C3%A9"),
    ],
    ["an ArrayBuffer", () => new Uint8Array([0, 255, 1]).buffer, undefined, b64(new Uint8Array([0, 255, 1]))],
    [
      "a view into a larger buffer",
      () => new Uint8Array([9, 0, 255, 9]).subarray(1, 3),
      undefined,
      b64(new Uint8Array([0, 255])),
    ],
    ["a typed Blob", () => new Blob([new Uint8Array([1, 2])], { type: "audio/wav" }), "audio/wav", b64(new Uint8Array([1, 2]))],
    ["an untyped Blob", () => new Blob(["x"]), undefined, b64("x")],
  ])("%s is sent as base64 with the browser's default content type", async (_name, body, type, encoded) => {
    await fetch("http://localhost:8787/api/x", { method: "POST", body: body() as BodyInit });
    const [sent] = native.fetches;
    expect(sent.method).toBe("POST");
    expect(sent.url).toBe("http://localhost:8787/api/x");
    expect(sent.body).toBe(encoded);
    expect(Object.fromEntries(sent.headers)["content-type"]).toBe(type);
  });

  test.each([
    ["all 256 byte values", Uint8Array.from({ length: 512 }, (_, i) => i % 256)],
    ["an empty body", new Uint8Array(0)],
    ["exactly one piece's size (one message)", Uint8Array.from({ length: BODY_PIECE }, (_, i) => (i * 7) % 256)],
    [
      "a large body, not a multiple of the piece (in pieces)",
      Uint8Array.from({ length: 2 * BODY_PIECE + 12345 }, (_, i) => (i * 7919 + (i >> 13)) % 256),
    ],
  ])("a body crosses as raw bytes, byte for byte: %s", async (_name, bytes) => {
    await fetch("http://localhost/raw", { method: "POST", body: bytes, headers: { "X-Note": "é" } });
    const [frame] = native.frames;
    expect(frame).not.toBeNull();
    const { head, tail } = splitFrame(fromB64(frame!));
    const { pieces: declared = [], ...description } = head as FetchArgs;
    expect(description).toEqual({ method: "POST", url: "http://localhost/raw", headers: [["x-note", "é"]], body: "" });
    // Past the piece size the bytes follow the request in pieces that it declares, in order, with their sizes.
    const count = bytes.length > BODY_PIECE ? Math.ceil(bytes.length / BODY_PIECE) : 0;
    expect(declared.length).toBe(count);
    expect(native.pieces.map((p) => [p.rid, p.index])).toEqual(declared.map((_, index) => [7, index]));
    expect(native.pieces.map((p) => p.bytes.length)).toEqual(declared.map(([, size]) => size));
    const parts: Uint8Array[] = [];
    let from = 0;
    declared.forEach(([at], index) => {
      parts.push(tail.subarray(from, at), native.pieces[index].bytes);
      from = at;
    });
    parts.push(tail.subarray(from));
    const body = Buffer.concat(parts);
    expect(body.length).toBe(bytes.length);
    expect(Buffer.compare(body, Buffer.from(bytes))).toBe(0);
    // The pieces go after the request has its id and before its answer is asked for.
    const order = bridge.sent.map((m) => m.cmd.replace("plugin:http|", "")).slice(0, count + 2);
    expect(order).toEqual(["fetch", ...Array(count).fill("fetch_piece"), "fetch_send"]);
  });

  test("a large file of a multipart body is declared at its place and its pieces follow", async () => {
    const wav = Uint8Array.from({ length: BODY_PIECE + 3 }, (_, i) => (i * 31) % 256);
    const form = new FormData();
    form.append("language", "en");
    form.append("audio", fileFromBytes(wav, "take.wav", "audio/wav"));
    await fetch("http://localhost/upload", { method: "POST", body: form });
    const { head, tail } = splitFrame(fromB64(native.frames[0]!));
    const declared = (head as FetchArgs).pieces!;
    expect(declared.map(([, size]) => size)).toEqual([BODY_PIECE, 3]);
    expect(declared[1][0]).toBe(declared[0][0]);
    const boundary = /boundary=(.+)$/.exec(new Headers(native.fetches[0].headers).get("content-type")!)![1];
    const text = new TextDecoder().decode(tail);
    const fileHead = `Content-Disposition: form-data; name="audio"; filename="take.wav"\r\nContent-Type: audio/wav\r\n\r\n`;
    expect(text.slice(0, declared[0][0])).toBe(
      `--${boundary}\r\nContent-Disposition: form-data; name="language"\r\n\r\nen\r\n--${boundary}\r\n${fileHead}`,
    );
    expect(text.slice(declared[0][0])).toBe(`\r\n--${boundary}--\r\n`);
    expect(Buffer.compare(Buffer.concat(native.pieces.map((p) => p.bytes)), Buffer.from(wav))).toBe(0);
  });

  test("a refused piece fails the fetch with its text and ends the transfer", async () => {
    native.head = deferred();
    native.pieceAnswer = ({ index }) => (index === 1 ? refuse("the request 7's body piece 1 came twice") : ok(null));
    const error = await fetch("http://localhost/raw", { method: "POST", body: new Uint8Array(3 * BODY_PIECE) }).catch(
      (e: unknown) => e,
    );
    expect(error).toEqual(new TypeError("the request 7's body piece 1 came twice"));
    expect(native.ops("fetch_cancel")).toEqual([{ op: "fetch_cancel", rid: 7 }]);
  });

  test("a piece refused after the answer came changes nothing", async () => {
    const refusal = deferred<unknown>();
    native.pieceAnswer = () => refusal.promise;
    native.headValue = { ...native.headValue, status: 413, data: b64("too large"), done: true };
    const response = await fetch("http://localhost/raw", { method: "POST", body: new Uint8Array(2 * BODY_PIECE) });
    refusal.resolve(await refuse("unknown request id 7"));
    await expect(response.text()).resolves.toBe("too large");
    expect(response.status).toBe(413);
    expect(native.ops("fetch_cancel")).toEqual([]);
  });

  test("the page's content type wins; no body sends no body field", async () => {
    await fetch("http://localhost/x", {
      method: "PUT",
      body: "{}",
      headers: { "Content-Type": "application/json", Authorization: "Bearer t" },
    });
    await fetch("http://localhost/y");
    expect(native.fetches[0].headers).toEqual([
      ["authorization", "Bearer t"],
      ["content-type", "application/json"],
    ]);
    expect(native.fetches[1]).toEqual({ method: "GET", url: "http://localhost/y", headers: [] });
    expect(native.frames[1]).toBeNull();
  });

  test("absolute URLs go to the shell as written, relative ones resolve against the page", async () => {
    await fetch("http://LOCALHOST:8787/a/../b");
    await fetch(new URL("http://localhost:1/q?x=1"));
    await fetch("/relative");
    expect(native.fetches.map((f) => f.url)).toEqual([
      "http://LOCALHOST:8787/a/../b",
      "http://localhost:1/q?x=1",
      new URL("/relative", document.baseURI).href,
    ]);
  });

  test("a GET or HEAD with a body is refused before the shell is asked", async () => {
    await expect(fetch("http://localhost/", { body: "x" })).rejects.toThrow(TypeError);
    await expect(fetch("http://localhost/", { method: "head", body: "x" })).rejects.toThrow(TypeError);
    expect(native.fetches).toEqual([]);
  });

  test("a refusal of the shell is a TypeError with the shell's text", async () => {
    native.refuseFetch = "url not allowed (outside the fetch scope): http://127.0.0.1:8787/";
    const error = await fetch("http://127.0.0.1:8787/").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(TypeError);
    expect((error as TypeError).message).toBe(native.refuseFetch);
  });
});

describe("multipart bodies", () => {
  test("FormData with files becomes multipart that a server parses back byte for byte", async () => {
    const wav = new Uint8Array(70000).map((_, i) => (i * 31) % 256);
    const form = new FormData();
    form.append("language", "en");
    form.append("audio", new File([wav], "take 1.wav", { type: "audio/wav" }));
    form.append("note", "line one\nline two");
    form.append("raw", new Blob([new Uint8Array([1, 2, 3])]));
    await fetch("http://localhost/upload", { method: "POST", body: form });

    const [sent] = native.fetches;
    const type = Object.fromEntries(sent.headers)["content-type"];
    expect(type).toMatch(/^multipart\/form-data; boundary=----ShellFormBoundary[0-9a-f]{32}$/);
    // Node's own multipart parser reads what a server would.
    const parsed = await new Response(fromB64(sent.body!), { headers: { "content-type": type } }).formData();
    const entries = Array.from(parsed.entries());
    expect(entries.map(([name]) => name)).toEqual(["language", "audio", "note", "raw"]);
    expect(entries[0][1]).toBe("en");
    expect(entries[2][1]).toBe("line one\r\nline two");
    const audio = entries[1][1] as File;
    expect([audio.name, audio.type]).toEqual(["take 1.wav", "audio/wav"]);
    expect(new Uint8Array(await audio.arrayBuffer())).toEqual(wav);
    const raw = entries[3][1] as File;
    expect([raw.name, raw.type]).toEqual(["blob", "application/octet-stream"]);
    expect(new Uint8Array(await raw.arrayBuffer())).toEqual(new Uint8Array([1, 2, 3]));
  });

  test("a file made from bytes is sent from those bytes, as they were when it was made", async () => {
    const wav = new Uint8Array([82, 73, 70, 70, 0, 255]);
    const file = fileFromBytes(wav, "recording.wav", "audio/wav");
    wav[0] = 0;
    expect([file.name, file.type, file.size]).toEqual(["recording.wav", "audio/wav", 6]);
    expect(new Uint8Array(await file.arrayBuffer())).toEqual(new Uint8Array([82, 73, 70, 70, 0, 255]));
    const read = vi.spyOn(Blob.prototype, "arrayBuffer").mockRejectedValue(new Error("read back"));
    try {
      const form = new FormData();
      form.append("audio", file);
      const { bytes } = await encodeMultipart(form, "B");
      // The part's bytes stand just before the closing "\r\n--B--\r\n".
      expect(Array.from(bytes.subarray(bytes.length - 15, bytes.length - 9))).toEqual([82, 73, 70, 70, 0, 255]);
      await fetch("http://localhost/upload", { method: "POST", body: file });
      expect(Array.from(fromB64(native.fetches[0].body!))).toEqual([82, 73, 70, 70, 0, 255]);
      expect(read).not.toHaveBeenCalled();
    } finally {
      read.mockRestore();
    }
  });

  test("a held file is named at its place in the body, never read, and every send names it again", async () => {
    const held = heldBytesFile(41, "recording.wav", "audio/wav");
    const read = vi.spyOn(Blob.prototype, "arrayBuffer").mockRejectedValue(new Error("read back"));
    try {
      const send = async () => {
        const form = new FormData();
        form.append("audio", held);
        form.append("tone", "casual");
        await fetch("http://localhost/upload", { method: "POST", body: form });
      };
      await send();
      await send();
      expect(read).not.toHaveBeenCalled();
    } finally {
      read.mockRestore();
    }
    const [first, second] = native.fetches;
    const boundary = /boundary=(.+)$/.exec(new Headers(first.headers).get("content-type")!)![1];
    const sent = new TextDecoder().decode(fromB64(first.body!));
    const head = `--${boundary}\r\nContent-Disposition: form-data; name="audio"; filename="recording.wav"\r\nContent-Type: audio/wav\r\n\r\n`;
    expect(sent.startsWith(head)).toBe(true);
    expect(sent.slice(head.length)).toBe(
      `\r\n--${boundary}\r\nContent-Disposition: form-data; name="tone"\r\n\r\ncasual\r\n--${boundary}--\r\n`,
    );
    expect(first.held).toEqual([[head.length, 41]]);
    expect(second.held).toEqual(first.held);
    await fetch("http://localhost/upload", { method: "POST", body: held });
    expect([native.fetches[2].body, native.fetches[2].held]).toEqual(["", [[0, 41]]]);
    const form = new FormData();
    form.append("audio", held);
    await expect(encodeMultipart(form, "B")).rejects.toThrow("held bytes are sent by the shell's fetch");
  });

  test("releasing held bytes asks the native side by number", async () => {
    const asked: SentMessage[] = [];
    bridge.respond = (message) => {
      asked.push(message);
      return ok(true);
    };
    await expect(releaseHeldBytes(41)).resolves.toBe(true);
    expect(asked.map((m) => [m.cmd, m.args])).toEqual([["plugin:http|release_held", { held: 41 }]]);
  });

  test("quotes and line breaks in names cannot break out of the part header", async () => {
    const form = new FormData();
    form.append('a"b\r\nX-Injected: 1', "v");
    form.append("f", new File(["x"], 'evil".txt\r\nContent-Type: text/html'));
    const { bytes } = await encodeMultipart(form, "B");
    expect(new TextDecoder().decode(bytes)).toBe(
      '--B\r\nContent-Disposition: form-data; name="a%22b%0D%0AX-Injected: 1"\r\n\r\nv\r\n' +
        '--B\r\nContent-Disposition: form-data; name="f"; filename="evil%22.txt%0D%0AContent-Type: text/html"\r\n' +
        "Content-Type: application/octet-stream\r\n\r\nx\r\n--B--\r\n",
    );
  });
});

describe("response", () => {
  test("is a Response with the head and a body read chunk by chunk", async () => {
    native.headValue = {
      status: 201,
      statusText: "Created",
      url: "http://localhost:8787/api/x",
      headers: [
        ["Content-Type", "application/json"],
        ["X-Two", "a"],
        ["X-Two", "b"],
      ],
      data: b64('{"a":'),
      done: false,
    };
    const [second, third] = native.queue(2);
    const response = await fetch("http://localhost:8787/api/x");
    expect([response.ok, response.status, response.statusText, response.url]).toEqual([
      true,
      201,
      "Created",
      "http://localhost:8787/api/x",
    ]);
    expect(response.headers.get("content-type")).toBe("application/json");
    expect(response.headers.get("x-two")).toBe("a, b");
    const json = response.json();
    second.resolve({ data: b64("[1,"), done: false });
    await settle();
    third.resolve({ data: b64("2]}"), done: true });
    await expect(json).resolves.toEqual({ a: [1, 2] });
    expect(new Set(native.ops("fetch_read_body").map((o) => o.rid))).toEqual(new Set([7]));
  });

  test("the body is pulled: a few reads wait at the shell, never more", async () => {
    const answers = native.queue(10);
    const response = await fetch("http://localhost/stream");
    await settle();
    const waiting = () => native.reads - answers.filter((a) => a.settled).length;
    expect(native.reads).toBeGreaterThan(0);
    expect(native.reads).toBeLessThanOrEqual(3);
    const reader = response.body!.getReader();
    for (let i = 0; i < 5; i++) {
      const read = reader.read();
      answers[i].resolve({ data: b64(`line ${i}\n`), done: false });
      answers[i].settled = true;
      expect(new TextDecoder().decode((await read).value)).toBe(`line ${i}\n`);
      await settle();
      expect(waiting()).toBeLessThanOrEqual(3);
    }
    // Nobody reads now: the reads already asked for stay the only ones.
    const asked = native.reads;
    await settle();
    expect(native.reads).toBe(asked);
  });

  test("a whole answer in the head needs no further read", async () => {
    native.headValue = { ...native.headValue, data: b64('{"ok":true}'), done: true };
    const response = await fetch("http://localhost/health");
    await expect(response.json()).resolves.toEqual({ ok: true });
    expect(native.operations.map((o) => o.op)).toEqual(["fetch_send"]);
  });

  test("a 204 has no body and its transfer is released", async () => {
    native.headValue = { ...native.headValue, status: 204, statusText: "No Content", done: true };
    const response = await fetch("http://localhost/x", { method: "DELETE" });
    expect(response.status).toBe(204);
    expect(response.body).toBeNull();
  });

  test("an error of the native read errors the stream with its text", async () => {
    const [chunk] = native.queue(1);
    const response = await fetch("http://localhost/x");
    const text = response.text();
    chunk.reject("Recv failure: Connection reset by peer");
    bridge.respond = (m) =>
      m.cmd === "plugin:http|fetch_read_body" ? refuse("Recv failure: Connection reset by peer") : native.respond(m);
    await expect(text).rejects.toThrow("Recv failure: Connection reset by peer");
  });
});

describe("cancellation", () => {
  test("reader.cancel() ends the native transfer", async () => {
    native.queue(1)[0].resolve({ data: b64("first"), done: false });
    const response = await fetch("http://localhost/stream");
    const reader = response.body!.getReader();
    await reader.read();
    await reader.cancel();
    expect(native.ops("fetch_cancel_body")).toEqual([{ op: "fetch_cancel_body", rid: 7 }]);
  });

  test("an abort while waiting for the head rejects with the abort reason and cancels", async () => {
    native.head = deferred();
    const controller = new AbortController();
    const pending = fetch("http://localhost/slow", { signal: controller.signal });
    await settle();
    controller.abort();
    const error = await pending.catch((e: unknown) => e);
    expect((error as DOMException).name).toBe("AbortError");
    expect(native.ops("fetch_cancel")).toEqual([{ op: "fetch_cancel", rid: 7 }]);
  });

  test.each([
    ["a GET", {}],
    ["a POST whose body crosses in pieces", { method: "POST", body: new Uint8Array(2 * BODY_PIECE) }],
  ])(
    "an abort before the native side answered the start rejects at once; the transfer ends when its id comes: %s",
    async (_name, request) => {
      native.start = deferred();
      const controller = new AbortController();
      const pending = fetch("http://localhost/late", { ...request, signal: controller.signal });
      await settle();
      expect(native.fetches.length).toBe(1);
      controller.abort();
      const error = await pending.catch((e: unknown) => e);
      expect((error as DOMException).name).toBe("AbortError");
      expect(native.ops("fetch_cancel")).toEqual([]);
      native.start.resolve();
      await settle();
      // Ended without being sent: no head is asked for and no piece crosses.
      expect(native.ops("fetch_cancel")).toEqual([{ op: "fetch_cancel", rid: 7 }]);
      expect(native.ops("fetch_send")).toEqual([]);
      expect(native.pieces).toEqual([]);
    },
  );

  test("an abort during the body errors the reader and cancels", async () => {
    native.queue(1);
    const controller = new AbortController();
    const response = await fetch("http://localhost/stream", { signal: controller.signal });
    const reader = response.body!.getReader();
    const read = reader.read();
    controller.abort();
    await expect(read).rejects.toMatchObject({ name: "AbortError" });
    expect(native.ops("fetch_cancel")).toEqual([{ op: "fetch_cancel", rid: 7 }]);
  });

  test("an abort while the pieces cross rejects at once and ends the transfer", async () => {
    native.head = deferred();
    const pieces = deferred<unknown>();
    native.pieceAnswer = () => pieces.promise;
    const controller = new AbortController();
    const pending = fetch("http://localhost/raw", {
      method: "POST",
      body: new Uint8Array(2 * BODY_PIECE),
      signal: controller.signal,
    });
    await settle();
    expect(native.pieces.length).toBe(2);
    controller.abort();
    const error = await pending.catch((e: unknown) => e);
    expect((error as DOMException).name).toBe("AbortError");
    expect(native.ops("fetch_cancel")).toEqual([{ op: "fetch_cancel", rid: 7 }]);
    // The pieces still on their way are refused for the ended request: nothing more happens.
    pieces.resolve(await refuse("unknown request id 7"));
    await settle();
    expect(native.ops("fetch_cancel")).toEqual([{ op: "fetch_cancel", rid: 7 }]);
  });

  test("an already aborted signal sends nothing", async () => {
    const error = await fetch("http://localhost/", { signal: AbortSignal.abort() }).catch((e: unknown) => e);
    expect((error as DOMException).name).toBe("AbortError");
    expect(native.fetches).toEqual([]);
  });

  test("an abort after the whole body arrived changes nothing", async () => {
    native.headValue = { ...native.headValue, data: b64("done"), done: true };
    const controller = new AbortController();
    const response = await fetch("http://localhost/", { signal: controller.signal });
    controller.abort();
    await expect(response.text()).resolves.toBe("done");
    expect(native.ops("fetch_cancel")).toEqual([]);
  });
});

test("base64 of a WAV decodes byte for byte", () => {
  const bytes = Uint8Array.from({ length: 70_000 }, (_, i) => (i * 37) % 256);
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  expect(decodeBase64(btoa(binary))).toEqual(bytes);
  expect(decodeBase64("")).toEqual(new Uint8Array(0));
});
