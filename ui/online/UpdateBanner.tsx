// Offers a new version of the application under the toolbar, installs it and restarts into it.
import { useEffect, useRef, useState } from "preact/hooks";
import { commandError, restartApp, type CommandError } from "../shell/bridge";
import { translate } from "../shell/i18n";
import { checkForUpdate, type DownloadEvent, type Update } from "../shell/updater";
import { Icon } from "../shell/Icon";

export const updateCheckInterval = 21_600_000;
export const firstCheckDelay = 5_000;
export const dismissedKey = "updateDismissed";

function readDismissed(): string {
  try {
    return window.localStorage.getItem(dismissedKey) ?? "";
  } catch {
    return "";
  }
}

function storeDismissed(version: string): void {
  try {
    window.localStorage.setItem(dismissedKey, version);
  } catch {
    // the banner still hides for this session
  }
}

export function downloadPercent(received: number, total: number): number {
  if (!(total > 0)) return 0;
  // A server that sends more than it announced must not show more than 100.
  return Math.min(100, Math.round((received / total) * 100));
}

// The shell's failure texts are shown as they are, except a stall, which a
// retry can mend and which is said in the user's language.
export function updateFailureMessage(failure: unknown): string {
  const { kind, message } = commandError(failure);
  if (kind === "stalled") return translate("Update failed: the download stalled. Try again.");
  return translate("Update failed: {error}", { error: message });
}


export function UpdateBanner({ busy }: { busy: boolean }) {
  const [update, setUpdate] = useState<Update | null>(null);
  const [progress, setProgress] = useState<number | null>(null);
  const [error, setError] = useState<CommandError | null>(null);
  const [notesShown, setNotesShown] = useState(false);
  const [dismissed, setDismissed] = useState(readDismissed);
  const mounted = useRef(true);
  const installing = useRef(false);

  useEffect(() => {
    mounted.current = true;
    function check() {
      checkForUpdate().then(
        (found) => {
          if (found && mounted.current) setUpdate(found);
        },
        () => {}, // silent: an update found earlier stays offered
      );
    }
    // The periodic timer counts from the mount, not from the first check.
    const first = setTimeout(check, firstCheckDelay);
    const periodic = setInterval(check, updateCheckInterval);
    return () => {
      mounted.current = false;
      clearTimeout(first);
      clearInterval(periodic);
    };
  }, []);

  if (!update) return null;
  if (update.version === dismissed && progress === null) return null;

  async function install(offered: Update) {
    if (installing.current) return;
    installing.current = true;
    setError(null);
    let total = 0;
    let received = 0;
    setProgress(0);
    try {
      await offered.downloadAndInstall((event: DownloadEvent) => {
        if (event.event === "Started") {
          total = event.data?.contentLength ?? 0;
        } else if (event.event === "Progress") {
          received += event.data?.chunkLength ?? 0;
          if (mounted.current) setProgress(downloadPercent(received, total));
        }
      });
      // Also after a language rebuild unmounted this banner: the install is done.
      await restartApp();
    } catch (failure) {
      if (mounted.current) {
        setProgress(null);
        setError(commandError(failure));
      }
    } finally {
      installing.current = false;
    }
  }

  function later(version: string) {
    storeDismissed(version);
    setDismissed(version);
  }

  const notes = typeof update.body === "string" ? update.body : "";
  const hasNotes = notes.trim() !== "";

  return (
    <div class="shrink-0 bg-accent-tint border-b border-line text-[12px]">
      <div class="h-8 flex items-center gap-3 px-3">
        <div class="flex-1 min-w-0 flex items-center">
          <span class="truncate">
            {error !== null ? updateFailureMessage(error) : translate("A new version of Vantorel is available.")}
          </span>
          {error === null && hasNotes && (
            <button
              type="button"
              class="ml-2 shrink-0 text-accent hover:underline"
              aria-expanded={notesShown}
              onClick={() => setNotesShown((shown) => !shown)}
            >
              {translate(notesShown ? "Hide changes" : "What's new")}
            </button>
          )}
        </div>
        {progress === null ? (
          <>
            <button
              type="button"
              class="btn btn-bordered h-6"
              disabled={busy}
              title={busy ? translate("Available when the conversions finish") : undefined}
              onClick={() => void install(update)}
            >
              {translate("Update and restart")}
            </button>
            <button
              type="button"
              class="btn h-6 px-1.5"
              title={translate("Later")}
              aria-label={translate("Later")}
              onClick={() => later(update.version)}
            >
              <Icon name="close" size={12} />
            </button>
          </>
        ) : (
          <span class="num text-muted">{translate("Downloading {pct}%", { pct: progress })}</span>
        )}
      </div>
      {notesShown && hasNotes && <p class="px-3 pb-2 whitespace-pre-line text-muted select-text">{notes}</p>}
    </div>
  );
}
