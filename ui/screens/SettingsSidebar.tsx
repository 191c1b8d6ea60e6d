import { openDialog } from "../shell/bridge";
import { markForTranslation, translate } from "../shell/i18n";
import { lastComponent, shownPath } from "../conversion/paths";
import { AdvancedPanel } from "./AdvancedPanel";
import type { SettingsPanelProps, SettingsPatch } from "./panelParts";
import { SimplePanel } from "./SimplePanel";
import { SegmentedControl } from "../shell/SegmentedControl";

const modeChoices = [
  ["simple", "Simple"],
  ["advanced", "Advanced"],
] as const;

// A folder picked at the root has no last component; show the path itself then.
export function folderName(path: string): string {
  return lastComponent(path) || path;
}

function SaveTo({ outDir, disabled, onChange }: { outDir: string | null; disabled: boolean; onChange: (patch: SettingsPatch) => void }) {
  const chooseFolder = async () => {
    let chosen: unknown;
    try {
      chosen = await openDialog({ directory: true });
    } catch {
      return; // a dialog that cannot open changes nothing, like a cancelled one
    }
    if (typeof chosen === "string" && chosen !== "") onChange({ outDir: chosen });
  };
  return (
    <div class="shrink-0 p-3 border-t border-line">
      <div id="save-to-caption" class="text-[11px] text-muted mb-1">
        {translate("Save to")}
      </div>
      <div class="flex items-center gap-1.5">
        {outDir ? (
          <span key="folder" id="save-to-folder" class="flex-1 min-w-0 truncate" title={shownPath(outDir)}>
            {shownPath(folderName(outDir))}
          </span>
        ) : (
          <span key="original" id="save-to-folder" class="flex-1 min-w-0 truncate">
            {translate("Next to each original")}
          </span>
        )}
        {outDir && (
          <button
            type="button"
            class="btn h-6 px-2 text-muted"
            disabled={disabled}
            aria-describedby="save-to-caption save-to-folder"
            onClick={() => onChange({ outDir: null })}>
            {translate("Reset")}
          </button>
        )}
        {/* Said with what it changes: "Save to" and the folder now chosen. */}
        <button
          type="button"
          class="btn btn-bordered h-6"
          disabled={disabled}
          aria-describedby="save-to-caption save-to-folder"
          onClick={chooseFolder}
        >
          {translate("Change…")}
        </button>
      </div>
    </div>
  );
}

export function SettingsSidebar(props: SettingsPanelProps) {
  const { settings, disabled, onChange } = props;
  const advanced = settings.mode === "advanced";
  return (
    <aside class="w-[316px] shrink-0 flex flex-col min-h-0 bg-sidebar border-l border-line">
      <div class="shrink-0 p-3 border-b border-line flex">
        <SegmentedControl
          value={advanced ? "advanced" : "simple"}
          options={modeChoices}
          disabled={disabled}
          label={markForTranslation("Settings mode")}
          onChange={(mode) => onChange({ mode })}
        />
      </div>
      <div class="flex-1 min-h-0 overflow-y-auto px-4">
        {/* Distinct keys: switching builds the other panel anew, sections from their first open states. */}
        {advanced ? <AdvancedPanel key="advanced" {...props} /> : <SimplePanel key="simple" {...props} />}
      </div>
      <SaveTo outDir={settings.outDir} disabled={disabled} onChange={onChange} />
    </aside>
  );
}
