import { revealItem } from "../shell/bridge";
import { translate } from "../shell/i18n";
import { isMac } from "../shell/os";
import { formatTime } from "../conversion/planning";
import { memo } from "preact/compat";
import { useRef } from "preact/hooks";
import { formatChange, formatSize } from "./display";
import { Icon } from "./Icon";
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
  // the language the rows' texts are in: a change draws every row again
  language?: string;
}

// In a narrow window the fixed columns and gaps give up width to the name.
const grid =
  "grid grid-cols-[minmax(0,1fr)_64px_72px_170px] max-[900px]:grid-cols-[minmax(0,1fr)_48px_64px_136px] items-center gap-3 max-[900px]:gap-2 px-4";

// The file manager reports nothing back; a moved or deleted output just shows nothing.
function reveal(path: string): void {
  revealItem(path).catch(() => {});
}

export function StatusCell({ item, output }: { item: QueueItem; output?: OutputPlan | null }) {
  switch (item.state) {
    case "running":
      // A box of its own size: a new figure repaints the figure, not the list around it.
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

function EmptyState({ dragging, onAdd }: Pick<FileListProps, "dragging" | "onAdd">) {
  return (
    <div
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
      <button type="button" class="btn btn-bordered mt-1" onClick={onAdd}>
        <Icon name="plus" />
        <span>
          {translate("Choose files")}
          <span class="ml-1 text-faint">{addShortcutLabel}</span>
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
  return item.error || undefined;
}

interface RowProps {
  language?: string;
  item: QueueItem;
  output: OutputPlan | undefined;
  selected: boolean;
  onSelect: FileListProps["onSelect"];
  onReport: FileListProps["onReport"];
}

function RowView({ item, output, selected, onSelect, onReport }: RowProps) {
  const outputPath = item.output;
  const band = item.state === "running" ? progressWidth(item.pct) : null;
  const duration = item.probe && item.probe.duration ? formatTime(item.probe.duration) : "";
  return (
    <div
      role="option"
      aria-selected={selected}
      class={`relative border-b border-line-soft bg-no-repeat ${selected ? "bg-accent-tint" : ""}`}
      data-progress={band ?? undefined}
      style={band === null ? undefined : { backgroundImage: bandImage, backgroundSize: `${band} 100%` }}
      title={rowTooltip(item)}
      onMouseDown={(e) => onSelect(item.id, e.ctrlKey || e.metaKey)}
      onDblClick={() => {
        if (outputPath) reveal(outputPath);
      }}
    >
      <div class={`relative h-9 ${grid}`}>
        <div class="flex items-center gap-2 min-w-0">
          <Icon name={item.kind} class="shrink-0 text-muted" />
          <span class="truncate" title={item.name}>
            {item.name}
          </span>
        </div>
        <span class="text-right num text-muted">{duration}</span>
        <span class="text-right num text-muted">{formatSize(item.probe?.size ?? 0)}</span>
        <div class="flex items-center justify-between gap-2 min-w-0">
          <StatusCell item={item} output={output} />
          {item.state === "done" && outputPath && (
            <button
              type="button"
              class="btn h-6 px-1.5 shrink-0 text-muted"
              title={translate("Show in folder")}
              aria-label={translate("Show in folder")}
              onClick={(e) => {
                e.stopPropagation();
                reveal(outputPath);
              }}
              onDblClick={(e) => e.stopPropagation()}
            >
              <Icon name="folder" size={14} />
            </button>
          )}
        </div>
      </div>
      {selected && item.state === "failed" && item.error && (
        <p class="relative -mt-1 pb-2 pl-10 pr-4 text-[12px] text-bad select-text break-words">
          {item.error}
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
const Row = memo(
  RowView,
  (before, after) =>
    before.item === after.item &&
    before.output === after.output &&
    before.selected === after.selected &&
    before.language === after.language,
);

// The list holds no state: items, plans, selection and drag state come from the App root.
export function FileList({ items, outputs, selected, dragging, onSelect, onAdd, onReport, language }: FileListProps) {
  // The rows call the handlers of the latest render through these.
  const latest = useRef({ onSelect, onReport });
  latest.current = { onSelect, onReport };
  const handlers = useRef<Pick<RowProps, "onSelect" | "onReport">>({
    onSelect: (id, toggle) => latest.current.onSelect(id, toggle),
    onReport: (item) => latest.current.onReport(item),
  }).current;
  if (items.length === 0) return <EmptyState dragging={dragging} onAdd={onAdd} />;
  return (
    <div class={`flex-1 min-h-0 flex flex-col ${dragging ? "outline-2 outline-accent -outline-offset-2" : ""}`}>
      <div class={`h-7 shrink-0 border-b border-line text-[11px] text-muted ${grid}`}>
        <span>{translate("Name")}</span>
        <span class="text-right">{translate("Duration")}</span>
        <span class="text-right">{translate("Size")}</span>
        <span>{translate("Status")}</span>
      </div>
      <div role="listbox" aria-multiselectable="true" class="flex-1 min-h-0 overflow-y-auto">
        {items.map((item) => (
          <Row
            key={item.id}
            item={item}
            output={outputs.get(item.id)}
            selected={selected.has(item.id)}
            onSelect={handlers.onSelect}
            onReport={handlers.onReport}
            language={language}
          />
        ))}
      </div>
    </div>
  );
}
