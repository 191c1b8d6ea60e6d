// A line under the toolbar that tells of something the user may want to know,
// until it is closed.
import type { ComponentChildren } from "preact";
import { translate } from "../shell/i18n";
import { Icon } from "../shell/Icon";

export function Notice({
  role,
  height,
  iconClass,
  onClose,
  children,
}: {
  role: "alert" | "status";
  // "h-8" for one line; "min-h-8 py-1" for a text that may wrap
  height: string;
  iconClass: string;
  onClose: () => void;
  children: ComponentChildren;
}) {
  return (
    <div role={role} class={`${height} shrink-0 flex items-center gap-3 px-3 border-b border-line text-xs`}>
      <Icon name="alert" size={13} class={iconClass} />
      {children}
      <button class="btn h-6 px-1.5" aria-label={translate("Close")} onClick={onClose}>
        <Icon name="close" size={12} />
      </button>
    </div>
  );
}
