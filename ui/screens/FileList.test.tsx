import { describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { fakeBridgeForEachTest } from "../test-support/fakeBridge";
import { emptyProbe, type ProbeInfo } from "../conversion/engineBridge";
import { FileList, StatusCell } from "./FileList";
import type { OutputPlan, PlannedResult, QueueItem } from "./types";

const MiB = 1024 * 1024;

function item(patch: Partial<QueueItem> & { id: string }): QueueItem {
  return {
    path: `/v/${patch.id}.mov`,
    name: `${patch.id}.mov`,
    from: "mov",
    kind: "video",
    probe: { ...emptyProbe, duration: 125, size: 10 * MiB } as ProbeInfo,
    state: "ready",
    pct: 0,
    ...patch,
  };
}

const planned = (patch: Partial<PlannedResult> = {}): OutputPlan => ({
  ext: "mp4",
  fileName: "clip.mp4",
  folder: null,
  rows: [],
  estimate: null,
  ...patch,
});

const bridge = fakeBridgeForEachTest();
const revealed = () => bridge.calls.filter((c) => c.cmd === "plugin:opener|reveal_item_in_dir").map((c) => c.args.path);


describe("StatusCell", () => {
  it("tells the state first, then the plan", () => {
    const cases: Array<[Partial<QueueItem>, OutputPlan | undefined, string, string?]> = [
      [{ state: "running", pct: 42.9 }, planned(), "42%"],
      [{ state: "done", outSize: 4 * MiB }, planned(), "4.0\u00a0MB\u221260%"],
      [{ state: "done" }, planned(), ""], // output size unknown: the check mark alone
      [{ state: "done", outSize: 4 * MiB, probe: null }, planned(), "4.0\u00a0MB"],
      [{ state: "failed", error: "boom" }, planned(), "Failed"],
      [{ state: "stopped" }, planned(), "Stopped"],
      [{ state: "ready" }, { reason: { id: "An image can't become MP4." } }, "Can't convert", "An image can't become MP4."],
      [{ state: "ready" }, planned({ estimate: { bytes: 25 * MiB, target: true } }), "MOVMP425\u00a0MB"],
      [{ state: "ready" }, planned({ estimate: { bytes: 35_190_000, target: false } }), "MOVMP4≈34\u00a0MB"],
      [{ state: "ready" }, planned(), "MOVMP4"],
      [{ state: "ready" }, undefined, ""],
    ];
    for (const [patch, output, text, tooltip] of cases) {
      const { container } = render(<StatusCell item={item({ id: "f1", ...patch })} output={output} />);
      expect([patch, container.textContent]).toEqual([patch, text]);
      if (tooltip) expect(container.querySelector(`[title="${tooltip}"]`)).not.toBeNull();
      if (patch.state === "done") expect(container.querySelector("svg")).not.toBeNull();
      cleanup();
    }
  });
});

describe("FileList", () => {
  const noop = () => {};

  function show(items: QueueItem[], selected: string[] = []) {
    const props = {
      items,
      outputs: new Map<string, OutputPlan>(items.map((i) => [i.id, planned()])),
      selected: new Set(selected),
      dragging: false,
      onSelect: vi.fn(),
      onAdd: noop,
      onReport: vi.fn(),
    };
    const view = render(<FileList {...props} />);
    // each row: the option and, around it, the row that holds its tooltip, band and error line
    const rows = () => screen.getAllByRole("option").map((option) => option.closest<HTMLElement>("[data-row]")!);
    return { ...view, props, rows };
  }

  it("shows a finished output in the file manager from a double click or the folder button", () => {
    const done = item({ id: "f1", state: "done", output: "/out/f1 (1).mp4", outSize: MiB });
    const { rows, props } = show([done, item({ id: "f2", state: "failed", error: "x" }), item({ id: "f3" })]);
    const [doneRow, failedRow, readyRow] = rows();
    expect(doneRow.title).toBe("Double-click to show the file");

    fireEvent.dblClick(doneRow);
    expect(revealed()).toEqual(["/out/f1 (1).mp4"]);

    const folder = screen.getByTitle("Show in folder");
    fireEvent.mouseDown(folder);
    expect(props.onSelect).toHaveBeenLastCalledWith("f1", false); // still selects its row
    fireEvent.click(folder);
    fireEvent.dblClick(folder);
    expect(revealed()).toEqual(["/out/f1 (1).mp4", "/out/f1 (1).mp4"]);

    fireEvent.dblClick(failedRow);
    fireEvent.dblClick(readyRow);
    expect(revealed()).toHaveLength(2);
    expect(screen.getAllByTitle("Show in folder")).toHaveLength(1);
  });

  it("selects on any button press, toggling with Ctrl or Cmd", () => {
    const { rows, props } = show([item({ id: "f1" }), item({ id: "f2" })], ["f2"]);
    const [first, second] = rows();
    const selectedOf = (row: HTMLElement) => row.querySelector('[role="option"]')!.getAttribute("aria-selected");
    expect([selectedOf(first), selectedOf(second)]).toEqual(["false", "true"]);
    fireEvent.mouseDown(first);
    fireEvent.mouseDown(second, { ctrlKey: true });
    fireEvent.mouseDown(second, { metaKey: true });
    fireEvent.mouseDown(first, { button: 2 });
    expect(props.onSelect.mock.calls).toEqual([
      ["f1", false],
      ["f2", true],
      ["f2", true],
      ["f1", false],
    ]);
  });

  it("shows the error line of a selected failed row with a report link that keeps the selection", () => {
    const failed = item({ id: "f1", state: "failed", error: "Conversion failed: invalid data" });
    const first = show([failed]);
    expect(screen.queryByText("Report this problem")).toBeNull();
    expect(first.rows()[0].title).toBe("Conversion failed: invalid data");
    cleanup();

    const { props } = show([failed], ["f1"]);
    const link = screen.getByText("Report this problem");
    expect(link.parentElement!.textContent).toContain("Conversion failed: invalid data");
    fireEvent.mouseDown(link);
    fireEvent.click(link);
    expect(props.onSelect).not.toHaveBeenCalled();
    expect(props.onReport).toHaveBeenCalledTimes(1);
    expect(props.onReport).toHaveBeenCalledWith(failed);
  });

  it("puts a known cause's sentence over the engine's line, in the error line and the tooltip", () => {
    const line = "/v/f1.mov: No space left on device";
    const sentence = "There is no space left on the drive for the new file.";
    const failed = item({ id: "f1", state: "failed", error: line });
    const { rows } = show([failed], ["f1"]);
    expect(rows()[0].title).toBe(`${sentence}\n${line}`);
    const errorLine = rows()[0].querySelector("p")!;
    expect(errorLine.querySelector("[data-failure-sentence]")!.textContent).toBe(sentence);
    expect(errorLine.querySelector("[data-failure-detail]")!.textContent).toBe(line);
    expect(errorLine.textContent).toBe(`${sentence}${line}Report this problem`);
  });

  it("draws the progress band behind a running row and the duration and size columns", () => {
    const { rows } = show([item({ id: "f1", state: "running", pct: 42.9 }), item({ id: "f2", probe: null })]);
    const [running, unprobed] = rows();
    expect([running.dataset.progress, running.style.backgroundSize]).toEqual(["42.9%", "42.9% 100%"]);
    expect(running.textContent).toBe("f1.mov2:0510\u00a0MB42%");
    expect([unprobed.dataset.progress, unprobed.style.backgroundSize]).toEqual([undefined, ""]);
    expect(unprobed.textContent).toBe("f2.movMOVMP4");
    // the name is cut to fit its column; its tooltip keeps it whole
    expect(screen.getByText("f1.mov").title).toBe("f1.mov");
  });

  it("moves the band to each step's width at once, with no easing that repaints between steps", () => {
    const { rows, rerender, props } = show([item({ id: "f1", state: "running", pct: 10 })]);
    const band = () => rows()[0];
    const moveTo = (pct: number) => rerender(<FileList {...props} items={[item({ id: "f1", state: "running", pct })]} />);
    for (const [pct, width] of [
      [10.2, "10.2%"],
      [60, "60%"],
      [140, "100%"], // never past the row
      [Number.NaN, "0%"],
    ] as const) {
      moveTo(pct);
      expect(band().style.backgroundSize).toBe(`${width} 100%`);
    }
    expect(band().className).not.toMatch(/transition/);
    expect(band().style.transition).toBe("");
    // done: the band is gone
    rerender(<FileList {...props} items={[item({ id: "f1", state: "done", pct: 100, outSize: 5 })]} />);
    expect([band().dataset.progress, band().style.backgroundImage]).toEqual([undefined, ""]);
  });

  it("keeps a row that did not change as it is, and its handlers are still the latest", () => {
    const rowItems = [item({ id: "f1", state: "running", pct: 10 }), item({ id: "f2", state: "done", outSize: 5, output: "/out/f2.mp4" })];
    const { rows, rerender, props } = show(rowItems);
    const done = rows()[1];
    const firstChild = done.firstElementChild;
    const onSelect = vi.fn();
    rerender(<FileList {...props} onSelect={onSelect} items={[{ ...rowItems[0], pct: 20 }, rowItems[1]]} />);
    expect(rows()[1]).toBe(done);
    expect(rows()[1].firstElementChild).toBe(firstChild);
    expect(rows()[0].textContent).toContain("20%");
    fireEvent.mouseDown(rows()[1]);
    expect(onSelect).toHaveBeenCalledWith("f2", false);
    expect(props.onSelect).not.toHaveBeenCalled();
  });

  it("invites a drop when empty, and only outlines the list while dragging over items", () => {
    const onAdd = vi.fn();
    const { container, rerender } = render(
      <FileList items={[]} outputs={new Map()} selected={new Set()} dragging onSelect={vi.fn()} onAdd={onAdd} onReport={vi.fn()} />,
    );
    expect(screen.getByText("Drop to add")).toBeTruthy();
    expect((container.firstElementChild as HTMLElement).className).toContain("bg-accent-tint");
    rerender(
      <FileList items={[]} outputs={new Map()} selected={new Set()} dragging={false} onSelect={vi.fn()} onAdd={onAdd} onReport={vi.fn()} />,
    );
    expect(screen.getByText("Drop videos, audio or images")).toBeTruthy();
    fireEvent.click(screen.getByRole("button"));
    expect(onAdd).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("button").textContent).toBe("Choose filesCtrl+O");

    rerender(
      <FileList items={[item({ id: "f1" })]} outputs={new Map()} selected={new Set()} dragging onSelect={vi.fn()} onAdd={onAdd} onReport={vi.fn()} />,
    );
    const pane = container.firstElementChild as HTMLElement;
    expect(pane.className).toContain("outline-accent");
    expect(pane.className).not.toContain("bg-accent-tint");
  });
});
