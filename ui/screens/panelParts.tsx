// What the settings panels share: their props, the patch they report, and the
// size field both panels show.
import { useRef, useState } from "preact/hooks";
import { largestTargetMb } from "../conversion/planning";
import type { HardwareEncoders } from "../conversion/engineBridge";
import type { Settings } from "../conversion/types";
import type { ItemKind } from "./types";

// One top-level key of the settings; a nested block always travels whole.
export type SettingsPatch = Partial<Settings>;

export interface SettingsPanelProps {
  settings: Settings;
  kinds: ReadonlySet<ItemKind>;
  encoders: HardwareEncoders | null;
  disabled: boolean;
  onChange: (patch: SettingsPatch) => void;
}

// Empty, zero, negative or unreadable entries become 1; fractions stay; sizes
// beyond the largest target are cut to it.
export function committedMb(text: string): number {
  const n = Number(text.trim());
  if (text.trim() === "" || !Number.isFinite(n) || n < 1) return 1;
  return Math.min(n, largestTargetMb);
}

// A size in MB. The field holds what is typed (an empty field included) and
// reports the number only when it is committed: Enter, the spin arrows or
// leaving the field. Reporting on every keystroke would read a cleared field
// as 1 and turn "16" into 116. The minimum of 1 applies on commit.
export function MbInput({
  value,
  onValue,
  disabled,
  label,
  class: className,
}: {
  value: number;
  onValue: (mb: number) => void;
  disabled?: boolean;
  // The field's name for assistive technology.
  label?: string;
  class?: string;
}) {
  // The text being typed; null shows the stored number.
  const [typed, setTyped] = useState<string | null>(null);
  const editing = useRef(false);
  function commit(field: HTMLInputElement) {
    if (!editing.current) return;
    editing.current = false;
    setTyped(null);
    onValue(committedMb(field.value));
  }
  return (
    <input
      type="number"
      min={1}
      class={`field num ${className ?? ""}`}
      value={typed ?? String(value)}
      disabled={disabled}
      aria-label={label}
      onInput={(e) => {
        editing.current = true;
        setTyped(e.currentTarget.value);
      }}
      onKeyDown={(e) => {
        if (e.key === "Enter") commit(e.currentTarget);
      }}
      onChange={(e) => commit(e.currentTarget)}
      onBlur={(e) => commit(e.currentTarget)}
    />
  );
}
