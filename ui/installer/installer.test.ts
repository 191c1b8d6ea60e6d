import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, shellFailure, type FakeBridge } from "../test-support/fakeBridge";
import type { ErrorKind } from "../shell/bridge";
import { webDomain } from "../online/site";
import { installEngine, installErrorMessage, latestEngineVersion, toMegabytes, type InstallStep } from "./installer";

let bridge: FakeBridge;
afterEach(() => bridge?.uninstall());

const unreachable = "Couldn't reach the download server. Check your internet connection and try again.";
const noBuild = "There is no FFmpeg build for this kind of computer yet.";
const damaged = "The download was damaged. Try again.";
const doesNotRun = `FFmpeg was downloaded but does not run on this computer. Contact us from ${webDomain}.`;
const couldNot = (error: string) => `Couldn't install FFmpeg: ${error}`;
const stalled = "The download stalled: no data arrived for a minute. Try again.";
const insecure = "The download address is not a secure (https) address, so it was not used.";
const tooLarge = "The FFmpeg download is far larger than any FFmpeg build, so it was stopped and removed.";
const otherWindow = "Another Vantorel window is installing FFmpeg right now. Wait until it has finished, then try again.";
const lacks = (name: string) => `The FFmpeg download has no ${name}, so it cannot be installed.`;

describe("installErrorMessage", () => {
  // The native installer's failures as it answers them (see installer_test.cpp):
  // the kind decides the message, whatever words the text holds.
  it.each<[ErrorKind, string, string]>([
    ["network", "offline: error sending request for url (https://127.0.0.1:9/ffmpeg-manifest.json)", unreachable],
    ["network", "offline: HTTP status client error (404 Not Found) for url (https://h/ffmpeg-manifest.json)", unreachable],
    ["network", "offline: anything at all, even checksum mismatch", unreachable],
    ["network", "error sending request for url (https://h/a.tar.xz)", unreachable],
    ["network", "Connection reset by peer (os error 104)", unreachable],
    ["network", "failed to lookup address: DNS error", unreachable],
    ["no_build", "no FFmpeg build for linux-x86_64", noBuild],
    ["checksum", "checksum mismatch for https://h/a.tar.xz", damaged],
    ["does_not_run", "ffprobe was downloaded but does not run on this computer", doesNotRun],
    ["does_not_run", "ffmpeg was downloaded but does not run on this computer", doesNotRun],
    ["does_not_run", "the FFmpeg archive did not contain the expected files", doesNotRun],
    // The words of another failure in the text change nothing.
    ["no_build", "no FFmpeg build: connect", noBuild],
    ["checksum", "checksum mismatch: does not run", damaged],
    // Without a kind of its own, a failure is told with its whole text.
    ["internal", "No FFmpeg build for linux-x86_64", couldNot("No FFmpeg build for linux-x86_64")],
    ["internal", "bad checksum mismatch", couldNot("bad checksum mismatch")],
    ["internal", "ffprobe DOES NOT RUN", couldNot("ffprobe DOES NOT RUN")],
    ["internal", "offline", couldNot("offline")],
    [
      "http",
      "HTTP status client error (404 Not Found) for url (https://h/a.tar.xz)",
      couldNot("HTTP status client error (404 Not Found) for url (https://h/a.tar.xz)"),
    ],
    [
      "http",
      "error following redirect for url (http://127.0.0.1:8443/a.tar.xz)",
      couldNot("error following redirect for url (http://127.0.0.1:8443/a.tar.xz)"),
    ],
    ["http", "error decoding response body", couldNot("error decoding response body")],
    ["internal", "an FFmpeg install is already under way", couldNot("an FFmpeg install is already under way")],
    ["internal", "No space left on device (os error 28)", couldNot("No space left on device (os error 28)")],
    ["internal", "price is $& {error}", couldNot("price is $& {error}")],
    // Failures that say why, whatever words their address holds.
    ["stalled", "the download stalled for url (https://connect.example/ffmpeg-manifest.json)", stalled],
    ["stalled", "the download stalled for url (https://h/a.tar.xz)", stalled],
    ["insecure", "not a secure (https) address for url (http://127.0.0.1:8443/a.tar.xz)", insecure],
    ["insecure", "not a secure (https) address for url (http://dns.example/a.zip)", insecure],
    ["too_large", "the FFmpeg archive unpacks to far more than any engine build", tooLarge],
    ["too_large", "the FFmpeg download is far larger than any engine build", tooLarge],
    ["locked", "another Vantorel window is installing FFmpeg", otherWindow],
    ["http", "the engine manifest is too large", couldNot("the engine manifest is too large")],
    // An address with "connect" in it is no sign of being offline.
    ["http", "HTTP status client error (403 Forbidden) for url (https://connect.example/a.zip)",
      couldNot("HTTP status client error (403 Forbidden) for url (https://connect.example/a.zip)")],
  ])("%s: %s", (kind, error, message) => {
    expect(installErrorMessage(shellFailure(kind, error))).toBe(message);
  });

  it("names the files that a download lacks", () => {
    for (const name of ["ffprobe", "ffmpeg, ffprobe"]) {
      expect(installErrorMessage(shellFailure("missing_files", `the FFmpeg archive did not contain ${name}`, name))).toBe(lacks(name));
    }
  });
});

describe("toMegabytes", () => {
  it("rounds halves upward", () => {
    expect([0, 524287, 524288, 1572864, 157286400].map(toMegabytes)).toEqual([0, 0, 1, 2, 150]);
  });
});

describe("installEngine", () => {
  it("listens before it starts the install, passes each event on and stops listening at the end", async () => {
    bridge = installFakeBridge();
    const seen: Array<[number, number, InstallStep]> = [];
    const done = installEngine((received, total, step) => seen.push([received, total, step]));

    const call = await bridge.next("install_ffmpeg");
    expect(call.args).toEqual({});
    expect(bridge.listening("ffmpeg-install")).toBe(1);
    bridge.emit("ffmpeg-install", { received: 600000, total: 900000, step: "download" });
    bridge.emit("ffmpeg-install", { received: 0, total: 0, step: "extract" });
    call.resolve("7.1.1");

    expect(await done).toBe("7.1.1");
    expect(seen).toEqual([
      [600000, 900000, "download"],
      [0, 0, "extract"],
    ]);
    expect(bridge.listening("ffmpeg-install")).toBe(0);
    bridge.emit("ffmpeg-install", { received: 1, total: 1, step: "download" });
    expect(seen).toHaveLength(2);
  });

  it("rejects with the command's error and stops listening", async () => {
    bridge = installFakeBridge();
    const done = installEngine(() => {});
    (await bridge.next("install_ffmpeg")).reject(shellFailure("checksum", "checksum mismatch for https://h/a.tar.xz"));
    await expect(done).rejects.toMatchObject({ kind: "checksum", message: "checksum mismatch for https://h/a.tar.xz" });
    expect(bridge.listening("ffmpeg-install")).toBe(0);
  });
});

describe("latestEngineVersion", () => {
  it("answers the server's version or rejects with the command's text", async () => {
    bridge = installFakeBridge();
    bridge.auto.set("ffmpeg_latest", () => "7.1.1");
    expect(await latestEngineVersion()).toBe("7.1.1");
    bridge.auto.set("ffmpeg_latest", () => {
      throw shellFailure("network", "offline: error sending request");
    });
    await expect(latestEngineVersion()).rejects.toMatchObject({ kind: "network", message: "offline: error sending request" });
  });
});
