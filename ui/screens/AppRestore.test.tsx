// The list outlives the page's web process: the program keeps what the page
// sends, and a page loaded again after a crash gets it back with a notice.
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { act, cleanup, render, screen } from "@testing-library/preact";
import { answerAsReadyWindow, installFakeBridge, type FakeBridge } from "../test-support/fakeBridge";
import { App } from "./App";

let bridge: FakeBridge;
let kept: unknown[];
beforeEach(() => {
  vi.useFakeTimers();
  window.localStorage.clear();
  bridge = installFakeBridge();
  kept = [];
  answerAsReadyWindow(bridge);
  bridge.auto.set("run_ffmpeg", () => ({ code: 1, cancelled: false, stdout: "", stderr_tail: "" }));
  bridge.auto.set("keep_queue", (args) => void kept.push(args.items));
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.useRealTimers();
});

async function flush() {
  await act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });
}

const rowNames = () =>
  [...(document.querySelector("[role='listbox'][aria-multiselectable='true']")?.querySelectorAll("[role='option']") ?? [])].map(
    (row) => row.textContent ?? "",
  );

it("a page loaded after its web process ended shows the list it had and says what happened", async () => {
  const probe = { duration: 2, size: 1000, kbps: 4, width: 0, height: 0, video: null, audio: "aac" };
  bridge.auto.set("kept_queue", () => ({
    lost: true,
    items: [
      { path: "/v/done.mp3", name: "done.mp3", from: "mp3", kind: "audio", probe, state: "done", output: "/v/done (1).mp3", outSize: 900 },
      { path: "/v/cut.mp3", name: "cut.mp3", from: "mp3", kind: "audio", probe, state: "stopped" },
    ],
  }));
  render(<App />);
  await flush();
  expect(rowNames()).toHaveLength(2);
  expect(rowNames()[0]).toMatch(/^done\.mp3/);
  expect(rowNames()[1]).toMatch(/^cut\.mp3.*Stopped/);
  expect(screen.getByRole("status").textContent).toContain(
    "The window stopped unexpectedly and was reloaded. Your list is back: press Convert to go on with the files that are not done.",
  );
  expect(screen.getByRole("button", { name: /^Convert/ }).hasAttribute("disabled")).toBe(false);
  // and it is kept again, as the fresh page has it
  expect((kept.at(-1) as Array<{ path: string; state: string }>).map((k) => [k.path, k.state])).toEqual([
    ["/v/done.mp3", "done"],
    ["/v/cut.mp3", "stopped"],
  ]);
});

it("a fresh start shows an empty list and no notice; the list is kept as it changes", async () => {
  render(<App />);
  await flush();
  expect(rowNames()).toEqual([]);
  expect(screen.queryByRole("status")).toBeNull();
  expect(kept).toEqual([]);
});
