import { afterEach, describe, expect, it, vi } from "vitest";

import { memoryStorage, settle, standInTransport, type Answer } from "../test-support/transport";

// A fresh module per test: the version promise and the memory of reported
// errors belong to one page load.
async function loadEvents() {
  vi.resetModules();
  return import("./events");
}

const on = { usageStats: true, errorReports: true };
const off = { usageStats: false, errorReports: false };

function deferred<T>() {
  let resolve: (value: T) => void = () => {};
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

afterEach(() => {
  globalThis.__VANTOREL_IPC__ = undefined;
});

describe("sendEvent", () => {
  it("posts the event with the version, null for what is missing, empty texts kept", async () => {
    const { posts } = standInTransport();
    const { sendEvent } = await loadEvents();
    expect(await sendEvent(on, "linux", "open")).toBe(true);
    expect(await sendEvent(on, "linux", "conversion_complete", { detail: "mov>mp4 compress" })).toBe(true);
    expect(await sendEvent(on, "linux", "conversion_failed", { detail: "", error: "" })).toBe(true);
    expect(posts()).toEqual([
      {
        path: "/api/desktop/event",
        body: { name: "open", os: "linux", version: "2026.1216.712", detail: null, error: null },
      },
      {
        path: "/api/desktop/event",
        body: { name: "conversion_complete", os: "linux", version: "2026.1216.712", detail: "mov>mp4 compress", error: null },
      },
      {
        path: "/api/desktop/event",
        body: { name: "conversion_failed", os: "linux", version: "2026.1216.712", detail: "", error: "" },
      },
    ]);
  });

  it.each<[string, Answer, boolean]>([
    ["200", () => ({ status: 200, body: null }), true],
    ["201", () => ({ status: 201, body: null }), true],
    ["299", () => ({ status: 299, body: null }), true],
    ["300", () => ({ status: 300, body: null }), false],
    ["422", () => ({ status: 422, body: { error: "bad" } }), false],
    ["429", () => ({ status: 429, body: null }), false],
    ["500", () => ({ status: 500, body: null }), false],
    ["a rejected call", () => Promise.reject("error sending request for url (x)"), false],
  ])("answers %s as %s", async (_name, answer, accepted) => {
    standInTransport({ api_post: answer });
    const { sendEvent } = await loadEvents();
    expect(await sendEvent(on, "linux", "open")).toBe(accepted);
  });

  it("sends nothing with statistics off, without waiting for the version", async () => {
    const { invoke, posts } = standInTransport({ version: () => new Promise(() => {}) });
    const { sendEvent } = await loadEvents();
    expect(await sendEvent({ usageStats: false }, "linux", "open")).toBe(false);
    expect(await sendEvent({ usageStats: "false" as unknown as boolean }, "linux", "open")).toBe(false);
    expect(posts()).toEqual([]);
    expect(invoke).toHaveBeenCalledTimes(1); // the version read at load, nothing else
  });

  it("checks the current preferences as well as the run's snapshot", async () => {
    const version = deferred<string>();
    const { posts } = standInTransport({ version: () => version.promise });
    const { sendEvent } = await loadEvents();
    let current = { usageStats: false };
    // Snapshot says yes, the user has since said no.
    expect(await sendEvent(on, "linux", "conversion_complete", {}, () => current)).toBe(false);
    // Switched off while the event waited for the version.
    current = { usageStats: true };
    const pending = sendEvent(on, "linux", "conversion_complete", {}, () => current);
    current = { usageStats: false };
    version.resolve("1.2.3");
    expect(await pending).toBe(false);
    // Snapshot says no: the current yes does not override it.
    expect(await sendEvent(off, "linux", "open", {}, () => ({ usageStats: true }))).toBe(false);
    expect(posts()).toEqual([]);
    // Both yes.
    expect(await sendEvent(on, "linux", "open", {}, () => ({ usageStats: true }))).toBe(true);
    expect(posts()).toHaveLength(1);
  });

  it("sends null as the version when it cannot be read", async () => {
    const { posts } = standInTransport({ version: () => Promise.reject("no version") });
    const { sendEvent } = await loadEvents();
    await sendEvent(on, "linux", "open");
    await sendEvent(on, "linux", "first_start");
    expect(posts().map((p) => p.body.version)).toEqual([null, null]);
  });

  it("cuts the error at 500 characters without splitting a surrogate pair", async () => {
    const { posts } = standInTransport();
    const { sendEvent } = await loadEvents();
    const plain = "x".repeat(600);
    const pairAtTheCut = "y".repeat(499) + "😀" + "tail";
    const pairBeforeTheCut = "z".repeat(498) + "😀" + "tail";
    for (const error of [plain, pairAtTheCut, pairBeforeTheCut]) await sendEvent(on, "linux", "conversion_failed", { error });
    const sent = posts().map((p) => p.body.error as string);
    expect(sent[0]).toBe("x".repeat(500));
    expect(sent[1]).toBe("y".repeat(499));
    expect(sent[2]).toBe("z".repeat(498) + "😀");
    for (const text of sent) expect(text).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/);
  });
});

describe("sendFirstStart", () => {
  it("stores the marker only when the server took the event", async () => {
    for (const [status, stored] of [
      [200, "1"],
      [201, "1"],
      [429, undefined],
      [500, undefined],
    ] as const) {
      standInTransport({ api_post: () => ({ status, body: null }) });
      const { sendFirstStart } = await loadEvents();
      const storage = memoryStorage();
      sendFirstStart(on, "linux", storage);
      await settle();
      expect(storage.data.get("firstStartSent"), String(status)).toBe(stored);
    }
  });

  it("is sent again at the next start after a failure, and never once accepted", async () => {
    const storage = memoryStorage();
    const rejecting = standInTransport({ api_post: () => Promise.reject("error sending request") });
    let events = await loadEvents();
    events.sendFirstStart(on, "linux", storage);
    await settle();
    expect(rejecting.posts()).toHaveLength(1);
    expect(storage.data.has("firstStartSent")).toBe(false);

    const accepting = standInTransport();
    events = await loadEvents();
    events.sendFirstStart(on, "linux", storage);
    await settle();
    expect(accepting.posts().map((p) => p.body.name)).toEqual(["first_start"]);
    expect(storage.data.get("firstStartSent")).toBe("1");

    const later = standInTransport();
    events = await loadEvents();
    events.sendFirstStart(on, "linux", storage);
    await settle();
    expect(later.posts()).toEqual([]);
  });

  it("with statistics off sends nothing and leaves the marker absent for a later start", async () => {
    const storage = memoryStorage();
    const first = standInTransport();
    let events = await loadEvents();
    events.sendFirstStart(off, "linux", storage);
    events.sendFirstStart(on, "linux", storage, () => off);
    await settle();
    expect(first.posts()).toEqual([]);
    expect(storage.data.has("firstStartSent")).toBe(false);

    const second = standInTransport();
    events = await loadEvents();
    events.sendFirstStart(on, "linux", storage);
    await settle();
    expect(second.posts()).toHaveLength(1);
  });
});

describe("autoReportError", () => {
  const system = "Vantorel 2026.1216.712\nSystem: linux, X11; Linux x86_64";

  it("files one bug report per distinct line, only with reports on", async () => {
    const { posts } = standInTransport();
    const { autoReportError } = await loadEvents();
    autoReportError({ errorReports: false }, "MOV to MP4: <file>: Invalid data", "1.0", system);
    autoReportError(on, "MOV to MP4: <file>: Invalid data", "1.0", system);
    autoReportError(on, "MOV to MP4: <file>: Invalid data", "1.0", system);
    autoReportError(on, "MKV to MP4: <file>: Invalid data", "1.0", system);
    await settle();
    expect(posts()).toEqual([
      {
        path: "/api/desktop/feedback",
        body: {
          type: "bug_report",
          message: "Automatic error report: MOV to MP4: <file>: Invalid data",
          email: null,
          version: "1.0",
          system,
          automatic: true,
        },
      },
      expect.objectContaining({
        body: expect.objectContaining({ message: "Automatic error report: MKV to MP4: <file>: Invalid data" }),
      }),
    ]);
  });

  it("does not repeat a failed report while the page lives", async () => {
    const { posts } = standInTransport({ api_post: () => ({ status: 500, body: null }) });
    const { autoReportError } = await loadEvents();
    autoReportError(on, "line", "1.0", system);
    await settle();
    autoReportError(on, "line", "1.0", system);
    await settle();
    expect(posts()).toHaveLength(1);
  });

  it("checks the current preference too, and a refused line can be reported later", async () => {
    const { posts } = standInTransport();
    const { autoReportError } = await loadEvents();
    let current = { errorReports: false };
    autoReportError(on, "line", "1.0", system, () => current);
    await settle();
    expect(posts()).toEqual([]);
    current = { errorReports: true };
    autoReportError(on, "line", "1.0", system, () => current);
    await settle();
    expect(posts()).toHaveLength(1);
  });

  it("sends a long line whole while the failure event cuts it", async () => {
    const { posts } = standInTransport();
    const { autoReportError, sendEvent } = await loadEvents();
    const line = "MOV to MP4: " + "e".repeat(700);
    await sendEvent(on, "linux", "conversion_failed", { detail: "mov>mp4 convert", error: line });
    autoReportError(on, line, "1.0", system);
    await settle();
    const [event, report] = posts();
    expect((event.body.error as string).length).toBe(500);
    expect(report.body.message).toBe("Automatic error report: " + line);
  });
});

describe("eventDetail", () => {
  it.each([
    ["MOV", "mp4", "compress", "mov>mp4 compress"],
    ["mp4", "gif", "advanced", "mp4>gif advanced"],
    ["m+4v", "mp4", "convert", "m4v>mp4 convert"],
    ["a".repeat(30), "b".repeat(30), "convert", "a".repeat(30) + ">" + "b".repeat(9)],
    ["tar.gz", "web_m", "x-y", "tar.gz>web_m x-y"],
    ["mkv\n", "mp4\t", "convert", "mkv>mp4 convert"],
  ])("%s %s %s", async (from, to, mode, expected) => {
    standInTransport();
    const { eventDetail } = await loadEvents();
    expect(eventDetail(from, to, mode)).toBe(expected);
  });
});

describe("modeLabel and systemDetails", () => {
  it("names the task in the simple mode and advanced otherwise", async () => {
    standInTransport();
    const { modeLabel } = await loadEvents();
    expect(modeLabel({ mode: "simple", task: "convert" })).toBe("convert");
    expect(modeLabel({ mode: "simple", task: "compress" })).toBe("compress");
    expect(modeLabel({ mode: "advanced", task: "compress" })).toBe("advanced");
  });

  it("writes the lines in order, the error only when given", async () => {
    standInTransport();
    const { systemDetails } = await loadEvents();
    const values = {
      appVersion: "2026.1216.712",
      engineInfo: "FFmpeg 7.1.1",
      encoders: { h264: "h264_vaapi", hevc: "hevc_vaapi" },
      modeLabel: "compress",
      osName: "linux" as const,
      userAgent: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)",
      language: "fr",
    };
    expect(systemDetails(values, "MOV to MP4: <file>: Invalid data")).toBe(
      [
        "Vantorel 2026.1216.712",
        "System: linux, X11; Linux x86_64",
        "FFmpeg 7.1.1",
        "Hardware encoders: h264_vaapi, hevc_vaapi",
        "Mode: compress, language: fr",
        "Error: MOV to MP4: <file>: Invalid data",
      ].join("\n"),
    );
    expect(
      systemDetails({ ...values, appVersion: "", engineInfo: "", encoders: { h264: null, hevc: "hevc_nvenc" }, userAgent: "curl" }),
    ).toBe(
      ["Vantorel ?", "System: linux, ", "", "Hardware encoders: hevc_nvenc", "Mode: compress, language: fr"].join("\n"),
    );
    expect(systemDetails({ ...values, encoders: null })).toContain("\nHardware encoders: none\n");
    expect(systemDetails({ ...values, encoders: { h264: null, hevc: null } })).toContain("\nHardware encoders: none\n");
  });

  it("reads the language from the document when not given", async () => {
    standInTransport();
    const { systemDetails } = await loadEvents();
    document.documentElement.setAttribute("lang", "sv");
    const text = systemDetails({ appVersion: "1", engineInfo: "", encoders: null, modeLabel: "advanced" });
    expect(text.split("\n")[4]).toBe("Mode: advanced, language: sv");
  });
});
