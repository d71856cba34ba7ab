import { createHash } from "node:crypto";
import { describe, expect, test } from "vitest";
import { attemptsStorageKey, parseAttemptCount } from "./authScreens";

describe("failed sign-in counter", () => {
  test.each(["ana@example.com", "  Ana@Example.COM ", "ANA@EXAMPLE.COM"])(
    "%j shares the key of its lower-case form",
    async (email) => {
      const digest = createHash("sha256").update("ana@example.com", "utf8").digest("hex");
      await expect(attemptsStorageKey(email)).resolves.toBe(`login_attempts_${digest}`);
    },
  );

  test("non-ASCII addresses are hashed as UTF-8, leading zeros kept", async () => {
    const email = "zoë@exämple.org";
    const key = await attemptsStorageKey(email);
    expect(key).toBe(`login_attempts_${createHash("sha256").update(email, "utf8").digest("hex")}`);
    expect(key).toMatch(/^login_attempts_[0-9a-f]{64}$/);
  });

  test.each([
    [null, 0],
    ["", 0],
    ["3", 3],
    ["12abc", 12],
    ["abc", 0],
    ["-4", 0],
  ])("stored %j counts as %i", (stored, count) => {
    expect(parseAttemptCount(stored)).toBe(count);
  });
});
