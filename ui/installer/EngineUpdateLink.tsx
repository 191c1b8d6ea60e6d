// Offers the server's engine in the settings dialog when it differs from the
// one the application installed, and installs it in place.
import { useEffect, useRef, useState } from "preact/hooks";
import { translate } from "../shell/i18n";
import { cancelInstall, installEngine, installErrorMessage, latestEngineVersion, wasCancelled } from "./installer";

export interface EngineUpdateLinkProps {
  installed: string;
  onUpdated: (version: string) => void;
}

export function EngineUpdateLink({ installed, onUpdated }: EngineUpdateLinkProps) {
  const [latest, setLatest] = useState<string | null>(null);
  const [pct, setPct] = useState<number | null>(null);
  const [downloading, setDownloading] = useState(false);
  const [error, setError] = useState("");
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    latestEngineVersion().then(
      (version) => {
        if (mounted.current) setLatest(version);
      },
      () => {}, // offline or the like: no link
    );
    return () => {
      mounted.current = false;
    };
  }, []);

  if (!latest || latest === installed.trim()) return null;

  async function update() {
    setError("");
    setPct(0);
    setDownloading(true);
    try {
      const version = await installEngine((received, total, step) => {
        if (!mounted.current) return;
        setDownloading(step === "download");
        if (step === "extract") setPct(100);
        else setPct(total !== 0 ? Math.round((received / total) * 100) : 0);
      });
      onUpdated(version);
    } catch (failure) {
      if (mounted.current && !wasCancelled(failure)) setError(installErrorMessage(failure));
    } finally {
      if (mounted.current) setPct(null);
    }
  }

  return (
    <div class="mt-1 text-[12px]">
      {pct === null ? (
        <button type="button" class="text-accent hover:underline" onClick={update}>
          {translate("Update to FFmpeg {version}", { version: latest })}
        </button>
      ) : (
        <>
          <span class="text-muted num">{translate("Downloading {pct}%", { pct })}</span>
          {downloading && (
            <button type="button" class="ml-2 text-accent hover:underline" onClick={() => void cancelInstall().catch(() => {})}>
              {translate("Cancel")}
            </button>
          )}
        </>
      )}
      {error && <div class="text-bad">{error}</div>}
    </div>
  );
}
