// Shared by the settings panels' tests: a settings owner that merges patches
// the way the main window does, and finders for the panels' rows.
import { useState } from "preact/hooks";
import { defaultSettings } from "../conversion/planning";
import type { Settings } from "../conversion/types";
import type { HardwareEncoders } from "../conversion/engineBridge";
import type { SettingsPatch } from "../screens/panelParts";
import { SettingsSidebar } from "../screens/SettingsSidebar";
import type { ItemKind } from "../screens/types";

export function settingsWith(overrides: Partial<Settings> = {}): Settings {
  const base = structuredClone(defaultSettings) as Settings;
  return { ...base, ...structuredClone(overrides) };
}

export function Owner({
  initial,
  kinds = new Set(),
  encoders = null,
  disabled = false,
  onPatch = () => {},
}: {
  initial: Settings;
  kinds?: ReadonlySet<ItemKind>;
  encoders?: HardwareEncoders | null;
  disabled?: boolean;
  onPatch?: (patch: SettingsPatch) => void;
}) {
  const [settings, setSettings] = useState(initial);
  return (
    <SettingsSidebar
      settings={settings}
      kinds={kinds}
      encoders={encoders}
      disabled={disabled}
      onChange={(patch) => {
        onPatch(patch);
        setSettings((current) => ({ ...current, ...patch }));
      }}
    />
  );
}

export function section(root: ParentNode, title: string): HTMLDetailsElement {
  const found = [...root.querySelectorAll("details")].find(
    (details) => details.querySelector("summary")?.children[1]?.textContent === title,
  );
  if (!found) throw new Error(`no section ${title}`);
  return found;
}

// A row is named by its label, or by its control's text when it has none.
export function rowName(row: Element): string {
  const [label, body] = row.children;
  return label.textContent || (body?.textContent ?? "").trim();
}

export function rowNames(root: ParentNode): string[] {
  return [...root.querySelectorAll("label")].map(rowName);
}

export function row(root: ParentNode, name: string): HTMLLabelElement {
  const found = [...root.querySelectorAll("label")].find((label) => rowName(label) === name);
  if (!found) throw new Error(`no row ${name}; rows: ${rowNames(root).join(", ")}`);
  return found;
}

export function rowHint(root: ParentNode, name: string): string | null {
  return row(root, name).children[2]?.textContent ?? null;
}

export function control<T extends HTMLElement = HTMLInputElement>(root: ParentNode, name: string, index = 0): T {
  const found = row(root, name).querySelectorAll<T>("input, select, button")[index];
  if (!found) throw new Error(`no control in row ${name}`);
  return found;
}

export function optionTexts(select: HTMLSelectElement): string[] {
  return [...select.options].map((option) => option.textContent ?? "");
}

// Everything the user could change a setting with.
export function settingControls(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>("input, select, button")];
}

// The document's rule for a disabled control: its own flag, or a disabled field
// set around it (outside that field set's first legend). The test DOM applies
// only the first, the web view both.
export function isDisabled(element: Element): boolean {
  if (element.matches(":disabled")) return true;
  for (let fieldset = element.closest("fieldset"); fieldset; fieldset = fieldset.parentElement?.closest("fieldset") ?? null) {
    if (!fieldset.disabled) continue;
    const legend = fieldset.querySelector(":scope > legend");
    if (!legend?.contains(element)) return true;
  }
  return false;
}

// A click that a surrounding label does not pass on to its first control. The
// web view does not pass on clicks aimed at a button inside a label; the test
// DOM does, which would press the row's first button as well.
export function press(element: Element): void {
  element.dispatchEvent(new Event("click", { bubbles: true, cancelable: true }));
}
