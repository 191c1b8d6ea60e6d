// The page's side of the command bridge and the shell's services.
//
// The shell injects `__VANTOREL_IPC__` into its own pages before any script
// runs; tests install a stand-in of the same shape on globalThis.

export interface IpcTransport {
  invoke(cmd: string, args: unknown): Promise<unknown>;
  // Called by the shell for every event addressed to this page, with its payload as a value.
  onEvent(listener: (name: string, payload: unknown) => void): void;
}

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

declare global {
  // eslint-disable-next-line no-var
  var __VANTOREL_IPC__: IpcTransport | undefined;
}

/** What kind of failure a command reported; the page words its message by the kind, never by the text. */
export type ErrorKind =
  | "internal"
  | "invalid_argument"
  | "unknown_command"
  | "not_allowed"
  | "network"
  | "http"
  | "stalled"
  | "too_slow"
  | "insecure"
  | "cancelled"
  | "too_large"
  | "locked"
  | "no_build"
  | "checksum"
  | "missing_files"
  | "does_not_run";

const errorKinds: ReadonlySet<string> = new Set<ErrorKind>([
  "internal", "invalid_argument", "unknown_command", "not_allowed", "network", "http", "stalled", "too_slow",
  "insecure", "cancelled", "too_large", "locked", "no_build", "checksum", "missing_files", "does_not_run",
]);

/**
 * How every failed `invoke` rejects: the command's error text as the message,
 * what kind of failure it was, and for some kinds what the message names
 * (`subject`: the files an archive lacked). Its text form is the error text alone.
 */
export class CommandError extends Error {
  readonly kind: ErrorKind;
  readonly subject: string;
  constructor(kind: ErrorKind, message: string, subject = "") {
    super(message);
    this.name = "CommandError";
    this.kind = kind;
    this.subject = subject;
  }
  override toString(): string {
    return this.message;
  }
}

/** Any rejection as a CommandError: the shell's carries its kind; anything else is "internal", with its message. */
export function commandError(failure: unknown): CommandError {
  if (failure instanceof CommandError) return failure;
  if (failure instanceof Error) {
    const { kind, subject } = failure as Error & { kind?: unknown; subject?: unknown };
    const known = typeof kind === "string" && errorKinds.has(kind) ? (kind as ErrorKind) : "internal";
    return new CommandError(known, failure.message, typeof subject === "string" ? subject : "");
  }
  return new CommandError("internal", String(failure));
}

function transport(): IpcTransport {
  const ipc = globalThis.__VANTOREL_IPC__;
  if (!ipc) throw new Error("the command bridge is not available");
  return ipc;
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (transport().invoke(cmd, args) as Promise<T>).catch((failure: unknown) => Promise.reject(commandError(failure)));
  } catch (err) {
    return Promise.reject(commandError(err));
  }
}

type Handler = (event: ShellEvent<unknown>) => void;
interface Registered {
  id: number;
  handler: Handler;
}
// By event name; each list is replaced, never changed in place, so an event
// is handed on without copying the list first.
const handlers = new Map<string, readonly Registered[]>();
let nextHandlerId = 1;
let hooked: IpcTransport | null = null;

function ensureHooked(): void {
  const ipc = transport();
  if (hooked === ipc) return;
  hooked = ipc;
  ipc.onEvent((name, payload) => {
    const registered = handlers.get(name);
    if (!registered) return;
    for (const { id, handler } of registered) handler({ event: name, id, payload });
  });
}

function addHandler(event: string, entry: Registered): void {
  handlers.set(event, [...(handlers.get(event) ?? []), entry]);
}

// False when the handler was not (or no longer) registered.
function removeHandler(event: string, id: number): boolean {
  const registered = handlers.get(event) ?? [];
  const rest = registered.filter((entry) => entry.id !== id);
  if (rest.length === registered.length) return false;
  if (rest.length > 0) handlers.set(event, rest);
  else handlers.delete(event);
  return true;
}

export type UnlistenFn = () => void;

// The handler is in place before the shell is told, so an event sent after
// `listen` resolves is never missed.
export async function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
  ensureHooked();
  const id = nextHandlerId++;
  addHandler(event, { id, handler: handler as Handler });
  try {
    await invoke("plugin:event|listen", { event, handler: id });
  } catch (err) {
    removeHandler(event, id);
    throw err;
  }
  return () => {
    if (!removeHandler(event, id)) return;
    invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => {});
  };
}

export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: { x: number; y: number } }
  | { type: "over"; position: { x: number; y: number } }
  | { type: "drop"; paths: string[]; position: { x: number; y: number } }
  | { type: "leave" };

export const dragDropEvents = ["drag-enter", "drag-over", "drag-drop", "drag-leave"] as const;

export async function onDragDrop(handler: (event: DragDropEvent) => void): Promise<UnlistenFn> {
  const kinds: Record<(typeof dragDropEvents)[number], DragDropEvent["type"]> = {
    "drag-enter": "enter",
    "drag-over": "over",
    "drag-drop": "drop",
    "drag-leave": "leave",
  };
  const unlisteners: UnlistenFn[] = [];
  try {
    for (const name of dragDropEvents) {
      unlisteners.push(
        await listen<Record<string, unknown>>(name, (e) =>
          handler({ ...(e.payload ?? {}), type: kinds[name] } as DragDropEvent),
        ),
      );
    }
  } catch (err) {
    unlisteners.forEach((u) => u());
    throw err;
  }
  return () => unlisteners.forEach((u) => u());
}

export function getAppVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

export function setWindowTitle(title: string): Promise<void> {
  return invoke<void>("plugin:window|set_title", { label: "main", value: title });
}

/** Says `text` once to a screen reader through the window (Orca over WebKitGTK says no live region of the page). */
export function announceToScreenReader(text: string): Promise<void> {
  return invoke<void>("plugin:window|announce", { label: "main", text });
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  title?: string;
}

// Resolves to the chosen path, the chosen paths (multiple) or null when cancelled.
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { options });
}

export function openUrl(url: string): Promise<void> {
  return invoke<void>("plugin:opener|open_url", { url });
}

export function revealItem(path: string): Promise<void> {
  return invoke<void>("plugin:opener|reveal_item_in_dir", { path });
}

export function restartApp(): Promise<void> {
  return invoke<void>("plugin:process|restart");
}
