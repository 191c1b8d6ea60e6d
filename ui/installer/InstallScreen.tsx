// Shown instead of the main window while no usable engine exists.
import { useState } from "preact/hooks";
import { CommandError } from "../shell/bridge";
import { translate } from "../shell/i18n";
import { Icon } from "../shell/Icon";
import {
  cancelInstall,
  downloadCaption,
  installEngine,
  installErrorMessage,
  wasCancelled,
  type InstallProgress,
} from "./installer";

export interface InstallScreenProps {
  // Called once an install has succeeded, with the version it installed.
  onReady: (version: string) => void;
}

function percentOf(progress: InstallProgress): number {
  if (progress.step === "extract") return 100;
  return progress.total !== 0 ? (progress.received / progress.total) * 100 : 0;
}

function captionOf(progress: InstallProgress): string {
  if (progress.step === "extract") return translate("Installing…");
  return downloadCaption(progress.received, progress.total);
}

export function InstallScreen({ onReady }: InstallScreenProps) {
  const [progress, setProgress] = useState<InstallProgress | null>(null);
  // The last install's failure; its message is worded when shown, in the language of the moment.
  const [error, setError] = useState<CommandError | null>(null);

  async function start() {
    setError(null);
    setProgress({ received: 0, total: 0, step: "download" });
    try {
      const version = await installEngine((received, total, step) => setProgress({ received, total, step }));
      onReady(version);
    } catch (failure) {
      setProgress(null);
      // Cancelled: back to the first button, with nothing to tell.
      // The install's own failure has its kind; one of onReady is told in its text form.
      if (wasCancelled(failure)) setError(null);
      else setError(failure instanceof CommandError ? failure : new CommandError("internal", String(failure)));
    }
  }

  const pct = progress ? percentOf(progress) : 0;
  return (
    <div class="h-full flex items-center justify-center bg-window p-8">
      <div class="w-[380px]">
        <div class="flex gap-2 mb-4 text-accent">
          <Icon name="video" size={24} />
          <Icon name="audio" size={24} />
          <Icon name="image" size={24} />
        </div>
        <h1 class="text-[17px] font-semibold">{translate("Finish setting up Vantorel")}</h1>
        <p class="mt-2 text-muted">
          {translate(
            "Conversions run on FFmpeg, the open-source engine behind most video tools. Vantorel downloads it once from its official builds (about 150 MB) and checks it before use.",
          )}
        </p>
        <div class="mt-6">
          {progress ? (
            <>
              <div
                class="h-1.5 rounded-full bg-hover overflow-hidden"
                role="progressbar"
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={pct}
              >
                <div class="h-full bg-accent transition-[width] duration-300" style={{ width: `${pct}%` }} />
              </div>
              <div class="mt-2 text-[12px] text-muted num">{captionOf(progress)}</div>
              {progress.step === "download" && (
                <button type="button" class="btn btn-bordered mt-3" onClick={() => void cancelInstall().catch(() => {})}>
                  {translate("Cancel")}
                </button>
              )}
            </>
          ) : (
            <button type="button" class="btn btn-primary" onClick={start}>
              {error ? translate("Try again") : translate("Download FFmpeg")}
            </button>
          )}
        </div>
        {error && <p class="mt-3 text-[12px] text-bad select-text break-words">{installErrorMessage(error)}</p>}
      </div>
    </div>
  );
}
