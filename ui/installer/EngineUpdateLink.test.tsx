import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { installFakeBridge, shellFailure, type FakeBridge } from "../test-support/fakeBridge";
import { nextCall, settled } from "../test-support/rendering";
import { EngineUpdateLink } from "./EngineUpdateLink";

let bridge: FakeBridge;
afterEach(() => {
  cleanup();
  bridge?.uninstall();
});

async function showLink(installed: string, latest: () => unknown, onUpdated = vi.fn()) {
  bridge = installFakeBridge();
  bridge.auto.set("ffmpeg_latest", latest);
  const view = render(<EngineUpdateLink installed={installed} onUpdated={onUpdated} />);
  await settled(() => {});
  return { ...view, onUpdated };
}

describe("EngineUpdateLink", () => {
  it.each([
    ["the same version, the installed one with its line end", "7.1.1\n", () => "7.1.1"],
    ["no answer from the server", "7.1.1", () => Promise.reject(shellFailure("network", "offline: error sending request"))],
    ["an empty answer", "7.1.1", () => ""],
  ])("shows nothing for %s", async (_name, installed, latest) => {
    const { container } = await showLink(installed, latest);
    expect(container.innerHTML).toBe("");
  });

  it("updates in place with a percentage and hands on the new version", async () => {
    const { onUpdated, rerender } = await showLink("7.0\n", () => "7.1.1");
    expect(bridge.listening("ffmpeg-install")).toBe(0);
    fireEvent.click(screen.getByRole("button", { name: "Update to FFmpeg 7.1.1" }));
    expect(screen.getByText("Downloading 0%")).toBeTruthy();
    const call = await nextCall(bridge, "install_ffmpeg");

    await act(() => bridge.emit("ffmpeg-install", { received: 1, total: 3, step: "download" }));
    expect(screen.getByText("Downloading 33%")).toBeTruthy();
    await act(() => bridge.emit("ffmpeg-install", { received: 5, total: 0, step: "download" }));
    expect(screen.getByText("Downloading 0%")).toBeTruthy();
    await act(() => bridge.emit("ffmpeg-install", { received: 0, total: 0, step: "extract" }));
    expect(screen.getByText("Downloading 100%")).toBeTruthy();
    await settled(() => call.resolve("7.1.1"));
    expect(onUpdated).toHaveBeenCalledWith("7.1.1");

    // The owner passes the new version back in, and the offer is gone.
    rerender(<EngineUpdateLink installed="7.1.1" onUpdated={onUpdated} />);
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("offers the update again with the failure's message", async () => {
    const { onUpdated } = await showLink("7.0", () => "7.1.1");
    fireEvent.click(screen.getByRole("button"));
    const call = await nextCall(bridge, "install_ffmpeg");
    await settled(() => call.reject(shellFailure("does_not_run", "ffprobe was downloaded but does not run on this computer")));

    expect(screen.getByRole("button").textContent).toBe("Update to FFmpeg 7.1.1");
    expect(screen.getByText(/^FFmpeg was downloaded but does not run on this computer\. Contact us from /)).toBeTruthy();
    expect(onUpdated).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole("button"));
    expect(screen.queryByText(/does not run/)).toBeNull();
    expect(bridge.calls.filter((c) => c.cmd === "ffmpeg_latest")).toHaveLength(0); // asked once, on mount
  });

  it("offers Cancel while it downloads; a cancelled update offers itself again with nothing to tell", async () => {
    await showLink("7.0", () => "7.1.1");
    fireEvent.click(screen.getByRole("button"));
    const call = await nextCall(bridge, "install_ffmpeg");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    (await nextCall(bridge, "cancel_install")).resolve(null);
    await settled(() => call.reject(shellFailure("cancelled", "the download was cancelled for url (https://h/a.tar.xz)")));
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Update to FFmpeg 7.1.1"]);
    expect(document.querySelector(".text-bad")).toBeNull();
  });
});
