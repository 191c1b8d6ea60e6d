import type { ComponentChildren } from "preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { markForTranslation, translate } from "../shell/i18n";
import { audioFormats, formatTime, imageFormats, parseTime, videoFormats } from "../conversion/planning";
import { formatLabel } from "./display";

export const otherFormatGroups: Readonly<Record<"video" | "audio" | "image", ReadonlyArray<readonly [string, readonly string[]]>>> = {
  video: [
    [markForTranslation("Video"), videoFormats],
    [markForTranslation("Sound only"), audioFormats],
    [markForTranslation("Still image (first frame)"), imageFormats],
  ],
  audio: [[markForTranslation("Audio"), audioFormats]],
  image: [[markForTranslation("Image"), imageFormats]],
};

// A label element, so a click on the text operates the control inside.
export function FieldRow({ label, children, hint }: { label: string; children?: ComponentChildren; hint?: string }) {
  return (
    <label class="grid grid-cols-[72px_minmax(0,1fr)] items-center gap-x-3 gap-y-1 py-1">
      <span class="text-right text-muted">{label ? translate(label) : ""}</span>
      <span class="flex items-center gap-2 min-w-0">{children}</span>
      {hint && <span class="col-start-2 text-[11px] text-faint">{hint}</span>}
    </label>
  );
}

export function FormatSelect({
  kind,
  value,
  onChange,
}: {
  kind: "video" | "audio" | "image";
  value: string;
  onChange: (value: string) => void;
}) {
  return (
    <select class="field flex-1" value={value} onChange={(e) => onChange(e.currentTarget.value)}>
      <option value="same">{translate("Keep each file's format")}</option>
      {otherFormatGroups[kind].map(([group, formats]) => (
        <optgroup key={group} label={translate(group)}>
          {formats.map((format) => (
            <option key={format} value={format}>
              {formatLabel(format)}
            </option>
          ))}
        </optgroup>
      ))}
    </select>
  );
}

// The choices are the settings' own list for the field, so only a stored value can be picked.
export function BitrateSelect({
  value,
  onChange,
  choices,
}: {
  value: number;
  onChange: (value: number) => void;
  choices: readonly number[];
}) {
  return (
    <select class="field flex-1" value={String(value)} onChange={(e) => onChange(Number(e.currentTarget.value))}>
      {choices.map((kbps) => (
        <option value={String(kbps)}>{kbps} kbps</option>
      ))}
    </select>
  );
}

// Keeps its own text while shown: the owner's value seeds it once, and only a
// readable text on leaving the field is reported back.
export function TimeField({
  value,
  onChange,
  placeholder,
}: {
  value: number;
  onChange: (seconds: number) => void;
  placeholder?: string;
}) {
  const [text, setText] = useState(() => (value ? formatTime(value) : ""));
  const [invalid, setInvalid] = useState(false);
  return (
    <input
      type="text"
      class={`field num w-20 ${invalid ? "border-bad" : ""}`}
      value={text}
      placeholder={placeholder}
      aria-invalid={invalid || undefined}
      onInput={(e) => setText(e.currentTarget.value)}
      onBlur={(e) => {
        const seconds = parseTime(e.currentTarget.value);
        if (seconds === null) {
          setInvalid(true);
          return;
        }
        setInvalid(false);
        onChange(seconds);
      }}
    />
  );
}

// The owner's `open` is applied only when it changes, so the user's own
// opening or closing stands in between.
export function Section({
  title,
  summary,
  open,
  children,
}: {
  title: string;
  summary?: string;
  open: boolean;
  children?: ComponentChildren;
}) {
  const details = useRef<HTMLDetailsElement>(null);
  useLayoutEffect(() => {
    if (details.current) details.current.open = open;
  }, [open]);
  return (
    <details ref={details} class="group border-b border-line-soft last:border-b-0">
      <summary class="flex items-baseline gap-2 py-2.5 list-none [&::-webkit-details-marker]:hidden">
        <span class="inline-block text-[9px] text-faint transition-transform duration-150 group-open:rotate-90">▶</span>
        <span class="font-semibold shrink-0">{translate(title)}</span>
        <span class="min-w-0 truncate text-[12px] text-muted">{summary}</span>
      </summary>
      <div class="pb-3">{children}</div>
    </details>
  );
}
