// The root component: page-wide state and the choice between the loading
// screen, the install screen and the main window. Start-up, the queue, the
// plans, the selection, the keys and the toolbar are the work of its hooks
// and parts; the settings and preferences live in the page's values
// (pageValues.ts), which it subscribes to as it does to the queue.
import { useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { revealItem } from "../shell/bridge";
import { translate } from "../shell/i18n";
import { removeFirstFrame } from "../shell/firstFrame";
import type { KeptCopies } from "../shell/keptSettings";
import { InstallScreen } from "../installer/InstallScreen";
import { pendingOf, type QueueItem } from "../conversion/queue";
import { anonymizeError, modeLabel, systemDetails } from "../online/events";
import { FileList } from "./FileList";
import { Notice } from "./Notice";
import { ResultPanel, type ResultPanelProps } from "./ResultPanel";
import { SettingsSidebar } from "./SettingsSidebar";
import type { SettingsPanelProps } from "./panelParts";
import { SettingsDialog } from "./SettingsDialog";
import { Toolbar } from "./Toolbar";
import { createFeedbackDraft, FeedbackDialog } from "../online/FeedbackDialog";
import { useDialogReturn } from "../shell/dialogFocus";
import { UpdateBanner } from "../online/UpdateBanner";
import { usePageStorage } from "./usePageStorage";
import { usePlannedOutputs } from "./usePlannedOutputs";
import { chooseFiles, useDroppedFiles, useKeptQueue, useQueue } from "./useQueue";
import { useSelection } from "./useSelection";
import { useShortcuts } from "./useShortcuts";
import { useStartup, type FirstAsks } from "./useStartup";
import { useWindowTitle } from "./useWindowTitle";
import { usePageFocus } from "./usePageFocus";
import { footerText, LiveAnnouncements, useAnnouncements, useFooterAnnouncements } from "./Announcements";
import { createPageValues } from "./pageValues";
import { useStore } from "./useStore";
import { drawnWhenChanged, sameBesides, sameMembers, sameProps } from "./drawnWhenChanged";

export interface FeedbackRequest {
  type: "suggestion" | "bug_report";
  error?: string;
}

export interface AppProps {
  /** The program's kept copies of the settings and preferences; without them, local storage alone. */
  kept?: KeptCopies;
  /** The engine status and version, when the page has already asked for them; otherwise App asks. */
  firstAsks?: FirstAsks;
}

// A progress step changes the running item and nothing the result panel or
// the sidebar shows: each is drawn again only when one of its props changes,
// the panel's item compared without its progress, the kinds by their members.
// (A change of language draws the window anew, under its new key.)
const ResultPanelDrawn = drawnWhenChanged(ResultPanel, sameProps<ResultPanelProps>({ item: sameBesides<QueueItem>("pct") }));
const SettingsSidebarDrawn = drawnWhenChanged(SettingsSidebar, sameProps<SettingsPanelProps>({ kinds: sameMembers }));

export function App({ kept, firstAsks }: AppProps = {}) {
  const { storage: pageStorage, saveFailed, dismissSaveFailure } = usePageStorage(kept);
  // Loaded before the first render, the language applied.
  const [values] = useState(() => createPageValues(pageStorage));
  const { settings, plan, shownPrefs: prefs, appVersion, engineInfo, engineVersion } = useStore(values);
  const startup = useStartup(pageStorage, values, firstAsks);
  const { engineState } = startup;
  const [feedbackRequest, setFeedbackRequest] = useState<FeedbackRequest | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  // Why the last "Show file" showed nothing (the opener's own words), or empty.
  const [revealProblem, setRevealProblem] = useState("");

  const { queue, queueState } = useQueue(values, engineState);
  const { items, encoders, converting, queueProgress, skippedNotice } = queueState;
  const { selected, setSelected, selectItem, selectAll, removeSelected, clearFinished } = useSelection(queue);
  const dragging = useDroppedFiles(queue);
  useKeptQueue(queue, items);
  const outputs = usePlannedOutputs(items, plan, encoders, prefs.language);
  const pending = pendingOf(items, plan);
  const kinds = new Set(items.map((item) => item.kind));
  const doneCount = items.filter((item) => item.state === "done").length;
  const running = items.find((item) => item.state === "running");
  const panelItem = items.find((item) => selected.has(item.id)) ?? items[0];
  const dialogOpen = feedbackRequest !== null || settingsOpen;
  const settingsFocus = useDialogReturn(settingsOpen);
  const feedbackFocus = useDialogReturn(feedbackRequest !== null);
  const feedbackDraft = useRef(createFeedbackDraft()).current;
  const panelOutput = panelItem ? outputs.get(panelItem.id) ?? null : null;

  // The opener falls back from the file manager to the folder's default
  // program; when neither could show the file, the window says so. One
  // function for the page's life, so the result panel is not drawn again for it.
  const showFile = useMemo(
    () => (path: string) => {
      revealItem(path).then(
        () => setRevealProblem(""),
        (error: unknown) => setRevealProblem(error instanceof Error ? error.message : String(error)),
      );
    },
    [],
  );

  useShortcuts({
    dialogOpen,
    converting,
    engineReady: engineState === "ready",
    hasSelection: selected.size > 0,
    addFiles: () => void chooseFiles(queue),
    startQueue: () => void queue.startQueue(),
    stopQueue: () => queue.stopQueue(),
    openSettings: () => setSettingsOpen(true),
    selectAll,
    removeSelected,
    clearSelection: () => setSelected(new Set()),
  });

  const announcements = useAnnouncements(items);
  useWindowTitle(running, announcements.failure);
  const footerCount = { converting, index: queueProgress.index, total: queueProgress.total, done: doneCount };
  useFooterAnnouncements(footerCount);
  usePageFocus(dialogOpen);
  // The start page's picture of the toolbar goes in the frame that draws the window.
  useLayoutEffect(() => {
    if (engineState !== "checking") removeFirstFrame();
  }, [engineState]);

  if (engineState === "checking") {
    return (
      <div class="h-full flex items-center justify-center bg-window" aria-busy="true">
        <div class="size-5 rounded-full border-2 border-line border-t-accent animate-spin" role="img" aria-label={translate("Loading…")} />
      </div>
    );
  }

  if (engineState === "missing") {
    return (
      <InstallScreen onReady={startup.engineInstalled} />
    );
  }

  return (
    <div key={prefs.language} class="h-full flex flex-col">
      <Toolbar
        converting={converting}
        selectedCount={selected.size}
        doneCount={doneCount}
        pendingCount={pending.length}
        onAdd={() => void chooseFiles(queue)}
        onRemove={removeSelected}
        onClearFinished={clearFinished}
        onFeedback={() => setFeedbackRequest({ type: "suggestion" })}
        onSettings={() => setSettingsOpen(true)}
        onConvert={() => void queue.startQueue()}
        onStop={() => queue.stopQueue()}
      />
      <UpdateBanner busy={converting} />
      {saveFailed && (
        <Notice role="alert" height="min-h-8 py-1" iconClass="text-bad shrink-0" onClose={dismissSaveFailure}>
          <span class="flex-1">
            {translate("Your settings can't be saved: the disk is full or can't be written. Changes you make now last only until Vantorel closes.")}
          </span>
        </Notice>
      )}
      {skippedNotice !== "" && (
        <Notice role="status" height="h-8" iconClass="text-muted" onClose={() => queue.clearSkippedNotice()}>
          <span class="flex-1 truncate">{skippedNotice}</span>
        </Notice>
      )}
      {revealProblem !== "" && (
        <Notice role="alert" height="h-8" iconClass="text-bad" onClose={() => setRevealProblem("")}>
          <span class="flex-1 truncate" title={revealProblem}>
            {translate("The file could not be shown: no file manager or folder program could open its folder.")}
            <span class="ml-2 text-muted">{revealProblem}</span>
          </span>
        </Notice>
      )}
      <div class="flex-1 min-h-0 flex">
        <main class="flex-1 min-w-0 flex flex-col bg-pane">
          <FileList
            items={items}
            outputs={outputs}
            selected={selected}
            dragging={dragging}
            onSelect={selectItem}
            onSelectIds={(ids) => setSelected(new Set(ids))}
            onRemove={converting ? undefined : removeSelected}
            onAdd={() => void chooseFiles(queue)}
            onReveal={showFile}
            onReport={(item: QueueItem) =>
              setFeedbackRequest({ type: "bug_report", error: anonymizeError(item, outputs.get(item.id) ?? null) })
            }
            language={prefs.language}
          />
          <ResultPanelDrawn item={panelItem ?? null} output={panelOutput} selectedCount={selected.size} onReveal={showFile} />
        </main>
        <SettingsSidebarDrawn settings={settings} kinds={kinds} encoders={encoders} disabled={converting} onChange={values.updateSettings} />
      </div>
      <footer class="h-7 shrink-0 flex items-center gap-3 px-3 border-t border-line text-xs text-muted num">
        <div class="flex-1" />
        {/* A region that stays in the page and changes its text, for readers
            that follow live regions; useFooterAnnouncements says it through
            the window to those that do not (Orca over WebKitGTK). */}
        <div id="footer-count" aria-live="polite" aria-atomic="true">
          {footerText(footerCount)}
        </div>
      </footer>
      <LiveAnnouncements progress={announcements.progress} failure={announcements.failure} />
      {feedbackRequest !== null && (
        <FeedbackDialog
          initialType={feedbackRequest.type}
          version={appVersion}
          system={systemDetails(
            { appVersion, engineInfo, encoders, modeLabel: modeLabel(settings) },
            feedbackRequest.error,
          )}
          onClose={() => setFeedbackRequest(null)}
          draft={feedbackDraft}
          focus={feedbackFocus}
        />
      )}
      {settingsOpen && (
        <SettingsDialog
          prefs={prefs}
          onChange={values.updatePrefs}
          onClose={() => setSettingsOpen(false)}
          version={appVersion}
          engineInfo={engineInfo}
          engineVersion={engineVersion}
          onEngineUpdated={startup.engineUpdated}
          focus={settingsFocus}
        />
      )}
    </div>
  );
}
