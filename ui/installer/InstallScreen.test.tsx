import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { installFakeBridge, shellFailure, type FakeBridge, type PendingCall } from "../test-support/fakeBridge";
import { nextCall, settled } from "../test-support/rendering";
import { InstallScreen } from "./InstallScreen";

let bridge: FakeBridge;
afterEach(() => {
  cleanup();
  bridge?.uninstall();
});

function barWidth(): string {
  const fill = screen.getByRole("progressbar").firstElementChild as HTMLElement;
  return fill.style.width;
}

function caption(): string {
  return (screen.getByRole("progressbar").nextElementSibling as HTMLElement).textContent ?? "";
}

async function progress(received: number, total: number, step: "download" | "extract") {
  await act(() => bridge.emit("ffmpeg-install", { received, total, step }));
}

async function startInstall(): Promise<PendingCall> {
  fireEvent.click(screen.getByRole("button"));
  return nextCall(bridge, "install_ffmpeg");
}

describe("InstallScreen", () => {
  it("shows the download's progress and hands the installed version on", async () => {
    bridge = installFakeBridge();
    const onReady = vi.fn();
    const { container } = render(<InstallScreen onReady={onReady} />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Finish setting up Vantorel");
    expect(container.querySelectorAll("svg")).toHaveLength(3);
    expect(screen.getByRole("button").textContent).toBe("Download FFmpeg");
    expect(screen.queryByRole("progressbar")).toBeNull();

    fireEvent.click(screen.getByRole("button"));
    // At once, before the subscription or the command have answered; Cancel through the whole download.
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Cancel"]);
    expect(caption()).toBe("Connecting…");
    expect(barWidth()).toBe("0%");
    const call = await nextCall(bridge, "install_ffmpeg");

    await progress(1572864, 157286400, "download");
    expect(caption()).toBe("Downloading 2 of 150 MB");
    expect(barWidth()).toBe("1%");
    await progress(100, 400, "download");
    expect(barWidth()).toBe("25%");
    await progress(0, 0, "extract");
    expect(caption()).toBe("Installing…");
    expect(barWidth()).toBe("100%");
    expect(screen.queryByRole("button")).toBeNull(); // unpacking cannot be cancelled
    // A second archive without a length: back to an empty bar, with what has come.
    await progress(600000, 0, "download");
    expect(caption()).toBe("Downloading 586 KB");
    expect(barWidth()).toBe("0%");
    expect(screen.getByRole("button").textContent).toBe("Cancel");
    await progress(0, 0, "extract");

    expect(onReady).not.toHaveBeenCalled();
    await settled(() => call.resolve("7.1.1"));
    expect(onReady).toHaveBeenCalledTimes(1);
    expect(onReady).toHaveBeenCalledWith("7.1.1");
    expect(bridge.listening("ffmpeg-install")).toBe(0);
  });

  it("shows the failure's message under a retry button until the next attempt", async () => {
    bridge = installFakeBridge();
    const onReady = vi.fn();
    render(<InstallScreen onReady={onReady} />);

    const first = await startInstall();
    await settled(() => first.reject(shellFailure("checksum", "checksum mismatch for https://h/a.tar.xz")));
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(screen.getByRole("button").textContent).toBe("Try again");
    expect(screen.getByText("The download was damaged. Try again.")).toBeTruthy();

    const second = await startInstall();
    expect(screen.queryByText("The download was damaged. Try again.")).toBeNull();
    expect(caption()).toBe("Connecting…");
    await settled(() => second.reject(shellFailure("http", "HTTP status client error (404 Not Found) for url (https://h/a.tar.xz)")));
    expect(
      screen.getByText("Couldn't install FFmpeg: HTTP status client error (404 Not Found) for url (https://h/a.tar.xz)"),
    ).toBeTruthy();
    expect(onReady).not.toHaveBeenCalled();
  });

  it("shows a slow download from its first byte, and Cancel ends it with nothing to tell", async () => {
    bridge = installFakeBridge();
    render(<InstallScreen onReady={vi.fn()} />);
    const call = await startInstall();
    await progress(1, 157286400, "download");
    expect(caption()).toBe("Downloading 1 KB of 150 MB");
    await progress(3, 0, "download");
    expect(caption()).toBe("Downloading 1 KB");
    await progress(1572864, 0, "download");
    expect(caption()).toBe("Downloading 2 MB");

    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    const cancel = await nextCall(bridge, "cancel_install");
    cancel.resolve(null);
    await settled(() => call.reject(shellFailure("cancelled", "the download was cancelled for url (https://h/a.tar.xz)")));
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(screen.getByRole("button").textContent).toBe("Download FFmpeg");
    expect(document.querySelector("p.text-bad")).toBeNull();
  });

  it("gives up a download below the minimum rate with a sentence and Try again", async () => {
    bridge = installFakeBridge();
    render(<InstallScreen onReady={vi.fn()} />);
    const call = await startInstall();
    await settled(() => call.reject(shellFailure("too_slow", "the download was too slow for url (https://h/a.tar.xz)")));
    expect(screen.getByRole("button").textContent).toBe("Try again");
    expect(
      screen.getByText("The download was too slow: less than 4 KB a second arrived over a minute, so it was stopped. Try again."),
    ).toBeTruthy();
  });

  it("counts a failing onReady as a failed install", async () => {
    bridge = installFakeBridge();
    render(
      <InstallScreen
        onReady={() => {
          throw new Error("boom");
        }}
      />,
    );
    const call = await startInstall();
    await settled(() => call.resolve("7.1.1"));
    expect(screen.getByRole("button").textContent).toBe("Try again");
    expect(screen.getByText("Couldn't install FFmpeg: Error: boom")).toBeTruthy();
  });
});
