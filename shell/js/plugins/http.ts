// The shell's fetch: the browser's fetch contract, sent by the native side (libcurl), which lets only the
// URLs of the capability's scope through. The answer is a real Response whose body is a ReadableStream
// fed chunk by chunk as the native side receives it; cancelling the reader or aborting the signal ends
// the native transfer at once.
//
// Request bodies are serialised here, FormData included: WebKitGTK cannot serialise a FormData that holds
// a File ("Unable to read form data blob"), so the multipart body is built from its entries.
import { invoke } from "../core";

interface ResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  data: string;
  done: boolean;
}

interface BodyChunk {
  data: string;
  done: boolean;
}

/** Bytes the native side holds for this page, named by their number instead of carried (see heldBytesFile). */
interface HeldPart {
  held: number;
}

/** Bytes that cross after the request, as a piece of their own (see BODY_PIECE); the request gives their size. */
interface PiecePart {
  piece: Uint8Array;
}

type BodyPart = Uint8Array | HeldPart | PiecePart;

// A body read's answer: "1" (the body's end) or "0", then the base64 of the bytes.
const bodyChunk = (answer: BodyChunk | string): BodyChunk =>
  typeof answer === "string" ? { data: answer.slice(1), done: answer.charCodeAt(0) === 0x31 } : answer;

// A body as the pieces it is made of (a multipart body's heads and files): they are copied once, straight
// into the message for the native side; held bytes are only named.
interface SerialisedBody {
  parts: (Uint8Array | HeldPart)[];
  type: string | null;
}

// Body parts larger than this cross in pieces of this size after the request, which declares them: the
// transfer starts at once and sends each piece while the next ones cross. Pieces cross the bridge side by
// side, where one large message crosses several times slower; the native side takes each one whole on its
// event loop, so at this size the first goes out early and the last follows soon after the page sent it
// (measured: a 20 MB upload 160-180 ms in 1 MB pieces, 180-200 ms in 4 MB ones).
export const BODY_PIECE = 1024 * 1024;
// Body reads kept waiting on the native side (see pull below).
const READS_IN_FLIGHT = 3;
// Statuses whose responses never have a body (a Response refuses a stream for them).
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);
const REASON_PHRASE = /^[\t\x20-\x7e\x80-\xff]*$/;

const utf8 = new TextEncoder();

type Base64Codec = {
  fromBase64?: (text: string) => Uint8Array;
};

/** Base64 text to bytes, natively where the engine can (a response body comes in chunks of 1 MiB as base64). */
export function decodeBase64(text: string): Uint8Array {
  if (text === "") return new Uint8Array(0);
  const native = (Uint8Array as unknown as Base64Codec).fromBase64;
  if (native) return native(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// [u32 LE length of the JSON head][the head][the bytes]: the native side reads the head alone and takes
// the bytes as they are.
function frame(head: unknown, bytes: Uint8Array[]): Uint8Array {
  const text = utf8.encode(JSON.stringify(head));
  const framed = concat([new Uint8Array(4), text, ...bytes]);
  new DataView(framed.buffer).setUint32(0, text.length, true);
  return framed;
}

/**
 * A request with a body as the bridge's raw bytes: a 32-bit little-endian length, the request's JSON
 * description with "body": "" in place of the body, then the body's bytes. The native side reads the
 * body from the bytes as they are, where a base64 text inside a JSON message would cost it a JSON
 * reader pass over every byte (about a quarter of a second for a five-minute recording).
 */
export function frameRequest(description: Record<string, unknown>, body: BodyPart[]): Uint8Array {
  // Held parts become "held": [[offset, number], ...] and pieces "pieces": [[offset, size], ...], the
  // offsets counted in the bytes sent; at one offset the native side puts held parts before pieces,
  // which never meet here (a body is one of them alone, or a multipart body with text between them).
  const sent: Uint8Array[] = [];
  const held: [number, number][] = [];
  const pieces: [number, number][] = [];
  let offset = 0;
  for (const part of body) {
    if (ArrayBuffer.isView(part)) {
      sent.push(part);
      offset += part.length;
    } else if ("piece" in part) {
      pieces.push([offset, part.piece.length]);
    } else {
      held.push([offset, part.held]);
    }
  }
  return frame(
    { ...description, body: "", ...(held.length > 0 ? { held } : {}), ...(pieces.length > 0 ? { pieces } : {}) },
    sent,
  );
}

/** Piece `index` of the body of the started request `rid`, as the bridge's raw bytes. */
export function framePiece(rid: number, index: number, bytes: Uint8Array): Uint8Array {
  return frame({ rid, index }, [bytes]);
}

// The bytes of files made by fileFromBytes. Reading a File back costs a round trip through the engine's
// blob store (a quarter of a second for a five-minute recording's WAV), which the page's own bytes spare.
const fileBytes = new WeakMap<Blob, Uint8Array>();

/**
 * A File of these bytes, as `new File([bytes], name, { type })`, whose bytes this fetch sends without
 * reading the file back. The bytes are copied: later changes to `bytes` do not reach the file.
 */
export function fileFromBytes(bytes: Uint8Array, name: string, type: string): File {
  const own = bytes.slice();
  const file = new File([own], name, { type });
  fileBytes.set(file, own);
  return file;
}

// Files that stand for bytes the native side holds, and their numbers.
const heldFiles = new WeakMap<Blob, number>();

/**
 * A File that stands for bytes the native side holds for this page under `held` (a recording it made):
 * this fetch sends those bytes in its place without them ever reaching the page. The File itself is empty;
 * read back, or sent by another fetch, it has no bytes.
 */
export function heldBytesFile(held: number, name: string, type: string): File {
  const file = new File([], name, { type });
  heldFiles.set(file, held);
  return file;
}

/** Lets the native side drop held bytes; false when this page held none under that number. */
export function releaseHeldBytes(held: number): Promise<boolean> {
  return invoke<boolean>("plugin:http|release_held", { held });
}

async function blobPart(blob: Blob): Promise<Uint8Array | HeldPart> {
  const held = heldFiles.get(blob);
  if (held !== undefined) return { held };
  return fileBytes.get(blob) ?? new Uint8Array(await blob.arrayBuffer());
}

function concat(parts: Uint8Array[]): Uint8Array {
  let length = 0;
  for (const part of parts) length += part.length;
  const whole = new Uint8Array(length);
  let at = 0;
  for (const part of parts) {
    whole.set(part, at);
    at += part.length;
  }
  return whole;
}

const tag = (value: unknown) => Object.prototype.toString.call(value);

// Line breaks as a form submission sends them: every lone CR or LF becomes CRLF.
const normaliseNewlines = (text: string) => text.replace(/\r\n|\r|\n/g, "\r\n");
// Names and file names inside the quoted Content-Disposition parameters.
const escapeQuoted = (text: string) => text.replace(/\n/g, "%0A").replace(/\r/g, "%0D").replace(/"/g, "%22");

function randomBoundary(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return `----ShellFormBoundary${Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("")}`;
}

/** A FormData as a multipart/form-data body, entries in their order, files byte for byte. */
export async function encodeMultipart(form: FormData, boundary = randomBoundary()): Promise<{ bytes: Uint8Array; type: string }> {
  const { parts, type } = await multipartParts(form, boundary);
  const bytes = parts.map((part) => {
    if (ArrayBuffer.isView(part)) return part;
    throw new TypeError("held bytes are sent by the shell's fetch, never read by the page");
  });
  return { bytes: concat(bytes), type };
}

async function multipartParts(form: FormData, boundary: string): Promise<{ parts: (Uint8Array | HeldPart)[]; type: string }> {
  const parts: (Uint8Array | HeldPart)[] = [];
  const crlf = utf8.encode("\r\n");
  for (const [name, value] of form.entries()) {
    let head = `--${boundary}\r\nContent-Disposition: form-data; name="${escapeQuoted(normaliseNewlines(name))}"`;
    if (typeof value === "string") {
      parts.push(utf8.encode(`${head}\r\n\r\n`), utf8.encode(normaliseNewlines(value)), crlf);
    } else {
      const file = value as File;
      head += `; filename="${escapeQuoted(file.name)}"\r\nContent-Type: ${file.type || "application/octet-stream"}`;
      parts.push(utf8.encode(`${head}\r\n\r\n`), await blobPart(file), crlf);
    }
  }
  parts.push(utf8.encode(`--${boundary}--\r\n`));
  return { parts, type: `multipart/form-data; boundary=${boundary}` };
}

async function serialiseBody(body: BodyInit | null | undefined): Promise<SerialisedBody | null> {
  if (body === null || body === undefined) return null;
  if (typeof body === "string") return { parts: [utf8.encode(body)], type: "text/plain;charset=UTF-8" };
  if (body instanceof URLSearchParams) {
    return { parts: [utf8.encode(body.toString())], type: "application/x-www-form-urlencoded;charset=UTF-8" };
  }
  if (body instanceof FormData) return multipartParts(body, randomBoundary());
  if (body instanceof Blob) return { parts: [await blobPart(body)], type: body.type || null };
  if (tag(body) === "[object ArrayBuffer]" || tag(body) === "[object SharedArrayBuffer]") {
    return { parts: [new Uint8Array((body as ArrayBuffer).slice(0))], type: null };
  }
  if (ArrayBuffer.isView(body)) {
    return { parts: [new Uint8Array(body.buffer, body.byteOffset, body.byteLength)], type: null };
  }
  if (typeof ReadableStream !== "undefined" && body instanceof ReadableStream) {
    throw new TypeError("the shell's fetch does not send streamed request bodies");
  }
  return { parts: [utf8.encode(String(body))], type: "text/plain;charset=UTF-8" };
}

// Relative URLs resolve against the page, as in a browser; absolute ones go to the shell as written, so
// that the scope is checked on exactly the text the page gave.
function requestUrl(input: RequestInfo | URL): string {
  const text = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
  try {
    new URL(text);
    return text;
  } catch {
    if (typeof document === "undefined") return text;
    try {
      return new URL(text, document.baseURI).href;
    } catch {
      return text;
    }
  }
}

/** The body with its parts over BODY_PIECE cut into pieces that cross after the request. */
function cutLargeParts(parts: (Uint8Array | HeldPart)[]): { parts: BodyPart[]; pieces: Uint8Array[] } {
  const out: BodyPart[] = [];
  const pieces: Uint8Array[] = [];
  for (const part of parts) {
    if (!ArrayBuffer.isView(part) || part.length <= BODY_PIECE) {
      out.push(part);
      continue;
    }
    for (let at = 0; at < part.length; at += BODY_PIECE) {
      const piece = part.subarray(at, at + BODY_PIECE);
      out.push({ piece });
      pieces.push(piece);
    }
  }
  return { parts: out, pieces };
}

/** Sends the pieces of the started request side by side; rejects with the first refusal. */
function sendPieces(rid: number, pieces: Uint8Array[]): Promise<void> {
  const sent = pieces.map((bytes, index) => invoke<null>("plugin:http|fetch_piece", framePiece(rid, index, bytes)));
  return Promise.all(sent).then(() => {});
}

const abortReason = (signal: AbortSignal) => signal.reason ?? new DOMException("The operation was aborted.", "AbortError");

const shellError = (reason: unknown) => (reason instanceof Error ? reason : new TypeError(String(reason)));

const cancelTransfer = (operation: "fetch_cancel" | "fetch_cancel_body", rid: number) =>
  invoke(`plugin:http|${operation}`, { rid }).then(
    () => {},
    () => {},
  );

interface TransferState {
  // null until the native side has answered the start.
  rid: number | null;
  finished: boolean;
}

export async function fetch(input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> {
  const request = typeof Request !== "undefined" && input instanceof Request ? input : null;
  const url = requestUrl(input);
  const method = init.method ?? request?.method ?? "GET";
  const headers = new Headers(init.headers ?? request?.headers);
  const signal = init.signal ?? request?.signal ?? null;
  if (signal?.aborted) throw abortReason(signal);

  // An abort settles the fetch at once, whatever the native side is still doing: a start or a head it
  // answers late (or never) must not hold up a caller that gave up, its time limit above all.
  const state: TransferState = { rid: null, finished: false };
  let streamController: ReadableStreamDefaultController<Uint8Array> | null = null;
  let rejectAborted: (reason: unknown) => void = () => {};
  const aborted = new Promise<never>((_, reject) => {
    rejectAborted = reject;
  });
  aborted.catch(() => {});
  const untilAborted = <T>(step: Promise<T>): Promise<T> => Promise.race([step, aborted]);
  const finish = () => {
    state.finished = true;
    signal?.removeEventListener("abort", onAbort);
  };
  function onAbort() {
    if (state.finished) return;
    finish();
    if (state.rid !== null) void cancelTransfer("fetch_cancel", state.rid);
    rejectAborted(abortReason(signal!));
    try {
      streamController?.error(abortReason(signal!));
    } catch {
      // the stream was already closed or errored
    }
  }
  signal?.addEventListener("abort", onAbort, { once: true });

  let rid: number;
  let pieces: Uint8Array[] = [];
  let head: ResponseHead;
  const upperMethod = method.toUpperCase();
  try {
    let body: SerialisedBody | null;
    if (init.body !== undefined && init.body !== null) body = await untilAborted(serialiseBody(init.body));
    else if (request?.body) body = { parts: [new Uint8Array(await untilAborted(request.arrayBuffer()))], type: null };
    else body = null;
    if (body && (upperMethod === "GET" || upperMethod === "HEAD")) {
      throw new TypeError(`a ${upperMethod} request cannot have a body`);
    }
    if (body?.type && !headers.has("content-type")) headers.set("content-type", body.type);

    const description = { method, url, headers: Array.from(headers.entries()) };
    let message: Uint8Array | typeof description = description;
    if (body) {
      const cut = cutLargeParts(body.parts);
      pieces = cut.pieces;
      message = frameRequest(description, cut.parts);
    }
    const started = invoke<{ rid: number }>("plugin:http|fetch", message).then(({ rid: started }) => {
      // A transfer started for a fetch that was given up meanwhile is ended as soon as it is known.
      if (state.finished) void cancelTransfer("fetch_cancel", started);
      else state.rid = started;
      return started;
    });
    rid = await untilAborted(started);
    if (signal?.aborted) throw abortReason(signal);

    // The pieces cross while the transfer sends those before them. A refused piece fails the fetch unless
    // the answer came first (a server may answer before it has read the whole body).
    let pieceRefused: Promise<never> | null = null;
    if (pieces.length > 0) {
      pieceRefused = sendPieces(rid, pieces).then(() => new Promise<never>(() => {}));
      pieceRefused.catch(() => {});
    }
    const sent = invoke<ResponseHead>("plugin:http|fetch_send", { rid });
    head = await Promise.race(pieceRefused ? [sent, aborted, pieceRefused] : [sent, aborted]);
  } catch (reason) {
    if (!state.finished) {
      finish();
      if (state.rid !== null) void cancelTransfer("fetch_cancel", state.rid);
    }
    throw signal?.aborted ? abortReason(signal) : shellError(reason);
  }
  if (signal?.aborted) throw abortReason(signal);

  if (head.status < 200 || head.status > 599) {
    finish();
    void cancelTransfer("fetch_cancel", rid);
    throw new TypeError(`invalid response status ${head.status}`);
  }
  const responseHeaders = new Headers();
  for (const [name, value] of head.headers) {
    try {
      responseHeaders.append(name, value);
    } catch {
      // a header a browser would not expose either
    }
  }

  let stream: ReadableStream<Uint8Array> | null = null;
  if (NULL_BODY_STATUSES.has(head.status) || upperMethod === "HEAD") {
    if (!head.done) void cancelTransfer("fetch_cancel_body", rid);
    finish();
  } else {
    const first = decodeBase64(head.data);
    const reads: Promise<BodyChunk>[] = [];
    if (head.done) finish();
    stream = new ReadableStream<Uint8Array>({
      start(controller) {
        streamController = controller;
        if (first.length > 0) controller.enqueue(first);
        if (head.done) controller.close();
      },
      async pull(controller) {
        // The native side answers each read once it has bytes or the body has ended, in the order
        // asked. Keeping a few reads in flight lets the next chunk cross while this one is decoded.
        for (;;) {
          while (reads.length < READS_IN_FLIGHT) {
            const read = invoke<BodyChunk | string>("plugin:http|fetch_read_body", { rid }).then(bodyChunk);
            read.catch(() => {});
            reads.push(read);
          }
          let chunk: BodyChunk;
          try {
            chunk = await reads.shift()!;
          } catch (reason) {
            if (state.finished) return;
            finish();
            controller.error(shellError(reason));
            return;
          }
          if (state.finished) return;
          const bytes = decodeBase64(chunk.data);
          if (bytes.length > 0) controller.enqueue(bytes);
          if (chunk.done) {
            finish();
            controller.close();
          }
          if (bytes.length > 0 || chunk.done) return;
        }
      },
      cancel() {
        if (state.finished) return;
        finish();
        return cancelTransfer("fetch_cancel_body", rid);
      },
    });
  }

  const response = new Response(stream, {
    status: head.status,
    statusText: REASON_PHRASE.test(head.statusText) ? head.statusText : "",
    headers: responseHeaders,
  });
  try {
    Object.defineProperty(response, "url", { value: head.url, enumerable: true });
  } catch {
    // the url stays empty; nothing else depends on it
  }
  return response;
}
