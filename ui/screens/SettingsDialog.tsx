// The application's own preferences (language, privacy) and what it knows about itself.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { openUrl } from "../shell/bridge";
import { languages, resolveLanguage, translate } from "../shell/i18n";
import type { Prefs } from "../shell/prefs";
import { EngineUpdateLink } from "../installer/EngineUpdateLink";
import { webDomain } from "../online/site";
import { formatReleaseDate, releaseDate } from "./releaseDate";
import { rovingKeyDown } from "../shell/roving";
import { useDialogFocus, useOwnDialogFocus, type DialogFocus } from "../shell/dialogFocus";

export const privacyPageUrl = `https://${webDomain}/privacy`;
export const webSiteUrl = `https://${webDomain}`;
export const ffmpegDomain = "ffmpeg.org";
export const ffmpegLegalUrl = "https://ffmpeg.org/legal.html";

export type SettingsTab = "general" | "privacy" | "about";

const tabs: ReadonlyArray<readonly [SettingsTab, string]> = [
  ["general", "General"],
  ["privacy", "Privacy"],
  ["about", "About"],
];

export type PrefsPatch = Pick<Prefs, "language"> | Pick<Prefs, "usageStats"> | Pick<Prefs, "errorReports">;

export interface SettingsDialogProps {
  prefs: Prefs;
  onChange: (patch: PrefsPatch) => void;
  onClose: () => void;
  version: string;
  engineInfo: string;
  engineVersion: string | null;
  onEngineUpdated: (version: string) => void;
  // kept by the App root while the dialog is open, so a rebuilt dialog keeps the focus where it was
  focus?: DialogFocus;
}

// The name of the language that "system" resolves to, in that language.
export function computerLanguageName(browser?: readonly string[]): string {
  const code = browser === undefined ? resolveLanguage("system") : resolveLanguage("system", browser);
  return languages.find(([entry]) => entry === code)?.[1] ?? "English";
}

// A link's failure is never reported to the user.
function openLink(url: string): void {
  openUrl(url).catch(() => {});
}

function LinkButton({ url, children }: { url: string; children: ComponentChildren }) {
  return (
    <button type="button" class="text-accent hover:underline" onClick={() => openLink(url)}>
      {children}
    </button>
  );
}

export function CheckboxRow({
  checked,
  onChange,
  title,
  children,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  title: string;
  children?: ComponentChildren;
}) {
  return (
    <label class="flex gap-3 py-3 border-b border-line-soft last:border-b-0">
      <input
        type="checkbox"
        class="mt-0.5 shrink-0"
        checked={checked}
        onChange={(event) => onChange(event.currentTarget.checked)}
      />
      <span>
        <span class="block font-semibold">{title}</span>
        <span class="block mt-0.5 text-[12px] text-muted">{children}</span>
      </span>
    </label>
  );
}

function GeneralTab({ prefs, onChange }: Pick<SettingsDialogProps, "prefs" | "onChange">) {
  return (
    <div class="grid grid-cols-[110px_minmax(0,1fr)] gap-3 items-center py-2">
      <label for="settings-language" class="text-right text-muted">
        {translate("Language")}
      </label>
      <LanguageSelect language={String(prefs.language)} onCommit={(language) => onChange({ language })} />
    </div>
  );
}

// Keys that move through a closed select's options, each firing a change.
const browsingKeys = new Set(["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown"]);

/** Whether a key pressed on a closed select only moves through its options. */
export function browsesOptions(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey">): boolean {
  if (event.ctrlKey || event.metaKey) return false;
  if (event.altKey) return false; // Alt with an arrow opens the menu
  // a letter jumps to a name; Space opens the menu, whose choice is taken
  return browsingKeys.has(event.key) || (event.key !== " " && [...event.key].length === 1);
}

// A language is taken when it is chosen from the open menu, on Enter, or when
// the field is left: moving through the closed select with the arrow keys
// only shows each name, since taking one rebuilds the whole window in it.
function LanguageSelect({ language, onCommit }: { language: string; onCommit: (language: string) => void }) {
  const [shown, setShown] = useState(language);
  const browsing = useRef(false);
  const commit = (value: string) => {
    if (value !== language) onCommit(value);
  };
  return (
    <select
      id="settings-language"
      class="field"
      value={shown}
      onKeyDown={(event) => {
        if (event.key === "Enter" && !event.ctrlKey && !event.metaKey) {
          event.preventDefault();
          commit(event.currentTarget.value);
          return;
        }
        browsing.current = browsesOptions(event);
      }}
      onKeyUp={() => {
        browsing.current = false;
      }}
      onMouseDown={() => {
        browsing.current = false;
      }}
      onChange={(event) => {
        const value = event.currentTarget.value;
        setShown(value);
        if (!browsing.current) commit(value);
      }}
      onBlur={(event) => commit(event.currentTarget.value)}
    >
      <option value="system">{translate("Same as this computer ({language})", { language: computerLanguageName() })}</option>
      {languages.map(([code, name]) => (
        <option key={code} value={code}>
          {name}
        </option>
      ))}
    </select>
  );
}

function PrivacyTab({ prefs, onChange }: Pick<SettingsDialogProps, "prefs" | "onChange">) {
  return (
    <div>
      <p class="text-[12px] text-muted mb-1">
        {translate(
          "Vantorel converts everything on this computer. Your files are never uploaded. Anonymous usage statistics are on by default, and you can turn them off here.",
        )}
      </p>
      <CheckboxRow
        checked={prefs.usageStats === true}
        onChange={(usageStats) => onChange({ usageStats })}
        title={translate("Share anonymous usage statistics")}
      >
        {translate(
          'Counts installs, app launches and which formats are converted, for example "MOV to MP4, compress". When a conversion fails, its error message is included, with file names and folders removed. No account, no computer ID.',
        )}
      </CheckboxRow>
      <CheckboxRow
        checked={prefs.errorReports === true}
        onChange={(errorReports) => onChange({ errorReports })}
        title={translate("Send error reports automatically")}
      >
        {translate(
          "When a conversion fails, also sends a bug report with your system details (operating system, FFmpeg version, hardware encoders). Helps fix bugs you might not report.",
        )}
      </CheckboxRow>
      <div class="mt-2 text-[12px]">
        <LinkButton url={privacyPageUrl}>{translate("Read the privacy policy")}</LinkButton>
      </div>
    </div>
  );
}

function AboutTab({ version, engineInfo, engineVersion, onEngineUpdated }: Omit<SettingsDialogProps, "prefs" | "onChange" | "onClose">) {
  const released = releaseDate(version);
  return (
    <dl class="grid grid-cols-[110px_minmax(0,1fr)] gap-x-3 gap-y-2 py-2">
      <dt class="text-right text-muted">{translate("Version")}</dt>
      <dd>
        <span class="num">{version || "?"}</span>
        {released && <span class="ml-2 text-muted">{translate("released {date}", { date: formatReleaseDate(released) })}</span>}
      </dd>
      <dt class="text-right text-muted">{translate("Engine")}</dt>
      <dd>
        {engineInfo}
        {typeof engineVersion === "string" && engineVersion !== "" && (
          <EngineUpdateLink installed={engineVersion} onUpdated={onEngineUpdated} />
        )}
      </dd>
      <dt class="text-right text-muted">{translate("Third-party")}</dt>
      <dd class="text-[12px] text-muted">
        {translate(
          "Conversions use FFmpeg, free software under the LGPL/GPL, downloaded from its official builds. It is not part of Vantorel.",
        )}{" "}
        <LinkButton url={ffmpegLegalUrl}>{ffmpegDomain}</LinkButton>
      </dd>
      <dt class="text-right text-muted">{translate("Website")}</dt>
      <dd>
        <LinkButton url={webSiteUrl}>{webDomain}</LinkButton>
      </dd>
    </dl>
  );
}

export function SettingsDialog(props: SettingsDialogProps) {
  const { prefs, onChange, onClose } = props;
  const [tab, setTab] = useState<SettingsTab>("general");
  const close = useRef(onClose);
  close.current = onClose;
  const dialog = useRef<HTMLDivElement>(null);
  // The dialog opens on its first field, the language, so that a screen
  // reader says the dialog's name with it (a tab is said without it).
  useDialogFocus(dialog, useOwnDialogFocus(props.focus), () => dialog.current?.querySelector<HTMLElement>("#settings-language") ?? null);

  useEffect(() => {
    function onKey(event: KeyboardEvent) {
      if (event.key === "Escape") close.current();
    }
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (
    <div
      class="fixed inset-0 z-50 flex justify-center items-start pt-16 bg-black/25"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={dialog}
        role="dialog"
        aria-modal="true"
        aria-labelledby="settings-title"
        class="w-[520px] max-h-[calc(100vh-160px)] flex flex-col rounded-xl bg-window border border-line shadow-[0_20px_60px_rgb(0_0_0/0.3)]"
      >
        <div class="flex items-center gap-3 px-5 pt-4 pb-3 border-b border-line">
          <h2 id="settings-title" class="text-[15px] font-semibold">
            {translate("Settings")}
          </h2>
          <div
            role="tablist"
            aria-labelledby="settings-title"
            class="seg ml-auto max-w-[300px]"
            onKeyDown={rovingKeyDown('[role="tab"]', (index) => setTab(tabs[index][0]))}
          >
            {tabs.map(([name, label], index) => (
              <button
                key={name}
                type="button"
                role="tab"
                id={`settings-tab-${name}`}
                aria-controls="settings-panel"
                aria-selected={tab === name}
                tabIndex={tab === name ? 0 : -1}
                data-index={index}
                onClick={() => setTab(name)}
              >
                {translate(label)}
              </button>
            ))}
          </div>
        </div>
        <div id="settings-panel" role="tabpanel" aria-labelledby={`settings-tab-${tab}`} class="flex-1 min-h-0 overflow-y-auto px-5 py-3">
          {tab === "general" && <GeneralTab prefs={prefs} onChange={onChange} />}
          {tab === "privacy" && <PrivacyTab prefs={prefs} onChange={onChange} />}
          {tab === "about" && (
            <AboutTab
              version={props.version}
              engineInfo={props.engineInfo}
              engineVersion={props.engineVersion}
              onEngineUpdated={props.onEngineUpdated}
            />
          )}
        </div>
        <div class="flex justify-end px-5 py-3 border-t border-line">
          <button type="button" class="btn btn-primary" onClick={onClose}>
            {translate("Done")}
          </button>
        </div>
      </div>
    </div>
  );
}
