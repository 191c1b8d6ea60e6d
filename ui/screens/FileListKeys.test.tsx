// The file list driven from the keyboard, with an owner that keeps the items
// and the selection as the App root does.
import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { useState } from "preact/hooks";
import { fakeBridgeForEachTest } from "../test-support/fakeBridge";
import { emptyProbe, type ProbeInfo } from "../conversion/engineBridge";
import { FileList, focusAfterRemoval } from "./FileList";
import { selectionAfterClick } from "./useSelection";
import type { OutputPlan, QueueItem } from "./types";

afterEach(cleanup);
const bridge = fakeBridgeForEachTest();
const revealed = () => bridge.calls.filter((c) => c.cmd === "plugin:opener|reveal_item_in_dir").map((c) => c.args.path);

function item(id: string, patch: Partial<QueueItem> = {}): QueueItem {
  return {
    id,
    path: `/v/${id}.mov`,
    name: `${id}.mov`,
    from: "mov",
    kind: "video",
    probe: { ...emptyProbe, duration: 5, size: 1000 } as ProbeInfo,
    state: "ready",
    pct: 0,
    ...patch,
  };
}

function Owner({ initial, selectedAtFirst = [] }: { initial: QueueItem[]; selectedAtFirst?: string[] }) {
  const [items, setItems] = useState(initial);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set(selectedAtFirst));
  return (
    <FileList
      items={items}
      outputs={new Map<string, OutputPlan>()}
      selected={selected}
      dragging={false}
      onSelect={(id, toggle) => setSelected((current) => selectionAfterClick(current, id, toggle))}
      onSelectIds={(ids) => setSelected(new Set(ids))}
      onRemove={() => {
        setItems((list) => list.filter((entry) => !selected.has(entry.id) || entry.state === "running"));
        setSelected(new Set());
      }}
      onAdd={() => {}}
      onReport={() => {}}
    />
  );
}

const rows = () => screen.queryAllByRole("option");
const names = (list: HTMLElement[]) => list.map((row) => row.id.replace("file-row-", ""));
const selectedNames = () => names(rows().filter((row) => row.getAttribute("aria-selected") === "true"));
const focusedName = () => (document.activeElement as HTMLElement | null)?.id.replace("file-row-", "") ?? null;
const tabStops = () => names(rows().filter((row) => row.tabIndex === 0));

// One key: "ArrowDown", "Shift+End", "Ctrl+ArrowUp", "Space", "Delete", "Enter".
function press(spec: string) {
  const parts = spec.split("+");
  const key = parts.at(-1) === "Space" ? " " : parts.at(-1)!;
  fireEvent.keyDown(document.activeElement!, { key, shiftKey: parts.includes("Shift"), ctrlKey: parts.includes("Ctrl") });
}

describe("the file list from the keyboard", () => {
  it("has one Tab stop: the first row, or the first selected one", () => {
    render(<Owner initial={[item("a"), item("b"), item("c")]} />);
    expect(tabStops()).toEqual(["a"]);
    expect(screen.getByRole("listbox", { name: "Files" })).toBeTruthy();
    cleanup();
    render(<Owner initial={[item("a"), item("b"), item("c")]} selectedAtFirst={["c", "b"]} />);
    expect(tabStops()).toEqual(["b"]);
  });

  it("moves, extends and toggles the selection with the arrows, Home, End and Space", () => {
    const cases: Array<[string[], string[], string]> = [
      [["ArrowDown"], ["b"], "b"],
      [["ArrowDown", "ArrowDown", "ArrowUp"], ["b"], "b"],
      [["ArrowUp"], ["a"], "a"],
      [["End"], ["d"], "d"],
      [["End", "Home"], ["a"], "a"],
      [["ArrowDown", "Shift+ArrowDown", "Shift+ArrowDown"], ["b", "c", "d"], "d"],
      [["ArrowDown", "Shift+ArrowDown", "Shift+ArrowUp", "Shift+ArrowUp"], ["a", "b"], "a"],
      [["ArrowDown", "Shift+End"], ["b", "c", "d"], "d"],
      [["End", "Shift+Home"], ["a", "b", "c", "d"], "a"],
      [["Space", "Ctrl+ArrowDown", "Ctrl+ArrowDown", "Space"], ["a", "c"], "c"],
      [["Space", "Space"], [], "a"],
    ];
    for (const [keys, selection, focus] of cases) {
      render(<Owner initial={[item("a"), item("b"), item("c"), item("d")]} />);
      (rows()[0] as HTMLElement).focus();
      for (const key of keys) press(key);
      expect([keys, selectedNames(), focusedName(), tabStops()]).toEqual([keys, selection, focus, [focus]]);
      cleanup();
    }
  });

  it("removes the selected rows with Delete and keeps the focus in the list", () => {
    const cases: Array<[string, string[], string[], string | null]> = [
      // [keys before Delete, rows left, selection after, focused row]
      ["b", ["a", "c", "d"], ["c"], "c"],
      ["d", ["a", "b", "c"], ["c"], "c"],
      ["b Shift+ArrowDown", ["a", "d"], ["d"], "d"],
      ["c Shift+ArrowDown", ["a", "b"], ["b"], "b"],
    ];
    for (const [start, left, selection, focus] of cases) {
      render(<Owner initial={[item("a"), item("b"), item("c"), item("d")]} />);
      const [first, ...keys] = start.split(" ");
      (rows().find((row) => row.id === `file-row-${first}`) as HTMLElement).focus();
      press("Space");
      for (const key of keys) press(key);
      press("Delete");
      expect([start, names(rows()), selectedNames(), focusedName()]).toEqual([start, left, selection, focus]);
      cleanup();
    }
  });

  it("gives the focus to the Choose files button when Delete empties the list", () => {
    render(<Owner initial={[item("a"), item("b")]} />);
    (rows()[0] as HTMLElement).focus();
    press("Shift+End");
    press("Backspace");
    expect(rows()).toHaveLength(0);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: /Choose files/ }));
  });

  it("keeps a running row when Delete removes the others", () => {
    render(<Owner initial={[item("a", { state: "running", pct: 30 }), item("b")]} />);
    (rows()[0] as HTMLElement).focus();
    press("Shift+End");
    press("Delete");
    expect([names(rows()), focusedName()]).toEqual([["a"], "a"]);
  });

  it("shows a done row's file with Enter, and nothing for other rows", () => {
    render(<Owner initial={[item("a", { state: "done", output: "/out/a.mp4" }), item("b"), item("c", { state: "failed", error: "x" })]} />);
    (rows()[0] as HTMLElement).focus();
    press("Enter");
    press("ArrowDown");
    press("Enter");
    press("ArrowDown");
    press("Enter");
    expect(revealed()).toEqual(["/out/a.mp4"]);
    // the row's folder button is no second Tab stop, and lies beside the option, not in it
    expect(screen.getByTitle("Show in folder").tabIndex).toBe(-1);
    expect(rows().map((row) => row.querySelectorAll("button, [role]").length)).toEqual([0, 0, 0]);
  });

  it("describes a selected failed row with its error, and gives a running row's progress", () => {
    render(<Owner initial={[item("a", { state: "failed", error: "Conversion failed: invalid data" }), item("b", { state: "running", pct: 42.7 })]} />);
    const [failed] = rows();
    expect(failed.getAttribute("aria-describedby")).toBeNull();
    (failed as HTMLElement).focus();
    press("Space");
    const description = document.getElementById(rows()[0].getAttribute("aria-describedby")!);
    expect(description?.textContent).toContain("Conversion failed: invalid data");
    // the running row says its progress with the file's name, and holds no progress bar that Orca would say without it
    expect(rows()[1].getAttribute("aria-label")).toMatch(/^b\.mov, converting, 42 percent\b/);
    expect(screen.queryByRole("progressbar")).toBeNull();
  });

  // A screen reader over WebKitGTK keeps the label an option was made with.
  it("makes a row's option anew when what it says changes, and keeps its focus", () => {
    const list = (b: Partial<QueueItem>) => (
      <FileList items={[item("a"), item("b", b)]} outputs={new Map()} selected={new Set()} dragging={false} onSelect={() => {}} onAdd={() => {}} onReport={() => {}} />
    );
    const { rerender } = render(list({}));
    const option = () => document.getElementById("file-row-b")!;
    let before = option();
    before.focus();
    const steps: Array<[Partial<QueueItem>, boolean, string]> = [
      [{ state: "running", pct: 3 }, true, "b.mov, converting, 3 percent, 1\u00a0KB"],
      // within a step the label changes in place
      [{ state: "running", pct: 24.9 }, false, "b.mov, converting, 24 percent, 1\u00a0KB"],
      [{ state: "running", pct: 25 }, true, "b.mov, converting, 25 percent, 1\u00a0KB"],
      [{ state: "done", pct: 100, outSize: 2048 }, true, "b.mov, Done, 2\u00a0KB"],
    ];
    for (const [patch, anew, label] of steps) {
      rerender(list(patch));
      expect([option() !== before, option().getAttribute("aria-label"), document.activeElement === option()]).toEqual([anew, label, true]);
      before = option();
    }
  });

  it("leaves Delete to the window while nothing may be removed", () => {
    render(
      <FileList
        items={[item("a")]}
        outputs={new Map()}
        selected={new Set(["a"])}
        dragging={false}
        onSelect={() => {}}
        onAdd={() => {}}
        onReport={() => {}}
      />,
    );
    let reached = false;
    const listen = () => (reached = true);
    window.addEventListener("keydown", listen);
    (rows()[0] as HTMLElement).focus();
    press("Delete");
    window.removeEventListener("keydown", listen);
    expect(reached).toBe(true);
  });
});

describe("focusAfterRemoval", () => {
  it("picks the next row that stays, else the one before", () => {
    const list = [item("a"), item("b"), item("c", { state: "running" }), item("d")];
    const cases: Array<[string[], string, string | null]> = [
      [["b"], "b", "c"],
      [["b", "c"], "b", "c"], // a running row stays
      [["d"], "d", "c"],
      [["a", "b", "d"], "d", "c"],
      [["a"], "b", "b"], // the focused row stays
    ];
    for (const [selected, focused, next] of cases) {
      expect([selected, focused, focusAfterRemoval(list, new Set(selected), focused)]).toEqual([selected, focused, next]);
    }
    expect(focusAfterRemoval([item("a")], new Set(["a"]), "a")).toBeNull();
  });
});
