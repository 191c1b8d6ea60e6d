import { revealItem } from "../shell/bridge";
import { translate } from "../shell/i18n";
import { lastComponent, shownPath } from "../conversion/paths";
import { formatChange, formatSize, unitSpace } from "./display";
import { failureSentence } from "./FailureWords";
import { Icon } from "../shell/Icon";
import { plannedOutput, refusalReason, type OutputPlan, type PlannedResult, type QueueItem } from "./types";

export interface ResultPanelProps {
  item: QueueItem | null;
  output: OutputPlan | null;
  selectedCount: number;
  // Shows a written file; by default the opener's answer is not looked at.
  onReveal?: (path: string) => void;
}

function reveal(path: string): void {
  revealItem(path).catch(() => {});
}

function selectionNote(selectedCount: number): string {
  if (selectedCount > 1) return translate("{n} files selected, showing the first", { n: selectedCount });
  if (selectedCount === 0) return translate("Select a file to see its own result");
  return "";
}

const figure = "text-[20px] font-semibold leading-[1.25] num";
const smallLine = "text-[12px] text-muted num";

function SizeColumn({ item, output, onReveal }: { item: QueueItem; output: PlannedResult; onReveal: (path: string) => void }) {
  const sourceSize = item.probe?.size ?? 0;
  if (item.state === "done") {
    const outSize = item.outSize ?? 0;
    const change = formatChange(sourceSize, outSize);
    return (
      <>
        <div class={`${figure} text-ok`}>{formatSize(outSize)}</div>
        {sourceSize !== 0 && (
          <div class={smallLine}>
            {translate("was {size}", { size: formatSize(sourceSize) })}
            {change && `, ${change}`}
          </div>
        )}
        {item.output && (
          <button type="button" class="btn btn-bordered h-6 mt-2" onClick={() => onReveal(item.output!)}>
            <Icon name="folder" size={13} />
            {translate("Show file")}
          </button>
        )}
      </>
    );
  }
  const estimate = output.estimate;
  if (estimate) {
    const now = sourceSize !== 0 ? `, ${translate("now {size}", { size: formatSize(sourceSize) })}` : "";
    return (
      <>
        <div class={figure}>
          {estimate.target ? "" : `≈${unitSpace}`}
          {formatSize(estimate.bytes)}
        </div>
        <div class={smallLine}>
          {translate(estimate.target ? "target size" : "estimate")}
          {now}
        </div>
        {sourceSize !== 0 && <div class={smallLine}>{formatChange(sourceSize, estimate.bytes)}</div>}
      </>
    );
  }
  return (
    <div class="text-[12px] text-muted">
      {translate("Size depends on the content")}
      {sourceSize !== 0 && ` (${translate("now {size}", { size: formatSize(sourceSize) })})`}
    </div>
  );
}

// Before the run, a planned name that is the source's own is never written
// over: the run takes a free name beside it, and the line says so.
function folderLine(item: QueueItem, planned: PlannedResult): string {
  const nameTaken = !item.output && planned.takesSourceName === true;
  if (planned.folder) {
    const folder = planned.folder;
    return nameTaken ? translate("in {folder}, under a free name", { folder }) : translate("in {folder}", { folder });
  }
  return nameTaken ? translate("next to the original, under a free name") : translate("next to the original");
}

// The sentence when the cause is a known one, with the engine's line as the
// detail below it; otherwise the engine's line alone.
function FailureLines({ item, error }: { item: QueueItem; error: string }) {
  const sentence = failureSentence(item);
  return (
    <div class="flex items-start gap-2 text-bad">
      <Icon name="alert" size={14} class="shrink-0 mt-0.5" />
      <div class="min-w-0">
        <div class={`break-words ${sentence === null ? "select-text" : ""}`} data-failure-sentence={sentence === null ? undefined : ""}>
          {sentence ?? error}
        </div>
        {sentence !== null && !item.failure && (
          <div class="mt-0.5 text-[12px] text-muted select-text break-words" data-failure-detail="">
            {error}
          </div>
        )}
      </div>
    </div>
  );
}

// What the shown item becomes under the current settings; the App root picks
// the item and its plan.
export function ResultPanel({ item, output, selectedCount, onReveal = reveal }: ResultPanelProps) {
  if (!item || !output) return null;
  // A failed file shows why it failed, not the plan it would have made.
  const failure = item.state === "failed" && item.error ? item.error : null;
  const planned = failure === null ? plannedOutput(output) : null;
  const shownName = shownPath(item.output ? lastComponent(item.output) : planned?.fileName ?? "");
  return (
    <section
      class="shrink-0 border-t border-line bg-sidebar px-4 py-3"
      aria-label={planned ? translate("Result") : undefined}
    >
      <div class="flex items-baseline gap-2 mb-2">
        <span class="font-semibold shrink-0">{translate("Result")}</span>
        <span class="flex-1 min-w-0 truncate text-[12px] text-muted">{translate("for {name}", { name: shownPath(item.name) })}</span>
        <span class="shrink-0 text-[11px] text-faint">{selectionNote(selectedCount)}</span>
      </div>
      {planned ? (
        <div class="flex gap-6">
          <div class="flex-1 min-w-0">
            <div class="text-[15px] font-semibold truncate select-text" title={item.output ?? planned.fileName}>
              {shownName}
            </div>
            <div class="text-[12px] text-muted mb-2">{folderLine(item, planned)}</div>
            <div class="grid grid-cols-[64px_minmax(0,1fr)] gap-x-3 gap-y-0.5 text-[12px]">
              {planned.rows.map(([label, value], index) => [
                <span key={`l${index}`} class="text-muted">
                  {translate(label)}
                </span>,
                <span key={`v${index}`} class="truncate" title={value}>
                  {value}
                </span>,
              ])}
            </div>
          </div>
          <div class="w-36 shrink-0 text-right">
            <SizeColumn item={item} output={planned} onReveal={onReveal} />
          </div>
        </div>
      ) : failure !== null ? (
        <FailureLines item={item} error={failure} />
      ) : (
        <div class="flex items-center gap-2 text-bad">
          <Icon name="alert" size={14} class="shrink-0" />
          <span>{refusalReason(output)}</span>
        </div>
      )}
    </section>
  );
}
