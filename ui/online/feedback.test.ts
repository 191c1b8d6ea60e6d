import { afterEach, describe, expect, it } from "vitest";

import { applyLanguage, registerTranslations } from "../shell/i18n";
import { sendFeedback, type FeedbackPayload } from "./feedback";
import { standInTransport } from "../test-support/transport";

const payload: FeedbackPayload = {
  type: "suggestion",
  message: "Please add AV1 presets",
  email: "  ann@example.org ",
  version: "2026.1216.712",
  system: "Vantorel 2026.1216.712",
};

afterEach(() => {
  globalThis.__VANTOREL_IPC__ = undefined;
  applyLanguage("en");
});

describe("sendFeedback", () => {
  it.each([
    [201, "Sending failed (HTTP 201). Try again later."],
    [204, "Sending failed (HTTP 204). Try again later."],
    [422, "Write at least 10 characters, and check the email address."],
    [429, "Too many messages sent. Try again in an hour."],
    [500, "Sending failed (HTTP 500). Try again later."],
  ])("status %i fails with its message", async (status, message) => {
    standInTransport({ api_post: () => ({ status, body: { ok: true } }) });
    await expect(sendFeedback(payload)).rejects.toThrow(new Error(message));
  });

  it("succeeds on 200 without reading the body", async () => {
    const { posts } = standInTransport({ api_post: () => ({ status: 200, body: "not what you expect" }) });
    await expect(sendFeedback(payload)).resolves.toBeUndefined();
    expect(posts()).toEqual([
      { path: "/api/desktop/feedback", body: { ...payload, email: "ann@example.org" } },
    ]);
  });

  it("names the vendor's domain when the proxy cannot reach it, never the proxy's text", async () => {
    standInTransport({
      api_post: () => {
        throw "error sending request for url (https://vantorel.example/api/desktop/feedback)";
      },
    });
    await expect(sendFeedback(payload)).rejects.toThrow(
      new Error("Couldn't reach vantorel.example. Check your internet connection and try again."),
    );
  });

  it("sends an address of only spaces, or none, as null", async () => {
    const { posts } = standInTransport();
    await sendFeedback({ ...payload, email: "   " });
    await sendFeedback({ ...payload, email: "" });
    expect(posts().map((p) => p.body.email)).toEqual([null, null]);
  });

  it("shows the message in the current language", async () => {
    registerTranslations("fr", { "Sending failed (HTTP {status}). Try again later.": "Échec de l'envoi (HTTP {status})." });
    applyLanguage("fr");
    standInTransport({ api_post: () => ({ status: 503, body: null }) });
    await expect(sendFeedback(payload)).rejects.toThrow("Échec de l'envoi (HTTP 503).");
  });
});
