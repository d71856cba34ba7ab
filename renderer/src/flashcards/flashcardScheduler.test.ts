import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import {
  cardsFromInsights,
  countDue,
  DAY_MS,
  dueCards,
  type Flashcard,
  type Grade,
  makeManualCard,
  overlayNewer,
  previewInterval,
  pullFlashcards,
  reviewCard,
  sessionCards,
  syncFlashcards,
} from "./flashcardScheduler";
import { PENDING_REVIEWS_KEY_PREFIX, pendingReviewStore } from "./pendingReviews";
import { createReviewSyncQueue } from "./reviewSync";

const NOW = 1_760_000_000_000;

function card(fields: Partial<Flashcard> = {}): Flashcard {
  return {
    termKey: "item::word",
    learnItemId: "item",
    term: "word",
    translation: "mot",
    definition: "",
    register: "",
    sourceLang: "en",
    targetLang: "fr",
    easeFactor: 2.5,
    interval: 0,
    repetitions: 0,
    nextReviewAt: 0,
    lastReviewedAt: 0,
    topics: "",
    isManual: false,
    deleted: false,
    clientUpdatedAt: 1,
    ...fields,
  };
}

describe("reviewCard", () => {
  const G = "good",
    E = "easy",
    A = "again";
  test.each<{ name: string; grades: Grade[]; intervals: number[]; eases: number[] }>([
    { name: "good five times", grades: [G, G, G, G, G], intervals: [1, 6, 13, 27, 52], eases: [2.36, 2.22, 2.08, 1.94, 1.8] },
    { name: "easy five times", grades: [E, E, E, E, E], intervals: [1, 6, 16, 44, 127], eases: [2.6, 2.7, 2.8, 2.9, 3.0] },
    {
      name: "good, good, again, good, good, good",
      grades: [G, G, A, G, G, G],
      intervals: [1, 6, 0, 1, 6, 11],
      eases: [2.36, 2.22, 2.22, 2.08, 1.94, 1.8],
    },
  ])("$name", ({ grades, intervals, eases }) => {
    let current = card();
    let now = NOW;
    grades.forEach((grade, i) => {
      now += 1000;
      current = reviewCard(current, grade, now);
      expect(current.interval, `interval after review ${i + 1}`).toBe(intervals[i]);
      expect(current.easeFactor, `ease after review ${i + 1}`).toBeCloseTo(eases[i], 9);
      expect(current.nextReviewAt).toBe(now + (intervals[i] === 0 ? 60_000 : intervals[i] * DAY_MS));
      expect(current.lastReviewedAt).toBe(now);
      expect(current.clientUpdatedAt).toBe(now);
    });
  });

  test("a new card graded good: one repetition, one day, ease 2.36", () => {
    const after = reviewCard(card(), "good", NOW);
    expect(after).toMatchObject({ repetitions: 1, interval: 1, nextReviewAt: NOW + 86_400_000 });
    expect(after.easeFactor).toBeCloseTo(2.36, 9);
  });

  test("hard on a card at 27 days: back to relearning in one minute, ease unchanged", () => {
    const before = card({ repetitions: 4, interval: 27, easeFactor: 2.08 });
    const after = reviewCard(before, "hard", NOW);
    expect(after).toMatchObject({ repetitions: 0, interval: 0, nextReviewAt: NOW + 60_000, easeFactor: 2.08 });
    expect(previewInterval(before, "hard", NOW)).toEqual({ minutes: 1 });
  });

  test("the ease never falls below 1.3", () => {
    const after = reviewCard(card({ repetitions: 5, interval: 10, easeFactor: 1.3 }), "good", NOW);
    expect(after.interval).toBe(13);
    expect(after.easeFactor).toBe(1.3);
  });

  test("keys the backend added are carried along", () => {
    expect(reviewCard(card({ serverVersion: 7 }), "good", NOW).serverVersion).toBe(7);
  });

  test("previews on a new card", () => {
    const fresh = card();
    expect(["again", "hard", "good", "easy"].map((g) => previewInterval(fresh, g as Grade, NOW))).toEqual([
      { minutes: 1 },
      { minutes: 1 },
      { days: 1 },
      { days: 1 },
    ]);
  });
});

describe("due selection", () => {
  test("equal times keep the deck order, deleted cards are never due, later cards wait", () => {
    const deck = [
      card({ termKey: "b", nextReviewAt: 0 }),
      card({ termKey: "gone", nextReviewAt: 0, deleted: true }),
      card({ termKey: "a", nextReviewAt: 0 }),
      card({ termKey: "older", nextReviewAt: -5 }),
      card({ termKey: "exactly-now", nextReviewAt: NOW }),
      card({ termKey: "later", nextReviewAt: NOW + 1 }),
    ];
    expect(dueCards(deck, NOW).map((c) => c.termKey)).toEqual(["older", "b", "a", "exactly-now"]);
    expect(countDue(deck, NOW)).toBe(4);
  });

  test("25 due cards give a session of the 20 oldest", () => {
    const deck = Array.from({ length: 25 }, (_, i) => card({ termKey: `k${i}`, nextReviewAt: NOW - (i + 1) * 1000 }));
    const session = sessionCards(deck, NOW);
    expect(session).toHaveLength(20);
    expect(session.map((c) => c.termKey)).toEqual(Array.from({ length: 20 }, (_, i) => `k${24 - i}`));
  });
});

describe("cardsFromInsights", () => {
  const vocabulary = (...terms: string[]) =>
    terms.map((term) => ({ term, translation: `${term}-t`, definition: `${term}-d`, register: "formal", collocations: [] }));
  const item = (id: string, terms: string[], extra: Record<string, unknown> = {}) => ({
    id,
    source_lang: "fr",
    target_lang: "en",
    learning_insights: { vocabulary: vocabulary(...terms), topics: ["work", "travel"], difficulty: "B1" },
    ...extra,
  });

  test("one card per new term, in order, with the item's fields", () => {
    const known = new Set<string>();
    const made = cardsFromInsights([item("t1", ["chat", "Chien ", "chat"])], known, NOW);
    expect(made.map((c) => c.termKey)).toEqual(["t1::chat", "t1::Chien "]);
    expect(made[0]).toEqual(
      card({
        termKey: "t1::chat",
        learnItemId: "t1",
        term: "chat",
        translation: "chat-t",
        definition: "chat-d",
        register: "formal",
        sourceLang: "fr",
        targetLang: "en",
        topics: "work,travel",
        clientUpdatedAt: NOW,
      }),
    );
    expect([...known]).toEqual(["t1::chat", "t1::Chien "]);
  });

  test("known keys, deleted ones included, are not made again; importing twice adds nothing", () => {
    const known = new Set(["t1::chat"]);
    const items = [item("t1", ["chat", "maison"]), item("t2", ["", "arbre"])];
    expect(cardsFromInsights(items, known, NOW).map((c) => c.termKey)).toEqual(["t1::maison", "t2::arbre"]);
    expect(cardsFromInsights(items, known, NOW)).toEqual([]);
  });

  test("items without vocabulary or without a source language give nothing", () => {
    const items = [
      { id: "a", source_lang: "fr", learning_insights: null },
      { id: "b", source_lang: "fr", learning_insights: { vocabulary: [], topics: [], difficulty: "A1" } },
      item("c", ["mot"], { source_lang: null }),
      item("d", ["mot"], { target_lang: undefined, learning_insights: { vocabulary: vocabulary("mot"), difficulty: "A1" } }),
    ];
    const made = cardsFromInsights(items as never, new Set(), NOW);
    expect(made.map((c) => [c.termKey, c.targetLang, c.topics])).toEqual([["d::mot", "", ""]]);
  });
});

describe("makeManualCard", () => {
  test("trimmed texts and a lower-case key, so the case of a term makes no second card", () => {
    const first = makeManualCard("  Maison ", " house ", "fr", "en", NOW);
    expect(first).toEqual(
      card({
        termKey: "manual::fr::maison",
        learnItemId: "manual",
        term: "Maison",
        translation: "house",
        sourceLang: "fr",
        targetLang: "en",
        isManual: true,
        clientUpdatedAt: NOW,
      }),
    );
    expect(makeManualCard("MAISON", "house", "fr", "en", NOW).termKey).toBe(first.termKey);
    expect(makeManualCard("maison", "house", "es", "en", NOW).termKey).not.toBe(first.termKey);
  });
});

describe("backend calls", () => {
  const sent: { url: string; init: RequestInit }[] = [];
  let answer: () => Response;
  beforeEach(() => {
    sent.length = 0;
    vi.stubGlobal("fetch", (url: string, init: RequestInit = {}) => {
      sent.push({ url, init });
      return Promise.resolve(answer());
    });
  });
  afterEach(() => vi.unstubAllGlobals());

  test("pull asks for the whole deck with the bearer token", async () => {
    answer = () => Response.json({ cards: [card()] });
    await expect(pullFlashcards("http://api", "tok")).resolves.toEqual({ cards: [card()] });
    expect(sent[0].url).toBe("http://api/api/flashcards?since=0");
    expect(sent[0].init.headers).toEqual({ Authorization: "Bearer tok" });
  });

  test.each([
    ["with the backend's text", { error: "deck store offline" }, { message: "deck store offline", showsMessage: true }],
    ["without a text", { detail: "?" }, { message: "Flashcards pull failed (500)", showsMessage: false }],
  ])("a refused pull %s fails with its status", async (_name, body, failure) => {
    answer = () => Response.json(body, { status: 500 });
    await expect(pullFlashcards("http://api", "tok")).rejects.toMatchObject({ kind: "refused", status: 500, ...failure });
  });

  test.each([
    ["an empty object", {}],
    ["a list", []],
    ["cards that are not a list", { cards: { termKey: "a" } }],
    ["null", null],
  ])("a pull answered with %s fails as unreadable", async (_name, body) => {
    answer = () => Response.json(body);
    await expect(pullFlashcards("http://api", "tok")).rejects.toMatchObject({ kind: "unreadable" });
  });

  test("pulled cards read with the defaults of a new card; unreadable ones are dropped, added keys kept", async () => {
    answer = () =>
      Response.json({
        cards: [
          { termKey: "old::maison", term: "maison", translation: "house", sourceLang: "fr", targetLang: "en" },
          { ...card({ termKey: "odd" }), register: null, topics: 3, interval: "6", learnItemId: 42, backendNote: { a: 1 } },
          { term: "no key" },
          "not a card",
          [card()],
        ],
        syncedAt: 99,
      });
    const deck = await pullFlashcards("http://api", "tok");
    expect(deck.syncedAt).toBe(99);
    expect(deck.cards).toEqual([
      {
        termKey: "old::maison",
        learnItemId: "",
        term: "maison",
        translation: "house",
        definition: "",
        register: "",
        sourceLang: "fr",
        targetLang: "en",
        easeFactor: 2.5,
        interval: 0,
        repetitions: 0,
        nextReviewAt: 0,
        lastReviewedAt: 0,
        topics: "",
        isManual: false,
        deleted: false,
        clientUpdatedAt: 0,
      },
      { ...card({ termKey: "odd" }), register: "", topics: "3", interval: 6, learnItemId: 42, backendNote: { a: 1 } },
    ]);
  });

  test("sync posts the cards as JSON", async () => {
    answer = () => Response.json({ ok: true });
    await syncFlashcards("http://api", "tok", [card()]);
    expect(sent[0].url).toBe("http://api/api/flashcards/sync");
    expect(sent[0].init.method).toBe("POST");
    expect(sent[0].init.headers).toEqual({ "Content-Type": "application/json", Authorization: "Bearer tok" });
    expect(JSON.parse(String(sent[0].init.body))).toEqual({ cards: [card()] });
  });

  test.each([
    ["a refusal", () => Response.json({}, { status: 503 }), { kind: "refused", message: "Flashcards sync failed (503)" }],
    ["a 204 without a body", () => new Response(null, { status: 204 }), { kind: "unreadable" }],
    ["a 200 that is not JSON", () => new Response("<html>proxy</html>", { status: 200 }), { kind: "unreadable" }],
    ["a 502 with an HTML page", () => new Response("<html>bad gateway</html>", { status: 502 }), { kind: "unreadable" }],
  ])("sync fails on %s", async (_name, make, failure) => {
    answer = make;
    await expect(syncFlashcards("http://api", "tok", [card()])).rejects.toMatchObject(failure);
  });
});

describe("review sync queue", () => {
  const graded = (key: string, at: number, fields: Partial<Flashcard> = {}) =>
    card({ termKey: key, clientUpdatedAt: at, ...fields });
  const USER = "u-1";
  const keys = (cards: readonly Flashcard[]) => cards.map((c) => c.termKey);
  const storedKeys = () => keys(pendingReviewStore(USER).load());
  const newQueue = () => createReviewSyncQueue(pendingReviewStore(USER));
  beforeEach(() => localStorage.clear());

  test("two failures then a success send all three cards in grade order, then nothing is pending", () => {
    const queue = newQueue();
    const first = queue.take(graded("a", 1));
    queue.failed(first);
    const second = queue.take(graded("b", 2));
    queue.failed(second);
    const third = queue.take(graded("c", 3));
    expect(keys(third)).toEqual(["a", "b", "c"]);
    queue.succeeded(third);
    expect(queue.pending()).toEqual([]);
    expect(localStorage.getItem(PENDING_REVIEWS_KEY_PREFIX + USER)).toBeNull();
  });

  test("overlapping calls that both fail keep the cards of both", () => {
    const queue = newQueue();
    const first = queue.take(graded("a", 1));
    const second = queue.take(graded("b", 2));
    queue.failed(second);
    queue.failed(first);
    expect(keys(queue.pending())).toEqual(["a", "b"]);
  });

  test("a success removes only what it carried; a late failure cannot bring back an older version", () => {
    const queue = newQueue();
    const old = queue.take(graded("a", 1));
    queue.failed(old);
    const carried = queue.take(graded("b", 2)); // carries a@1 and b@2
    const other = queue.take(graded("c", 3));
    queue.failed(other);
    queue.succeeded(carried);
    expect(keys(queue.pending())).toEqual(["c"]);
    queue.failed(old);
    expect(keys(queue.pending())).toEqual(["c"]);
    expect(storedKeys()).toEqual(["c"]);
  });

  test("the store holds every grade not confirmed, on its way or waiting, and a new visit sends them", () => {
    const earlier = newQueue();
    earlier.failed(earlier.take(graded("earlier", 1)));
    const queue = newQueue();
    expect(keys(queue.pending())).toEqual(["earlier"]);
    const first = queue.take(graded("a", 2));
    expect(keys(first)).toEqual(["earlier", "a"]);
    // On its way, not confirmed: still stored, though nothing waits.
    expect(queue.pending()).toEqual([]);
    expect(storedKeys()).toEqual(["earlier", "a"]);
    queue.failed(first);
    const second = queue.take(graded("b", 3));
    queue.succeeded(second.filter((c) => c.termKey !== "b"));
    expect(storedKeys()).toEqual(["b"]);
    queue.succeeded(second);
    expect(queue.unconfirmed()).toEqual([]);
  });

  test("a late success of an earlier visit removes its own grade only, never a later visit's", () => {
    // Visit 1 grades x; its sync is slow.
    const first = newQueue();
    const slow = first.take(graded("x", 1, { interval: 1 }));
    // Visit 2 sends x again (refused), then grades y (refused).
    const second = newQueue();
    const resend = second.take();
    expect(keys(resend)).toEqual(["x"]);
    second.failed(resend);
    const withY = second.take(graded("y", 2));
    second.failed(withY);
    expect(storedKeys()).toEqual(["x", "y"]);
    // Visit 1's call answers at last.
    first.succeeded(slow);
    expect(storedKeys()).toEqual(["y"]);
    // After a restart, y is what is sent.
    expect(keys(newQueue().take())).toEqual(["y"]);
  });

  test("a confirmation of an older grade keeps the newer grade of the same card", () => {
    const first = newQueue();
    const older = first.take(graded("x", 1, { interval: 1 }));
    const second = newQueue();
    second.failed(second.take(graded("x", 5, { interval: 6 })));
    first.succeeded(older);
    expect(
      pendingReviewStore(USER)
        .load()
        .map((c) => [c.termKey, c.interval]),
    ).toEqual([["x", 6]]);
    // An older grade added late does not take the newer one's place.
    pendingReviewStore(USER).add(graded("x", 3, { interval: 2 }));
    expect(
      pendingReviewStore(USER)
        .load()
        .map((c) => [c.termKey, c.interval]),
    ).toEqual([["x", 6]]);
  });

  test("each user has a record of their own; an unreadable record counts as empty", () => {
    pendingReviewStore("u-2").add(graded("other", 1));
    newQueue().take(graded("mine", 2));
    expect(storedKeys()).toEqual(["mine"]);
    expect(keys(pendingReviewStore("u-2").load())).toEqual(["other"]);
    localStorage.setItem(PENDING_REVIEWS_KEY_PREFIX + USER, "{not json");
    expect(newQueue().pending()).toEqual([]);
  });
});

test("overlayNewer keeps the newer of the pulled and the local record", () => {
  const pulled = [card({ termKey: "a", clientUpdatedAt: 5, interval: 1 }), card({ termKey: "b", clientUpdatedAt: 5 })];
  const local = [
    card({ termKey: "a", clientUpdatedAt: 9, interval: 6 }),
    card({ termKey: "b", clientUpdatedAt: 2, interval: 9 }),
  ];
  expect(overlayNewer(pulled, local).map((c) => [c.termKey, c.interval])).toEqual([
    ["a", 6],
    ["b", 0],
  ]);
});
