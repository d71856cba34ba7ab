import { describe, expect, test } from "vitest";
import { type UserSettings, UserSettingsSaver } from "./settingsSync";

// The saver against a backend whose answers the test gives one by one, in the order it chooses.
function heldBackend() {
  const sent: { apiUrl: string; token: string; body: unknown; answer: (taken: boolean) => Promise<void> }[] = [];
  const saver = new UserSettingsSaver(
    (apiUrl, token, body) =>
      new Promise<boolean>((resolve) => {
        sent.push({
          apiUrl,
          token,
          body: JSON.parse(body),
          // Resolves once the saver has acted on the answer (its next save, if any, is sent by then).
          answer: async (taken) => {
            resolve(taken);
            await new Promise((settled) => setTimeout(settled, 0));
          },
        });
      }),
  );
  return { saver, sent };
}

const settings = (sourceLang: string, carried: Record<string, unknown> = {}): UserSettings => ({
  sourceLang,
  targetLang: "en",
  mode: "transcription",
  ...carried,
});
const body = (source_lang: string) => ({ source_lang, target_lang: "en", mode: "transcription" });
const demo = { apiUrl: "http://backend", userId: "u1", token: "t1" };

describe("user settings saves", () => {
  test("one at a time: choices made while a save is on its way end with the newest, sent with the newest token", async () => {
    const { saver, sent } = heldBackend();
    saver.update(demo, settings("fr"));
    saver.update({ ...demo, token: "t2" }, settings("de"));
    saver.update({ ...demo, token: "t3" }, settings("es"));
    expect(sent.map((s) => s.body)).toEqual([body("fr")]);
    await sent[0].answer(true);
    expect(sent.map((s) => [s.token, s.body])).toEqual([
      ["t1", body("fr")],
      ["t3", body("es")],
    ]);
  });

  test("what the backend took is not sent again, whatever else changed; a new user's settings are", async () => {
    const { saver, sent } = heldBackend();
    saver.update(demo, settings("fr"));
    await sent[0].answer(true);
    // A token refresh, a key carried along that the backend does not hold.
    saver.update({ ...demo, token: "t2" }, settings("fr", { pinned: true }));
    expect(sent).toHaveLength(1);
    saver.update({ ...demo, userId: "u2", token: "other" }, settings("fr"));
    expect(sent.map((s) => s.token)).toEqual(["t1", "other"]);
  });

  test("a refused save waits for the next call, unless a newer choice is already waiting", async () => {
    const { saver, sent } = heldBackend();
    saver.update(demo, settings("fr"));
    await sent[0].answer(false);
    expect(sent).toHaveLength(1);
    saver.update(demo, settings("fr"));
    expect(sent.map((s) => s.body)).toEqual([body("fr"), body("fr")]);
    saver.update(demo, settings("it"));
    await sent[1].answer(false);
    expect(sent.map((s) => s.body)).toEqual([body("fr"), body("fr"), body("it")]);
  });

  test("after a sign-out nothing waiting is sent; the next user's save goes once the old one is answered", async () => {
    const { saver, sent } = heldBackend();
    saver.update(demo, settings("fr"));
    saver.update(demo, settings("de"));
    saver.update(null, settings("de"));
    await sent[0].answer(true);
    expect(sent).toHaveLength(1);
    saver.update(demo, settings("de"));
    saver.update({ ...demo, userId: "u2", token: "other" }, settings("pt"));
    await sent[1].answer(true);
    expect(sent.map((s) => [s.token, s.body])).toEqual([
      ["t1", body("fr")],
      ["t1", body("de")],
      ["other", body("pt")],
    ]);
  });
});
