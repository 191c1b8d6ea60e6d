// A failed item's failure as people read it: a sentence for the causes met
// most, with the engine's own line kept beside it as the detail.
import { translate } from "../shell/i18n";
import { failureText } from "../conversion/failureText";
import type { QueueItem } from "./types";

type Failed = Pick<QueueItem, "error" | "path"> & Partial<Pick<QueueItem, "leftover">>;

// The partial output that stayed on disk, named, or null.
export function leftoverSentence(item: Failed): string | null {
  return item.leftover ? translate("The unfinished file could not be removed: {name}", { name: item.leftover }) : null;
}

export function failureSentence(item: Failed): string | null {
  const id = item.error ? failureText(item.error, item.path) : null;
  return id === null ? null : translate(id);
}

// The tooltip: the sentence over the engine's line, or the line alone.
export function failureTooltip(item: Failed): string | undefined {
  if (!item.error) return undefined;
  const sentence = failureSentence(item);
  const leftover = leftoverSentence(item);
  return [sentence, item.error, leftover].filter((line) => line !== null).join("\n");
}

// The sentence on a line of its own, then the engine's line in the muted
// colour; a failure without a sentence shows the engine's line as it stands.
export function FailureWords({ item }: { item: Failed }) {
  const sentence = failureSentence(item);
  const leftover = leftoverSentence(item);
  const left = leftover === null ? null : (
    <span class="block" data-failure-leftover="">
      {leftover}
    </span>
  );
  if (sentence === null)
    return (
      <>
        {item.error}
        {left}
      </>
    );
  return (
    <>
      <span class="block" data-failure-sentence="">
        {sentence}
      </span>
      <span class="text-muted" data-failure-detail="">
        {item.error}
      </span>
      {left}
    </>
  );
}
