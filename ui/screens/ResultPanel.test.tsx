import { describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { fakeBridgeForEachTest } from "../test-support/fakeBridge";
import { emptyProbe } from "../conversion/engineBridge";
import { ResultPanel } from "./ResultPanel";
import type { OutputPlan, PlannedResult, QueueItem } from "./types";

const MiB = 1024 * 1024;

function item(patch: Partial<QueueItem> = {}): QueueItem {
  return {
    id: "f1",
    path: "/v/clip.mov",
    name: "clip.mov",
    from: "mov",
    kind: "video",
    probe: { ...emptyProbe, duration: 60, size: 10 * MiB },
    state: "ready",
    pct: 0,
    ...patch,
  };
}

function plan(patch: Partial<PlannedResult> = {}): OutputPlan {
  return {
    ext: "mp4",
    fileName: "clip.mp4",
    folder: null,
    rows: [
      ["Format", "MP4 video"],
      ["Video", "H.264, 1920×1080"],
      ["Audio", "AAC, 192 kbps"],
    ],
    estimate: { bytes: 35_190_000, target: false },
    ...patch,
  };
}

const bridge = fakeBridgeForEachTest();

// The size column is the last column of the plan's two.
function sizeColumnLines(container: Element): string[] {
  const column = container.querySelector("section > div:last-child > div:last-child")!;
  return [...column.children].map((line) => line.textContent ?? "");
}

describe("ResultPanel", () => {
  it("shows the size column for each item state and plan", () => {
    const cases: Array<[string, Partial<QueueItem>, Partial<PlannedResult>, string[]]> = [
      ["done", { state: "done", output: "/out/clip (1).mp4", outSize: 4 * MiB }, {}, ["4.0\u00a0MB", "was 10\u00a0MB, \u221260%", "Show file"]],
      ["done, unknown source size", { state: "done", output: "/out/clip.mp4", outSize: 4 * MiB, probe: null }, {}, ["4.0\u00a0MB", "Show file"]],
      ["done, size unread", { state: "done", output: "/out/clip.mp4" }, {}, ["", "was 10\u00a0MB", "Show file"]],
      ["exact target", {}, { estimate: { bytes: 25 * MiB, target: true } }, ["25\u00a0MB", "target size, now 10\u00a0MB", "+150%"]],
      ["estimate", { state: "running", pct: 50 }, {}, ["≈\u00a034\u00a0MB", "estimate, now 10\u00a0MB", "+236%"]],
      ["estimate, unknown source", { probe: null }, {}, ["≈\u00a034\u00a0MB", "estimate"]],
      ["failed without a text keeps the plan's figures", { state: "failed" }, {}, ["≈\u00a034\u00a0MB", "estimate, now 10\u00a0MB", "+236%"]],
      ["no estimate", { state: "stopped" }, { estimate: null }, ["Size depends on the content (now 10\u00a0MB)"]],
      ["no estimate, unknown source", { probe: null }, { estimate: null }, ["Size depends on the content"]],
    ];
    for (const [name, itemPatch, planPatch, lines] of cases) {
      const { container } = render(<ResultPanel item={item(itemPatch)} output={plan(planPatch)} selectedCount={1} />);
      expect([name, sizeColumnLines(container)]).toEqual([name, lines]);
      cleanup();
    }
  });

  it("names the written file of a done item, the planned one otherwise, and reveals it", () => {
    const done = item({ state: "done", output: "/out/clip (1).mp4", outSize: 4 * MiB });
    const { rerender } = render(<ResultPanel item={done} output={plan({ folder: "out" })} selectedCount={1} />);
    expect(screen.getByTitle("/out/clip (1).mp4").textContent).toBe("clip (1).mp4");
    expect(screen.getByText("in out")).toBeTruthy();
    expect(screen.getByRole("region", { name: "Result" })).toBeTruthy();
    fireEvent.click(screen.getByText("Show file"));
    expect(bridge.calls.map((c) => [c.cmd, c.args.path])).toEqual([["plugin:opener|reveal_item_in_dir", "/out/clip (1).mp4"]]);

    rerender(<ResultPanel item={item()} output={plan()} selectedCount={1} />);
    expect(screen.getByTitle("clip.mp4").textContent).toBe("clip.mp4");
    expect(screen.getByText("next to the original")).toBeTruthy();
    expect(screen.getByTitle("H.264, 1920×1080").previousElementSibling!.textContent).toBe("Video");
    expect(screen.queryByText("Show file")).toBeNull();
  });

  it("says when the planned name is the source's own, before the run only", () => {
    const source = item({ path: "/v/clip.mp4", name: "clip.mp4", from: "mp4" });
    const cases: Array<[string, QueueItem, Partial<PlannedResult>, string]> = [
      ["same folder", source, { takesSourceName: true }, "next to the original, under a free name"],
      ["chosen folder", source, { takesSourceName: true, folder: "v" }, "in v, under a free name"],
      ["another name", item(), {}, "next to the original"],
      ["done", { ...source, state: "done", output: "/v/clip (1).mp4", outSize: MiB }, { takesSourceName: true }, "next to the original"],
    ];
    for (const [name, shown, planPatch, line] of cases) {
      const { container } = render(<ResultPanel item={shown} output={plan(planPatch)} selectedCount={1} />);
      expect([name, container.querySelector(".select-text")!.nextElementSibling!.textContent]).toEqual([name, line]);
      cleanup();
    }
  });

  it("shows a failed item's failure in words, with the engine's line as the detail, instead of the plan", () => {
    const line = "/v/clip.mov: Invalid data found when processing input";
    const { container, rerender } = render(
      <ResultPanel item={item({ state: "failed", error: line })} output={plan()} selectedCount={1} />,
    );
    expect(container.querySelector("[data-failure-sentence]")!.textContent).toBe(
      "The file is damaged or isn't really a video, audio or image file.",
    );
    expect(container.querySelector("[data-failure-detail]")!.textContent).toBe(line);
    expect(screen.queryByText("clip.mp4")).toBeNull();
    expect(screen.queryByText("estimate, now 10\u00a0MB")).toBeNull();

    // a cause without a sentence of its own: the engine's line alone
    rerender(<ResultPanel item={item({ state: "failed", error: "ffmpeg exited with code 1" })} output={plan()} selectedCount={1} />);
    expect(container.querySelector("[data-failure-sentence]")).toBeNull();
    expect(container.querySelector("[data-failure-detail]")).toBeNull();
    expect(container.textContent).toBe("Resultfor clip.movffmpeg exited with code 1");
  });

  it("hands Show file to the window's own handler when it has one", () => {
    const onReveal = vi.fn();
    const done = item({ state: "done", output: "/out/clip (1).mp4", outSize: 4 * MiB });
    render(<ResultPanel item={done} output={plan()} selectedCount={1} onReveal={onReveal} />);
    fireEvent.click(screen.getByText("Show file"));
    expect(onReveal.mock.calls).toEqual([["/out/clip (1).mp4"]]);
    expect(bridge.calls).toEqual([]);
  });

  it("notes the selection and shows only the reason of a refusal", () => {
    const notes: Array<[number, string]> = [
      [0, "Select a file to see its own result"],
      [1, ""],
      [3, "3 files selected, showing the first"],
    ];
    for (const [count, note] of notes) {
      const { container } = render(<ResultPanel item={item()} output={plan()} selectedCount={count} />);
      expect(container.querySelector(".text-faint")!.textContent).toBe(note);
      cleanup();
    }

    const reason = "An image can't become MP3. Pick an image format for images.";
    const { container } = render(<ResultPanel item={item()} output={{ reason: { id: reason } }} selectedCount={1} />);
    expect(container.textContent).toBe(`Resultfor clip.mov${reason}`);
    expect(screen.queryByRole("region")).toBeNull();

    cleanup();
    const empty = render(<ResultPanel item={null} output={plan()} selectedCount={0} />);
    expect(empty.container.innerHTML).toBe("");
    const unplanned = render(<ResultPanel item={item()} output={null} selectedCount={0} />);
    expect(unplanned.container.innerHTML).toBe("");
  });
});
