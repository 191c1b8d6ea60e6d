import { revealItem } from "../shell/bridge";
import { translate } from "../shell/i18n";
import { isMac } from "../shell/os";
import { formatTime } from "../conversion/planning";
import { useLayoutEffect, useRef } from "preact/hooks";
import { bandSteps, formatChange, formatSize } from "./display";
import { FailureWords, failureTooltip } from "./FailureWords";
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
  // Shows a done item's file; by default the opener's answer is not looked at.
  onReveal?: (path: string) => void;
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
      return <span class="num text-accent font-semibold">{Math.floor(item.pct)}%</span>;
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

function progressWidth(pct: number): string {
  return `${Number.isFinite(pct) ? Math.min(100, Math.max(0, pct)) : 0}%`;
}

function rowTooltip(item: QueueItem): string | undefined {
  if (item.state === "done") return translate("Double-click to show the file");
  return failureTooltip(item);
}

interface RowProps {
  item: QueueItem;
  output: OutputPlan | undefined;
  selected: boolean;
  onSelect: FileListProps["onSelect"];
  onReport: FileListProps["onReport"];
  onReveal: (path: string) => void;
}

// The band's steps for its next move: from where the last render put it, over
// the row's width as laid out then. Only a running row has a band, so only a
// running row is measured: reading a width makes the page lay out first.
function useBandSteps(pct: number, running: boolean) {
  const rowRef = useRef<HTMLDivElement>(null);
  const shown = useRef({ pct, width: 0 });
  const steps = bandSteps(shown.current.pct, pct, shown.current.width);
  useLayoutEffect(() => {
    if (running) shown.current = { pct, width: rowRef.current?.offsetWidth ?? 0 };
  }, [pct, running]);
  return { rowRef, steps };
}

function Row({ item, output, selected, onSelect, onReport, onReveal }: RowProps) {
  const outputPath = item.output;
  const band = useBandSteps(item.pct, item.state === "running");
  const duration = item.probe && item.probe.duration ? formatTime(item.probe.duration) : "";
  return (
    <div
      ref={band.rowRef}
      role="option"
      aria-selected={selected}
      class={`relative border-b border-line-soft ${selected ? "bg-accent-tint" : ""}`}
      title={rowTooltip(item)}
      onMouseDown={(e) => onSelect(item.id, e.ctrlKey || e.metaKey)}
      onDblClick={() => {
        if (outputPath) onReveal(outputPath);
      }}
    >
      {item.state === "running" && (
        <div
          data-progress=""
          class="absolute inset-y-0 left-0 bg-accent-tint transition-[width] duration-500 [contain:strict]"
          style={{ width: progressWidth(item.pct), transitionTimingFunction: `steps(${band.steps}, end)` }}
        />
      )}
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
                onReveal(outputPath);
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
          <FailureWords item={item} />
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

// The list holds no state: items, plans, selection and drag state come from the App root.
export function FileList({ items, outputs, selected, dragging, onSelect, onAdd, onReport, onReveal = reveal }: FileListProps) {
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
            onSelect={onSelect}
            onReport={onReport}
            onReveal={onReveal}
          />
        ))}
      </div>
    </div>
  );
}
