// A choice among a few values, shared by the settings panels and the dialogs.
import { translate } from "./i18n";
import { rovingKeyDown, tabStop } from "./roving";

export type OptionValue = string | number | boolean;

// One choice out of a few, as a radio group: one Tab stop (the chosen
// segment), the arrow keys move the choice.
export function SegmentedControl<T extends OptionValue>({
  value,
  options,
  onChange,
  disabled = false,
  label,
  labelledBy,
}: {
  value: T;
  options: ReadonlyArray<readonly [T, string]>;
  onChange: (value: T) => void;
  disabled?: boolean;
  // The group's name for assistive technology: a message id, or the id of the element that names it.
  label?: string;
  labelledBy?: string;
}) {
  const stop = tabStop(options.findIndex(([optionValue]) => optionValue === value));
  return (
    <div
      role="radiogroup"
      class="seg"
      aria-label={label ? translate(label) : undefined}
      aria-labelledby={labelledBy}
      aria-disabled={disabled || undefined}
      onKeyDown={rovingKeyDown('[role="radio"]', (index) => onChange(options[index][0]))}
    >
      {options.map(([optionValue, optionLabel], index) => (
        <button
          key={String(optionValue)}
          type="button"
          role="radio"
          aria-checked={optionValue === value}
          tabIndex={stop(index)}
          data-index={index}
          disabled={disabled}
          onClick={() => onChange(optionValue)}
        >
          {translate(optionLabel)}
        </button>
      ))}
    </div>
  );
}
