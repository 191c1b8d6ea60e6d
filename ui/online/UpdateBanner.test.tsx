import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { installFakeBridge, shellFailure, type FakeBridge, type PendingCall } from "../test-support/fakeBridge";
import { dismissedKey, downloadPercent, UpdateBanner, updateFailureMessage } from "./UpdateBanner";

const sixHours = 21_600_000;
const checkCmd = "plugin:updater|check";
const installCmd = "plugin:updater|download_and_install";

let bridge: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers();
  window.localStorage.clear();
  bridge = installFakeBridge();
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.useRealTimers();
});

// Lets the promise chains under way run to their end, then renders.
async function flush() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

async function advance(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await flush();
}

const checks = () => bridge.calls.filter((c) => c.cmd === checkCmd);

// Answers the one check that is waiting.
async function answerCheck(offer: unknown) {
  const pending = checks();
  expect(pending).toHaveLength(1);
  bridge.calls.splice(bridge.calls.indexOf(pending[0]), 1);
  if (offer instanceof Error) pending[0].reject(offer.message);
  else pending[0].resolve(offer);
  await flush();
}

// Mounts the banner and lets its first check find `offer`.
async function offered(offer: unknown, busy = false) {
  const view = render(<UpdateBanner busy={busy} />);
  await advance(5_000);
  await answerCheck(offer);
  return view;
}

const message = () => screen.queryByText(/^(A new version of Vantorel is available\.|Update failed: .*)$/);
const updateButton = () => screen.getByRole("button", { name: "Update and restart" }) as HTMLButtonElement;

async function startInstall(): Promise<PendingCall> {
  fireEvent.click(updateButton());
  let call: PendingCall | undefined;
  await act(async () => {
    call = await bridge.next(installCmd);
  });
  return call!;
}

describe("UpdateBanner", () => {
  it("checks 5 s after mounting, then six hours after mounting, and never after unmounting", async () => {
    const { unmount } = render(<UpdateBanner busy={false} />);
    await advance(4_999);
    expect(checks()).toHaveLength(0);
    await advance(1);
    expect(checks()).toHaveLength(1);
    await answerCheck(null);
    expect(message()).toBeNull();

    await advance(sixHours - 5_000 - 1);
    expect(checks()).toHaveLength(0);
    await advance(1);
    expect(checks()).toHaveLength(1);
    await answerCheck(null);

    act(() => unmount());
    await advance(3 * sixHours);
    expect(checks()).toHaveLength(0);
  });

  it("keeps an offer when a later check fails or finds nothing", async () => {
    await offered({ version: "2026.301.1000" });
    expect(message()?.textContent).toBe("A new version of Vantorel is available.");
    for (const later of [new Error("offline"), null]) {
      await advance(sixHours);
      await answerCheck(later);
      expect(message()?.textContent).toBe("A new version of Vantorel is available.");
    }
  });

  it("hides a version put off with Later, also after a restart, and shows a different one", async () => {
    const { unmount } = await offered({ version: "2026.301.1000" });
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(message()).toBeNull();
    expect(window.localStorage.getItem(dismissedKey)).toBe("2026.301.1000");

    await advance(sixHours);
    await answerCheck({ version: "2026.301.1000" });
    expect(message()).toBeNull();
    await advance(sixHours);
    await answerCheck({ version: "2026.415.930" });
    expect(message()).toBeTruthy();
    act(() => unmount());

    // A new start reads the stored choice again.
    const again = await offered({ version: "2026.301.1000" });
    expect(again.container.textContent).toBe("");
  });

  it("disables the install while the queue converts", async () => {
    const { rerender } = await offered({ version: "2026.301.1000" }, true);
    expect(updateButton().disabled).toBe(true);
    expect(updateButton().title).toBe("Available when the conversions finish");
    rerender(<UpdateBanner busy={false} />);
    expect(updateButton().disabled).toBe(false);
    expect(updateButton().title).toBe("");
  });

  it("shows the download percentage and restarts once installed", async () => {
    await offered({ version: "2026.301.1000", body: "Faster" });
    const install = await startInstall();
    expect(screen.getByText("Downloading 0%")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Update and restart" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Later" })).toBeNull();

    const steps: Array<[unknown, string]> = [
      [{ event: "Started", data: { contentLength: 1000 } }, "Downloading 0%"],
      [{ event: "Progress", data: { chunkLength: 254 } }, "Downloading 25%"],
      [{ event: "Progress", data: { chunkLength: 1 } }, "Downloading 26%"], // 25.5 rounds up
      [{ event: "Progress", data: { chunkLength: 745 } }, "Downloading 100%"],
      [{ event: "Finished" }, "Downloading 100%"],
    ];
    for (const [event, text] of steps) {
      await act(() => bridge.emit("updater-download", event));
      expect([event, screen.queryByText(/^Downloading/)?.textContent]).toEqual([event, text]);
    }
    expect(bridge.calls.some((c) => c.cmd === "plugin:process|restart")).toBe(false);
    install.resolve(null);
    await flush();
    expect(bridge.calls.map((c) => c.cmd)).toContain("plugin:process|restart");
    expect(bridge.listening("updater-download")).toBe(0);
  });

  it("stays at 0% for a download of unknown size", async () => {
    await offered({ version: "2026.301.1000" });
    await startInstall();
    await act(() => bridge.emit("updater-download", { event: "Started", data: { contentLength: null } }));
    await act(() => bridge.emit("updater-download", { event: "Progress", data: { chunkLength: 5_000_000 } }));
    expect(screen.getByText("Downloading 0%")).toBeTruthy();
    expect([downloadPercent(5, 0), downloadPercent(1, 3), downloadPercent(1200, 1000)]).toEqual([0, 33, 100]);
  });

  it("reports a failed install and lets the user try again", async () => {
    await offered({ version: "2026.301.1000", body: "Faster" });
    expect(screen.getByRole("button", { name: "What's new" })).toBeTruthy();
    const first = await startInstall();
    first.reject("signature verification failed");
    await flush();
    expect(message()?.textContent).toBe("Update failed: signature verification failed");
    expect(screen.queryByRole("button", { name: "What's new" })).toBeNull();
    expect(updateButton()).toBeTruthy();

    // A newer offer keeps the failure text until the next attempt.
    await advance(sixHours - 5_000);
    await answerCheck({ version: "2026.415.930", body: "Faster" });
    expect(message()?.textContent).toBe("Update failed: signature verification failed");

    const second = await startInstall();
    expect(screen.getByText("Downloading 0%")).toBeTruthy();
    expect(message()?.textContent).toBe("A new version of Vantorel is available.");
    second.reject(new Error("disk full").message);
    await flush();
    expect(message()?.textContent).toBe("Update failed: disk full");
  });

  it("says a stalled download in the user's language, and the button tries again", async () => {
    await offered({ version: "2026.301.1000" });
    const first = await startInstall();
    first.reject(shellFailure("stalled", "the download stalled for url (https://127.0.0.1:8443/desktop/vantorel)"));
    await flush();
    expect(message()?.textContent).toBe("Update failed: the download stalled. Try again.");
    expect(updateButton()).toBeTruthy();
    expect(updateFailureMessage("cannot write the update: disk full")).toBe("Update failed: cannot write the update: disk full");
  });

  it("folds the release notes open and shut, and offers none when they are blank", async () => {
    const { unmount } = await offered({ version: "2026.301.1000", body: "Faster start\nSmaller files" });
    fireEvent.click(screen.getByRole("button", { name: "What's new" }));
    expect(screen.getByText(/Faster start/).textContent).toBe("Faster start\nSmaller files");
    fireEvent.click(screen.getByRole("button", { name: "Hide changes" }));
    expect(screen.queryByText(/Faster start/)).toBeNull();
    act(() => unmount());

    for (const body of [" \n\t ", "", undefined]) {
      const view = await offered({ version: "2026.301.1000", body });
      expect(screen.queryByRole("button", { name: "What's new" })).toBeNull();
      act(() => view.unmount());
    }
  });
});
