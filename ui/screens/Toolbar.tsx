// The bar at the top of the main window: list changes on the left, feedback,
// settings and the run on the right.
import { translate } from "../shell/i18n";
import { Icon } from "../shell/Icon";
import { shortcutPrefix } from "../shell/os";

export interface ToolbarProps {
  converting: boolean;
  selectedCount: number;
  doneCount: number;
  pendingCount: number;
  onAdd(): void;
  onRemove(): void;
  onClearFinished(): void;
  onFeedback(): void;
  onSettings(): void;
  onConvert(): void;
  onStop(): void;
}

// A key as the tooltip shows it and as a screen reader says it: the return
// sign is a picture of the key, read out as a symbol, so its name is said.
const keys = {
  O: { shown: "O", said: "O", aria: "O" },
  comma: { shown: ",", said: ",", aria: "," },
  enter: { shown: "↵", said: "Enter", aria: "Enter" },
} as const;
type Key = keyof typeof keys;

// What a screen reader says after a button's name: its key, spelled out.
export function spokenShortcut(key: Key): string {
  return `${shortcutPrefix}${keys[key].said}`;
}

function ariaShortcut(key: Key): string {
  return `${shortcutPrefix === "⌘" ? "Meta" : "Control"}+${keys[key].aria}`;
}

export function Toolbar(props: ToolbarProps) {
  const { converting, selectedCount, doneCount, pendingCount } = props;
  const tip = (text: string, key: Key) => `${translate(text)} (${shortcutPrefix}${keys[key].shown})`;
  // The tooltip is for the eye; the button's description, which a screen
  // reader says, names the key in words.
  const said = (key: Key, also = "") => ({
    "aria-describedby": `${also} toolbar-key-${key}`.trim(),
    "aria-keyshortcuts": ariaShortcut(key),
  });
  return (
    <header class="h-11 shrink-0 flex items-center gap-1 px-2 border-b border-line">
      {(Object.keys(keys) as Key[]).map((key) => (
        <span key={key} id={`toolbar-key-${key}`} class="sr-only">
          {spokenShortcut(key)}
        </span>
      ))}
      <span id="toolbar-add-tip" class="sr-only">
        {translate("Add files")}
      </span>
      <button id="toolbar-add" class="btn" disabled={converting} title={tip("Add files", "O")} {...said("O", "toolbar-add-tip")} onClick={props.onAdd}>
        <Icon name="plus" />
        {translate("Add")}
      </button>
      <button
        class="btn"
        disabled={converting || selectedCount === 0}
        title={translate("Remove the selected files from the list")}
        onClick={props.onRemove}
      >
        <Icon name="minus" />
        {translate("Remove")}
      </button>
      <button class="btn" disabled={converting || doneCount === 0} onClick={props.onClearFinished}>
        <Icon name="sweep" />
        {translate("Clear finished")}
      </button>
      <div class="flex-1" />
      <button id="toolbar-feedback" class="btn" title={translate("Suggest a feature or report a bug")} onClick={props.onFeedback}>
        <Icon name="message" />
        {translate("Feedback")}
      </button>
      <button id="toolbar-settings" class="btn mr-1 px-2" title={tip("Settings", "comma")} {...said("comma")} aria-label={translate("Settings")} onClick={props.onSettings}>
        <Icon name="gear" />
      </button>
      {/* Two buttons, not one that changes: a screen reader over WebKitGTK keeps
          the name a control was made with, and hears of the new one as it takes the focus. */}
      {converting ? (
        <button key="stop" id="toolbar-stop" class="btn btn-bordered" title={tip("Stop", "enter")} {...said("enter")} onClick={props.onStop}>
          <Icon name="stop" size={12} />
          {translate("Stop")}
        </button>
      ) : (
        <button
          key="convert"
          id="toolbar-convert"
          class="btn btn-primary"
          title={tip("Convert", "enter")}
          {...said("enter")}
          disabled={pendingCount === 0} onClick={props.onConvert}>
          <Icon name="play" size={12} />
          {pendingCount > 1 ? translate("Convert {n} files", { n: pendingCount }) : translate("Convert")}
        </button>
      )}
    </header>
  );
}
