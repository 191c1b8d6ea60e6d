// A failed item's failure as people read it: a sentence for the causes met
// most, with the engine's own line kept beside it as the detail. Sentences
// are written when shown, in the current language with its figures.
import { translate } from "../shell/i18n";
import { failureText, type FailureValue, type WordedFailure } from "../conversion/failureText";
import { formatNumber, formatSeconds } from "./display";
import type { QueueItem } from "../conversion/queue";

type Failed = Pick<QueueItem, "error" | "path" | "failure"> & Partial<Pick<QueueItem, "leftover">>;

// The partial output that stayed on disk, named, or null.
export function leftoverSentence(item: Failed): string | null {
  return item.leftover ? translate("The unfinished file could not be removed: {name}", { name: item.leftover }) : null;
}

function valueWords(value: FailureValue): string {
  if (typeof value === "object") return "text" in value ? translate(value.text) : formatSeconds(value.seconds);
  // a rate such as 12.5 or 23.976 fps keeps its decimals
  if (typeof value === "number") return formatNumber(value, Number.isInteger(value) ? 0 : Math.min(3, String(value).split(".")[1]?.length ?? 0));
  return value;
}

/** A worded failure in the current language. */
export function failureWords({ id, values }: WordedFailure): string {
  if (!values) return translate(id);
  return translate(id, Object.fromEntries(Object.entries(values).map(([name, value]) => [name, valueWords(value)])));
}

export function failureSentence(item: Failed): string | null {
  if (item.failure) return failureWords(item.failure);
  const id = item.error ? failureText(item.error, item.path) : null;
  return id === null ? null : translate(id);
}

// The tooltip: the sentence over the engine's line, or the line alone; a
// failure the program worded itself is its sentence alone.
export function failureTooltip(item: Failed): string | undefined {
  const leftover = leftoverSentence(item);
  if (item.failure) return [failureWords(item.failure), leftover].filter((line) => line !== null).join("\n");
  if (!item.error) return undefined;
  const sentence = failureSentence(item);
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
      {!item.failure && (
        <span class="text-muted" data-failure-detail="">
          {item.error}
        </span>
      )}
      {left}
    </>
  );
}
