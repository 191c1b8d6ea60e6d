// What a run takes when it starts, through the real App: the settings and
// preferences as they are at that moment, drawn or not.
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { answerAsReadyWindow, installFakeBridge, type FakeBridge } from "../test-support/fakeBridge";
import { nextCall } from "../test-support/rendering";
import { App } from "./App";

let bridge: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers();
  window.localStorage.clear();
  bridge = installFakeBridge();
  answerAsReadyWindow(bridge);
  // the encoder tests find nothing
  bridge.auto.set("run_ffmpeg", () => ({ code: 1, cancelled: false, stdout: "", stderr_tail: "" }));
  bridge.auto.set("keep_queue", () => null);
  // one probed clip in the list, as a page loaded again gets it
  const probe = { duration: 2, size: 1000, kbps: 4, width: 320, height: 240, video: "h264", audio: "aac" };
  bridge.auto.set("kept_queue", () => ({
    lost: true,
    items: [{ path: "/v/clip.mov", name: "clip.mov", from: "mov", kind: "video", probe, state: "ready" }],
  }));
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.useRealTimers();
});

it("a run started before the window is drawn again takes the format just chosen", async () => {
  render(<App />);
  await act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });
  expect(screen.getByRole("radio", { name: "MP4" }).getAttribute("aria-checked")).toBe("true");
  // Both in one turn: the click's new settings are not drawn yet when Ctrl+Enter starts the run.
  act(() => {
    fireEvent.click(screen.getByRole("radio", { name: "MKV" }));
    fireEvent.keyDown(window, { key: "Enter", ctrlKey: true });
  });
  const naming = await nextCall(bridge, "unique_path");
  expect(naming.args).toMatchObject({ dir: "/v", base: "clip", ext: "mkv" });
});
