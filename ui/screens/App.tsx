// The root component: page-wide state, start-up work, and the choice between
// the loading screen, the install screen and the main window.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { getAppVersion, onDragDrop, openDialog, revealItem, setWindowTitle } from "../shell/bridge";
import { applyLanguage, translate } from "../shell/i18n";
import { osName, shortcutPrefix } from "../shell/os";
import { loadPrefs, savePrefs, type KeyValueStorage, type Prefs } from "../shell/prefs";
import { keptStorage, type KeptCopies } from "../shell/keptSettings";
import { checkEngine, engineValuesFrom, type EngineState } from "../conversion/engine";
import { InstallScreen } from "../installer/InstallScreen";
import { createQueue, pendingOf, type QueueItem, type QueueState } from "../conversion/queue";
import {
  audioFormats,
  buildPlan,
  loadSettings,
  planResult,
  saveSettings,
  type OutputPlan,
  type Settings,
  imageFormats,
  videoFormats,
} from "../conversion/planning";
import { anonymizeError, autoReportError, eventDetail, modeLabel, sendEvent, sendFirstStart, systemDetails } from "../online/events";
import { FileList } from "./FileList";
import { Icon } from "../shell/Icon";
import { ResultPanel } from "./ResultPanel";
import { SettingsSidebar } from "./SettingsSidebar";
import { SettingsDialog } from "./SettingsDialog";
import { createFeedbackDraft, FeedbackDialog } from "../online/FeedbackDialog";
import { useDialogReturn } from "../shell/dialogFocus";
import { UpdateBanner } from "../online/UpdateBanner";

export interface FeedbackRequest {
  type: "suggestion" | "bug_report";
  error?: string;
}

// The Add dialog's first filter: the writable lists, then the readable extras.
export const addDialogExtensions: readonly string[] = [
  ...videoFormats,
  ...audioFormats,
  ...imageFormats,
  ...["mpeg", "jpeg", "heic", "heif", "tif", "m4b", "oga", "aif", "rm", "rmvb", "wmv", "asf", "f4v"],
];

function storage(): Storage {
  return window.localStorage;
}

function isTextField(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest("input, select, textarea") !== null;
}

interface CachedPlan {
  path: string;
  from: string;
  probe: QueueItem["probe"];
  name: string;
  output: OutputPlan;
}

export interface AppProps {
  /** The program's kept copies of the settings and preferences; without them, local storage alone. */
  kept?: KeptCopies;
}

export function App({ kept }: AppProps = {}) {
  // Shown once a session, at the first change that could not be saved.
  const [saveFailed, setSaveFailed] = useState(false);
  const saveFailureSeen = useRef(false);
  const store = useRef<KeyValueStorage | null>(null);
  if (store.current === null) {
    store.current = kept
      ? keptStorage(storage(), kept, () => {
          if (saveFailureSeen.current) return;
          saveFailureSeen.current = true;
          setSaveFailed(true);
        })
      : storage();
  }
  const pageStorage = store.current;
  const [prefs, setPrefs] = useState<Prefs>(() => {
    const loaded = loadPrefs(pageStorage);
    applyLanguage(loaded.language);
    return loaded;
  });
  const [settings, setSettings] = useState<Settings>(() => loadSettings(pageStorage));
  const [engineState, setEngineState] = useState<EngineState>("checking");
  const [engineInfo, setEngineInfo] = useState("");
  const [engineVersion, setEngineVersion] = useState<string | null>(null);
  const [appVersion, setAppVersion] = useState("");
  const [feedbackRequest, setFeedbackRequest] = useState<FeedbackRequest | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [selected, setSelected] = useState<ReadonlySet<string>>(() => new Set());
  const [dragging, setDragging] = useState(false);
  // Why the last "Show file" showed nothing (the opener's own words), or empty.
  const [revealProblem, setRevealProblem] = useState("");

  // The values a run snapshots are read through refs, so they are current when a run starts.
  const live = useRef({ prefs, settings, appVersion, engineInfo });
  live.current = { prefs, settings, appVersion, engineInfo };

  const plan = useMemo(() => buildPlan(settings), [settings]);
  const planRef = useRef(plan);
  planRef.current = plan;

  const queue = useMemo(
    () =>
      createQueue({
        plan: () => planRef.current,
        reports: () => {
          const mode = modeLabel(live.current.settings);
          const snapshot = {
            prefs: live.current.prefs,
            version: live.current.appVersion,
            mode,
            details: systemDetails({
              appVersion: live.current.appVersion,
              engineInfo: live.current.engineInfo,
              encoders: queue.getState().encoders,
              modeLabel: mode,
            }),
          };
          const current = () => live.current.prefs;
          return {
            completed(item, ext) {
              void sendEvent(snapshot.prefs, osName, "conversion_complete", { detail: eventDetail(item.from, ext, snapshot.mode) }, current);
            },
            failed(item, ext, outputPath) {
              const error = anonymizeError(item, { ext }, outputPath ?? undefined);
              void sendEvent(snapshot.prefs, osName, "conversion_failed", {
                detail: eventDetail(item.from, ext, snapshot.mode),
                error,
              }, current);
              void autoReportError(snapshot.prefs, error, snapshot.version, snapshot.details, current);
            },
          };
        },
      }),
    [],
  );
  const [queueState, setQueueState] = useState<QueueState>(queue.getState());
  useEffect(() => queue.subscribe(() => setQueueState(queue.getState())), [queue]);
  const { items, encoders, converting, queueProgress, skippedNotice } = queueState;

  // A progress step changes `items` but no item's plan: plans are kept per item
  // and made again only when what they are made from changes.
  const planCache = useRef<{ plan: unknown; encoders: unknown; language: unknown; byItem: Map<string, CachedPlan> }>({
    plan: null,
    encoders: null,
    language: null,
    byItem: new Map(),
  });
  const outputs = useMemo(() => {
    const cache = planCache.current;
    // the language is part of the rows' texts
    if (cache.plan !== plan || cache.encoders !== encoders || cache.language !== prefs.language) {
      Object.assign(cache, { plan, encoders, language: prefs.language, byItem: new Map() });
    }
    const map = new Map<string, OutputPlan>();
    const byItem = new Map<string, CachedPlan>();
    for (const item of items) {
      const hit = cache.byItem.get(item.id);
      const entry =
        hit && hit.path === item.path && hit.from === item.from && hit.probe === item.probe && hit.name === item.name
          ? hit
          : { path: item.path, from: item.from, probe: item.probe, name: item.name,
              output: planResult(item.path, item.from, item.probe, plan, encoders, item.name) };
      byItem.set(item.id, entry);
      map.set(item.id, entry.output);
    }
    cache.byItem = byItem;
    return map;
  }, [items, plan, encoders, prefs.language]);
  const pending = useMemo(() => pendingOf(items, plan), [items, plan]);
  const kinds = useMemo(() => new Set(items.map((item) => item.kind)), [items]);
  const doneCount = items.filter((item) => item.state === "done").length;
  const running = items.find((item) => item.state === "running");
  const panelItem = items.find((item) => selected.has(item.id)) ?? items[0];
  const dialogOpen = feedbackRequest !== null || settingsOpen;
  const settingsFocus = useDialogReturn(settingsOpen);
  const feedbackFocus = useDialogReturn(feedbackRequest !== null);
  const feedbackDraft = useRef(createFeedbackDraft()).current;

  function updatePrefs(patch: Partial<Prefs>) {
    const next = { ...live.current.prefs, ...patch };
    savePrefs(pageStorage, next);
    applyLanguage(next.language);
    live.current.prefs = next;
    setPrefs(next);
  }

  function updateSettings(patch: Partial<Settings>) {
    const next = { ...live.current.settings, ...patch } as Settings;
    saveSettings(pageStorage, next);
    live.current.settings = next;
    setSettings(next);
  }

  async function chooseFiles() {
    try {
      const chosen = await openDialog({
        multiple: true,
        filters: [
          { name: translate("Videos, audio and images"), extensions: [...addDialogExtensions] },
          { name: translate("All files"), extensions: ["*"] },
        ],
      });
      if (chosen === null) return;
      void queue.addFiles(Array.isArray(chosen) ? chosen : [chosen]);
    } catch {
      // a dialog that cannot open adds nothing
    }
  }

  function removeSelected() {
    // Removed ids leave the selection with their items.
    queue.setItems((list) => list.filter((item) => !selected.has(item.id) || item.state === "running"));
    setSelected(new Set());
  }

  // The opener falls back from the file manager to the folder's default
  // program; when neither could show the file, the window says so.
  function showFile(path: string) {
    revealItem(path).then(
      () => setRevealProblem(""),
      (error: unknown) => setRevealProblem(error instanceof Error ? error.message : String(error)),
    );
  }

  function clearFinished() {
    const done = new Set(queue.getState().items.filter((item) => item.state === "done").map((item) => item.id));
    queue.setItems((list) => list.filter((item) => !done.has(item.id)));
    setSelected((current) => new Set([...current].filter((id) => !done.has(id))));
  }

  function selectItem(id: string, toggle: boolean) {
    setSelected((current) => {
      if (!toggle) return new Set([id]);
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  }

  function onEngineUpdated(version: string) {
    setEngineVersion(version);
    setEngineInfo(`FFmpeg ${version}`);
  }

  // Start-up: the engine check, the version, the first-start and open events.
  // Asked as soon as the first render is committed, not after its frame: the
  // answer is usually ready (the back end checks the engine from its launch),
  // so the main window can be the first screen painted.
  useLayoutEffect(() => {
    void checkEngine().then((check) => {
      setEngineState(check.engineState);
      if (check.engineInfo !== undefined) setEngineInfo(check.engineInfo);
      if (check.engineVersion !== undefined) setEngineVersion(check.engineVersion);
    });
    void getAppVersion().then(
      (version) => setAppVersion(version),
      () => {},
    );
    const current = () => live.current.prefs;
    sendFirstStart(live.current.prefs, osName, pageStorage, current);
    void sendEvent(live.current.prefs, osName, "open", {}, current);
  }, []);

  useEffect(() => {
    if (engineState === "ready") queue.engineReady();
  }, [engineState, queue]);

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    void onDragDrop((event) => {
      if (event.type === "enter" || event.type === "over") {
        setDragging(true);
        return;
      }
      setDragging(false);
      if (event.type === "drop") void queue.addFiles(event.paths);
    }).then(
      (stop) => {
        if (gone) stop();
        else unlisten = stop;
      },
      () => {},
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [queue]);

  // The keyboard handler is replaced after every render so it acts on current state.
  useEffect(() => {
    function onKey(event: KeyboardEvent) {
      if (dialogOpen || isTextField(event.target)) return;
      const modifier = event.ctrlKey || event.metaKey;
      const key = event.key;
      if (modifier && (key === "o" || key === "O")) {
        event.preventDefault();
        void chooseFiles();
      } else if (modifier && key === "Enter") {
        event.preventDefault();
        if (converting) queue.stopQueue();
        else if (engineState === "ready") void queue.startQueue();
      } else if (modifier && key === ",") {
        event.preventDefault();
        if (engineState === "ready") setSettingsOpen(true);
      } else if (modifier && (key === "a" || key === "A")) {
        event.preventDefault();
        setSelected(new Set(queue.getState().items.map((item) => item.id)));
      } else if ((key === "Delete" || key === "Backspace") && selected.size > 0 && !converting) {
        event.preventDefault();
        removeSelected();
      } else if (key === "Escape") {
        setSelected(new Set());
      }
    }
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const titlePct = running ? Math.floor(running.pct) : null;
  useEffect(() => {
    void setWindowTitle(titlePct === null ? "Vantorel" : `Vantorel (${titlePct}%)`).catch(() => {});
  }, [titlePct]);

  if (engineState === "checking") {
    return (
      <div class="h-full flex items-center justify-center bg-window" aria-busy="true">
        <div class="size-5 rounded-full border-2 border-line border-t-accent animate-spin" role="img" aria-label={translate("Loading…")} />
      </div>
    );
  }

  if (engineState === "missing") {
    return (
      <InstallScreen
        onReady={(version) => {
          // The first install passes its version on, so the About tab knows it at once.
          const values = engineValuesFrom({ source: "app", version });
          setEngineInfo(values.engineInfo);
          setEngineVersion(values.engineVersion);
          setEngineState("ready");
        }}
      />
    );
  }

  const tip = (text: string, key: string) => `${translate(text)} (${shortcutPrefix}${key})`;

  return (
    <div key={prefs.language} class="h-full flex flex-col">
      <header class="h-11 shrink-0 flex items-center gap-1 px-2 border-b border-line">
        <button class="btn" disabled={converting} title={tip("Add files", "O")} onClick={() => void chooseFiles()}>
          <Icon name="plus" />
          {translate("Add")}
        </button>
        <button
          class="btn"
          disabled={converting || selected.size === 0}
          title={translate("Remove the selected files from the list")}
          onClick={removeSelected}
        >
          <Icon name="minus" />
          {translate("Remove")}
        </button>
        <button class="btn" disabled={converting || doneCount === 0} onClick={clearFinished}>
          <Icon name="sweep" />
          {translate("Clear finished")}
        </button>
        <div class="flex-1" />
        <button id="toolbar-feedback" class="btn" title={translate("Suggest a feature or report a bug")} onClick={() => setFeedbackRequest({ type: "suggestion" })}>
          <Icon name="message" />
          {translate("Feedback")}
        </button>
        <button id="toolbar-settings" class="btn mr-1 px-2" title={tip("Settings", ",")} aria-label={translate("Settings")} onClick={() => setSettingsOpen(true)}>
          <Icon name="gear" />
        </button>
        {converting ? (
          <button class="btn btn-bordered" title={tip("Stop", "↵")} onClick={() => queue.stopQueue()}>
            <Icon name="stop" size={12} />
            {translate("Stop")}
          </button>
        ) : (
          <button
            class="btn btn-primary"
            title={tip("Convert", "↵")}
            disabled={pending.length === 0}
            onClick={() => void queue.startQueue()}
          >
            <Icon name="play" size={12} />
            {pending.length > 1 ? translate("Convert {n} files", { n: pending.length }) : translate("Convert")}
          </button>
        )}
      </header>
      <UpdateBanner busy={converting} />
      {saveFailed && (
        <div role="alert" class="min-h-8 py-1 shrink-0 flex items-center gap-3 px-3 border-b border-line text-xs">
          <Icon name="alert" size={13} class="text-bad shrink-0" />
          <span class="flex-1">
            {translate("Your settings can't be saved: the disk is full or can't be written. Changes you make now last only until Vantorel closes.")}
          </span>
          <button class="btn h-6 px-1.5" aria-label={translate("Close")} onClick={() => setSaveFailed(false)}>
            <Icon name="close" size={12} />
          </button>
        </div>
      )}
      {skippedNotice !== "" && (
        <div role="status" class="h-8 shrink-0 flex items-center gap-3 px-3 border-b border-line text-xs">
          <Icon name="alert" size={13} class="text-muted" />
          <span class="flex-1 truncate">{skippedNotice}</span>
          <button class="btn h-6 px-1.5" aria-label={translate("Close")} onClick={() => queue.clearSkippedNotice()}>
            <Icon name="close" size={12} />
          </button>
        </div>
      )}
      {revealProblem !== "" && (
        <div role="alert" class="h-8 shrink-0 flex items-center gap-3 px-3 border-b border-line text-xs">
          <Icon name="alert" size={13} class="text-bad" />
          <span class="flex-1 truncate" title={revealProblem}>
            {translate("The file could not be shown: no file manager or folder program could open its folder.")}
            <span class="ml-2 text-muted">{revealProblem}</span>
          </span>
          <button class="btn h-6 px-1.5" aria-label={translate("Close")} onClick={() => setRevealProblem("")}>
            <Icon name="close" size={12} />
          </button>
        </div>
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
            onAdd={() => void chooseFiles()}
            onReveal={showFile}
            onReport={(item: QueueItem) =>
              setFeedbackRequest({ type: "bug_report", error: anonymizeError(item, outputs.get(item.id) ?? null) })
            }
          />
          <ResultPanel item={panelItem ?? null} output={panelItem ? outputs.get(panelItem.id) ?? null : null} selectedCount={selected.size} onReveal={showFile} />
        </main>
        <SettingsSidebar settings={settings} kinds={kinds} encoders={encoders} disabled={converting} onChange={updateSettings} />
      </div>
      <footer class="h-7 shrink-0 flex items-center gap-3 px-3 border-t border-line text-xs text-muted num">
        <div class="flex-1" />
        {/* announced without taking the focus; the region stays, so a screen reader hears each change */}
        <span aria-live="polite">
          {converting
            ? translate("Converting {n} of {total}", { n: queueProgress.index, total: queueProgress.total })
            : doneCount > 0
              ? translate("{n} converted", { n: doneCount })
              : null}
        </span>
      </footer>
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
          onChange={updatePrefs}
          onClose={() => setSettingsOpen(false)}
          version={appVersion}
          engineInfo={engineInfo}
          engineVersion={engineVersion}
          onEngineUpdated={onEngineUpdated}
          focus={settingsFocus}
        />
      )}
    </div>
  );
}
