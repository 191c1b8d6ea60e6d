// Which listed files are selected, and the list changes made through the
// selection: removing the selected files, clearing the finished ones.
import { useState } from "preact/hooks";
import type { Queue } from "../conversion/queue";

export interface Selection {
  selected: ReadonlySet<string>;
  setSelected(ids: ReadonlySet<string>): void;
  /** A click: this item alone, or with `toggle` added to or taken from the selection. */
  selectItem(id: string, toggle: boolean): void;
  selectAll(): void;
  removeSelected(): void;
  clearFinished(): void;
}

/** The selection after a click on `id`: that item alone, or with `toggle` added to or taken from it. */
export function selectionAfterClick(current: ReadonlySet<string>, id: string, toggle: boolean): ReadonlySet<string> {
  if (!toggle) return new Set([id]);
  const next = new Set(current);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
}

export function useSelection(queue: Queue): Selection {
  const [selected, setSelected] = useState<ReadonlySet<string>>(() => new Set());

  function removeSelected() {
    // Removed ids leave the selection with their items.
    queue.setItems((list) => list.filter((item) => !selected.has(item.id) || item.state === "running"));
    setSelected(new Set());
  }

  function clearFinished() {
    const done = new Set(queue.getState().items.filter((item) => item.state === "done").map((item) => item.id));
    queue.setItems((list) => list.filter((item) => !done.has(item.id)));
    setSelected((current) => new Set([...current].filter((id) => !done.has(id))));
  }

  function selectItem(id: string, toggle: boolean) {
    setSelected((current) => selectionAfterClick(current, id, toggle));
  }

  return {
    selected,
    setSelected,
    selectItem,
    selectAll: () => setSelected(new Set(queue.getState().items.map((item) => item.id))),
    removeSelected,
    clearFinished,
  };
}
