import { revealItem } from "../shell/bridge";
import { translate } from "../shell/i18n";
import { isMac } from "../shell/os";
import { formatTime } from "../conversion/planning";
import { shownPath } from "../conversion/paths";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import type { RefObject, TargetedKeyboardEvent } from "preact";
import { formatChange, formatSize } from "./display";
import { drawnWhenChanged } from "./drawnWhenChanged";
import { FailureWords, failureTooltip } from "./FailureWords";
import { Icon } from "../shell/Icon";
import { plannedOutput, refusalReason, type OutputPlan, type QueueItem } from "./types";

export const addShortcutLabel = isMac ? "⌘O" : "Ctrl+O";

export interface FileListProps {
  items: QueueItem[];
  outputs: ReadonlyMap<string, OutputPlan>;
  selected: ReadonlySet<string>;
  dragging: boolean;
  onSelect: (id: string, toggle: boolean) => void;
  onAdd: () => void;
  onReport: (item: QueueItem) => void;
  // Shows a done item's file; by default the opener's answer is not looked at.
  onReveal?: (path: string) => void;
  // The keyboard's selection: exactly these ids (a range made with Shift).
  onSelectIds?: (ids: string[]) => void;
  // Removes the selected items (the Delete key); missing while nothing may be removed.
  onRemove?: () => void;
  // the language the rows' texts are in: a change draws every row again
  language?: string;
}

// In a narrow window the fixed columns and gaps give up width to the name.
const grid =
  "grid grid-cols-[minmax(0,1fr)_64px_72px_170px] max-[900px]:grid-cols-[minmax(0,1fr)_48px_64px_136px] items-center gap-3 max-[900px]:gap-2 px-4";

// Without a handler from the window, the opener's answer is not looked at.
function reveal(path: string): void {
  revealItem(path).catch(() => {});
}

export function StatusCell({ item, output }: { item: QueueItem; output?: OutputPlan | null }) {
  switch (item.state) {
    case "running":
      // A box of its own size: a new figure repaints the figure, not the list around it.
      // No progress bar of its own: the row says its progress with the file's
      // name, where Orca (43) says a progress bar's figure without its name,
      // and takes the focus of a row that holds one silently.
      return <span class="num text-accent font-semibold inline-block w-10 h-5 leading-5 [contain:strict]">{Math.floor(item.pct)}%</span>;
    case "done": {
      const outSize = item.outSize ?? 0;
      const size = formatSize(outSize);
      const change = formatChange(item.probe?.size ?? 0, outSize);
      return (
        <span class="flex items-center gap-1.5 min-w-0 text-ok">
          <Icon name="check" size={14} class="shrink-0" />
          {size && <span class="num">{size}</span>}
          {change && <span class="num text-muted">{change}</span>}
        </span>
      );
    }
    case "failed":
      return (
        <span class="flex items-center gap-1.5 min-w-0 text-bad">
          <Icon name="alert" size={14} class="shrink-0" />
          <span class="truncate">{translate("Failed")}</span>
        </span>
      );
    case "stopped":
      return <span class="text-muted">{translate("Stopped")}</span>;
  }
  const reason = refusalReason(output);
  if (reason !== null) {
    return (
      <span class="flex items-center gap-1.5 min-w-0 text-faint" title={reason}>
        <Icon name="alert" size={13} class="shrink-0" />
        <span class="truncate">{translate("Can't convert")}</span>
      </span>
    );
  }
  const planned = plannedOutput(output);
  if (!planned) return null;
  const estimate = planned.estimate;
  return (
    <span class="flex items-center gap-1 min-w-0 text-muted">
      <span>{item.from.toUpperCase()}</span>
      <Icon name="arrow" size={12} class="shrink-0" />
      <span class="text-ink">{planned.ext.toUpperCase()}</span>
      {estimate && (
        <span class="num truncate">
          {estimate.target ? "" : "≈"}
          {formatSize(estimate.bytes)}
        </span>
      )}
    </span>
  );
}

function EmptyState({ dragging, onAdd, rootRef }: Pick<FileListProps, "dragging" | "onAdd"> & { rootRef: RefObject<HTMLDivElement | null> }) {
  return (
    <div
      ref={rootRef}
      class={`flex-1 min-h-0 flex flex-col items-center justify-center gap-3 transition-colors duration-150 ${
        dragging ? "bg-accent-tint" : ""
      }`}
    >
      <div class={`flex gap-2 ${dragging ? "text-accent" : "text-faint"}`}>
        <Icon name="video" size={28} />
        <Icon name="audio" size={28} />
        <Icon name="image" size={28} />
      </div>
      <h2 class="text-[15px] font-semibold">
        {dragging ? translate("Drop to add") : translate("Drop videos, audio or images")}
      </h2>
      <p class="text-muted">{translate("Files stay on this computer. Nothing is uploaded.")}</p>
      {/* The key is the button's description, said after its name, not glued to it. */}
      <button
        type="button"
        class="btn btn-bordered mt-1"
        data-add=""
        aria-label={translate("Choose files")}
        aria-describedby="add-shortcut"
        aria-keyshortcuts={isMac ? "Meta+O" : "Control+O"}
        onClick={onAdd}
      >
        <Icon name="plus" />
        <span>
          {translate("Choose files")}
          <span id="add-shortcut" class="ml-1 text-faint">
            {addShortcutLabel}
          </span>
        </span>
      </button>
    </div>
  );
}

// A running row's band is its background, as wide as the part done. It moves
// at each progress report (twice a second) without an easing: frames between
// reports would each cost a repaint for a pixel or two. As a background it
// repaints the row alone and lays out nothing; an element of its own, even
// contained, made WebKit (drawing without compositing) repaint the whole
// area below the toolbar at every step.
function progressWidth(pct: number): string {
  return `${Number.isFinite(pct) ? Math.min(100, Math.max(0, pct)) : 0}%`;
}
const bandImage = "linear-gradient(var(--color-accent-tint), var(--color-accent-tint))";

function rowTooltip(item: QueueItem): string | undefined {
  if (item.state === "done") return translate("Double-click to show the file");
  return failureTooltip(item);
}

interface RowProps {
  language?: string;
  item: QueueItem;
  output: OutputPlan | undefined;
  selected: boolean;
  // whether the row is the list's one Tab stop
  tabStop: boolean;
  onSelect: FileListProps["onSelect"];
  onReport: FileListProps["onReport"];
  onReveal: (path: string) => void;
  onFocus: (id: string) => void;
}

// A row's element id, for focusing it and for the list's descriptions.
const rowId = (id: string) => `file-row-${id}`;
const errorId = (id: string) => `file-error-${id}`;

// What a running row says of its progress, after the file's name.
export function progressWords(pct: number): string {
  return translate("converting, {pct} percent", { pct: Math.floor(Number.isFinite(pct) ? Math.max(0, pct) : 0) });
}

/** A row as a screen reader says it, once: the name, what it becomes, its state and its size. */
export function rowLabel(item: QueueItem, output: OutputPlan | null | undefined): string {
  const reason = refusalReason(output);
  const planned = plannedOutput(output);
  const becomes =
    reason !== null ? translate("Can't convert") : planned ? translate("becomes {format}", { format: planned.ext.toUpperCase() }) : "";
  const state =
    item.state === "running"
      ? progressWords(item.pct)
      : item.state === "done"
        ? translate("Done")
        : item.state === "failed"
          ? translate("Failed")
          : item.state === "stopped"
            ? translate("Stopped")
            : reason === null
              ? translate("Ready to convert")
              : "";
  const size = formatSize(item.state === "done" ? item.outSize ?? 0 : item.probe?.size ?? 0);
  return [item.name, becomes, state, size].filter((part) => part !== "").join(", ");
}

// The row is two parts: the option, which takes the focus and is said as its
// label (an option's content is not read on its own), and under it, outside
// the option so that its button is reached and said, a failed row's error
// line. The tooltips are for the mouse and sit on the row around both.
// WebKitGTK tells a screen reader nothing of an option's changed label: the
// reader keeps the label the option was made with. So the option is made anew
// whenever what it says changes (a running row's progress in steps of this
// size), and a focused one takes the focus back, which has it said again.
export const rowSaidAgainStep = 25;

function madeWith(item: QueueItem, output: OutputPlan | undefined): string {
  if (item.state !== "running") return rowLabel(item, output);
  const pct = Number.isFinite(item.pct) ? Math.max(0, item.pct) : 0;
  return rowLabel({ ...item, pct: Math.floor(pct / rowSaidAgainStep) * rowSaidAgainStep }, output);
}

function RowView({ item, output, selected, tabStop, onSelect, onReport, onFocus, onReveal }: RowProps) {
  const option = useRef<HTMLDivElement>(null);
  const made = madeWith(item, output);
  // read before the option is replaced: whether it has the focus
  const focusBack = useRef(false);
  focusBack.current = option.current !== null && option.current === option.current.ownerDocument.activeElement;
  useLayoutEffect(() => {
    const now = option.current;
    if (focusBack.current && now && now !== now.ownerDocument.activeElement) now.focus();
    focusBack.current = false;
  }, [made]);
  const outputPath = item.output;
  const band = item.state === "running" ? progressWidth(item.pct) : null;
  const duration = item.probe && item.probe.duration ? formatTime(item.probe.duration) : "";
  const errorShown = selected && item.state === "failed" && !!item.error;
  const revealable = item.state === "done" && !!outputPath;
  return (
    <div
      role="none"
      data-row={item.id}
      class={`relative border-b border-line-soft bg-no-repeat ${selected ? "bg-accent-tint" : ""}`}
      data-progress={band ?? undefined}
      style={band === null ? undefined : { backgroundImage: bandImage, backgroundSize: `${band} 100%` }}
      title={rowTooltip(item)}
      onMouseDown={(e) => onSelect(item.id, e.ctrlKey || e.metaKey)}
      onDblClick={() => {
        if (outputPath) onReveal(outputPath);
      }}
    >
      <div
        key={made}
        ref={option}
        id={rowId(item.id)}
        role="option"
        aria-selected={selected}
        aria-label={rowLabel(item, output)}
        aria-describedby={errorShown ? errorId(item.id) : undefined}
        tabIndex={tabStop ? 0 : -1}
        class={`relative h-9 focus-visible:-outline-offset-2 ${grid}`}
        onFocus={(e) => {
          if (e.target === e.currentTarget) onFocus(item.id);
        }}
      >
        <div class="flex items-center gap-2 min-w-0">
          <Icon name={item.kind} class="shrink-0 text-muted" />
          <span class="truncate" title={shownPath(item.name)}>
            {shownPath(item.name)}
          </span>
        </div>
        <span class="text-right num text-muted">{duration}</span>
        <span class="text-right num text-muted">{formatSize(item.probe?.size ?? 0)}</span>
        <div class="flex items-center justify-between gap-2 min-w-0">
          <StatusCell item={item} output={output} />
          {/* the room of the folder button, which lies over it */}
          {revealable && <span class="w-[26px] h-6 shrink-0" />}
        </div>
      </div>
      {/* Beside the option rather than in it: Orca (43) takes the focus of a
          row that holds a control silently. Enter on the row does the same. */}
      {revealable && (
        <button
          type="button"
          class="btn h-6 px-1.5 absolute right-4 top-1.5 text-muted"
          tabIndex={-1}
          title={translate("Show in folder")}
          aria-label={translate("Show in folder")}
          onClick={(e) => {
            e.stopPropagation();
            onReveal(outputPath!);
          }}
          onDblClick={(e) => e.stopPropagation()}
        >
          <Icon name="folder" size={14} />
        </button>
      )}
      {errorShown && (
        <p class="relative -mt-1 pb-2 pl-10 pr-4 text-[12px] text-bad select-text break-words">
          <span id={errorId(item.id)}>
            <FailureWords item={item} />
          </span>
          <button
            type="button"
            class="ml-2 text-accent hover:underline"
            onMouseDown={(e) => e.stopPropagation()}
            onClick={() => onReport(item)}
          >
            {translate("Report this problem")}
          </button>
        </p>
      )}
    </div>
  );
}

// A row is drawn again only when something it shows changes: during a queue
// the rows that wait or are done stay as they are while one row moves. Its
// handlers are the list's own, the same for every row and every render.
const Row = drawnWhenChanged(
  RowView,
  (before, after) =>
    before.item === after.item &&
    before.output === after.output &&
    before.selected === after.selected &&
    before.tabStop === after.tabStop &&
    before.language === after.language,
);

// Where the focus goes when the Delete key takes the focused row away: the
// next row that stays, else the last one before it that stays; null when none stays.
export function focusAfterRemoval(items: readonly QueueItem[], selected: ReadonlySet<string>, focused: string): string | null {
  const stays = (item: QueueItem) => !selected.has(item.id) || item.state === "running";
  const at = items.findIndex((item) => item.id === focused);
  if (at < 0 || stays(items[at])) return focused;
  const after = items.slice(at + 1).find(stays);
  if (after) return after.id;
  return [...items.slice(0, at)].reverse().find(stays)?.id ?? null;
}

function sameSelection(selected: ReadonlySet<string>, ids: readonly string[]): boolean {
  return selected.size === ids.length && ids.every((id) => selected.has(id));
}

// The ids from `from` to `to` in list order, both included.
export function rowRange(items: readonly QueueItem[], from: number, to: number): string[] {
  const [low, high] = from <= to ? [from, to] : [to, from];
  return items.slice(low, high + 1).map((item) => item.id);
}

// The keyboard's place in the list: the row with the Tab stop (the focused
// one), the anchor that Shift ranges start from, and the row to focus once the
// rows removed by the Delete key are gone.
function useListKeys({ items, selected, onSelect, onSelectIds, onRemove, onReveal = reveal }: FileListProps) {
  const [cursor, setCursor] = useState<string | null>(null);
  const anchor = useRef<string | null>(null);
  const refocus = useRef<string | null | undefined>(undefined);
  const root = useRef<HTMLDivElement>(null);

  const stop =
    items.find((item) => item.id === cursor)?.id ?? items.find((item) => selected.has(item.id))?.id ?? items[0]?.id ?? null;

  useLayoutEffect(() => {
    if (refocus.current === undefined) return;
    const target = refocus.current;
    refocus.current = undefined;
    const element =
      target === null ? root.current?.querySelector<HTMLElement>("[data-add]") : root.current?.ownerDocument.getElementById(rowId(target));
    element?.focus();
  });

  function focusRow(index: number) {
    root.current?.ownerDocument.getElementById(rowId(items[index].id))?.focus();
  }

  function onKeyDown(event: TargetedKeyboardEvent<HTMLElement>) {
    const row = (event.target as HTMLElement).closest('[role="option"]');
    // keys on a button inside a row are the button's
    if (!row || row !== event.target) return;
    const at = items.findIndex((item) => rowId(item.id) === row.id);
    if (at < 0) return;
    const item = items[at];
    const modifier = event.ctrlKey || event.metaKey;
    const last = items.length - 1;
    const moves: Record<string, number> = { ArrowDown: Math.min(at + 1, last), ArrowUp: Math.max(at - 1, 0), Home: 0, End: last };
    if (event.key in moves && !event.altKey) {
      event.preventDefault();
      const to = moves[event.key];
      let next: string[] | null = null;
      if (event.shiftKey) {
        const from = items.findIndex((entry) => entry.id === anchor.current);
        next = rowRange(items, from < 0 ? at : from, to);
        onSelectIds?.(next);
        if (from < 0) anchor.current = item.id;
      } else if (!modifier) {
        anchor.current = items[to].id;
        next = [items[to].id];
        onSelect(items[to].id, false);
      }
      // Ctrl with an arrow moves the focus alone; Space then adds or removes the row.
      // A move that changes the selection focuses the row once it is drawn
      // selected, so a screen reader says the row as it now is.
      if (next !== null && !sameSelection(selected, next)) refocus.current = items[to].id;
      else focusRow(to);
    } else if (event.key === " " && !event.altKey) {
      event.preventDefault();
      anchor.current = item.id;
      onSelect(item.id, true);
    } else if (event.key === "Enter" && !modifier && !event.altKey && !event.shiftKey) {
      if (item.state === "done" && item.output) {
        event.preventDefault();
        onReveal(item.output);
      }
    } else if ((event.key === "Delete" || event.key === "Backspace") && onRemove && selected.size > 0) {
      // handled here rather than by the window's shortcut, so the focus can follow
      event.preventDefault();
      event.stopPropagation();
      const next = focusAfterRemoval(items, selected, item.id);
      onRemove();
      if (next !== item.id) {
        refocus.current = next;
        if (next !== null) {
          anchor.current = next;
          onSelect(next, false);
        }
      }
    }
  }

  function pressed(id: string, toggle: boolean) {
    anchor.current = id;
    onSelect(id, toggle);
  }

  return { root, stop, onKeyDown, pressed, setCursor };
}

// The list holds no state of its own but the keyboard's place: items, plans,
// selection and drag state come from the App root.
export function FileList(props: FileListProps) {
  const { items, outputs, selected, dragging, onAdd, onReport, onReveal = reveal, language } = props;
  const keys = useListKeys(props);
  // The rows call the handlers of the latest render through these.
  const latest = useRef({ pressed: keys.pressed, onReport, onReveal, setCursor: keys.setCursor });
  latest.current = { pressed: keys.pressed, onReport, onReveal, setCursor: keys.setCursor };
  const handlers = useRef<Pick<RowProps, "onSelect" | "onReport" | "onReveal" | "onFocus">>({
    onSelect: (id, toggle) => latest.current.pressed(id, toggle),
    onReport: (item) => latest.current.onReport(item),
    onReveal: (path) => latest.current.onReveal(path),
    onFocus: (id) => latest.current.setCursor(id),
  }).current;
  if (items.length === 0) {
    return <EmptyState dragging={dragging} onAdd={onAdd} rootRef={keys.root} />;
  }
  return (
    <div ref={keys.root} class={`flex-1 min-h-0 flex flex-col ${dragging ? "outline-2 outline-accent -outline-offset-2" : ""}`}>
      <div class={`h-7 shrink-0 border-b border-line text-[11px] text-muted ${grid}`}>
        <span>{translate("Name")}</span>
        <span class="text-right">{translate("Duration")}</span>
        <span class="text-right">{translate("Size")}</span>
        <span>{translate("Status")}</span>
      </div>
      <div
        role="listbox"
        aria-multiselectable="true"
        aria-label={translate("Files")}
        class="flex-1 min-h-0 overflow-y-auto"
        onKeyDown={keys.onKeyDown}
      >
        {items.map((item) => (
          <Row
            key={item.id}
            item={item}
            output={outputs.get(item.id)}
            selected={selected.has(item.id)}
            tabStop={item.id === keys.stop}
            onSelect={handlers.onSelect}
            onReport={handlers.onReport}
            onReveal={handlers.onReveal}
            onFocus={handlers.onFocus}
            language={language}
          />
        ))}
      </div>
    </div>
  );
}
