import { afterEach, describe, expect, it, vi } from "vitest";

import { applyLanguage, registerTranslations } from "../shell/i18n";
import { checkEngine } from "./engine";

function answerStatus(answer: () => Promise<unknown>) {
  const invoke = vi.fn((_cmd: string, _args: unknown) => answer());
  globalThis.__VANTOREL_IPC__ = { invoke, onEvent: () => {} };
  return invoke;
}

afterEach(() => {
  globalThis.__VANTOREL_IPC__ = undefined;
  applyLanguage("en");
});

describe("checkEngine", () => {
  it.each([
    [
      "installed, version with its line end",
      { source: "app", version: "7.1.1\n" },
      { engineState: "ready", engineVersion: "7.1.1\n", engineInfo: "FFmpeg 7.1.1\n" },
    ],
    [
      "installed, no version file",
      { source: "app", version: null },
      { engineState: "ready", engineVersion: "", engineInfo: "FFmpeg ?" },
    ],
    [
      "system engine",
      { source: "system", version: null },
      { engineState: "ready", engineVersion: null, engineInfo: "FFmpeg (installed on this computer)" },
    ],
    ["no engine", { source: "missing", version: null }, { engineState: "missing", engineVersion: null, engineInfo: "" }],
  ])("%s", async (_name, status, expected) => {
    const invoke = answerStatus(() => Promise.resolve(status));
    expect(await checkEngine()).toEqual(expected);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith("ffmpeg_status", {});
  });

  it("treats a failed call as missing and leaves the other values alone", async () => {
    answerStatus(() => Promise.reject("could not determine the home directory"));
    expect(await checkEngine()).toStrictEqual({ engineState: "missing" });
  });

  it("treats a missing bridge as missing", async () => {
    globalThis.__VANTOREL_IPC__ = undefined;
    expect(await checkEngine()).toStrictEqual({ engineState: "missing" });
  });

  it("translates the system label in the language current when it settles", async () => {
    registerTranslations("fr", { "FFmpeg (installed on this computer)": "FFmpeg (installé sur cet ordinateur)" });
    let settle: (value: unknown) => void = () => {};
    answerStatus(() => new Promise((resolve) => (settle = resolve)));
    const pending = checkEngine();
    applyLanguage("fr");
    settle({ source: "system", version: null });
    expect((await pending).engineInfo).toBe("FFmpeg (installé sur cet ordinateur)");
  });
});
