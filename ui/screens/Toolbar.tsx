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

export function Toolbar(props: ToolbarProps) {
  const { converting, selectedCount, doneCount, pendingCount } = props;
  const tip = (text: string, key: string) => `${translate(text)} (${shortcutPrefix}${key})`;
  return (
    <header class="h-11 shrink-0 flex items-center gap-1 px-2 border-b border-line">
      <button class="btn" disabled={converting} title={tip("Add files", "O")} onClick={props.onAdd}>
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
      <button id="toolbar-settings" class="btn mr-1 px-2" title={tip("Settings", ",")} aria-label={translate("Settings")} onClick={props.onSettings}>
        <Icon name="gear" />
      </button>
      {converting ? (
        <button class="btn btn-bordered" title={tip("Stop", "↵")} onClick={props.onStop}>
          <Icon name="stop" size={12} />
          {translate("Stop")}
        </button>
      ) : (
        <button class="btn btn-primary" title={tip("Convert", "↵")} disabled={pendingCount === 0} onClick={props.onConvert}>
          <Icon name="play" size={12} />
          {pendingCount > 1 ? translate("Convert {n} files", { n: pendingCount }) : translate("Convert")}
        </button>
      )}
    </header>
  );
}
