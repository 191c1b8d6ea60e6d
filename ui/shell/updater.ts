// The page's side of the shell's self-update service.
import { invoke, listen } from "./bridge";

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown };

export interface Update {
  version: string;
  body?: string;
  date?: string | null;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
}

interface OfferedUpdate {
  version: string;
  body?: string;
  date?: string | null;
}

// Resolves to the update the service offers, or null when the build is current.
export async function checkForUpdate(): Promise<Update | null> {
  const offered = await invoke<OfferedUpdate | null>("plugin:updater|check");
  if (!offered) return null;
  return {
    ...offered,
    async downloadAndInstall(onEvent) {
      const unlisten = await listen<DownloadEvent>("updater-download", (e) => onEvent(e.payload));
      try {
        await invoke("plugin:updater|download_and_install");
      } finally {
        unlisten();
      }
    },
  };
}
